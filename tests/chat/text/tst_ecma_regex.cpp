/*
 * Checks that ECMAScript patterns translated for QRegularExpression keep their ECMAScript meaning,
 * and that rewritten patterns and scanners give the same results as the plain forms they replace.
 * Single translation rules are tested from a table. The comparisons build random texts from token
 * lists with fixed seeds, run both forms and stop at the first difference, printing the text. The
 * cleaning and tool-call patterns are read from the ChatText tables, so a new entry is compared
 * without a change here, but the token lists need its phrases or the random texts will hardly ever
 * match it.
 */
#include "chat/text/ecma_regex.h"
#include "chat/text/reply_cleaning.h"
#include "chat/text/text_scan.h"
#include "chat/text/text_tool_call_patterns.h"
#include "chat/text/text_tool_calls.h"

#include <QRandomGenerator>
#include <QTest>

using namespace EcmaRegex;

namespace {

// Joins randomly picked tokens without separators. The upper bound of bounded() is exclusive,
// hence the + 1: with maxTokens 40 the count runs from 0 to 40, so empty texts are tested too. The
// generator is passed by reference and moves on with each call. A fixed seed thus repeats the same
// texts, as long as the tokens and the order of calls stay the same.
QString randomText(QRandomGenerator &rng, const QStringList &tokens, int maxTokens)
{
    QString out;
    const int count = int(rng.bounded(maxTokens + 1));
    for (int i = 0; i < count; ++i)
        out += tokens[int(rng.bounded(int(tokens.size())))];
    return out;
}

// A global search as a plain loop, for comparing two forms of a pattern: the
// end of each match and its groups (trimmed when asked).
QStringList matchTrail(const QRegularExpression &re, const QString &text, bool trimGroups)
{
    // The start of a match is not recorded, so two forms that differ only in where a match begins
    // count as equal.
    QStringList trail;
    qsizetype pos = 0;
    // The end position itself is included because a pattern may match the empty text there.
    while (pos <= text.size()) {
        const QRegularExpressionMatch m = matchFrom(re, text, pos);
        if (!m.hasMatch())
            break;
        QString entry = QString::number(m.capturedEnd());
        for (int g = 1; g <= re.captureCount(); ++g)
            entry += QLatin1Char('|') + (trimGroups ? m.captured(g).trimmed() : m.captured(g));
        trail.append(entry);
        // An empty match would be found again at the same place forever, so the search then moves
        // on by one. After a match from 2 to 5 it continues at 5, after an empty match at 5 it
        // continues at 6.
        pos = m.capturedLength() ? m.capturedEnd() : m.capturedEnd() + 1;
    }
    return trail;
}

// Pieces of the phrases the cleaning patterns look for, mixed with punctuation and white space, so
// that joined texts hold whole, cut off and repeated phrases. U+212A (Kelvin sign) and U+017F
// (long s) are included because caseless Unicode matching treats them as k and s, which a plain
// ASCII comparison would miss.
const QStringList kCleaningTokens = {
    QStringLiteral("If you have completed the request,"),
    QStringLiteral(" summarize"),
    QStringLiteral(" user-friendly way"),
    QStringLiteral("."),
    QStringLiteral(" "),
    QStringLiteral("\n"),
    QStringLiteral("IMPORTANT:"),
    QStringLiteral("Do not add"),
    QStringLiteral("fields"),
    QStringLiteral("CRITICAL"),
    QStringLiteral("schema"),
    QStringLiteral(":"),
    QStringLiteral("Remember:"),
    QStringLiteral("tool assistance"),
    QStringLiteral("Based on these tool execution results"),
    QStringLiteral("Otherwise, provide a concise"),
    QStringLiteral("Final check:"),
    QStringLiteral("comparison of multiple devices?"),
    QStringLiteral("DO NOT include any details about tool calls"),
    QStringLiteral("Do not include any tool code"),
    QStringLiteral("Do not"),
    QStringLiteral("do not "),
    QStringLiteral("DO NOT "),
    QStringLiteral("x"),
    QStringLiteral("!"),
    QStringLiteral("?"),
    QStringLiteral("If so, you must"),
    QStringLiteral("If the request is fully completed,"),
    QStringLiteral("provide"),
    QStringLiteral("response"),
    QStringLiteral("user"),
    QStringLiteral("<think>"),
    QStringLiteral("</think>"),
    QStringLiteral("<THIN\u212A>"),
    QStringLiteral("thought_\u017Fignature"),
    QStringLiteral("|>"),
    QStringLiteral("thought_signature"),
    QStringLiteral("\""),
    QStringLiteral("<|tool_call|>"),
    QStringLiteral("</tool_call>"),
    QStringLiteral("<|im_end|>"),
    QStringLiteral("["),
    QStringLiteral("]"),
    QStringLiteral("tool"),
    QStringLiteral("Called tool:"),
    QStringLiteral("get_x"),
    QStringLiteral("Arguments:"),
    QStringLiteral("{"),
    QStringLiteral("}"),
    QStringLiteral("assistant"),
    QStringLiteral("\u00a0"),
    QStringLiteral("\t"),
    QStringLiteral("\n\n"),
};

// Opening and closing markers are separate tokens, so unclosed, crossed and nested calls come up
// as well as complete ones. Quotes and the backslash test string handling, while U+00A0 and U+2028
// are white space in ECMAScript but lie outside ASCII.
const QStringList kToolCallTokens = {
    QStringLiteral("<tool_call>"),
    QStringLiteral("</tool_call>"),
    QStringLiteral("<|tool_call|>"),
    QStringLiteral("<tool_call|>"),
    QStringLiteral("call:"),
    QStringLiteral("get_weather"),
    QStringLiteral("("),
    QStringLiteral(")"),
    QStringLiteral("{"),
    QStringLiteral("}"),
    QStringLiteral("\""),
    QStringLiteral("'"),
    QStringLiteral("city"),
    QStringLiteral(":"),
    QStringLiteral("="),
    QStringLiteral("Berlin"),
    QStringLiteral(","),
    QStringLiteral(" "),
    QStringLiteral("\n"),
    QStringLiteral("<tool_name>"),
    QStringLiteral("</tool_name>"),
    QStringLiteral("<params>"),
    QStringLiteral("<|param|>"),
    QStringLiteral("<function="),
    QStringLiteral("f.x"),
    QStringLiteral(">"),
    QStringLiteral("</function>"),
    QStringLiteral("<parameter="),
    QStringLiteral("</parameter>"),
    QStringLiteral("tool_call"),
    QStringLiteral("tool call"),
    QStringLiteral("Called tool:"),
    QStringLiteral("Arguments:"),
    QStringLiteral("["),
    QStringLiteral("]"),
    QStringLiteral("\\"),
    QStringLiteral("3"),
    QStringLiteral("\u00a0"),
    QStringLiteral("\u2028"),
};

} // namespace

