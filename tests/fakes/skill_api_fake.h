#pragma once

#include "fakes/scripted_http_server.h"
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The task server's skill store on loopback: GET, POST and DELETE under
// prefix + "/api/skill-defs", keeping records as JSON in the order they were
// first saved. A POST with a known id replaces that record in place.
class SkillApiFake : public ScriptedHttpServer
{
    Q_OBJECT
public:
    // prefix: a path the task server lives under ("" or e.g. "/orvix").
    explicit SkillApiFake(QByteArray prefix = {}, QObject *parent = nullptr);

    // The address to configure as the custom task-server address.
    QString serverUrl() const { return baseUrl() + QString::fromLatin1(m_prefix); }
    QByteArray collectionPath() const { return m_prefix + "/api/skill-defs"; }

    // Records as stored (any JSON: tests put in records the client cannot read).
    QList<Json> records;
    // A record with the fields a server would store.
    static Json record(const QString &id, const QString &name, const QString &skillText = {},
        const QStringList &tools = {}, const QString &goal = {}, const QString &description = {});
    void addRecord(const Json &record) { records.append(record); }
    std::optional<Json> recordById(const QString &id) const;

    // When set, the next requests of that kind answer this status (with body).
    std::optional<int> listStatus;
    std::optional<int> saveStatus;
    std::optional<int> deleteStatus;
    QByteArray failureBody = "{\"error\":\"refused\"}";
    // The list answers this raw body instead of the stored records.
    std::optional<QByteArray> listBody;

    // Ids as the DELETE requests carried them, decoded.
    QStringList deletedIds;

private:
    FakeReply list(const RecordedRequest &request);
    FakeReply save(const RecordedRequest &request);
    FakeReply remove(const RecordedRequest &request);

    QByteArray m_prefix;
};
