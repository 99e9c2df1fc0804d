// Object notation (bare keys and values) turned into JSON text, for the
// arguments of a call a model wrote as code.

#include "llm/tool_call_extraction.h"

#include <QString>
#include <QStringView>

#include <cmath>

namespace {

// White space and word characters as the patterns of object notation read
// them (ASCII only).
bool isPatternSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}
bool isPatternWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// "(\w+):" with the word in quotes. The word run before a colon is found
// once, not again from each of its characters.
QString quoteBareKeys(const QString &text)
{
    QString out;
    const qsizetype n = text.size();
    qsizetype last = 0;
    for (qsizetype i = 0; i < n;) {
        if (!isPatternWord(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && isPatternWord(text[end]))
            ++end;
        if (end < n && text[end] == u':') {
            out += QStringView(text).mid(last, i - last);
            out += QLatin1Char('"');
            out += QStringView(text).mid(i, end - i);
            out += QStringLiteral("\":");
            last = end + 1;
        }
        i = end;
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// A bare item after `opener`: "<opener>\s*([^"\[\]{},\s][^,\[\]{}]*?)(?=\s*[<ends>])",
// each match replaced by what replacement makes of the whole match and the
// item. The item runs to the blanks before the next of ",[]{}", and only
// when that one is among ends; that mark is found once for all the openers
// before it, so a long run of blanks is not read again from each character.
template <typename F>
QString replaceBareItems(const QString &text, QChar opener, QStringView ends, F replacement)
{
    const auto isMark = [](QChar c) { return c == u',' || c == u'[' || c == u']' || c == u'{' || c == u'}'; };
    QString out;
    const qsizetype n = text.size();
    qsizetype last = 0;
    qsizetype mark = 0; // the first mark at or after where it was last asked for
    for (qsizetype at = text.indexOf(opener); at >= 0;) {
        qsizetype first = at + 1;
        while (first < n && isPatternSpace(text[first]))
            ++first;
        if (first >= n || text[first] == u'"' || isMark(text[first])) {
            at = text.indexOf(opener, at + 1);
            continue;
        }
        mark = std::max(mark, first + 1);
        while (mark < n && !isMark(text[mark]))
            ++mark;
        if (mark >= n || !ends.contains(text[mark])) {
            at = text.indexOf(opener, at + 1);
            continue;
        }
        qsizetype end = mark;
        while (end > first + 1 && isPatternSpace(text[end - 1]))
            --end;
        out += QStringView(text).mid(last, at - last);
        out += replacement(QStringView(text).mid(at, end - at), text.mid(first, end - first));
        last = end;
        at = text.indexOf(opener, end);
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

bool isLiteral(const QString &v)
{
    if (v == u"true" || v == u"false" || v == u"null")
        return true;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && std::isfinite(d); // NaN and infinities are no JSON numbers
}

} // namespace

QString ToolCallExtraction::_convertJsObjectToJson(const QString &text)
{
    QString out = quoteBareKeys(text);
    out = replaceBareItems(out, u':', u",]}", [](QStringView, const QString &item) {
        const QString v = item.trimmed();
        return isLiteral(v) ? QStringLiteral(": ") + v : QStringLiteral(": \"") + v + QLatin1Char('"');
    });
    out = replaceBareItems(out, u'[', u",]", [](QStringView whole, const QString &item) {
        const QString v = item.trimmed();
        return isLiteral(v) ? whole.toString() : QStringLiteral("[\"") + v + QLatin1Char('"');
    });
    out = replaceBareItems(out, u',', u",]", [](QStringView, const QString &item) {
        const QString v = item.trimmed();
        return isLiteral(v) ? QStringLiteral(", ") + v : QStringLiteral(", \"") + v + QLatin1Char('"');
    });
    return out;
}