// The slots share no state: each comparison seeds its own generator, so one can be run alone and
// see the same texts.
class TestEcmaRegex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void translation_data();
    void translation();
    void unicodeEscapeNeedsTranslation();
    void everyPatternCompiles();
    void unpairedSurrogates();
    void removalFormsMatchTheirSource();
    void caselessLiteralAsPattern();
    void toolCallFormsMatchTheirSource();
    void balancedJsonIndexAgreesWithScan();
    void balancedParensMemoAgreesWithScan();
    void inlinePairsAgreeWithPattern();
    void removalInOwnBufferLeavesSharedTextsAlone();
};

// Qt Test calls this before translation() and then runs that slot once for each row added here.
// The flags are passed as a plain number, as compile() takes them.
void TestEcmaRegex::translation_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected"); // captured text, or "<none>"

    // A marker is used instead of an empty text so that a failed match cannot be confused with a
    // match of length zero.
    const QString none = QStringLiteral("<none>");
    // ECMAScript counts U+00A0 and U+FEFF as white space. The \s of the underlying matcher covers
    // only ASCII unless Unicode properties are switched on, so it has to be translated.
    QTest::addRow("\\s takes no-break space") << "a\\sb" << uint(NoFlags) << "a\u00a0b"
                                              << "a\u00a0b";
    QTest::addRow("\\s takes byte-order mark") << "a\\sb" << uint(NoFlags) << "a\ufeffb"
                                               << "a\ufeffb";
    QTest::addRow("\\S refuses line separator") << "a\\Sb" << uint(NoFlags) << "a\u2028b" << none;
    // Code points, not code units: a pair is never split.
    QTest::addRow("[\\s\\S] takes a whole surrogate pair") << "a[\\s\\S]b" << uint(NoFlags) << "a\U0001F600b"
                                                           << "a\U0001F600b";
    QTest::addRow("dot takes a whole surrogate pair") << "a.b" << uint(NoFlags) << "a\U0001F600b"
                                                      << "a\U0001F600b";
    // In ECMAScript the dot stops at four characters: line feed, carriage return, U+2028 and
    // U+2029. With DotAll it takes them, as the row after the next one checks.
    QTest::addRow("dot stops at line separator") << "a.b" << uint(NoFlags) << "a\u2028b" << none;
    QTest::addRow("dot stops at carriage return") << "a.b" << uint(NoFlags) << "a\rb" << none;
    QTest::addRow("dot with DotAll") << "a.b" << uint(DotAll) << "a\u2028b"
                                     << "a\u2028b";
    // In Perl-style matchers $ also matches just before a final line feed, which would find abc
    // here. In ECMAScript without the multiline flag it matches only at the very end.
    QTest::addRow("$ is the end of input") << "abc$" << uint(NoFlags) << "abc\n" << none;
    QTest::addRow("$ at the end") << "abc$" << uint(NoFlags) << "xabc"
                                  << "abc";
    QTest::addRow("multiline ^ after line separator") << "^b" << uint(Multiline) << "a\u2028b"
                                                      << "b";
    QTest::addRow("multiline $ before carriage return") << "a$" << uint(Multiline) << "a\rb"
                                                        << "a";
    // The accented letters at both ends are not word characters in ECMAScript, so only the t
    // between them is captured.
    QTest::addRow("\\w stays ASCII") << "\\w+" << uint(IgnoreCase) << "\u00e9t\u00e9"
                                     << "t";
    QTest::addRow("\\u escape") << "caf\\u00e9" << uint(NoFlags) << "un caf\u00e9"
                                << "caf\u00e9";
    QTest::addRow("\\u{} escape") << "\\u{1F600}" << uint(NoFlags) << "x\U0001F600"
                                  << "\U0001F600";
    // Ignoring case must not change what the white space classes contain: the no-break space is
    // still refused, while the letter k in the next row is taken.
    QTest::addRow("\\S refuses no-break space, without case")
        << "a\\Sb" << uint(IgnoreCase) << "A\u00a0b" << none;
    QTest::addRow("\\S takes a letter of either case") << "a\\Sb" << uint(IgnoreCase) << "AkB"
                                                       << "AkB";
    QTest::addRow("[\\S\\s] takes a line separator without case")
        << "a[\\S\\s]b" << uint(IgnoreCase) << "A\u2028B"
        << "A\u2028B";
    // The lazy group has to cross both a line break and a surrogate pair before it reaches the
    // closing tag, which is written in the other case.
    QTest::addRow("[\\s\\S]* across lines")
        << "<f>([\\s\\S]*?)</f>" << uint(IgnoreCase) << "<F>a\nb\U0001F600</F>"
        << "<F>a\nb\U0001F600</F>";
    // Perl-style matchers read a ] directly after [ as an ordinary member of the class. In
    // ECMAScript [] is complete and matches nothing, and [^] matches any character, line breaks
    // included.
    QTest::addRow("empty class never matches") << "a[]" << uint(NoFlags) << "a]" << none;
    QTest::addRow("[^] takes a line break") << "a[^]b" << uint(NoFlags) << "a\nb"
                                            << "a\nb";
    QTest::addRow("escaped slash") << "<\\/x>" << uint(NoFlags) << "<x></x>"
                                   << "</x>";
    QTest::addRow("case-insensitive") << "think" << uint(IgnoreCase) << "THINK"
                                      << "THINK";
}

