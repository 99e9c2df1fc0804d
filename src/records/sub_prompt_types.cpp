#include "records/sub_prompt_types.h"

#include "core/text_trim.h"

#include <array>
#include <optional>
#include <vector>

namespace {

const QString ToolsTag = QStringLiteral("@@TOOLS@@");
const QString ToolStopTag = QStringLiteral("@@TOOL_STOP@@");
const QString Marker = QStringLiteral("++#++");

QStringList splitNames(QStringView names, QChar separator)
{
    QStringList result;
    for (QStringView name : names.split(separator)) {
        const QStringView trimmed = TextTrim::trimmedView(name);
        if (!trimmed.isEmpty())
            result.append(trimmed.toString());
    }
    return result;
}

const QRegularExpression &agentSegmentSeparator()
{
    static const QRegularExpression separator(QStringLiteral("\\r?\\n\\+\\+#\\+\\+\\r?\\n"));
    return separator;
}

// One trimmed segment of the agent prompt format.
SubPromptStep _parseAgentSegment(const QString &piece)
{
    const qsizetype tagAt = piece.lastIndexOf(ToolsTag);
    if (tagAt < 0)
        return SubPromptStep(piece);
    const QString text = TextTrim::trimmed(QStringView(piece).left(tagAt));
    QString tags = TextTrim::trimmed(QStringView(piece).mid(tagAt + ToolsTag.size()));
    const bool stop = tags.contains(ToolStopTag);
    if (stop)
        tags = TextTrim::trimmed(QString(tags).remove(ToolStopTag));

    if (tags.isEmpty() || tags == u"[ALL]")
        return SubPromptStep(text, std::nullopt, stop);
    if (tags == u"[]")
        return SubPromptStep(text, QStringList(), stop);
    if (tags.size() >= 2 && tags.startsWith(u'[') && tags.endsWith(u']'))
        return SubPromptStep(text, splitNames(QStringView(tags).mid(1, tags.size() - 2), u','), stop);
    return SubPromptStep(text, std::nullopt, stop);
}

// Removes the tags as they form, in one pass: after each character the output
// is checked for a tag ending there. The output never holds a tag, because a
// tag can only appear at its end and is removed at once.
QString removeFormingTags(QStringView text)
{
    static const std::array<QStringView, 3> tags { u"@@TOOLS@@", u"@@TOOL_STOP@@", u"++#++" };
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        out.append(c);
        for (QStringView tag : tags) {
            if (out.endsWith(tag)) {
                out.chop(tag.size());
                break;
            }
        }
    }
    return out;
}

} // namespace

SubPromptStep SubPromptStep::_fromLegacyDigit(QString text, int digit, bool stopAfterTool)
{
    if (digit == 0)
        return SubPromptStep(std::move(text), QStringList(), stopAfterTool);
    return SubPromptStep(std::move(text), std::nullopt, stopAfterTool);
}

SubPromptStep SubPromptStep::fromNamedTools(QString text, QStringView names, bool stopAfterTool)
{
    return SubPromptStep(std::move(text), splitNames(names, u'|'), stopAfterTool);
}

const QRegularExpression &subPromptSepRegex()
{
    // Multi-line ^ and $ written as look-arounds: a line ends at LF, CR, LS or
    // PS, and PCRE's own multi-line mode knows only its one newline convention.
    static const QRegularExpression regex(QStringLiteral(
        "(?<![^\\n\\r\\x{2028}\\x{2029}])\\+\\+#\\+\\+(?:\\[N(\\d)\\]|\\[NT:([^\\]]*)\\])?(\\[STOP\\])?"
        "(?![^\\n\\r\\x{2028}\\x{2029}])"));
    return regex;
}

namespace {

// One separator line as subPromptSepRegex matches it.
struct Separator {
    qsizetype start = 0;
    qsizetype end = 0;
    int digit = -1; // "[N<digit>]"
    std::optional<QStringView> tools; // "[NT:...]"
    bool stop = false;
};

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); }

// The separators of subPromptSepRegex, found by hand: the pattern's tool
// list runs to the next ']' wherever it is, so a text of many unclosed
// "[NT:" heads made the matcher scan to the end once per head. Here the next
// ']' comes from a table, and each head costs the same.
QList<Separator> separators(QStringView text)
{
    const qsizetype n = text.size();
    std::vector<qsizetype> nextClose(size_t(n) + 1, -1);
    for (qsizetype i = n - 1; i >= 0; --i)
        nextClose[size_t(i)] = text[i] == u']' ? i : nextClose[size_t(i) + 1];
    const auto atLineEnd = [&](qsizetype i) { return i >= n || isLineEnd(text[i]); };
    const auto endAfter = [&](qsizetype at, bool withStop) -> qsizetype {
        if (withStop) {
            if (!text.mid(at).startsWith(u"[STOP]"))
                return -1;
            at += 6;
        }
        return atLineEnd(at) ? at : -1;
    };

    QList<Separator> out;
    qsizetype from = 0;
    for (qsizetype p = text.indexOf(u"++#++", from); p >= 0; p = text.indexOf(u"++#++", from)) {
        if (p > 0 && !isLineEnd(text[p - 1])) {
            from = p + 1;
            continue;
        }
        const qsizetype q = p + 5;
        Separator sep;
        sep.start = p;
        qsizetype groupEnd = -1;
        const QStringView rest = text.mid(q);
        if (rest.size() >= 4 && rest[0] == u'[' && rest[1] == u'N' && rest[2] >= u'0' && rest[2] <= u'9'
            && rest[3] == u']') {
            groupEnd = q + 4;
        } else if (rest.startsWith(u"[NT:") && nextClose[size_t(q + 4)] >= 0) {
            groupEnd = nextClose[size_t(q + 4)] + 1;
        }
        // The order the pattern tries: with the group, then without; each
        // with "[STOP]", then without.
        qsizetype end = -1;
        bool withGroup = false;
        for (const bool group : { true, false }) {
            if (group && groupEnd < 0)
                continue;
            for (const bool stop : { true, false }) {
                end = endAfter(group ? groupEnd : q, stop);
                if (end >= 0) {
                    sep.stop = stop;
                    withGroup = group;
                    break;
                }
            }
            if (end >= 0)
                break;
        }
        if (end < 0) {
            from = p + 1;
            continue;
        }
        if (withGroup) {
            if (rest[2] == u'T')
                sep.tools = text.mid(q + 4, groupEnd - 1 - (q + 4));
            else
                sep.digit = rest[2].unicode() - u'0';
        }
        sep.end = end;
        out.append(sep);
        from = end;
    }
    return out;
}

} // namespace

