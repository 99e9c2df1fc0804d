#pragma once

#include "core/http_client.h"
#include "core/json.h"
#include "workflows/task_model.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

// Outcome of a health check of a candidate server address.
struct OrvixConnectionResult {
    bool success = false;
    QString message;
};

// What an authenticated download of an output file needs.
struct OrvixDownload {
    QString url;
    QString token;
    QString filename;
    // What the download is (core/operations.h).
    QByteArray operation;
};

// The client of the task server's REST API, one for the whole application.
// It logs in with the edition's client key, caches the token until it
// expires, keeps the cached task list of the signed-in customer's group and
// offers one operation per server call. Operations never throw: a failure
// lands in errorMessage() and the operation gives its empty result. Every
// request has a deadline, so isLoading() always ends. Emits changed() after
// each change a screen can see.
class OrvixService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kCustomServerUrlKey = "custom_scheduler_server_url";
    static constexpr std::chrono::milliseconds kRequestTimeout { 30000 };
    static constexpr std::chrono::milliseconds kHealthTimeout { 5000 };
    // Pause between cancelling a run that is in the way and starting again.
    static constexpr std::chrono::milliseconds kConflictRetryDelay { 400 };

    // defaultServerUrl: the edition's task-server address; its text decides
    // the edition word ("palvane" when it contains it, else "ostrel").
    explicit OrvixService(QString defaultServerUrl, QObject *parent = nullptr);

    // "palvane" or "ostrel".
    const QString &pluginType() const { return m_pluginType; }
    const QString &defaultServerUrl() const { return m_defaultServerUrl; }
    std::optional<QString> customServerUrl() const { return m_customServerUrl; }
    // The address in use: the custom one when set, else the default.
    QString serverUrl() const;
    // The address failure messages name.
    QString currentServerUrl() const;
    // The base below which every request path lies.
    QString apiBaseUrl() const;
    // Adds a missing scheme: http for loopback and private-network hosts,
    // https for everything else.
    static QString _normalizeHostScheme(const QString &address);

    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    const QList<TaskModel> &tasks() const { return m_tasks; }
    std::optional<qint64> grpId() const { return m_grpId; }
    const std::optional<ModelInfo> &modelInfo() const { return m_modelInfo; }

    // Re-reads the custom address from the preferences and notifies.
    void loadSettings();
    // A blank or absent address goes back to the default. Drops the token.
    void setCustomServerUrl(const std::optional<QString> &address);
    // The signed-in customer's group: stamped into written tasks and used
    // to filter the list. None keeps every task. Another group drops the
    // list read so far.
    void setGrpId(std::optional<qint64> grpId);

    // For tests: the request deadline and the clock the token expiry uses.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void setHealthTimeout(std::chrono::milliseconds timeout) { m_healthTimeout = timeout; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    QCoro::Task<QList<TaskModel>> fetchTasks();
    QCoro::Task<std::optional<TaskModel>> createTask(TaskModel task);
    QCoro::Task<std::optional<TaskModel>> updateTask(qint64 id, TaskModel task);
    QCoro::Task<bool> deleteTask(qint64 id);
    QCoro::Task<std::optional<TaskModel>> refreshTask(qint64 id);
    // llmOverride: the model values of this run, sent as the body. A run
    // that is in the way (409) is cancelled and the start tried once more.
    QCoro::Task<bool> executeTask(qint64 id, std::optional<Json> llmOverride = std::nullopt);
    QCoro::Task<bool> cancelTask(qint64 id);
    QCoro::Task<std::optional<Json>> fetchExecutionLogs(qint64 id);
    QCoro::Task<std::optional<ModelInfo>> fetchModelInfo();
    // The server's answer object; on failure {"success": false, "error": …}.
    QCoro::Task<Json> testLLMConnection(QString provider, QString model,
        std::optional<QString> apiKey = std::nullopt, std::optional<QString> host = std::nullopt);
    // The "files" list of the task's outputs (each a JSON object).
    QCoro::Task<std::optional<Json>> getTaskFiles(qint64 id);
    QCoro::Task<std::optional<OrvixDownload>> getDownloadUrl(qint64 id, QString fileName);
    QCoro::Task<std::optional<OrvixDownload>> getDownloadZipUrl(qint64 id);
    // Health check of a candidate address, without token, within 5 s.
    QCoro::Task<OrvixConnectionResult> testConnection(QString address);

Q_SIGNALS:
    void changed();

private:
    struct Sent {
        HttpResponse response;
        // False when the service went away meanwhile, or the account the
        // request was made for signed out: its operation ends without a word.
        bool alive = true;
    };
    QCoro::Task<bool> _authenticate();
    // Logs in (whatever the outcome), then sends the request with the token.
    // bodySecrets: credentials in the body, masked in every text made from the answer.
    QCoro::Task<Sent> send(QByteArray operation, QByteArray method, QString path,
        std::optional<QByteArray> body = std::nullopt, QStringList bodySecrets = {});
    QString _getUserFriendlyError(const QString &failure, const HttpResponse &response) const;
    Json stamped(const TaskModel &task) const;
    void beginListChange();
    void endListChange(std::optional<QString> error);
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    QString m_defaultServerUrl;
    QString m_pluginType;
    std::optional<QString> m_customServerUrl;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    QList<TaskModel> m_tasks;
    std::optional<qint64> m_grpId;
    std::optional<QString> m_bearerToken;
    std::optional<QDateTime> m_tokenExpiry;
    std::optional<ModelInfo> m_modelInfo;
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
    std::chrono::milliseconds m_healthTimeout = kHealthTimeout;
    std::function<QDateTime()> m_clock;
};
