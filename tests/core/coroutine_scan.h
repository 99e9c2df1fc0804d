#pragma once

// Three rules of the program's coroutines, read from the text of a source
// tree so that a test can run them over a copy with a variant added:
// - a function that returns a coroutine's task (lambdas included) takes its
//   parameters by value: a reference or a view in the frame outlives the
//   caller's temporary once the first await suspends;
// - a coroutine hands back a copy of a member, a static or a global, never
//   the object itself: QCoro's return_value moves from a non-const lvalue, so
//   `co_return m_x;` empties m_x;
// - an expression that awaits makes no choice with ?: (the value chosen is
//   named before the await): GCC 12 destroys the temporary such a choice
//   makes twice, once after the frame that awaits is gone, while the callee
//   may still share its buffer (a use after free on a string the caller
//   passed as a temporary). No callee can guard against it: a callee that
//   copies its arguments at once only moves the fault into the caller.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace CoroutineScan {

// The sources under dir (relative path to text), .cpp and .h.
inline QMap<QString, QString> sources(const QString &dir)
{
    QMap<QString, QString> all;
    QDirIterator it(
        dir, { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all.insert(QDir(dir).relativeFilePath(path), QString::fromUtf8(file.readAll()));
    }
    return all;
}

// Whether the quote at i separates digits (1'000, 0xFF'FF) rather than
// opening a character literal ('x', u'x').
inline bool inNumber(const QString &code, qsizetype i)
{
    qsizetype start = i;
    while (start > 0
        && (code.at(start - 1).isLetterOrNumber() || code.at(start - 1) == QLatin1Char('_')
            || code.at(start - 1) == QLatin1Char('\'')))
        --start;
    return start < i && code.at(start).isDigit();
}

// The text with its comments and the insides of its literals blanked, line
// breaks kept: offsets and lines stay those of the file.
inline QString codeOnly(const QString &text)
{
    QString code = text;
    enum { Code, Line, Block, String, Char } state = Code;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        const QChar next = i + 1 < code.size() ? code.at(i + 1) : QChar();
        switch (state) {
        case Code:
            if (c == QLatin1Char('/') && next == QLatin1Char('/'))
                state = Line;
            else if (c == QLatin1Char('/') && next == QLatin1Char('*'))
                state = Block;
            else if (c == QLatin1Char('"') && i > 0 && code.at(i - 1) == QLatin1Char('R')) {
                // A raw literal: blanked up to its own closing )delimiter".
                const qsizetype open = code.indexOf(QLatin1Char('('), i);
                const QString end = QLatin1Char(')') + code.mid(i + 1, open - i - 1) + QLatin1Char('"');
                const qsizetype close = open < 0 ? -1 : code.indexOf(end, open);
                const qsizetype stop = close < 0 ? code.size() : close + end.size() - 1;
                for (qsizetype j = i + 1; j < stop; ++j) {
                    if (code.at(j) != QLatin1Char('\n'))
                        code[j] = QLatin1Char(' ');
                }
                i = stop;
            } else if (c == QLatin1Char('"'))
                state = String;
            else if (c == QLatin1Char('\'') && !inNumber(code, i))
                state = Char;
            if (state == Line || state == Block)
                code[i] = QLatin1Char(' ');
            break;
        case Line:
            if (c == QLatin1Char('\n'))
                state = Code;
            else
                code[i] = QLatin1Char(' ');
            break;
        case Block:
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                code[i] = code[i + 1] = QLatin1Char(' ');
                ++i;
                state = Code;
            } else if (c != QLatin1Char('\n')) {
                code[i] = QLatin1Char(' ');
            }
            break;
        case String:
        case Char:
            if (c == QLatin1Char('\\')) {
                code[i] = QLatin1Char(' ');
                if (i + 1 < code.size() && code.at(i + 1) != QLatin1Char('\n'))
                    code[++i] = QLatin1Char(' ');
            } else if (c == (state == String ? QLatin1Char('"') : QLatin1Char('\''))) {
                state = Code;
            } else if (c != QLatin1Char('\n')) {
                code[i] = QLatin1Char(' ');
            }
            break;
        }
    }
    return code;
}

inline int lineOf(const QString &text, qsizetype offset)
{
    return int(text.left(offset).count(QLatin1Char('\n'))) + 1;
}

// The offset of the bracket that closes the one at open (or -1).
inline qsizetype closing(const QString &text, qsizetype open, QChar opening, QChar closer)
{
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text.at(i) == opening)
            ++depth;
        else if (text.at(i) == closer && --depth == 0)
            return i;
    }
    return -1;
}

// The offset of the bracket that opens the one at close (or -1).
inline qsizetype opening(const QString &text, qsizetype close, QChar opener, QChar closer)
{
    int depth = 0;
    for (qsizetype i = close; i >= 0; --i) {
        if (text.at(i) == closer)
            ++depth;
        else if (text.at(i) == opener && --depth == 0)
            return i;
    }
    return -1;
}