void TestEcmaRegex::translation()
{
    QFETCH(QString, pattern);
    QFETCH(uint, flags);
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    const QRegularExpression re = compile(pattern, flags);
    // The message prints the translated pattern, not the one from the table, because the matcher's
    // error refers to the translated text.
    QVERIFY2(re.isValid(), qPrintable(re.errorString() + QLatin1String(": ") + re.pattern()));
    const QRegularExpressionMatch m = matchFrom(re, subject);
    QCOMPARE(m.hasMatch() ? m.captured() : QStringLiteral("<none>"), expected);
}

void TestEcmaRegex::unicodeEscapeNeedsTranslation()
{
    // Written as ECMAScript states it, the matcher refuses the pattern.
    const QRegularExpression raw(QStringLiteral("[\\u2028\\u2029]"));
    QVERIFY(!raw.isValid());
    const QRegularExpression translated = compile(u"[\\u2028\\u2029]");
    QVERIFY(translated.isValid());
    QVERIFY(matchFrom(translated, u"a\u2029").hasMatch());
}

// QRegularExpression does not throw on a bad pattern. It just finds no match, so a cleaning step
// with a typing error would silently do nothing.
void TestEcmaRegex::everyPatternCompiles()
{
    QList<ChatText::NamedPattern> all = ChatText::replyPatterns();
    all += ChatText::toolCallCompiledPatterns();
    // Guards against lists that come back empty or nearly so, with which the loop below would pass
    // without checking much.
    QVERIFY(all.size() > 30);
    for (const ChatText::NamedPattern &p : all)
        QVERIFY2(p.pattern.isValid(),
            qPrintable(p.name + QLatin1String(": ") + p.pattern.errorString() + QLatin1String(" in ")
                + p.pattern.pattern()));
    // The forms as stated compile too, so the comparisons below mean something.
    for (const ChatText::RemovalPattern &p : ChatText::cleaningPatterns())
        QVERIFY2(compile(QString::fromUtf8(p.source), p.flags).isValid(), p.name);
    for (const ChatText::ToolCallPattern &p : ChatText::toolCallPatterns())
        QVERIFY2(compile(QString::fromUtf8(p.source), p.flags).isValid(), p.name);
    QVERIFY(compile(ChatText::Scan::inlinePairsPattern()).isValid());
}

