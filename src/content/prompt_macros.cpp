#include "content/prompt_macros.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

namespace PromptMacros {
namespace {

const QString DefaultTitle = QStringLiteral("Enter Macro Values");
constexpr qsizetype MaxWholeTitle = 50;
constexpr qsizetype MaxWordTitle = 40;

void readType(const QString &typeText, MacroField *field)
{
    if (typeText == u"n" || typeText == u"d" || typeText == u"dt") {
        field->type = typeText;
        return;
    }
    if (typeText.startsWith(u"list[") && typeText.endsWith(u']')) {
        QStringList values;
        for (const QString &part : typeText.mid(5, typeText.size() - 6).split(u',')) {
            const QString value = part.trimmed();
            if (!value.isEmpty())
                values.append(value);
        }
        field->type = QStringLiteral("list");
        field->listValues = values;
    }
}

// One macro read at "$(" at start, as the pattern above would match there:
// the pattern has no choice to undo (each part ends at a character the part
// before cannot hold), so reading it straight gives the same match.
struct Occurrence {
    qsizetype end = 0;
    QStringView name;
    QStringView defaultText;
    std::optional<QStringView> typeText;
};

bool isNameStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

bool isNamePart(QChar c) { return isNameStart(c) || (c.unicode() >= u'0' && c.unicode() <= u'9'); }

// lastClose: the last ")" of the text; every macro ends at a ")". A name
// that wanted() turns down ends the reading before its default and type, so
// skipped macros cost no more than their names.
template <typename Wanted>
std::optional<Occurrence> occurrenceAt(QStringView text, qsizetype start, qsizetype lastClose, Wanted wanted)
{
    qsizetype i = start + 2;
    if (i >= text.size() || !isNameStart(text[i]) || lastClose < i)
        return std::nullopt;
    Occurrence found;
    const qsizetype nameStart = i;
    while (i < text.size() && isNamePart(text[i]))
        ++i;
    found.name = text.mid(nameStart, i - nameStart);
    if (!wanted(found.name))
        return std::nullopt;
    if (i < text.size() && text[i] == u':') {
        const qsizetype from = ++i;
        while (i < text.size() && text[i] != u'!' && text[i] != u')')
            ++i;
        found.defaultText = text.mid(from, i - from);
    }
    if (i < text.size() && text[i] == u'!') {
        const qsizetype from = ++i;
        while (i < text.size() && text[i] != u')')
            ++i;
        found.typeText = text.mid(from, i - from);
    }
    if (i >= text.size() || text[i] != u')')
        return std::nullopt;
    found.end = i + 1;
    return found;
}

} // namespace

const QRegularExpression &macroPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\$\(([a-zA-Z_][a-zA-Z0-9_]*)(?::([^!)]*))?(?:!([^)]*))?\))"));
    return pattern;
}

// Read by hand rather than with macroPattern(): on an unclosed "$(a:" the
// expression engine retries from every later "$(" to the end of the text.
QList<MacroField> extractMacros(const QString &text)
{
    QList<MacroField> fields;
    QSet<QStringView> known;
    // Searched by its '$' first: a search for one character reads megabytes
    // many times faster than one for two, and most texts hold no '$'. The
    // last ')' is read only once a macro may begin.
    qsizetype lastClose = -2;
    qsizetype from = 0;
    while (true) {
        qsizetype start = text.indexOf(u'$', from);
        while (start >= 0 && (start + 1 >= text.size() || text[start + 1] != u'('))
            start = text.indexOf(u'$', start + 1);
        if (start >= 0 && lastClose == -2)
            lastClose = text.lastIndexOf(u')');
        if (start < 0 || start > lastClose)
            break;
        const std::optional<Occurrence> match
            = occurrenceAt(text, start, lastClose, [](QStringView) { return true; });
        if (!match) {
            from = start + 1;
            continue;
        }
        from = match->end;
        if (known.contains(match->name))
            continue;
        known.insert(match->name);
        MacroField field;
        field.name = match->name.toString();
        field.defaultValue = match->defaultText.trimmed().toString();
        if (match->typeText)
            readType(match->typeText->trimmed().toString(), &field);
        fields.append(field);
    }
    return fields;
}