// The parameters of a list, split at its top-level commas, defaults cut off.
inline QStringList parameters(const QString &list)
{
    QStringList found;
    QString current;
    int depth = 0;
    for (const QChar c : list) {
        if (c == QLatin1Char('<') || c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char('>') || c == QLatin1Char(')') || c == QLatin1Char(']')
            || c == QLatin1Char('}'))
            --depth;
        if (c == QLatin1Char(',') && depth == 0) {
            found << current;
            current.clear();
        } else if (c == QLatin1Char('=') && depth == 0) {
            current += QChar(0); // the default starts: nothing after it counts
        } else {
            current += c;
        }
    }
    found << current;
    QStringList cleaned;
    for (QString p : std::as_const(found)) {
        p = p.section(QChar(0), 0, 0).simplified();
        if (!p.isEmpty() && p != QLatin1String("void"))
            cleaned << p;
    }
    return cleaned;
}

// What a parameter holds by reference: "&" outside its template arguments,
// or a view type anywhere in it. Empty when it is held by value.
inline QString heldByReference(const QString &parameter)
{
    static const QRegularExpression view(QStringLiteral(
        R"(\b(QStringView|QByteArrayView|QAnyStringView|QLatin1String|QLatin1StringView|QUtf8StringView|)"
        R"(std::string_view|std::u16string_view|std::span|QSpan|std::reference_wrapper)\b)"));
    int depth = 0;
    for (const QChar c : parameter) {
        if (c == QLatin1Char('<') || c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char('>') || c == QLatin1Char(')'))
            --depth;
        else if (c == QLatin1Char('&') && depth == 0)
            return QStringLiteral("a reference");
    }
    const QRegularExpressionMatch m = view.match(parameter);
    return m.hasMatch() ? QStringLiteral("a view (%1)").arg(m.captured(1)) : QString();
}

// Each parameter of a coroutine's function or lambda that holds its
// argument by reference or view, with the file and line.
inline QStringList referenceParameters(const QMap<QString, QString> &files)
{
    static const QRegularExpression task(QStringLiteral(R"(\bQCoro::(Task|AsyncGenerator|Generator)\s*<)"));
    static const QRegularExpression named(QStringLiteral(R"(^\s*((?:\w+\s*::\s*)*~?\w+)\s*\()"));
    static const QRegularExpression trailing(QStringLiteral(R"(->\s*$)"));
    static const QRegularExpression specifiers(
        QStringLiteral(R"((\s*\b(mutable|noexcept|constexpr|const|consteval)\b)*\s*$)"));
    QStringList found;
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString code = codeOnly(file.value());
        auto tasks = task.globalMatch(code);
        while (tasks.hasNext()) {
            const QRegularExpressionMatch m = tasks.next();
            const qsizetype typeEnd = closing(code, m.capturedEnd() - 1, QLatin1Char('<'), QLatin1Char('>'));
            if (typeEnd < 0)
                continue;
            QString list;
            QString what;
            const QString before = code.left(m.capturedStart());
            if (const QRegularExpressionMatch arrow = trailing.match(before); arrow.hasMatch()) {
                // A lambda, or a trailing return type: the list before the arrow.
                QString head = before.left(arrow.capturedStart());
                head.chop(specifiers.match(head).capturedLength());
                if (!head.endsWith(QLatin1Char(')')))
                    continue;
                const qsizetype open = opening(code, head.size() - 1, QLatin1Char('('), QLatin1Char(')'));
                if (open < 0)
                    continue;
                list = code.mid(open + 1, head.size() - 1 - open - 1);
                what = QStringLiteral("a coroutine lambda");
            } else {
                // A function: its name follows the type (a function type has none).
                const QRegularExpressionMatch name = named.match(code.mid(typeEnd + 1, 300));
                if (!name.hasMatch())
                    continue;
                const qsizetype open = typeEnd + 1 + name.capturedEnd() - 1;
                const qsizetype close = closing(code, open, QLatin1Char('('), QLatin1Char(')'));
                if (close < 0)
                    continue;
                list = code.mid(open + 1, close - open - 1);
                what = name.captured(1).remove(QLatin1Char(' '));
            }
            for (const QString &parameter : parameters(list)) {
                const QString held = heldByReference(parameter);
                if (!held.isEmpty())
                    found << QStringLiteral(
                        "%1:%2: %3 takes \"%4\", %5: a coroutine takes its parameters by value")
                                 .arg(file.key())
                                 .arg(lineOf(code, m.capturedStart()))
                                 .arg(what, parameter, held);
            }
        }
    }
    return found;
}

// The names a file gives its statics and globals that are not const: a
// static variable anywhere, or a variable declared at the start of a line
// (namespace scope).
inline QSet<QString> globalsOf(const QString &code)
{
    static const QRegularExpression staticVariable(QStringLiteral(
        R"(\bstatic\s+(?!const\b|constexpr\b|inline\b|void\b)(?:[\w:]+(?:\s*<[^;{}()]*>)?[\s*&]+)+(\w+)\s*(?:=|;|\{))"));
    static const QRegularExpression lineVariable(
        QStringLiteral(
            R"(^(?!(?:static|const|constexpr|inline|extern\s+const|return|using|namespace|template|class|struct|enum|typedef|friend|public|private|protected)\b))"
            R"((?:[A-Za-z_][\w:]*(?:\s*<[^;{}()]*>)?[\s*&]+)+(\w+)\s*(?:=|;|\{))"),
        QRegularExpression::MultilineOption);
    QSet<QString> names;
    for (const QRegularExpression *declared : { &staticVariable, &lineVariable }) {
        auto matches = declared->globalMatch(code);
        while (matches.hasNext())
            names << matches.next().captured(1);
    }
    return names;
}

