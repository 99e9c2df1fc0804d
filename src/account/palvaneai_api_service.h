#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <chrono>

#include <QCoro/QCoroTask>

// Calls of the account API besides the sign-in: the customer's AI account
// record and the usage report of one model answer. Stateless; every call
// carries the signed-in user's access token as bearer. Failures are thrown
// to the caller (std::runtime_error); nothing is retried.
class PalvaneAIApiService
{
public:
    PalvaneAIApiService() = delete;

    static constexpr std::chrono::milliseconds kRequestTimeout { 15000 };

    // GET <base>/customer/getcustomerai/<customerId>: the reply's JSON object.
    static QCoro::Task<Json> getCustomerAI(qint64 customerId, QString accessToken);

    // POST <base>/customer/updateaitoken with the body of updateAITokenBody().
    static QCoro::Task<Json> updateAIToken(
        qint64 tokens, qint64 customerId, QString accessToken, QString tokenPrice, double price);

    // The report's body, written out as text so the key order, the missing
    // spaces and the eight decimals of the price are exactly what the server
    // expects. Throws std::invalid_argument for a price that is not finite.
    static QByteArray updateAITokenBody(
        qint64 tokens, qint64 customerId, const QString &tokenPrice, double price);

    // The whole request and reply must finish within this time; tests shorten it.
    static void setRequestTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds requestTimeout();
};
