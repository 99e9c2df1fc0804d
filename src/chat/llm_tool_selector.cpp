#include "chat/llm_tool_selector.h"

#include "core/task_start.h"

#include "core/json.h"
#include "core/logger.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTimer>

namespace {

const QString kPrefix = QStringLiteral("[Stage 2 Tool Selector]");

QString shortened(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit - 3) + QStringLiteral("...");
}

// The completion's reply, or a failure when it does not come within the time.
// A late reply is dropped; the completion itself keeps running to its end.
QCoro::Task<QString> replyWithin(QCoro::Task<QString> completion, std::chrono::milliseconds timeout)
{
    struct Outcome {
        bool done = false;
        QString reply;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->start(timeout);
    QPointer<QTimer> wake = timer.get();

    auto settle = [outcome, wake]() {
        outcome->done = true;
        if (wake)
            wake->start(0); // wake the waiting coroutine at once
    };
    startTask(completion.then(
                  [outcome, settle](QString reply) {
                      outcome->reply = std::move(reply);
                      settle();
                  },
                  [outcome, settle](const std::exception &e) {
                      outcome->failure = std::make_exception_ptr(std::runtime_error(e.what()));
                      settle();
                  }),
        "Waiting for the tool selection");

    if (!outcome->done)
        co_await *timer;
    if (!outcome->done)
        throw std::runtime_error(QStringLiteral("timed out after %1 ms").arg(timeout.count()).toStdString());
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    co_return outcome->reply;
}

QStringList namesFromList(const Json &list)
{
    QStringList names;
    for (const Json &element : list) {
        const QString name = JsonUtil::text(element).trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace

QString LLMToolSelector::buildPrompt(const QList<MCPTool> &candidates, const QString &query)
{
    QString prompt = QStringLiteral(
        "You are an expert AI tool selector.\n"
        "Given the user prompt and available tools, select the MINIMAL set of tool names necessary to "
        "fulfill the request.\n"
        "Guidelines:\n"
        "1. Select only from the Available Tools listed below.\n"
        "2. Station / Device discovery: If looking up a station, location, or device by name, include "
        "device search/lookup tools (e.g. get_devices_by_name).\n"
        "3. Current / Realtime data: If the user asks for current/actual/latest sensor values or status "
        "(e.g. \"current temperature\", \"now\", \"latest\"), select current measurement tools (e.g. "
        "get_device).\n"
        "4. Historic / Time-series data: If the user asks for past, historic, chart, or date-range data "
        "(e.g. \"yesterday\", \"last week\", \"history\", \"graph\"), select historic sensor data tools "
        "(e.g. get_sensor_data).\n"
        "5. If no tools are needed (e.g. general conversation, greetings, calculations, direct "
        "questions), return an empty array [].\n"
        "6. Respond ONLY with a valid JSON array of tool names, e.g. [\"tool_name_1\", \"tool_name_2\"]. "
        "Do not add explanation or markdown formatting.\n"
        "\n"
        "Available Tools:\n");
    for (const MCPTool &tool : candidates) {
        const QString description = tool.description.value_or(QString()).trimmed();
        prompt += QStringLiteral("- ") + tool.name + QStringLiteral(": ")
            + shortened(description, MaxDescriptionLength) + QLatin1Char('\n');
    }
    prompt += QStringLiteral("\nUser Prompt:\n") + shortened(query, MaxQueryLength);
    return prompt;
}

QStringList LLMToolSelector::_extractToolNames(const QString &reply)
{
    const QString trimmed = reply.trimmed();
    const Json whole = JsonUtil::parse(trimmed);
    if (!whole.is_discarded() && whole.is_array())
        return namesFromList(whole);

    static const QRegularExpression bracketed(
        QStringLiteral("\\[(.*?)\\]"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = bracketed.match(trimmed);
    if (!match.hasMatch())
        return {};
    const QString inner = match.captured(1).trimmed();
    if (inner.isEmpty())
        return {};
    const Json list = JsonUtil::parse(QLatin1Char('[') + inner + QLatin1Char(']'));
    if (!list.is_discarded() && list.is_array())
        return namesFromList(list);

    static const QRegularExpression noise(QStringLiteral("[\"'\\s]"));
    QStringList names;
    for (QString piece : inner.split(QLatin1Char(','))) {
        piece.remove(noise);
        if (!piece.isEmpty())
            names.append(piece);
    }
    return names;
}

QCoro::Task<QList<MCPTool>> LLMToolSelector::filterTools(QList<MCPTool> candidates, Completion complete,
    LLMSlot source, QString query, std::chrono::milliseconds timeout)
{
    if (candidates.isEmpty())
        co_return candidates;
    appLogger().info(QStringLiteral("🤖 %1 Filtering %2 candidate tools with %3")
                         .arg(kPrefix)
                         .arg(candidates.size())
                         .arg(llmSlotName(source)));
    QElapsedTimer elapsed;
    elapsed.start();
    QString failure;
    try {
        if (!complete)
            throw std::runtime_error("no model is wired for tool selection");
        const QString prompt = buildPrompt(candidates, query);
        const QString reply = co_await replyWithin(complete(prompt, source), timeout);
        if (reply.trimmed().isEmpty()) {
            appLogger().warning(QStringLiteral("⚠️ %1 Empty reply after %2 ms, using %3 candidate tools")
                                    .arg(kPrefix)
                                    .arg(elapsed.elapsed())
                                    .arg(candidates.size()));
            co_return candidates;
        }
        const QStringList names = _extractToolNames(reply);
        appLogger().info(QStringLiteral("%1 Model named [%2] in %3 ms")
                             .arg(kPrefix, names.join(QStringLiteral(", ")))
                             .arg(elapsed.elapsed()));
        if (names.isEmpty()) {
            appLogger().info(
                QStringLiteral("📭 [Stage 2 Tool Selector] 0 tools selected - query requires no tools"));
            co_return QList<MCPTool> {};
        }

        QHash<QString, MCPTool> byName;
        for (const MCPTool &tool : std::as_const(candidates))
            byName.insert(tool.name.toLower(), tool);
        QList<MCPTool> selected;
        QSet<QString> taken;
        for (const QString &name : names) {
            const QString key = name.toLower().trimmed();
            const auto it = byName.constFind(key);
            if (it == byName.cend() || taken.contains(key))
                continue;
            taken.insert(key);
            selected.append(*it);
        }
        if (selected.isEmpty()) {
            appLogger().warning(QStringLiteral(
                "⚠️ [Stage 2 Tool Selector] None of the returned tool names matched candidate tools. "
                "Falling back to candidate tools."));
            co_return candidates;
        }
        co_return selected;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    appLogger().warning(QStringLiteral("⚠️ [Stage 2 Tool Selector] Error or timeout during LLM tool "
                                       "selection (%1), falling back to %2 candidate tools")
                            .arg(failure)
                            .arg(candidates.size()));
    co_return candidates;
}