// One pass over the text rather than one per entry. An occurrence of an
// entry's name becomes its value with the entries after it applied in turn;
// the first entry of a name wins, as it would have replaced every
// occurrence before a later one of the same name ran.
QString replaceMacros(const QString &text, const MacroValues &values)
{
    QHash<QStringView, QList<qsizetype>> entries; // name -> its entries in order
    for (qsizetype n = 0; n < values.size(); ++n)
        entries[QStringView(values[n].first)].append(n);

    // A piece of text still to be read, and the first entry that applies in it.
    struct Piece {
        QStringView text;
        qsizetype from = 0;
        qsizetype firstEntry = 0;
        qsizetype lastClose = -1;
    };
    QString out;
    std::vector<Piece> pending { { text, 0, 0, text.lastIndexOf(u')') } };
    while (!pending.empty()) {
        Piece &piece = pending.back();
        qsizetype start = piece.text.indexOf(u"$(", piece.from);
        std::optional<Occurrence> match;
        qsizetype entry = -1;
        const auto applies = [&](QStringView name) {
            const auto named = entries.constFind(name);
            if (named == entries.constEnd())
                return false;
            const auto at = std::lower_bound(named->cbegin(), named->cend(), piece.firstEntry);
            entry = at == named->cend() ? -1 : *at;
            return entry >= 0;
        };
        while (start >= 0 && start <= piece.lastClose) {
            entry = -1;
            match = occurrenceAt(piece.text, start, piece.lastClose, applies);
            if (match)
                break;
            // Not replaced: a macro inside its default may still be.
            entry = -1;
            start = piece.text.indexOf(u"$(", start + 1);
        }
        if (entry < 0) {
            out += piece.text.mid(piece.from);
            pending.pop_back();
            continue;
        }
        out += piece.text.mid(piece.from, start - piece.from);
        piece.from = match->end;
        const QString &value = values[entry].second;
        pending.push_back({ QStringView(value), 0, entry + 1, value.lastIndexOf(u')') });
    }
    return out;
}

QString dialogTitle(const QString &prompt)
{
    if (prompt.isEmpty())
        return DefaultTitle;
    const QString trimmed = prompt.trimmed();
    const QString line = trimmed.left(trimmed.indexOf(u'\n')).trimmed();
    if (line.size() <= MaxWholeTitle)
        return line;
    QString title;
    for (const QString &word : line.split(u' ')) {
        // The joining blank does not count against the limit.
        if (title.size() + word.size() > MaxWordTitle)
            break;
        if (!title.isEmpty())
            title += u' ';
        title += word;
    }
    return title.isEmpty() ? DefaultTitle : title;
}

QString syntaxExample(const MacroField &field)
{
    const QString head = QStringLiteral("Syntax: $(") + field.name;
    const QString defaultPart = field.defaultValue.isEmpty() ? QString() : u':' + field.defaultValue;
    const QString type = field.type.value_or(QString());
    if (type == u"list" && field.listValues && !field.listValues->isEmpty())
        return head + QStringLiteral("!list[") + field.listValues->join(u',') + QStringLiteral("])");
    if (type == u"n" || type == u"dt" || type == u"d")
        return head + defaultPart + u'!' + type + u')';
    return head + defaultPart + u')';
}

QString formatLabel(const QString &name)
{
    QStringList parts = name.split(u'_');
    for (QString &part : parts) {
        if (!part.isEmpty())
            part = part.left(1).toUpper() + part.mid(1).toLower();
    }
    return parts.join(u' ');
}

QString numberInputFilter(const QString &typed)
{
    QString kept;
    for (QChar c : typed) {
        if ((c >= u'0' && c <= u'9') || c == u'.' || c == u'-')
            kept += c;
    }
    return kept;
}

QStringList listSuggestions(const QStringList &choices, const QString &typed)
{
    if (typed.isEmpty())
        return choices;
    QStringList offered;
    for (const QString &choice : choices) {
        if (choice.contains(typed, Qt::CaseInsensitive))
            offered.append(choice);
    }
    return offered;
}

} // namespace PromptMacros
