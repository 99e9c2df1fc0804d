/*
 * Serves a collection of JSON records over HTTP, with listing, saving and deleting backed by the
 * records list. The handlers read the fields at each request, so a change a test makes shows in
 * the next answer. A status set for an operation makes it fail with failureBody and leaves records
 * as they are.
 */
#include "fakes/skill_api_fake.h"

#include <QUrl>

SkillApiFake::SkillApiFake(QByteArray prefix, QObject *parent)
    : ScriptedHttpServer(parent)
    , m_prefix(std::move(prefix))
{
    route("GET", collectionPath(), [this](const RecordedRequest &r) { return list(r); });
    route("POST", collectionPath(), [this](const RecordedRequest &r) { return save(r); });
    route("DELETE", collectionPath() + "/*", [this](const RecordedRequest &r) { return remove(r); });
}

Json SkillApiFake::record(const QString &id, const QString &name, const QString &skillText,
    const QStringList &tools, const QString &goal, const QString &description)
{
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["goal"] = goal.toStdString();
    j["description"] = description.toStdString();
    // An empty skillText gets a minimal one: the name "abc" gives "---\nname: abc\n---\nDo it.".
    j["skill_def"]
        = (skillText.isEmpty() ? QStringLiteral("---\nname: %1\n---\nDo it.").arg(name) : skillText)
              .toStdString();
    Json names = Json::array();
    for (const QString &tool : tools)
        names.push_back(tool.toStdString());
    j["tool_names"] = names;
    // Both times are fixed, so equal arguments give equal records.
    j["created_at"] = "2025-01-31T14:05:09.000Z";
    j["updated_at"] = "2025-01-31T14:05:09.000Z";
    return j;
}

std::optional<Json> SkillApiFake::recordById(const QString &id) const
{
    for (const Json &r : records) {
        if (r.is_object() && r.contains("id") && r["id"] == id.toStdString())
            return r;
    }
    return std::nullopt;
}

FakeReply SkillApiFake::list(const RecordedRequest &)
{
    // A set status wins over listBody, and listBody over the records.
    if (listStatus)
        return FakeReply::json(failureBody, *listStatus);
    if (listBody)
        return FakeReply::json(*listBody);
    Json body = Json::object();
    Json list = Json::array();
    for (const Json &r : records)
        list.push_back(r);
    body["skills"] = std::move(list);
    return FakeReply::json(JsonUtil::dump(body));
}

FakeReply SkillApiFake::save(const RecordedRequest &request)
{
    if (saveStatus)
        return FakeReply::json(failureBody, *saveStatus);
    const Json body = JsonUtil::parse(request.body);
    if (!body.is_object() || !body.contains("id"))
        return FakeReply::json("{\"error\":\"bad record\"}", 400);
    // A known id has its record replaced whole, not merged, with 200; a new one is appended with
    // 201.
    for (Json &r : records) {
        if (r.is_object() && r.contains("id") && r["id"] == body["id"]) {
            r = body;
            return FakeReply::json(JsonUtil::dump(body), 200);
        }
    }
    records.append(body);
    return FakeReply::json(JsonUtil::dump(body), 201);
}

FakeReply SkillApiFake::remove(const RecordedRequest &request)
{
    // Skips the collection path and its slash: with "/skills", "/skills/a%20b" gives "a%20b",
    // decoded to "a b".
    const QByteArray encoded = request.path.mid(collectionPath().size() + 1);
    const QString id = QUrl::fromPercentEncoding(encoded);
    // Noted before the outcome is known, so failed attempts and unknown ids are listed too.
    deletedIds.append(id);
    if (deleteStatus)
        return FakeReply::json(failureBody, *deleteStatus);
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].is_object() && records[i].contains("id") && records[i]["id"] == id.toStdString()) {
            // Returning at once keeps the shifted indexes out of the loop; a second record with
            // the same id stays.
            records.removeAt(i);
            return FakeReply::json("{\"deleted\":true}");
        }
    }
    return FakeReply::json("{\"error\":\"not found\"}", 404);
}