// Each co_return that hands back a member, a static or a global (or a part
// of one) as the object itself, which QCoro moves from.
inline QStringList membersMovedOut(const QMap<QString, QString> &files)
{
    static const QRegularExpression returned(QStringLiteral(R"(\bco_return\s+([^;]+);)"));
    static const QRegularExpression chain(QStringLiteral(
        R"(^\*?\s*((?:this|self)\s*->\s*|\(\s*\*\s*this\s*\)\s*\.)?(\w+)((?:\s*(?:\.|->)\s*\w+|\s*\[[^\]]*\])*)$)"));
    QStringList found;
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString code = codeOnly(file.value());
        const QSet<QString> globals = globalsOf(code);
        auto returns = returned.globalMatch(code);
        while (returns.hasNext()) {
            const QRegularExpressionMatch m = returns.next();
            const QString expression = m.captured(1).simplified();
            const QRegularExpressionMatch c = chain.match(expression);
            if (!c.hasMatch())
                continue;
            const QString head = c.captured(2);
            const bool member = !c.captured(1).isEmpty() || head.startsWith(QLatin1String("m_"))
                || head.startsWith(QLatin1String("s_"));
            if (!member && !globals.contains(head))
                continue;
            found << QStringLiteral("%1:%2: \"co_return %3;\" moves %4 out: return a copy")
                         .arg(file.key())
                         .arg(lineOf(code, m.capturedStart()))
                         .arg(expression,
                             member ? QStringLiteral("a member") : QStringLiteral("a static or global"));
        }
    }
    return found;
}

// The offset after the statement's start before at: the last ";" at its
// depth, or the "{" of the block it stands in.
inline qsizetype statementStart(const QString &code, qsizetype at)
{
    int depth = 0;
    for (qsizetype i = at - 1; i >= 0; --i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            ++depth;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[')) {
            depth = std::max(0, depth - 1); // inside a call or a condition: the statement goes on
        } else if (c == QLatin1Char('{')) {
            if (--depth < 0)
                return i + 1;
        } else if (c == QLatin1Char(';') && depth == 0) {
            return i + 1;
        }
    }
    return 0;
}

// The offset of the statement's end after at: its ";", or the bracket that
// closes the condition it stands in.
inline qsizetype statementEnd(const QString &code, qsizetype at)
{
    int depth = 0;
    for (qsizetype i = at; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            if (--depth < 0)
                return i;
        } else if (c == QLatin1Char(';') && depth == 0) {
            return i;
        }
    }
    return code.size();
}

// The text with the bodies in it blanked: a lambda's or a block's after a
// condition, else, try or do are statements of their own.
inline QString withoutBodies(QString text)
{
    static const QRegularExpression bodyBefore(
        QStringLiteral(R"((\)|\]|\b(mutable|noexcept|else|try|do)|->\s*[\w:<>, *&]+)\s*$)"));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('{') || !bodyBefore.match(text.left(i)).hasMatch())
            continue;
        const qsizetype end = closing(text, i, QLatin1Char('{'), QLatin1Char('}'));
        const qsizetype stop = end < 0 ? text.size() : end + 1;
        for (qsizetype j = i; j < stop; ++j) {
            if (text.at(j) != QLatin1Char('\n'))
                text[j] = QLatin1Char(' ');
        }
        i = stop - 1;
    }
    return text;
}

// Each ?: in a statement that awaits, at the line of its "?".
inline QStringList choicesInAwaits(const QMap<QString, QString> &files)
{
    static const QRegularExpression await(QStringLiteral(R"(\bco_await\b)"));
    QStringList found;
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString code = codeOnly(file.value());
        qsizetype checkedTo = -1;
        auto awaits = await.globalMatch(code);
        while (awaits.hasNext()) {
            const QRegularExpressionMatch m = awaits.next();
            if (m.capturedStart() < checkedTo)
                continue; // a second await of a statement already read
            const qsizetype start = statementStart(code, m.capturedStart());
            const qsizetype end = statementEnd(code, m.capturedEnd());
            checkedTo = end;
            const QString statement = withoutBodies(code.mid(start, end - start));
            const qsizetype choice = statement.indexOf(QLatin1Char('?'));
            if (choice < 0)
                continue;
            found << QStringLiteral("%1:%2: a ?: in an expression that awaits: GCC destroys the temporary it "
                                    "makes twice; name the chosen value before the await")
                         .arg(file.key())
                         .arg(lineOf(code, start + choice));
        }
    }
    return found;
}

} // namespace CoroutineScan