QList<SubPromptStep> parseSubPromptSteps(const QString &text)
{
    const QList<Separator> markers = separators(text);
    if (markers.isEmpty())
        return { SubPromptStep(TextTrim::trimmed(text)) };

    QList<SubPromptStep> steps;
    const QString lead = TextTrim::trimmed(QStringView(text).left(markers.first().start));
    if (!lead.isEmpty())
        steps.append(SubPromptStep(lead));
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const Separator &marker = markers[i];
        const qsizetype end = i + 1 < markers.size() ? markers[i + 1].start : text.size();
        QString body = TextTrim::trimmed(QStringView(text).mid(marker.end, end - marker.end));
        if (marker.tools)
            steps.append(SubPromptStep::fromNamedTools(std::move(body), *marker.tools, marker.stop));
        else if (marker.digit >= 0)
            steps.append(SubPromptStep::_fromLegacyDigit(std::move(body), marker.digit, marker.stop));
        else
            steps.append(SubPromptStep(std::move(body), std::nullopt, marker.stop));
    }
    if (steps.isEmpty())
        steps.append(SubPromptStep());
    return steps;
}

QString serializeSubPromptSteps(const QList<SubPromptStep> &steps)
{
    if (steps.isEmpty())
        return {};
    if (steps.size() == 1 && !steps.first().enabledTools() && !steps.first().stopAfterTool())
        return steps.first().text();

    const auto tag = [](const SubPromptStep &step) {
        QString result;
        if (const auto &tools = step.enabledTools())
            result = tools->isEmpty() ? QStringLiteral("[NT:]")
                                      : QStringLiteral("[NT:") + tools->join(u'|') + u']';
        if (step.stopAfterTool())
            result += u"[STOP]";
        return result;
    };

    QString out;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const SubPromptStep &step = steps[i];
        if (i > 0 || step.enabledTools() || step.stopAfterTool()) {
            if (!out.isEmpty())
                out += u'\n';
            out += Marker + tag(step) + u'\n';
        }
        out += step.text();
    }
    return out;
}

QList<SubPromptStep> decodeAgentPromptSteps(const QString &text)
{
    if (TextTrim::trimmedView(text).isEmpty())
        return { SubPromptStep() };
    const QStringList pieces = text.split(agentSegmentSeparator());
    QList<SubPromptStep> steps;
    for (const QString &piece : pieces) {
        SubPromptStep step = _parseAgentSegment(TextTrim::trimmed(piece));
        if (!step.text().isEmpty() || pieces.size() == 1)
            steps.append(std::move(step));
    }
    if (steps.isEmpty())
        steps.append(SubPromptStep());
    return steps;
}

QString agentPromptDisplayText(const QString &text)
{
    // A stored text never holds the marker but as a step break (the text of
    // a step is sanitised), also where it was written without line breaks.
    QStringList texts;
    for (const QString &piece : text.split(Marker)) {
        for (const SubPromptStep &step : decodeAgentPromptSteps(TextTrim::trimmed(piece))) {
            if (!step.text().isEmpty())
                texts.append(step.text());
        }
    }
    return texts.join(QStringLiteral("\n\n"));
}

QString encodeAgentPromptSteps(const QList<SubPromptStep> &steps)
{
    if (steps.isEmpty())
        return {};
    const auto toolTag = [](const SubPromptStep &step) {
        QString result = ToolsTag;
        if (!step.enabledTools())
            result += u"[ALL]";
        else
            result += QLatin1Char('[') + step.enabledTools()->join(u',') + u']';
        if (step.stopAfterTool())
            result += ToolStopTag;
        return result;
    };
    QStringList segments;
    segments.reserve(steps.size());
    for (const SubPromptStep &step : steps)
        segments.append(TextTrim::trimmed(sanitizeAgentPromptText(step.text())) + toolTag(step));
    return segments.join(QStringLiteral("\n++#++\n"));
}

QString sanitizeAgentPromptText(const QString &text)
{
    QString result = text;
    result.remove(ToolsTag);
    result.remove(ToolStopTag);
    result.remove(Marker);
    // Removing one tag can join the pieces of another around it
    // ("++++#++#++" leaves "++#++"); take those out as well.
    if (result.contains(ToolsTag) || result.contains(ToolStopTag) || result.contains(Marker))
        result = removeFormingTags(result);
    return result;
}
