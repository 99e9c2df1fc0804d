#include "core/platform/safe_file_name.h"

#include <QChar>
#include <QStringList>

namespace {

bool dropped(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

// Characters drawn like a slash, a backslash or a full stop: a name made of
// them reads like a path in the messages, so it is cut like one.
bool looksLikeASeparator(QChar c)
{
    switch (c.unicode()) {
    case 0x2044: // fraction slash
    case 0x2215: // division slash
    case 0x2571: // box drawings light diagonal upper right to lower left
    case 0x27CB: // mathematical rising diagonal
    case 0x29F8: // big solidus
    case 0xFF0F: // fullwidth solidus
    case 0x2216: // set minus
    case 0x2572: // box drawings light diagonal upper left to lower right
    case 0x27CD: // mathematical falling diagonal
    case 0x29F5: // reverse solidus operator
    case 0x29F9: // big reverse solidus
    case 0xFE68: // small reverse solidus
    case 0xFF3C: // fullwidth reverse solidus
        return true;
    default:
        return false;
    }
}

bool looksLikeADot(QChar c)
{
    return c == QChar(0x2024) /* one dot leader */ || c == QChar(0xFE52) /* small full stop */
        || c == QChar(0xFF0E) /* fullwidth full stop */;
}

bool replaced(QChar c)
{
    // What Windows refuses in a name (":" apart: a drive comes first).
    return c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('"') || c == QLatin1Char('|')
        || c == QLatin1Char('?') || c == QLatin1Char('*');
}

// CON, NUL, COM1 … open a device on Windows, with any extension; so do the
// console's own two and the ports numbered with a superscript 1, 2 or 3.
bool isDeviceName(const QString &name)
{
    static const QStringList devices { QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$"), QStringLiteral("COM1"),
        QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"), QStringLiteral("COM5"),
        QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"), QStringLiteral("COM9"),
        QStringLiteral("COM\u00B9"), QStringLiteral("COM\u00B2"), QStringLiteral("COM\u00B3"),
        QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"), QStringLiteral("LPT4"),
        QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"), QStringLiteral("LPT8"),
        QStringLiteral("LPT9"), QStringLiteral("LPT\u00B9"), QStringLiteral("LPT\u00B2"),
        QStringLiteral("LPT\u00B3") };
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return devices.contains(stem, Qt::CaseInsensitive);
}

// The longest start of text within bytes UTF-8 bytes, never splitting a
// surrogate pair.
QString utf8Prefix(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair
            = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t code
            = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const qsizetype size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

void chopTrailingDotsAndBlanks(QString &name)
{
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.back().isSpace()))
        name.chop(1);
}

QString shortened(const QString &name)
{
    if (name.toUtf8().size() <= SafeFileName::MaxBytes)
        return name;
    // The extension stays when it is one (short, after a dot that is not the first).
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    const QString base = extension.isEmpty() ? name : name.left(dot);
    return utf8Prefix(base, SafeFileName::MaxBytes - extension.toUtf8().size()).trimmed() + extension;
}

} // namespace

namespace SafeFileName {

std::optional<QString> reduce(const QString &name)
{
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (dropped(c))
            continue;
        if (looksLikeASeparator(c))
            clean.append(QLatin1Char('/'));
        else if (looksLikeADot(c))
            clean.append(QLatin1Char('.'));
        else if (c == QChar(0x2025)) // two dot leader
            clean.append(QLatin1String(".."));
        else
            clean.append(replaced(c) ? QChar(QLatin1Char('_')) : c);
    }
    // The last part: after the last separator of either kind, and after a
    // drive ("C:x" names x in the current folder of drive C).
    const qsizetype cut = std::max(clean.lastIndexOf(QLatin1Char('/')), clean.lastIndexOf(QLatin1Char('\\')));
    clean = clean.mid(cut + 1);
    if (clean.size() >= 2 && clean.at(1) == QLatin1Char(':') && clean.at(0).isLetter())
        clean = clean.mid(2);
    // Elsewhere it would name a data stream on Windows.
    clean.replace(QLatin1Char(':'), QLatin1Char('_'));
    clean = clean.trimmed();
    // The cut to MaxBytes can undo what the rules before it made (end the
    // name in dots or blanks, cut off what kept it from naming a device), so
    // they hold on the name as it is in the end.
    for (QString before; before != clean;) {
        before = clean;
        // ".env" stays a name; "..x", "...", ". ." do not lead with dots.
        if (clean.startsWith(QLatin1String(".."))) {
            qsizetype start = 0;
            while (start < clean.size() && (clean.at(start) == QLatin1Char('.') || clean.at(start).isSpace()))
                ++start;
            clean = clean.mid(start);
        }
        chopTrailingDotsAndBlanks(clean);
        clean = shortened(clean);
    }
    if (clean.isEmpty())
        return std::nullopt;
    if (isDeviceName(clean)) {
        // "_" leads now: no device, no dots; a cut keeps it.
        clean = shortened(QLatin1Char('_') + clean);
        chopTrailingDotsAndBlanks(clean);
    }
    return clean;
}

QString of(const QString &name, const QString &fallback) { return reduce(name).value_or(fallback); }

} // namespace SafeFileName
