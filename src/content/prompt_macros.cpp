#include "content/prompt_macros.h"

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

} // namespace

const QRegularExpression &macroPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\$\(([a-zA-Z_][a-zA-Z0-9_]*)(?::([^!)]*))?(?:!([^)]*))?\))"));
    return pattern;
}

QList<MacroField> extractMacros(const QString &text)
{
    QList<MacroField> fields;
    QRegularExpressionMatchIterator it = macroPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        const bool known = std::any_of(
            fields.cbegin(), fields.cend(), [&](const MacroField &field) { return field.name == name; });
        if (known)
            continue;
        MacroField field;
        field.name = name;
        field.defaultValue = match.captured(2).trimmed();
        if (match.hasCaptured(3))
            readType(match.captured(3).trimmed(), &field);
        fields.append(field);
    }
    return fields;
}

QString replaceMacros(const QString &text, const MacroValues &values)
{
    QString result = text;
    for (const auto &[name, value] : values) {
        const QRegularExpression occurrence(
            QStringLiteral(R"(\$\()") + QRegularExpression::escape(name) + QStringLiteral(R"((?::[^!)]*)?(?:![^)]*)?\))"));
        // Built by hand: QString::replace would read "\1" in the value as a back-reference.
        QString out;
        qsizetype from = 0;
        QRegularExpressionMatchIterator it = occurrence.globalMatch(result);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            out += QStringView(result).mid(from, match.capturedStart() - from);
            out += value;
            from = match.capturedEnd();
        }
        out += QStringView(result).mid(from);
        result = out;
    }
    return result;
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
