// The written forms of text tool calls and their compiled patterns, shared by
// the call parser and the argument readers.
#include "chat/text/text_tool_call_patterns.h"

#include "chat/text/ecma_regex.h"
#include "core/json_bounded.h"

#include <QHash>

namespace ChatText {

namespace {

using EcmaRegex::DotAll;
using EcmaRegex::IgnoreCase;

// The written forms, in the order they are tried, and the patterns the value
// readers use. `linear` matches the same text as `source` (possessive repeats
// where giving characters back cannot help, a lazy search for one character
// written as a negated class); where `head` is set the pattern is tried only
// where the head matches, so a text without the closing part is not scanned
// once per opening.
const QList<ToolCallPattern> kToolCallPatterns = {
    { "tagStyle",
        "<\\|?tool_call\\|?>\\s*(?:<tool_name>)?\\s*([a-zA-Z0-9_\\.]+)\\s*(?:</tool_name>)?"
        "(?:\\s*<\\|?(?:tool_)?params?\\|?>)?\\s*",
        IgnoreCase, nullptr,
        "<\\|?tool_call\\|?>\\s*+(?:<tool_name>)?\\s*+([a-zA-Z0-9_\\.]+)\\s*(?:</tool_name>)?"
        "(?:\\s*<\\|?(?:tool_)?params?\\|?>)?\\s*" },
    { "tagStyleEnd", "</\\|?(?:tool_)?params?\\|?>|</\\|?tool_call\\|?>|<\\|im_end\\|>|<\\|tool_call\\|>", 0,
        nullptr, "</\\|?(?:tool_)?params?\\|?>|</\\|?tool_call\\|?>|<\\|im_end\\|>|<\\|tool_call\\|>" },
    { "mistral",
        "\\[?\\s*<\\|tool_call\\|>\\s*call:\\s*([a-zA-Z0-9_]+)\\s*([\\{\\(][\\s\\S]*?[\\}\\)])\\s*\\]?",
        IgnoreCase, "(?:\\[|(?<![\\s\\[]))\\s*+<\\|tool_call\\|>",
        "(?:\\[|(?<![\\s\\[]))\\s*+<\\|tool_call\\|>\\s*+call:\\s*+([a-zA-Z0-9_]++)\\s*+"
        "([\\{\\(][^\\}\\)]*+[\\}\\)])\\s*+\\]?" },
    // The body is trimmed afterwards, so the white space around it need not be
    // matched apart.
    { "xmlJson", "<tool_call>\\s*(.*?)\\s*</tool_call>", IgnoreCase | DotAll, "<tool_call>",
        "<tool_call>(.*?)</tool_call>" },
    // The opening wrapper is optional as a whole: "<function=...>" alone is a
    // call too. (Written as "<(?:tool_call>)?", the form would demand a stray
    // '<' before a bare "<function=".)
    { "xmlFunction",
        "(?:<tool_call>)?\\s*<function=([a-zA-Z0-9_\\.]+)>([\\s\\S]*?)</function>\\s*"
        "(?:</tool_call>)?",
        IgnoreCase, "(?:<tool_call>\\s*+)?<function=",
        "(?:<tool_call>\\s*+)?<function=([a-zA-Z0-9_\\.]++)>([\\s\\S]*?)</function>\\s*"
        "(?:</tool_call>)?" },
    { "xmlParameter", "<parameter=([a-zA-Z0-9_]+)>([\\s\\S]*?)</parameter>", IgnoreCase,
        "<parameter=", "<parameter=([a-zA-Z0-9_]++)>([\\s\\S]*?)</parameter>" },
    { "pythonCall", "tool[_ ]?call\\s*:?\\s*([\\w]+)\\s*\\(", IgnoreCase, nullptr,
        "tool[_ ]?call\\s*+:?\\s*+(\\w++)\\s*+\\(" },
    { "trainingFormat", "tool[_ ]call\\s*:\\s*(\\{.*\\})", IgnoreCase | DotAll, "tool[_ ]call\\s*+:\\s*+\\{",
        "tool[_ ]call\\s*+:\\s*+(\\{.*\\})" },
    { "legacy", "Called tool:\\s*([\\w]+)\\s*\\nArguments:\\s*(\\{.*?\\})", IgnoreCase | DotAll,
        "Called tool:", "Called tool:\\s*+(\\w++)\\s*\\nArguments:\\s*+(\\{[^}]*+\\})" },
    { "keywordArgument", "^(\\w+)\\s*=\\s*(.+)$", DotAll, nullptr, "^(\\w++)\\s*+=\\s*(.+)$" },
    { "looseLine", "^([a-zA-Z0-9_]+)\\s*[:=]\\s*(.+)$", 0, nullptr, "^([a-zA-Z0-9_]++)\\s*+[:=]\\s*(.+)$" },
    { "bareKey", "([{,]\\s*)([a-zA-Z0-9_]+)\\s*:", 0, nullptr, "([{,]\\s*+)([a-zA-Z0-9_]++)\\s*+:" },
};

const QHash<QByteArray, Detail::CompiledPattern> &compiled()
{
    static const QHash<QByteArray, Detail::CompiledPattern> table = [] {
        QHash<QByteArray, Detail::CompiledPattern> out;
        for (const ToolCallPattern &p : kToolCallPatterns) {
            Detail::CompiledPattern c;
            if (p.head)
                c.head = EcmaRegex::compile(QString::fromUtf8(p.head), p.flags);
            c.linear = EcmaRegex::compile(QString::fromUtf8(p.linear), p.flags);
            out.insert(QByteArray(p.name), c);
        }
        return out;
    }();
    return table;
}

} // namespace

namespace Detail {

const CompiledPattern &pattern(const char *name)
{
    const auto it = compiled().constFind(QByteArray(name));
    Q_ASSERT(it != compiled().constEnd());
    return *it;
}

std::optional<Json> decodeJson(QStringView text, QString *error)
{
    Json value = BoundedJson::parse(text, error);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

} // namespace Detail

const QList<ToolCallPattern> &toolCallPatterns() { return kToolCallPatterns; }

QList<NamedPattern> toolCallCompiledPatterns()
{
    QList<NamedPattern> out;
    for (const ToolCallPattern &p : kToolCallPatterns) {
        const Detail::CompiledPattern &c = Detail::pattern(p.name);
        out.append({ QString::fromUtf8(p.name), c.linear });
        if (p.head)
            out.append({ QString::fromUtf8(p.name) + QStringLiteral(".head"), c.head });
    }
    return out;
}

} // namespace ChatText
