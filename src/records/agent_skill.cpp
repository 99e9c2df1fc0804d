#include "records/agent_skill.h"

AgentSkill AgentSkill::fromJson(const Json &object)
{
    AgentSkill skill;
    skill.name = JsonUtil::string(object, "name");
    skill.goal = JsonUtil::string(object, "goal");
    skill.content = JsonUtil::string(object, "content");
    if (object.is_object() && object.contains("requiredTools") && object["requiredTools"].is_array()) {
        skill.requiredTools.clear();
        for (const Json &tool : object["requiredTools"])
            skill.requiredTools.append(JsonUtil::text(tool));
    }
    if (object.is_object() && object.contains("sourcePath") && object["sourcePath"].is_string())
        skill.sourcePath = JsonUtil::toQt(object["sourcePath"].get<std::string>());
    return skill;
}

Json AgentSkill::toJson() const
{
    Json j = Json::object();
    j["name"] = name.toStdString();
    j["goal"] = goal.toStdString();
    j["content"] = content.toStdString();
    Json tools = Json::array();
    for (const QString &t : requiredTools)
        tools.push_back(t.toStdString());
    j["requiredTools"] = tools;
    j["sourcePath"] = sourcePath ? Json(sourcePath->toStdString()) : Json(nullptr);
    return j;
}