void TestEcmaRegex::unpairedSurrogates()
{
    // Ends in the first half of a surrogate pair, as happens when a text is cut between the two
    // code units of an emoji.
    const QString cut = QStringLiteral("<think>x</think>Answer ") + QChar(0xD83D);
    // The matcher finds nothing at all in such a text.
    const QRegularExpression think(QStringLiteral("<think>.*?</think>"));
    QVERIFY(!think.match(cut).hasMatch());
    QVERIFY(!isWellFormed(cut));

    const QString fixed = wellFormed(cut);
    QVERIFY(isWellFormed(fixed));
    // One code unit is replaced by one U+FFFD, so the length stays the same and offsets into the
    // old text still fit the new one.
    QCOMPARE(fixed.size(), cut.size());
    QCOMPARE(fixed.back(), QChar(QChar::ReplacementCharacter));
    QVERIFY(matchFrom(think, fixed).hasMatch());

    const QString pair = QStringLiteral("ok \U0001F600");
    QVERIFY(isWellFormed(pair));
    QCOMPARE(wellFormed(pair), pair);
    // The second half of a pair with no first half before it is just as invalid and is replaced
    // too. The complete pair above must come back unchanged.
    const QString loneLow = QChar(0xDE00) + QStringLiteral("x");
    QCOMPARE(wellFormed(loneLow), QString(QChar(QChar::ReplacementCharacter)) + QLatin1Char('x'));
}

// For each cleaning pattern, compares removal by the pattern as stated with what applyRemoval()
// does under the same name. A pattern and its replacement must therefore be changed together.
void TestEcmaRegex::removalFormsMatchTheirSource()
{
    QRandomGenerator rng(20240607);
    // Cases that random joining would seldom produce: repeated sentences with different endings,
    // phrases that run into each other, and a key with or without quotes and a value.
    QStringList fixed = {
        QStringLiteral("If you have completed the request, then summarize in a user-friendly way. Rest"),
        QStringLiteral("Do not include any tool code. Do not a. Do not b. Do not c. Do not d. "
                       "Do notDo not e. tail"),
        QStringLiteral("Do not a. Do not b! Do not c? Do not d. Do not e.  Do not f. end"),
        QStringLiteral("do not do not do not. do not x."),
        QStringLiteral("x [  <|tool_call|> call:f() ] y"),
        QStringLiteral("x]  \t<|tool_call|> y"),
        QStringLiteral("tool\n \nCalled tool: get_x extra\nArguments: {\"a\":1} }\n\nassistant \n\nHi"),
        QStringLiteral("tool\n  assistant\nHi"),
        QStringLiteral("thought_signature: \"abc\" and \"thought_signature\" : \"x\" thought_signature"),
        QStringLiteral("CRITICAL x SCHEMA CRITICAL SCHEMA y"),
    };
    for (const ChatText::RemovalPattern &p : ChatText::cleaningPatterns()) {
        const QRegularExpression source = compile(QString::fromUtf8(p.source), p.flags);
        // The first ten rounds use the fixed texts and the other 2500 use random ones, so each
        // pattern sees 2510 texts.
        for (int i = 0; i < 2500 + fixed.size(); ++i) {
            const QString text = i < fixed.size() ? fixed[i] : randomText(rng, kCleaningTokens, 40);
            const QString expected = removeAll(text, source);
            const QString actual = ChatText::applyRemoval(text, p.name);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("%1 differs on \"%2\": \"%3\" instead of \"%4\"")
                                     .arg(QLatin1String(p.name), text, actual, expected)));
        }
    }
}

