#pragma once

#include "ai_chat_core/models/plugin_mcp_models.h"
#include "utils/json.h"
#include "common/coro_test.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

// What became of an awaited task: its value, or the failure's text.
template <typename T> struct Outcome {
    bool finished = false;
    std::optional<T> value;
    QString error;
    bool ok() const { return finished && error.isEmpty(); }
};

template <typename T> Outcome<T> await(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto out = std::make_shared<Outcome<T>>();
    task.then(
        [out](T value) {
            out->value = std::move(value);
            out->finished = true;
        },
        [out](const std::exception &e) {
            out->error = QString::fromStdString(e.what());
            out->finished = true;
        });
    QElapsedTimer timer;
    timer.start();
    while (!out->finished && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return *out;
}

// For Task<>: value is true once it completed without a failure.
inline Outcome<bool> await(QCoro::Task<> task, int timeoutMs = 10000)
{
    auto wrap = [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    return await<bool>(wrap(std::move(task)), timeoutMs);
}

inline QString firstText(const plugin::MCPToolResult &result)
{
    return result.content.isEmpty() ? QString() : result.content.first().text.value_or(QString());
}

// QCOMPARE cannot take JSON values directly; compare their texts. Key order counts.
#define JSON_COMPARE(actual, expected)                                                                       \
    QCOMPARE(JsonUtil::dumpString(Json(actual)), JsonUtil::dumpString(Json(expected)))

// A text of the value with sorted keys, for replies whose key order is the server's.
inline QString sortedJson(const Json &value)
{
    return QString::fromStdString(nlohmann::json::parse(value.dump()).dump());
}
