/*
 * Splits the text of a fenced code block into spans to colour, in one pass from left to right and
 * without parsing. The fence name is first reduced to a language key, which picks a row from a
 * table built once. That row steers a general scanner shared by the languages, while markup has a
 * scanner of its own. Tokens are offsets and lengths into the given text, in rising order and
 * without overlap; text that matches nothing gets no token. Colours depend on a token's kind and
 * the theme alone, so a theme change needs no new scan.
 */
#include "richtext/code_highlighter.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace CodeHighlighter {

namespace {

// What the scanners need to know of a language. An empty member switches its step off: JSON, for
// one, sets no comment marks. Each character of quotes opens a string that the same character
// closes.
struct Language {
    QSet<QString> keywords;
    QStringList lineComments;
    QString blockOpen, blockClose;
    QString quotes;
    bool caseInsensitive = false;
    bool tripleQuotes = false; // Python's """ and '''
    bool markup = false; // tags and attributes
    bool keysAreAttributes = false; // JSON and YAML keys
};

// Splits at spaces and drops empty parts. The long lists are adjacent literals that the compiler
// joins, so a piece must end in a space or its last word fuses with the first of the next. A word
// listed twice is harmless in a set.
QSet<QString> words(const char *list)
{
    QSet<QString> set;
    for (const QString &w : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        set.insert(w);
    return set;
}

const QHash<QString, Language> &languages()
{
    // Built on the first call and constant afterwards. The keys inserted here must match the
    // right-hand names in canonicalLanguage; a name without a row would yield a default Language,
    // with neither keywords nor quotes.
    static const QHash<QString, Language> table = [] {
        QHash<QString, Language> t;
        Language cLike;
        cLike.lineComments = { QStringLiteral("//") };
        cLike.blockOpen = QStringLiteral("/*");
        cLike.blockClose = QStringLiteral("*/");
        cLike.quotes = QStringLiteral("\"'`");
        // One set serves the whole family, so a word such as "func" or "val" is coloured in C++ as
        // well.
        cLike.keywords = words(
            "auto bool break case catch char class const constexpr continue default delete do double else "
            "enum "
            "explicit extern false float for friend goto if inline int long namespace new nullptr operator "
            "private "
            "protected public return short signed sizeof static struct switch template this throw true try "
            "typedef "
            "typename union unsigned using virtual void volatile while final override abstract boolean byte "
            "extends "
            "implements import instanceof interface package super synchronized throws var let function async "
            "await "
            "yield undefined null typeof export from of in as readonly type keyof declare string number any "
            "unknown "
            "never fn mut impl trait pub use mod crate self match loop where func go defer chan map range "
            "select "
            "fallthrough val fun when object companion data sealed lateinit guard struct protocol extension");
        t.insert(QStringLiteral("c-like"), cLike);

        Language python;
        python.lineComments = { QStringLiteral("#") };
        python.quotes = QStringLiteral("\"'");
        python.tripleQuotes = true;
        python.keywords = words("False None True and as assert async await break class continue def del elif "
                                "else except finally for "
                                "from global if import in is lambda nonlocal not or pass raise return try "
                                "while with yield self print");
        t.insert(QStringLiteral("python"), python);

        Language shell;
        shell.lineComments = { QStringLiteral("#") };
        shell.quotes = QStringLiteral("\"'");
        shell.keywords = words("if then else elif fi for while until do done case esac in function return "
                               "exit export local echo cd "
                               "set unset source read shift");
        t.insert(QStringLiteral("shell"), shell);

        Language sql;
        sql.lineComments = { QStringLiteral("--") };
        sql.blockOpen = QStringLiteral("/*");
        sql.blockClose = QStringLiteral("*/");
        sql.quotes = QStringLiteral("'\"");
        // The scanner lowers a word before the lookup, so "SELECT" matches "select". The list
        // below must therefore stay in lower case.
        sql.caseInsensitive = true;
        sql.keywords = words(
            "select from where and or not insert into values update set delete create table drop alter index "
            "view join inner left right outer full on group by order having limit offset as distinct union "
            "all "
            "null is in like between case when then else end primary key foreign references default exists "
            "asc desc "
            "count sum avg min max");
        t.insert(QStringLiteral("sql"), sql);

        Language json;
        json.quotes = QStringLiteral("\"");
        json.keywords = words("true false null");
        json.keysAreAttributes = true;
        t.insert(QStringLiteral("json"), json);

        Language yaml;
        yaml.lineComments = { QStringLiteral("#") };
        yaml.quotes = QStringLiteral("\"'");
        yaml.keywords = words("true false null yes no");
        yaml.keysAreAttributes = true;
        t.insert(QStringLiteral("yaml"), yaml);

        Language markup;
        markup.blockOpen = QStringLiteral("<!--");
        markup.blockClose = QStringLiteral("-->");
        markup.quotes = QStringLiteral("\"'");
        // Sends the text to tokenizeMarkup, which reads just the block marks and the quotes of
        // this row.
        markup.markup = true;
        t.insert(QStringLiteral("markup"), markup);
        return t;
    }();
    return table;
}

// Digits are left out, so that a digit at the start goes to the number step and not to the word
// step.
bool isWordStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Outside a tag it looks only for "<"; inside one it collects attributes and quoted values until
// ">". For <a href="x"> it gives Tag at 1 with length 1, Attribute at 3 with length 4 and String
// at 8 with length 3.
void tokenizeMarkup(const Language &lang, const QString &code, QList<CodeToken> *out)
{
    int i = 0;
    const int n = int(code.size());
    while (i < n) {
        // Must come before the test for "<", since a comment begins with that character too. The
        // closing mark is searched for after the opening one, so the two cannot share dashes;
        // without a closing mark the comment runs to the end of the text.
        if (code.mid(i, lang.blockOpen.size()) == lang.blockOpen) {
            const int end = int(code.indexOf(lang.blockClose, i + lang.blockOpen.size()));
            const int stop = end < 0 ? n : end + int(lang.blockClose.size());
            out->append({ CodeToken::Kind::Comment, i, stop - i });
            i = stop;
            continue;
        }
        if (code[i] != QLatin1Char('<')) {
            ++i;
            continue;
        }
        int j = i + 1;
        // Steps over the mark of "</p>", "<!DOCTYPE" or "<?xml", so that the token covers the bare
        // name.
        if (j < n
            && (code[j] == QLatin1Char('/') || code[j] == QLatin1Char('!') || code[j] == QLatin1Char('?')))
            ++j;
        const int nameStart = j;
        while (j < n && (isWordChar(code[j]) || code[j] == QLatin1Char('-') || code[j] == QLatin1Char(':')))
            ++j;
        // No name follows, as in "a < b": the "<" is plain text and the scan goes on one character
        // later.
        if (j == nameStart) {
            ++i;
            continue;
        }
        out->append({ CodeToken::Kind::Tag, nameStart, j - nameStart });
        // Attributes and their values up to the end of the tag.
        while (j < n && code[j] != QLatin1Char('>')) {
            if (isWordStart(code[j])) {
                const int a = j;
                while (j < n
                    && (isWordChar(code[j]) || code[j] == QLatin1Char('-') || code[j] == QLatin1Char(':')))
                    ++j;
                out->append({ CodeToken::Kind::Attribute, a, j - a });
            } else if (lang.quotes.contains(code[j])) {
                // Jumping to the closing quote keeps a ">" inside a value from ending the tag. An
                // unclosed quote takes the rest of the text, which ends both loops.
                const QChar q = code[j];
                const int end = int(code.indexOf(q, j + 1));
                const int stop = end < 0 ? n : end + 1;
                out->append({ CodeToken::Kind::String, j, stop - j });
                j = stop;
            } else {
                ++j;
            }
        }
        // Here j is at the ">" or at the end of the text. The outer loop then passes the ">" like
        // other plain text.
        i = j;
    }
}

} // namespace

QString canonicalLanguage(const QString &fenceName)
{
    // Surrounding blanks and case don't matter, so " Py " becomes "python". The rest of the name
    // must match an alias as a whole.
    const QString name = fenceName.trimmed().toLower();
    static const QHash<QString, QString> aliases = {
        { "c", "c-like" },
        { "cpp", "c-like" },
        { "c++", "c-like" },
        { "h", "c-like" },
        { "hpp", "c-like" },
        { "java", "c-like" },
        { "cs", "c-like" },
        { "csharp", "c-like" },
        { "c#", "c-like" },
        { "js", "c-like" },
        { "javascript", "c-like" },
        { "jsx", "c-like" },
        { "ts", "c-like" },
        { "typescript", "c-like" },
        { "tsx", "c-like" },
        { "go", "c-like" },
        { "golang", "c-like" },
        { "rust", "c-like" },
        { "rs", "c-like" },
        { "kotlin", "c-like" },
        { "kt", "c-like" },
        { "swift", "c-like" },
        { "dart", "c-like" },
        { "python", "python" },
        { "py", "python" },
        { "bash", "shell" },
        { "sh", "shell" },
        { "shell", "shell" },
        { "zsh", "shell" },
        { "console", "shell" },
        { "sql", "sql" },
        { "json", "json" },
        { "yaml", "yaml" },
        { "yml", "yaml" },
        { "html", "markup" },
        { "xml", "markup" },
        { "svg", "markup" },
    };
    // A name not in the table gives an empty string, which tokenize takes as "no tokens".
    return aliases.value(name);
}

// The tests run in a fixed order at each position: comments, strings, numbers, words. The first
// match consumes its whole span, which is why a quote inside a comment or a keyword inside a
// string is not seen again. A branch must move i forward before it continues, or the loop would
// not end.
QList<CodeToken> tokenize(const QString &fenceName, const QString &code)
{
    QList<CodeToken> out;
    const QString canonical = canonicalLanguage(fenceName);
    if (canonical.isEmpty())
        return out;
    // On a const QHash, operator[] returns a value rather than a reference. Binding it to a const
    // reference keeps that copy alive until the function returns.
    const Language &lang = languages()[canonical];
    if (lang.markup) {
        tokenizeMarkup(lang, code, &out);
        return out;
    }
    const int n = int(code.size());
    int i = 0;
    while (i < n) {
        const QChar c = code[i];
        bool matched = false;
        for (const QString &start : lang.lineComments) {
            if (QStringView(code).mid(i, start.size()) == start) {
                // The line break stays outside the token: "// a" followed by a break has length 4.
                int end = int(code.indexOf(QLatin1Char('\n'), i));
                if (end < 0)
                    end = n;
                out.append({ CodeToken::Kind::Comment, i, end - i });
                i = end;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // The check for an empty mark is needed: an empty mark would match at every position with
        // a span of length 0, and i would never move.
        if (!lang.blockOpen.isEmpty() && QStringView(code).mid(i, lang.blockOpen.size()) == lang.blockOpen) {
            const int end = int(code.indexOf(lang.blockClose, i + lang.blockOpen.size()));
            const int stop = end < 0 ? n : end + int(lang.blockClose.size());
            out.append({ CodeToken::Kind::Comment, i, stop - i });
            i = stop;
            continue;
        }
        if (lang.quotes.contains(c)) {
            // Tested before the plain string, which would read the first two quotes as an empty
            // string. A triple-quoted string may span lines and ends at the next three equal
            // quotes.
            if (lang.tripleQuotes && QStringView(code).mid(i, 3) == QString(3, c)) {
                const int end = int(code.indexOf(QString(3, c), i + 3));
                const int stop = end < 0 ? n : end + 3;
                out.append({ CodeToken::Kind::String, i, stop - i });
                i = stop;
                continue;
            }
            int j = i + 1;
            // A backslash takes the next character with it, so the inner quote of "a\"b" does not
            // end the string, whose length is 6. A line break ends an unclosed string, so one
            // stray quote does not colour the rest of the code.
            while (j < n && code[j] != c && code[j] != QLatin1Char('\n')) {
                if (code[j] == QLatin1Char('\\'))
                    ++j;
                ++j;
            }
            // j can be past the end here: after a trailing backslash it is n + 1. The minimum
            // keeps the token within the text.
            const int stop = std::min(n, j + 1);
            CodeToken::Kind kind = CodeToken::Kind::String;
            if (lang.keysAreAttributes) {
                // Looks ahead without consuming: in {"a" : 1} the blank after the string is
                // skipped and the colon makes "a" a key. The token itself still ends at the quote.
                int k = stop;
                while (k < n && (code[k] == QLatin1Char(' ') || code[k] == QLatin1Char('\t')))
                    ++k;
                if (k < n && code[k] == QLatin1Char(':'))
                    kind = CodeToken::Kind::Attribute;
            }
            out.append({ kind, i, stop - i });
            i = stop;
            continue;
        }
        if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && code[i + 1].isDigit())) {
            // A dot right after a name starts no number. In "a.5" the dot is passed over, and the
            // next round reads 5 as a number by itself.
            if (i > 0 && isWordChar(code[i - 1])) {
                ++i;
                continue;
            }
            int j = i + 1;
            // Letters belong to the number, which keeps 0xFF, 1.5f and 1e5 whole. A sign does not,
            // so 1e-5 gives two tokens, 1e and 5.
            while (j < n
                && (code[j].isLetterOrNumber() || code[j] == QLatin1Char('.') || code[j] == QLatin1Char('_')))
                ++j;
            out.append({ CodeToken::Kind::Number, i, j - i });
            i = j;
            continue;
        }
        if (isWordStart(c)) {
            int j = i + 1;
            while (j < n && isWordChar(code[j]))
                ++j;
            // The word is taken whole before the lookup, so "format" does not match "for".
            const QString word = code.mid(i, j - i);
            const bool keyword = lang.keywords.contains(lang.caseInsensitive ? word.toLower() : word);
            if (lang.keysAreAttributes && !keyword) {
                // A bare YAML key.
                int k = j;
                while (k < n && code[k] == QLatin1Char(' '))
                    ++k;
                // The colon alone is not enough: the word must also start the text or a line, or
                // follow a space. In "name: x" the first word becomes an Attribute at 0 with
                // length 4, while x gets no token.
                if (k < n && code[k] == QLatin1Char(':')
                    && (i == 0 || code[i - 1] == QLatin1Char('\n') || code[i - 1] == QLatin1Char(' ')))
                    out.append({ CodeToken::Kind::Attribute, i, j - i });
            } else if (keyword) {
                out.append({ CodeToken::Kind::Keyword, i, j - i });
            }
            // Moves past the word even when it got no token, so its tail is not read as a new
            // word.
            i = j;
            continue;
        }
        ++i;
    }
    return out;
}

QColor color(CodeToken::Kind kind, bool dark)
{
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when a kind is added.
    switch (kind) {
    case CodeToken::Kind::Keyword:
        return dark ? QColor(0xC6, 0x78, 0xDD) : QColor(0x8A, 0x2B, 0xB2);
    case CodeToken::Kind::String:
        return dark ? QColor(0x98, 0xC3, 0x79) : QColor(0x22, 0x86, 0x3A);
    case CodeToken::Kind::Number:
        return dark ? QColor(0xD1, 0x9A, 0x66) : QColor(0xB0, 0x52, 0x00);
    case CodeToken::Kind::Comment:
        return dark ? QColor(0x7F, 0x84, 0x8E) : QColor(0x6A, 0x73, 0x7D);
    case CodeToken::Kind::Tag:
        return dark ? QColor(0xE0, 0x6C, 0x75) : QColor(0x22, 0x63, 0xB5);
    case CodeToken::Kind::Attribute:
        return dark ? QColor(0x61, 0xAF, 0xEF) : QColor(0x00, 0x5C, 0xC5);
    }
    // Reached only with a value outside the enum; the colour returned is an invalid QColor.
    return {};
}

} // namespace CodeHighlighter
