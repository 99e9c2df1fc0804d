/*
 * Turns the text of a candidate call into checked JSON and supplies the patterns that find
 * candidates. Decoding and the checks of name and arguments throw ParseFailure when they refuse a
 * value, so a caller can drop one candidate in its catch and go on to the next. The patterns are
 * function-local statics, compiled on first use and shared by later calls.
 */
#include "llm/tool_call_reading.h"

#include "core/json_bounded.h"

#include <QRegularExpression>

namespace ToolCallReading {

Json decode(QStringView text)
{
    QString error;
    Json value = BoundedJson::parse(text, &error);
    // The reader's message may quote the text it stopped in.
    if (value.is_discarded())
        throw ParseFailure(logPreview(error));
    return value;
}

Json decodeObject(QStringView text)
{
    Json value = decode(text);
    if (!value.is_object())
        throw ParseFailure(QStringLiteral("decoded value is not a JSON object"));
    return value;
}

// With {"arguments":null,"parameters":{"a":1}} the result is {"a":1}. When neither key is there
// the result is a null value, which requireObject then refuses.
Json argumentsOrParameters(const Json &object)
{
    const auto args = object.find("arguments");
    if (args != object.end() && !args->is_null())
        return *args;
    const auto params = object.find("parameters");
    return params != object.end() ? *params : Json();
}

QString requireName(const Json &value)
{
    if (!value.is_string())
        throw ParseFailure(
            QStringLiteral("tool name is not a text: ") + logPreview(JsonUtil::dumpString(value)));
    return QString::fromStdString(value.get<std::string>());
}

// Hands back the reference it was given, so the result lives only as long as the caller's value.
const Json &requireObject(const Json &value)
{
    if (!value.is_object())
        throw ParseFailure(
            QStringLiteral("tool arguments are not an object: ") + logPreview(JsonUtil::dumpString(value)));
    return value;
}

const QRegularExpression &invalidBracketOpen()
{
    static const QRegularExpression re(QStringLiteral(R"re("tool_call":\s*\[\s*"name":)re"));
    return re;
}
const QRegularExpression &invalidBracketClose()
{
    static const QRegularExpression re(QStringLiteral(R"re(("arguments":\s*\{[^}]*\})\s*\]\s*\})re"));
    return re;
}
const QRegularExpression &specialToken()
{
    // Group 1, the name, may be missing and then captures as empty; group 2 is the opening brace,
    // whose position tells where the object starts.
    static const QRegularExpression re(
        QStringLiteral(R"re(<\|tool_call\|>\s*(?:call:)?([a-zA-Z0-9_]+)?\s*(\{))re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression &calledToolName()
{
    static const QRegularExpression re(QStringLiteral(R"re(Called tool:\s*([\w_]+))re"));
    return re;
}
const QRegularExpression &argumentsStart()
{
    static const QRegularExpression re(QStringLiteral(R"re(Arguments:\s*(\{))re"));
    return re;
}
const QRegularExpression &functionSyntax()
{
    static const QRegularExpression re(QStringLiteral(R"re(<function=([a-zA-Z0-9_]+)>\s*(\{))re"));
    return re;
}

} // namespace ToolCallReading
