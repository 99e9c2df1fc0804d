/*
 * Lists, saves and deletes skill records over HTTP, one request per call, with nothing kept
 * between calls except the custom address and the timeout. Each request builds its URL through
 * endpoint(), which reads the custom address from the preferences on first use and falls back to
 * the configured base. The three calls report failure differently: the list puts it into its
 * result, saving throws, and deleting returns false. Callers have to handle each in its own way.
 */
#include "desktop/skill_def_api_service.h"
#include "core/operations.h"

#include "core/http_client.h"
#include "core/json_bounded.h"
#include "core/logger.h"
#include "core/palvaneai_config.h"
#include "core/platform/platform.h"
#include "core/platform/preferences_store.h"

#include <QUrl>

#include <stdexcept>

namespace {

// endpoint() appends a path that starts with "/", so a base ending in "/" would otherwise give
// "//api/skill-defs". Just one slash is removed; a base ending in two keeps one.
QString withoutOneTrailingSlash(QString url)
{
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString bodyText(const QByteArray &body) { return shortenForLog(QString::fromUtf8(body), 500); }

} // namespace

SkillDefApiService::SkillDefApiService(QObject *parent)
    : QObject(parent)
{
}

SkillDefApiService &SkillDefApiService::instance()
{
    // Created on first use and never deleted, so no destructor runs during program exit, when
    // other static objects may already be gone.
    static SkillDefApiService *service = new SkillDefApiService;
    return *service;
}

void SkillDefApiService::refreshUrl()
{
    // Set before the read, so a read that throws is not repeated by each later baseUrl(); it takes
    // another call of refreshUrl() to try again.
    m_urlRead = true;
    try {
        const PreferencesStore &preferences = Platform::preferences();
        const QString key = QString::fromLatin1(CustomUrlKey);
        m_customUrl
            = preferences.contains(key) ? std::optional<QString>(preferences.string(key)) : std::nullopt;
    } catch (...) {
        // The address stays as it was; the next refresh tries again.
    }
}

QString SkillDefApiService::baseUrl()
{
    if (!m_urlRead)
        refreshUrl();
    // A stored but empty address counts as none, just like a missing key, so clearing the setting
    // leads back to the configured base.
    if (m_customUrl && !m_customUrl->isEmpty())
        return withoutOneTrailingSlash(*m_customUrl);
    return withoutOneTrailingSlash(PalvaneAIConfig::taskServerBase());
}

QString SkillDefApiService::endpoint() { return baseUrl() + QStringLiteral("/api/skill-defs"); }

QCoro::Task<SkillListResult> SkillDefApiService::getAllSkills()
{
    HttpRequest request;
    request.operation = Operation::SkillsList;
    request.url = QUrl(endpoint());
    request.timeout = m_timeout;
    const HttpResponse response = co_await Http::send(std::move(request));

    SkillListResult result;
    // No answer at all is handled before the status is looked at. The transport's own text is
    // preferred, with "no answer" standing in so that the error is never an empty string.
    if (!response.answered()) {
        result.error
            = response.transportError.isEmpty() ? QStringLiteral("no answer") : response.transportError;
        appLogger().error(QStringLiteral("Error fetching skills: ") + *result.error);
        co_return result;
    }
    if (response.status != 200) {
        appLogger().error(
            QStringLiteral("Failed to load skills: %1 %2").arg(response.status).arg(bodyText(response.body)));
        result.error = QStringLiteral("Server returned %1").arg(response.status);
        co_return result;
    }
    const Json data = BoundedJson::parse(response.body);
    if (data.is_discarded() || !data.is_object()) {
        result.error = QStringLiteral("The server's answer is not a JSON object");
        appLogger().error(QStringLiteral("Error fetching skills: ") + *result.error);
        co_return result;
    }
    const auto skills = data.find("skills");
    // A missing or null "skills" is an empty list and not an error. Any other value that is not an
    // array is reported as one.
    if (skills == data.end() || skills->is_null())
        co_return result;
    if (!skills->is_array()) {
        result.error = QStringLiteral("\"skills\" is not a list");
        appLogger().error(QStringLiteral("Error fetching skills: ") + *result.error);
        co_return result;
    }
    // Counts skipped records too, so the number in the log is the record's zero-based position in
    // the server's list. If the second of three records fails, the log says 1, skippedRecords is 1
    // and two skills are returned.
    int index = 0;
    for (const Json &record : *skills) {
        try {
            result.skills.append(SkillDef::fromJson(record));
        } catch (const std::exception &failure) {
            ++result.skippedRecords;
            appLogger().warning(
                QStringLiteral("Skipped skill record %1: %2").arg(index).arg(failureText(failure)));
        }
        ++index;
    }
    co_return result;
}

QCoro::Task<bool> SkillDefApiService::saveSkill(SkillDef skill)
{
    HttpRequest request;
    request.operation = Operation::SkillsSave;
    request.method = "POST";
    request.url = QUrl(endpoint());
    request.header("content-type", "application/json");
    request.body = JsonUtil::dump(skill.toJson());
    request.timeout = m_timeout;
    const HttpResponse response = co_await Http::send(std::move(request));
    // Filled on both failure paths, with the success path leaving in between, so the code after
    // the chain runs for failures alone.
    QString failure;
    if (!response.answered())
        failure = response.transportError.isEmpty() ? QStringLiteral("no answer") : response.transportError;
    else if (response.status == 200 || response.status == 201)
        co_return true;
    else
        failure = QStringLiteral("Exception: Server returned %1: %2")
                      .arg(response.status)
                      .arg(QString::fromUtf8(response.body));
    appLogger().error(QStringLiteral("Error saving skill: ") + failure);
    // Reaches the caller when the task is awaited. The bool is therefore true whenever it arrives,
    // and a caller has to catch rather than test for false.
    throw std::runtime_error(failure.toStdString());
}

QCoro::Task<bool> SkillDefApiService::deleteSkill(QString id)
{
    // The id is opaque: a "/", "?" or a dot segment must not change the path.
    const std::optional<QString> segment = Http::pathSegment(id);
    if (!segment) {
        appLogger().error(QStringLiteral("Error deleting skill %1: not an id of one path segment").arg(id));
        co_return false;
    }
    HttpRequest request;
    request.operation = Operation::SkillsDelete;
    request.method = "DELETE";
    // The segment is already percent-encoded, so an id "a/b" stays one segment as "a%2Fb". Strict
    // mode makes QUrl take the text as it stands instead of trying to repair it.
    request.url = QUrl(endpoint() + QLatin1Char('/') + *segment, QUrl::StrictMode);
    request.timeout = m_timeout;
    const HttpResponse response = co_await Http::send(std::move(request));
    if (!response.answered()) {
        appLogger().error(QStringLiteral("Error deleting skill %1: %2").arg(id, response.transportError));
        co_return false;
    }
    // Other success codes, such as 204, also count as failures here.
    if (response.status != 200)
        appLogger().error(
            QStringLiteral("Error deleting skill %1: Server returned %2").arg(id).arg(response.status));
    co_return response.status == 200;
}