// The search for a literal every match holds finds it wherever the pattern
// would, case and the two characters that fold to ASCII letters included.
void TestEcmaRegex::caselessLiteralAsPattern()
{
    QRandomGenerator rng(31);
    const QStringList tokens = { u"think>"_qs, u"THIN"_qs, u"\u212A"_qs, u"k"_qs, u">"_qs, u"<"_qs,
        u"thought_"_qs, u"SIGNATURE"_qs, u"\u017F"_qs, u"ignature"_qs, u"|"_qs, u"do not "_qs, u"DO NO"_qs,
        u"T "_qs, u"\u00e9"_qs, u"\U0001F600"_qs, u" "_qs };
    QList<QLatin1StringView> literals;
    QList<QRegularExpression> asPatterns;
    for (const ChatText::RemovalPattern &p : ChatText::cleaningPatterns()) {
        // Patterns without a required literal have nothing to search for in advance.
        if (!p.literal)
            continue;
        const QString literal = QString::fromLatin1(p.literal);
        // Escaping makes the pattern stand for exactly this text, with only case left open. It
        // serves as the reference that the caseless search has to agree with.
        const QRegularExpression pattern(
            QRegularExpression::escape(literal), QRegularExpression::CaseInsensitiveOption);
        literals.append(QLatin1StringView(p.literal));
        asPatterns.append(pattern);
        for (int i = 0; i < 3000; ++i) {
            // Random pieces seldom form a whole literal, so every seventh text ends with the
            // literal in capitals. This makes 429 of the 3000 texts certain hits.
            const QString text = randomText(rng, tokens, 12) + (i % 7 == 0 ? literal.toUpper() : QString());
            if (containsCaseless(text, QLatin1StringView(p.literal)) != pattern.match(text).hasMatch())
                QFAIL(qPrintable(QStringLiteral("%1 in \"%2\"").arg(literal, text)));
        }
    }
    // All of them in one pass find what each pattern finds, with several
    // literals (and pieces of them) in one text.
    const CaselessLiterals together(literals);
    QStringList withLiterals = tokens;
    // Adds near misses next to real hits. A literal think> would give think>, THINK>, the cut
    // pieces thi and hink>, and a copy with U+212A in place of the k, which still has to be found.
    for (const QLatin1StringView literal : std::as_const(literals)) {
        withLiterals << QString(literal) << QString(literal).toUpper() << QString(literal.left(3))
                     << QString(literal.mid(1))
                     << QString(literal)
                            .replace(QLatin1Char('k'), QChar(0x212A))
                            .replace(QLatin1Char('s'), QChar(0x017F));
    }
    for (int i = 0; i < 3000; ++i) {
        const QString text = randomText(rng, withLiterals, 10);
        // Bit k of the result stands for the literal at index k of the list: a value of 5, binary
        // 101, means that literals 0 and 2 are present. With 64 bits, this comparison works for at
        // most 64 literals.
        const quint64 found = together.presentIn(text);
        for (qsizetype k = 0; k < literals.size(); ++k) {
            if (((found >> k) & 1) != quint64(asPatterns[k].match(text).hasMatch()))
                QFAIL(qPrintable(QStringLiteral("%1 in \"%2\"").arg(QString(literals[k]), text)));
        }
    }
}

