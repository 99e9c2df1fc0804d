#pragma once

#include "core/json.h"
#include "core/logger.h"
#include "records/llm_records.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <stdexcept>

class QRegularExpression;

// What the readers of the forms of a tool call written into an answer share:
// decoding with the reader's words on failure, the checks of a call's name
// and arguments, the patterns, and the log of an answer's many items. The
// passes over the JSON forms run in the order ToolCallExtraction gives.
namespace ToolCallReading {

// A candidate that cannot be read; its text goes to the log line of the stage.
struct ParseFailure : std::runtime_error {
    explicit ParseFailure(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

Json decode(QStringView text);
Json decodeObject(QStringView text);
// "arguments", or "parameters" when "arguments" is absent or null.
Json argumentsOrParameters(const Json &object);
QString requireName(const Json &value);
const Json &requireObject(const Json &value);

// Why an object that holds another marked one is not read again in pieces.
inline const QString kHoldsAnother = QStringLiteral("it holds another call of the same form");

const QRegularExpression &invalidBracketOpen();
const QRegularExpression &invalidBracketClose();
const QRegularExpression &specialToken();
const QRegularExpression &calledToolName();
const QRegularExpression &argumentsStart();
const QRegularExpression &functionSyntax();

// The lines about the items of one kind an answer holds (tags, patterns,
// candidate objects): the first few items are logged one by one, the rest
// counted in one line, as an answer can hold thousands of them.
class ItemLog
{
public:
    static constexpr qsizetype Logged = 16;

    explicit ItemLog(QString items)
        : m_items(std::move(items))
    {
    }
    // The next item's lines follow.
    void next() { ++m_count; }
    void info(const QString &line) const { log(LogLevel::Info, line); }
    void warning(const QString &line) const { log(LogLevel::Warning, line); }
    void error(const QString &line) const { log(LogLevel::Error, line); }
    void debug(const QString &line) const { log(LogLevel::Debug, line); }
    // Says how many items were read without their lines.
    void finish() const
    {
        if (m_count > Logged)
            appLogger().info(QStringLiteral("%1 more %2 were read without a line each")
                                 .arg(m_count - Logged)
                                 .arg(m_items));
    }

private:
    void log(LogLevel level, const QString &line) const
    {
        if (m_count <= Logged)
            appLogger().log(level, line);
    }

    QString m_items;
    qsizetype m_count = 0;
};

// The JSON forms, each pass adding the calls it finds: tool-call tags, then
// (on the text with square brackets repaired) fenced code blocks, then raw
// objects that name a call.
void extractTags(const QString &content, QList<LLMToolCall> *calls);
QString repairSquareBrackets(const QString &content);
void extractFenced(const QString &copy, QList<LLMToolCall> *calls);
void extractRaw(const QString &copy, QList<LLMToolCall> *calls);

} // namespace ToolCallReading
