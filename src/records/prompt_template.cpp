/*
 * Converts a template between JSON and the struct, with both fields required as texts.
 */
#include "records/prompt_template.h"

#include <stdexcept>

PromptTemplate PromptTemplate::fromJson(const Json &object)
{
    // The presence checks come first because operator[] on a const object needs the key to exist;
    // empty texts pass.
    if (!object.is_object() || !object.contains("name") || !object["name"].is_string()
        || !object.contains("prompt") || !object["prompt"].is_string())
        throw std::invalid_argument("a template needs the texts \"name\" and \"prompt\"");
    return { JsonUtil::toQt(object["name"].get<std::string>()),
        JsonUtil::toQt(object["prompt"].get<std::string>()) };
}

Json PromptTemplate::toJson() const
{
    Json j = Json::object();
    j["name"] = name.toStdString();
    j["prompt"] = prompt.toStdString();
    return j;
}