// Each tool-call pattern has a stated form and a linear form. Both are compiled with the same
// flags and must find the same match ends and groups in the same texts.
void TestEcmaRegex::toolCallFormsMatchTheirSource()
{
    QRandomGenerator rng(77);
    for (const ChatText::ToolCallPattern &p : ChatText::toolCallPatterns()) {
        const QRegularExpression source = compile(QString::fromUtf8(p.source), p.flags);
        const QRegularExpression linear = compile(QString::fromUtf8(p.linear), p.flags);
        // For this one pattern the two forms may differ in white space at the edges of a group, so
        // the groups are trimmed first. The name is wrapped because comparing two C strings
        // directly would compare their addresses.
        const bool trimGroups = QByteArray(p.name) == "xmlJson";
        for (int i = 0; i < 2500; ++i) {
            const QString text = randomText(rng, kToolCallTokens, 30);
            const QStringList expected = matchTrail(source, text, trimGroups);
            const QStringList actual = matchTrail(linear, text, trimGroups);
            if (actual != expected)
                QFAIL(qPrintable(
                    QStringLiteral("%1 differs on \"%2\": %3 instead of %4")
                        .arg(QLatin1String(p.name), text, actual.join(u';'), expected.join(u';'))));
        }
    }
}

// The index is built once for the whole text and then asked about each opening brace, while the
// scan starts anew at each one. A brace that lies inside quotes when read from the beginning is
// still asked about as a start of its own.
void TestEcmaRegex::balancedJsonIndexAgreesWithScan()
{
    QRandomGenerator rng(5);
    const QStringList tokens = { QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("\""),
        QStringLiteral("\\"), QStringLiteral("a") };
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(rng, tokens, 40);
        const ChatText::Scan::BalancedJsonIndex index(text);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != QLatin1Char('{'))
                continue;
            const QString scanned = ChatText::_extractBalancedJson(QStringView(text).mid(i));
            const qsizetype close = index.closeOf(i);
            // A negative position means the object is not closed, for which the scan returns an
            // empty text. Otherwise both braces belong to the result: in a{a} the brace at 1
            // closes at 3, so 3 - 1 + 1 = 3 characters are taken.
            const QString indexed = close < 0 ? QString() : text.mid(i, close - i + 1);
            if (indexed != scanned)
                QFAIL(qPrintable(QStringLiteral("\"%1\" at %2: \"%3\" instead of \"%4\"")
                                     .arg(text)
                                     .arg(i)
                                     .arg(indexed, scanned)));
        }
    }
}

// Unlike the JSON comparison, this one keeps "not closed" apart from "closed but empty": () gives
// an empty text, a lone ( gives no value.
void TestEcmaRegex::balancedParensMemoAgreesWithScan()
{
    QRandomGenerator rng(6);
    const QStringList tokens = { QStringLiteral("("), QStringLiteral(")"), QStringLiteral("\""),
        QStringLiteral("'"), QStringLiteral("\\"), QStringLiteral("a") };
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(rng, tokens, 40);
        QList<qsizetype> opens;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('('))
                opens.append(i);
        }
        // Queries in text order and in a shuffled order share one memo each.
        for (int order = 0; order < 2; ++order) {
            // A memo can fill up differently depending on which parenthesis is asked about first,
            // so the answers must not depend on the order. Shuffling with the seeded generator
            // keeps a failure repeatable.
            if (order == 1)
                std::shuffle(opens.begin(), opens.end(), rng);
            // Created inside the loop so that the shuffled queries do not find answers stored by
            // the queries in text order.
            ChatText::Scan::BalancedParensMemo memo(text);
            for (qsizetype open : opens) {
                const std::optional<QString> scanned = ChatText::_extractBalancedParens(text, open);
                // Here the parentheses themselves are left out: in (a) the one at 0 closes at 2,
                // and 2 - 0 - 1 = 1 character is taken from position 1.
                const qsizetype close = memo.closeOf(open);
                const std::optional<QString> memoised
                    = close < 0 ? std::nullopt : std::optional<QString>(text.mid(open + 1, close - open - 1));
                if (memoised != scanned)
                    QFAIL(qPrintable(QStringLiteral("\"%1\" at %2").arg(text).arg(open)));
            }
        }
    }
}

