#pragma once

#include "records/skill_def.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>

// What a list request found. The server may hold records this client cannot
// read; those are skipped and counted rather than hiding the good ones.
struct SkillListResult {
    QList<SkillDef> skills;
    int skippedRecords = 0;
    // Set when the list could not be read at all (no answer, an error status,
    // a body that is not a JSON object). skills is empty then.
    std::optional<QString> error;
};

// Client of the task server's skill store ("/api/skill-defs"). It reads the
// task-server address from the same preference the task-server client writes,
// so it works before (and without) that client. No credentials, no cache.
class SkillDefApiService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeout { 10000 };
    static constexpr const char *CustomUrlKey = "custom_scheduler_server_url";

    explicit SkillDefApiService(QObject *parent = nullptr);

    // The process-wide client, made on first use.
    static SkillDefApiService &instance();

    // Never throws; failures are logged and described in the result.
    QCoro::Task<SkillListResult> getAllSkills();
    // True on 200 or 201. Throws with the server's status and body, or the
    // transport failure, otherwise.
    QCoro::Task<bool> saveSkill(SkillDef skill);
    // True exactly on 200. Never throws. The id is percent-encoded into the
    // path; an id that cannot be one segment of it ("", ".", "..") is not sent.
    QCoro::Task<bool> deleteSkill(QString id);
    // Reads the custom task-server address again (after the settings stored one).
    void refreshUrl();

    // The custom address without one trailing "/", else the edition's task
    // server base.
    QString baseUrl();

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    QString endpoint();

    std::optional<QString> m_customUrl;
    bool m_urlRead = false;
    std::chrono::milliseconds m_timeout = DefaultTimeout;
};
