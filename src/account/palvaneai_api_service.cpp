/*
 * Talks to the account API: one call fetches a customer's AI record, the other reports used tokens
 * and their price. Both build a request with the same headers and shared timeout, suspend until
 * the HTTP reply arrives, and return its JSON object. A missing answer, a status other than 200 or
 * 201, or an unusable body ends the task with an exception, so callers must be ready to catch.
 */
#include "account/palvaneai_api_service.h"
#include "core/operations.h"

#include "account/palvaneai_urls.h"
#include "core/http_client.h"
#include "core/logger.h"

#include <QUrl>

#include <cmath>
#include <stdexcept>

namespace {

// Returns a reference so the setter can write the one value that requests share. It is read while
// a request is built, so a change affects later requests only.
std::chrono::milliseconds &timeoutRef()
{
    static std::chrono::milliseconds timeout = PalvaneAIApiService::kRequestTimeout;
    return timeout;
}

HttpRequest accountRequest(
    const char *operation, QByteArray method, const QString &path, const QString &accessToken)
{
    HttpRequest request;
    request.operation = operation;
    request.method = std::move(method);
    request.url = QUrl(PalvaneAIUrls::accountApiBase() + path);
    request.header("Content-Type", "application/json");
    request.header("Authorization", "Bearer " + accessToken.toUtf8());
    request.timeout = timeoutRef();
    return request;
}

// Malformed JSON and valid JSON of another kind, such as an array, fail with different messages.
Json objectReply(const HttpResponse &response)
{
    const Json data = JsonUtil::parse(response.body);
    if (data.is_discarded())
        throw std::runtime_error("Invalid JSON in account API reply");
    if (!data.is_object())
        throw std::runtime_error("Account API reply is not a JSON object");
    return data;
}

} // namespace

void PalvaneAIApiService::setRequestTimeout(std::chrono::milliseconds timeout) { timeoutRef() = timeout; }

std::chrono::milliseconds PalvaneAIApiService::requestTimeout() { return timeoutRef(); }

QByteArray PalvaneAIApiService::updateAITokenBody(
    qint64 tokens, qint64 customerId, const QString &tokenPrice, double price)
{
    // NaN and infinity have no JSON form, and the number is written as plain text below.
    if (!std::isfinite(price))
        throw std::invalid_argument("updateAIToken: the price must be a finite number");
    const Json quotedPrice = tokenPrice.toStdString();
    QByteArray body;
    body += "{\"cus_id\":" + QByteArray::number(customerId);
    body += ",\"token_price\":" + JsonUtil::dump(quotedPrice);
    body += ",\"calc_tokens\":" + QByteArray::number(tokens);
    // Fixed notation with eight decimals avoids an exponent: 0.0000125 is sent as 0.00001250.
    body += ",\"calc_price\":" + QByteArray::number(price, 'f', 8);
    body += "}";
    return body;
}

QCoro::Task<Json> PalvaneAIApiService::getCustomerAI(qint64 customerId, QString accessToken)
{
    HttpRequest request = accountRequest(Operation::AccountAIRecord, "GET",
        QStringLiteral("/customer/getcustomerai/") + QString::number(customerId), accessToken);
    const HttpResponse response = co_await Http::send(std::move(request));
    if (!response.answered())
        throw std::runtime_error(response.transportError.toStdString());
    if (response.status != 200 && response.status != 201)
        throw std::runtime_error("getCustomerAI failed: " + std::to_string(response.status));
    co_return objectReply(response);
}

QCoro::Task<Json> PalvaneAIApiService::updateAIToken(
    qint64 tokens, qint64 customerId, QString accessToken, QString tokenPrice, double price)
{
    HttpRequest request = accountRequest(
        Operation::AccountUsageReport, "POST", QStringLiteral("/customer/updateaitoken"), accessToken);
    // A price that is not finite throws here, before anything is sent.
    request.body = updateAITokenBody(tokens, customerId, tokenPrice, price);
    const HttpResponse response = co_await Http::send(std::move(request));
    if (!response.answered())
        throw std::runtime_error(response.transportError.toStdString());
    if (response.status != 200 && response.status != 201) {
        // The reply text goes only to the log, after masking; the exception carries just the
        // status.
        consoleLine(QStringLiteral("⚠️ updateAIToken failed: ") + QString::number(response.status)
            + QLatin1Char(' ') + response.masked(QString::fromUtf8(response.body)));
        throw std::runtime_error("updateAIToken failed: " + std::to_string(response.status));
    }
    co_return objectReply(response);
}