// Compares the scanner for key and value pairs with the pattern that defines it, including the
// order of the pairs and repeated keys. The tokens mix quoted, bracketed and bare values, and the
// accented letter checks that the scanner's idea of a word character agrees with the pattern's.
void TestEcmaRegex::inlinePairsAgreeWithPattern()
{
    QRandomGenerator rng(8);
    const QStringList tokens = {
        QStringLiteral("key"),
        QStringLiteral("k_2"),
        QStringLiteral(":"),
        QStringLiteral("="),
        QStringLiteral(" "),
        QStringLiteral("\""),
        QStringLiteral("'"),
        QStringLiteral("\\"),
        QStringLiteral("["),
        QStringLiteral("]"),
        QStringLiteral("{"),
        QStringLiteral("}"),
        QStringLiteral("-"),
        QStringLiteral("."),
        QStringLiteral("3"),
        QStringLiteral(","),
        QStringLiteral("\n"),
        QStringLiteral("\u00a0"),
        QStringLiteral("\u00e9"),
    };
    const QRegularExpression re = compile(ChatText::Scan::inlinePairsPattern());
    for (int round = 0; round < 4000; ++round) {
        const QString text = randomText(rng, tokens, 30);
        QStringList expected;
        for (qsizetype pos = 0;;) {
            const QRegularExpressionMatch m = matchFrom(re, text, pos);
            if (!m.hasMatch())
                break;
            expected.append(m.captured(1) + QLatin1Char('|') + m.captured(2));
            // There is no extra step for an empty match, so the loop relies on each match taking
            // at least one character. A pattern that could match nothing would keep it here
            // forever.
            pos = m.capturedEnd();
        }
        QStringList actual;
        for (const auto &[key, value] : ChatText::Scan::inlinePairs(text))
            actual.append(key.toString() + QLatin1Char('|') + value.toString());
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("\"%1\": %2 instead of %3")
                                 .arg(text, actual.join(u';'), expected.join(u';'))));
    }
}

// Removal and trimming work in the text's own buffer when it is moved in
// alone; a text shared with the caller is copied and stays as it was.
void TestEcmaRegex::removalInOwnBufferLeavesSharedTextsAlone()
{
    const QRegularExpression re = EcmaRegex::compile(u"ab+");
    const QString text = u"xabbyab z ab"_qs;
    const QString expected = u"xy z "_qs;
    QCOMPARE(EcmaRegex::removeAll(text, re), expected);
    // A copied QString shares its buffer with the source until one of them is written to. detach()
    // gives this one a buffer of its own, so the call below really gets a text that nobody else
    // holds.
    QString owned = text;
    owned.detach();
    QCOMPARE(EcmaRegex::removeAll(std::move(owned), re), expected);
    // Compared with a fresh literal, because a write into the shared buffer would have changed
    // text itself.
    QCOMPARE(text, u"xabbyab z ab"_qs);

    // The first pattern finds where a block may start, the second must match from that very place.
    // Two closed blocks are removed around the b, and the last <t> stays because nothing closes
    // it.
    const QRegularExpression head = EcmaRegex::compile(u"<t>");
    const QRegularExpression full = EcmaRegex::compileAnchored(u"<t>.*?</t>", EcmaRegex::DotAll);
    const QString chain = u"<t>a</t>b<t>c</t><t>"_qs;
    QString ownedChain = chain;
    ownedChain.detach();
    QCOMPARE(EcmaRegex::removeForwardChain(std::move(ownedChain), head, full), u"b<t>"_qs);
    QCOMPARE(EcmaRegex::removeForwardChain(chain, head, full), u"b<t>"_qs);
    QCOMPARE(chain, u"<t>a</t>b<t>c</t><t>"_qs);

    // The byte-order mark counts as white space, as in ECMAScript, so it goes together with the
    // outer spaces and the line feed. The space between a and b stays.
    const QString spaced = u"\uFEFF  a b \n"_qs;
    QCOMPARE(EcmaRegex::trimmed(spaced), u"a b"_qs);
    QString ownedSpaced = spaced;
    ownedSpaced.detach();
    QCOMPARE(EcmaRegex::trimmed(std::move(ownedSpaced)), u"a b"_qs);
    QCOMPARE(spaced, u"\uFEFF  a b \n"_qs);
    // With nothing but white space the two ends meet, and the result has to be an empty text.
    QCOMPARE(EcmaRegex::trimmed(u"   "_qs), QString());
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestEcmaRegex)
#include "tst_ecma_regex.moc"
