/*
 * Checks the functions that decide how a chat message is shown: whether it appears at all, its
 * time line, size text and prompt preview, when a full-screen button is offered, which addresses
 * become links and which parts are formulas. Most checks are tables: a slot ending in _data adds
 * rows, and the slot of the same name runs once per row, fetching its columns by name. The link
 * code is tested against fixed texts and also against linkedByTheRule, a slower second
 * implementation. The slots for very large texts check exact results on inputs that would run far
 * too long if the work grew with the square of the size.
 */
#include "content/links.h"
#include "content/math_spans.h"
#include "content/message_text.h"
#include "content/message_visibility.h"
#include "common/text_shapes.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace ChatContent;

Q_DECLARE_METATYPE(ChatContent::MathSpan)

namespace {

// An argument left out stays std::nullopt, which is distinct from an empty string, so a row can
// describe an item that has no mime type or no text.
MCPContent item(
    const char *type, std::optional<QString> mime = std::nullopt, std::optional<QString> text = std::nullopt)
{
    MCPContent c;
    c.type = QString::fromLatin1(type);
    c.mimeType = std::move(mime);
    c.text = std::move(text);
    return c;
}

// Passes the same "m" every time, so messages from here differ just in role and text until a row
// changes more.
ChatMessage message(ChatRole role, QString text)
{
    ChatMessage m = ChatMessage::text(QStringLiteral("m"), std::move(text), role);
    return m;
}

} // namespace

// Qt Test pairs slots by name: x_data fills the table and x reads it, so renaming one without the
// other breaks the pair. A column's name and type must also match the QFETCH in the partner slot,
// which is checked at run time and not by the compiler.
class TestMessageContent : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fileLikeContent_data();
    void fileLikeContent();
    void visibility_data();
    void visibility();
    void timestamp_data();
    void timestamp();
    void fileSize_data();
    void fileSize();
    void promptPreview_data();
    void promptPreview();
    void fullScreenRule_data();
    void fullScreenRule();
    void toolCallHeaderText();
    void incompleteToolResult_data();
    void incompleteToolResult();
    void linkify_data();
    void linkify();
    void linkifyAgreesWithTheRule_data();
    void linkifyAgreesWithTheRule();
    void launchableUrls_data();
    void launchableUrls();
    void mathSpans_data();
    void mathSpans();
    void preparedMarkdownKeepsCodeAndMoney();
    void largeMathTexts();
    void manyLinks();
    void fuzzedShapesAreReadRight_data();
    void fuzzedShapesAreReadRight();
};

void TestMessageContent::fileLikeContent_data()
{
    QTest::addColumn<MCPContent>("content");
    QTest::addColumn<bool>("fileLike");
    QTest::addRow("image type") << item("image") << true;
    QTest::addRow("image mime") << item("resource", QStringLiteral("image/png")) << true;
    QTest::addRow("document") << item("document") << true;
    QTest::addRow("attachment") << item("attachment") << true;
    QTest::addRow("pdf mime") << item("resource", QStringLiteral("application/pdf")) << true;
    QTest::addRow("excel mime") << item("resource", QStringLiteral("application/vnd.ms-excel")) << true;
    // Differs from the pdf row above only in its capitals, so the mime type is matched
    // case-sensitively.
    QTest::addRow("mime compared as stored") << item("resource", QStringLiteral("application/PDF")) << false;
    // This record and the next differ only in the status key. The file name and mime type are not
    // enough to make a text item count as a file.
    QTest::addRow("file record with status") << item("text", std::nullopt,
        QStringLiteral("{\"fileName\":\"a.csv\",\"mimeType\":\"text/csv\",\"status\":\"ok\"}"))
                                             << true;
    QTest::addRow("file record without status")
        << item("text", std::nullopt, QStringLiteral("{\"fileName\":\"a.csv\",\"mimeType\":\"text/csv\"}"))
        << false;
    QTest::addRow("plain text") << item("text", std::nullopt, QStringLiteral("42 degrees")) << false;
    // The optional text is empty here, so the function has to cope with a text item that has
    // nothing to parse.
    QTest::addRow("text type without text") << item("text") << false;
}

void TestMessageContent::fileLikeContent()
{
    QFETCH(MCPContent, content);
    QFETCH(bool, fileLike);
    QCOMPARE(_hasFileLikeContent(content), fileLike);
}

void TestMessageContent::visibility_data()
{
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<bool>("showTools");
    QTest::addColumn<bool>("visible");

    ChatMessage system = message(ChatRole::system, QStringLiteral("You are helpful."));
    ChatMessage reset = message(ChatRole::system, QStringLiteral("Cleanup suggested"));
    reset.actionType = QStringLiteral("reset");
    ChatMessage plainTool = message(ChatRole::tool, QStringLiteral("Called tool: x\nArguments: {}"));
    plainTool.toolResult = MCPToolResult::text(QStringLiteral("20 degrees"));
    // Has no tool result set, so only the word "Failed" in its text can make it visible while
    // tools are hidden. The capital F is what the row's "any case" refers to.
    ChatMessage failedTool = message(ChatRole::tool, QStringLiteral("Called tool: x Failed: timeout"));
    ChatMessage documentTool = plainTool;
    // The document is appended behind the existing content, so the row passes only if items after
    // the first are looked at too. The change is made on a copy, because plainTool is used again
    // below and must stay without files.
    documentTool.toolResult->content.append(item("document"));
    ChatMessage pdfTool = plainTool;
    // Replaces the whole content, leaving the pdf as the sole item. Its type is "resource", so the
    // mime type has to decide.
    pdfTool.toolResult->content = { item("resource", QStringLiteral("application/pdf")) };

    // showTools is true here and the message still stays hidden: the switch for tools does not
    // bring back system messages.
    QTest::addRow("system without action") << system << true << false;
    QTest::addRow("system with reset") << reset << false << true;
    // A stop's notice shows where the answer was.
    QTest::addRow("notice of a stop") << message(ChatRole::system, taskCancelledNotice()) << false << true;
    // The notice must be the whole text. A system message that merely begins with it is hidden
    // like other system messages.
    QTest::addRow("system starting like the notice")
        << message(ChatRole::system, taskCancelledNotice() + QStringLiteral(" and more")) << false << false;
    QTest::addRow("user") << message(ChatRole::user, QStringLiteral("hi")) << false << true;
    QTest::addRow("assistant") << message(ChatRole::assistant, QStringLiteral("hello")) << false << true;
    QTest::addRow("tool shown") << plainTool << true << true;
    QTest::addRow("tool hidden, plain text") << plainTool << false << false;
    QTest::addRow("tool hidden, failure any case") << failedTool << false << true;
    QTest::addRow("tool hidden, document item") << documentTool << false << true;
    QTest::addRow("tool hidden, pdf item") << pdfTool << false << true;
}

void TestMessageContent::visibility()
{
    QFETCH(ChatMessage, message);
    QFETCH(bool, showTools);
    QFETCH(bool, visible);
    QCOMPARE(_isMessageVisible(message, showTools), visible);
}

void TestMessageContent::timestamp_data()
{
    QTest::addColumn<int>("previous"); // seconds before the message; -1: none; values < -1 mean after
    QTest::addColumn<int>("lastUser"); // seconds before the message; -1: none
    QTest::addColumn<bool>("isUser");
    QTest::addColumn<QString>("expected");
    QTest::addRow("first user message") << -1 << -1 << true << "09:05:17";
    // The first number is the gap to the previous message, the one in parentheses the time since
    // the last user message. Both are 14 s here because the prompt is the previous message.
    QTest::addRow("answer 14 s after prompt") << 14 << 14 << false << "14s- 09:05:17 (00:14)";
    // A user message 90 s earlier is given, yet no part in parentheses appears, since that part is
    // for answers only.
    QTest::addRow("user message has no elapsed part") << 30 << 90 << true << "30s- 09:05:17";
    QTest::addRow("answer before any prompt") << 5 << -1 << false << "5s- 09:05:17";
    // 3725 s is 1 h, 2 min and 5 s, so the part in parentheses grows to three fields, 01:02:05.
    // The gap in front stays in plain seconds.
    QTest::addRow("over an hour") << 3725 << 3725 << false << "3725s- 09:05:17 (01:02:05)";
    // The previous message lies 30 s after this one, and the gap is held at 0s instead of turning
    // negative. The time since the prompt is worked out separately and still reads 00:10.
    QTest::addRow("previous is later") << -30 << 10 << false << "0s- 09:05:17 (00:10)";
}

void TestMessageContent::timestamp()
{
    QFETCH(int, previous);
    QFETCH(int, lastUser);
    QFETCH(bool, isUser);
    QFETCH(QString, expected);
    // A fixed moment keeps the expected texts independent of the clock. Its hour and minute have
    // one digit, so the rows also check the padding to 09:05:17.
    const QDateTime at(QDate(2026, 3, 14), QTime(9, 5, 17));
    std::optional<QDateTime> prev;
    // Only -1 means "none" here. Another negative value passes through and gives a later time: -30
    // becomes at.addSecs(30). The user column below differs, as there every negative value means
    // none.
    if (previous != -1)
        prev = at.addSecs(-previous);
    std::optional<QDateTime> user;
    if (lastUser >= 0)
        user = at.addSecs(-lastUser);
    QCOMPARE(_formatTimestamp(at, prev, user, isUser), expected);
}

void TestMessageContent::fileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // 1023 is the last value below 1024, so it is still shown in whole bytes without a decimal.
    // The units step by 1024: the next row is 1536 / 1024 = 1.5.
    QTest::addRow("bytes") << qint64(1023) << "1023 B";
    QTest::addRow("kilobytes") << qint64(1536) << "1.5 KB";
    QTest::addRow("megabytes") << qint64(5 * 1048576) << "5.0 MB";
    QTest::addRow("gigabytes") << qint64(1073741824) << "1.0 GB";
}

void TestMessageContent::fileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(_formatFileSize(bytes), text);
}

void TestMessageContent::promptPreview_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("hidden");
    // 280 characters on 6 lines: 5 lines of 46 characters and one of 45.
    QString exact;
    // Each pass adds 46 letters and a line break, 47 characters, so five passes give 235 and the
    // last 45 letters bring it to 280. That text meets the limits of characters and of lines at
    // once, and must still be shown whole.
    for (int i = 0; i < 5; ++i)
        exact += QString(46, QLatin1Char('a' + i)) + QLatin1Char('\n');
    exact += QString(45, QLatin1Char('z'));
    // Guards the construction itself. If it were off by one, the row below would no longer test
    // the limit.
    QCOMPARE(exact.size(), 280);
    QTest::addRow("280 chars on 6 lines") << exact << false << exact << 0;
    const QString long281(281, QLatin1Char('x'));
    QTest::addRow("281 chars") << long281 << true << QString(280, QLatin1Char('x')) << 1;
    const QString seven = QStringLiteral("1\n2\n3\n4\n5\n6\n7");
    // Far below 280 characters, so the line limit cuts alone. The hidden count is 2 because the
    // line break before the 7 is hidden along with it.
    QTest::addRow("seven short lines") << seven << true << QStringLiteral("1\n2\n3\n4\n5\n6") << 2;
    QString longLines;
    // Eight lines of 61 characters make 488. Six of them would already pass 280, so here the
    // character limit cuts first, in the middle of a line, and 488 - 280 = 208 characters are
    // hidden.
    for (int i = 0; i < 8; ++i)
        longLines += QString(60, QLatin1Char('a' + i)) + QLatin1Char('\n');
    QTest::addRow("eight lines past 280 characters")
        << longLines << true << longLines.left(280) << int(longLines.size()) - 280;
}

void TestMessageContent::promptPreview()
{
    QFETCH(QString, prompt);
    QFETCH(bool, truncated);
    QFETCH(QString, shown);
    QFETCH(int, hidden);
    const PromptPreview preview = userPromptPreview(prompt);
    QCOMPARE(preview.truncated, truncated);
    QCOMPARE(preview.text, shown);
    QCOMPARE(int(preview.hiddenChars), hidden);
}

void TestMessageContent::fullScreenRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("button");
    const QString table = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |");
    QTest::addRow("table") << table << true;
    // The same table gets no button once the text holds an address. The next row shows that the
    // bare word [Link] has the same effect, even with no address behind it.
    QTest::addRow("table with a link") << table + QStringLiteral("\nsee https://x.example") << false;
    QTest::addRow("table with [Link]") << table + QStringLiteral("\n[Link]") << false;
    QTest::addRow("long line") << QString(151, QLatin1Char('w')) << true;
    // Three lines hold a comma, one a semicolon and two neither, so not every line has to look
    // like data.
    QTest::addRow("six lines four with commas") << QStringLiteral("a,b\nc,d\ne;f\ng,h\ni\nj") << true;
    // Every line has a comma, but there are only five lines. Compared with the row above, the
    // number of lines is what is missing.
    QTest::addRow("five lines all with commas") << QStringLiteral("a,b\nc,d\ne,f\ng,h\ni,j") << false;
    // Much too short for the other rules, so the csv tag on the fence is what brings the button.
    QTest::addRow("csv fence") << QStringLiteral("```csv\na\n```") << true;
    QTest::addRow("short prose") << QStringLiteral("Hello there.") << false;
}

void TestMessageContent::fullScreenRule()
{
    QFETCH(QString, text);
    QFETCH(bool, button);
    QCOMPARE(needsFullScreenButton(text), button);
}

void TestMessageContent::toolCallHeaderText()
{
    QVERIFY(!_hasMultipleLines(QStringLiteral("Called tool: x Arguments: {}")));
    // The doubled backslash puts two characters into the text, a backslash and an n. This
    // written-out line break counts like the real one in the next check.
    QVERIFY(_hasMultipleLines(QStringLiteral("Called tool: x\\nArguments: {}")));
    QVERIFY(_hasMultipleLines(QStringLiteral("Called tool: x\nArguments: {}")));
    // Covers each step in one text: the outer blanks go, real and written-out line breaks become
    // blanks, and runs of blanks shrink to one. The blanks inside the JSON shrink as well, so the
    // result is for display and not for parsing.
    QCOMPARE(_singleLineContent(QStringLiteral("  Called tool: x\n\nArguments:\\n {\"a\":   1}  ")),
        QStringLiteral("Called tool: x Arguments: {\"a\": 1}"));
}

void TestMessageContent::incompleteToolResult_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("incomplete");
    // The prefix "Called tool: " is 13 characters long, so 186 more make 199 and 437 more make
    // 450.
    QTest::addRow("199 chars") << QStringLiteral("Called tool: ") + QString(186, QLatin1Char('x')) << true;
    QTest::addRow("450 chars one line")
        << QStringLiteral("Called tool: ") + QString(437, QLatin1Char('x')) << true;
    // 15 characters up to and including the line break, plus 435, make 450 again. With the length
    // equal to the row above, the second line alone turns the answer to false.
    QTest::addRow("450 chars two lines")
        << QStringLiteral("Called tool: x\n") + QString(435, QLatin1Char('x')) << false;
    QTest::addRow("500 chars one line") << QString(500, QLatin1Char('x')) << false;
}

void TestMessageContent::incompleteToolResult()
{
    QFETCH(QString, text);
    QFETCH(bool, incomplete);
    QCOMPARE(toolResultLooksIncomplete(text), incomplete);
}

void TestMessageContent::linkify_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Holds only the opening of a link. Each row adds the address and the closing parenthesis
    // itself.
    const QString link = QStringLiteral("[\U0001F517 Link](");
    QTest::addRow("bare url") << "See https://a.example/x now"
                              << "See " + link + "https://a.example/x) now";
    // The "URL: " label is swallowed by the link and does not remain in front of it.
    QTest::addRow("labelled url") << "URL: https://a.example/x" << link + "https://a.example/x)";
    QTest::addRow("markdown link stays") << "[docs](https://a.example/d)"
                                         << "[docs](https://a.example/d)";
    // The second address stands bare, but stays unlinked because the same address occurs in
    // parentheses earlier. The rule looks at the whole text, not just at the characters around the
    // address.
    QTest::addRow("url in parentheses elsewhere stays") << "(https://a.example/p) and https://a.example/p"
                                                        << "(https://a.example/p) and https://a.example/p";
    QTest::addRow("no url") << "nothing here"
                            << "nothing here";
    QTest::addRow("url in brackets elsewhere stays") << "[https://a.example/b] and https://a.example/b"
                                                     << "[https://a.example/b] and https://a.example/b";
    QTest::addRow("url holding a bracket, bracketed elsewhere")
        << "[https://a.example/x]y] then https://a.example/x]y"
        << "[https://a.example/x]y] then https://a.example/x]y";
    QTest::addRow("only a shorter address is bracketed")
        << "[https://a.example/x] https://a.example/x/more"
        << "[https://a.example/x] " + link + "https://a.example/x/more)";
    QTest::addRow("url in its own parentheses stays") << "see (https://a.example/p)"
                                                      << "see (https://a.example/p)";
    QTest::addRow("no-break space is part of the address")
        << QStringLiteral("https://a.example/x\u00a0y and (https://a.example/x\u00a0y)")
        << QStringLiteral("https://a.example/x\u00a0y and (https://a.example/x\u00a0y)");
    QTest::addRow("nested openings") << "(https://a(https://b) https://a(https://b"
                                     << "(https://a(https://b) https://a(https://b";
}

void TestMessageContent::linkify()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(_autoLinkifyUrls(text), expected);
}

namespace {

// The rule as stated: a bare address is linked unless the text holds it in
// parentheses or in brackets somewhere (texts here hold no "URL:" label).
QString linkedByTheRule(const QString &text)
{
    // The two lookbehinds pass over an address that directly follows "](" or "[", meaning a link
    // target or a bracketed address. The address then runs to the next white space or ")", which
    // is why it may contain "]" and "(".
    static const QRegularExpression bare(QStringLiteral(R"((?<!\]\()(?<!\[)https?://[^\s\)\n]+)"));
    QString out;
    qsizetype last = 0;
    for (auto it = bare.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString url = m.captured(0);
        // Copies the text between the previous match and this one. Together with the rest added at
        // the end, everything outside the matches comes through unchanged.
        out += text.mid(last, m.capturedStart() - last);
        const bool enclosed = text.contains(QLatin1Char('(') + url + QLatin1Char(')'))
            || text.contains(QLatin1Char('[') + url + QLatin1Char(']'));
        // The plus signs bind tighter than the ?:, so the closing parenthesis belongs to the
        // linked form only. An enclosed address is added bare.
        out += enclosed ? url : QStringLiteral("[\U0001F517 Link](") + url + QLatin1Char(')');
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

} // namespace

// Random texts of the pieces the rule looks at, and a text dense in "[" runs
// holding "]" and in addresses of many lengths (searched the other way).
void TestMessageContent::linkifyAgreesWithTheRule_data()
{
    QTest::addColumn<QString>("text");
    // The fixed seed yields the same texts on each run, so a row that fails, such as "random 17",
    // can be run again by its name.
    QRandomGenerator random(4711);
    // Includes incomplete pieces such as "http" and "](" so that near misses come up as well as
    // addresses. None of them can form a "URL:" label, which linkedByTheRule does not handle.
    const QStringList pieces = { u"http://a"_qs, u"https://b"_qs, u"["_qs, u"]"_qs, u"("_qs, u")"_qs, u" "_qs,
        u"\n"_qs, u"x"_qs, u"/"_qs, u"]("_qs, u"http"_qs };
    for (int i = 0; i < 400; ++i) {
        QString text;
        // Gives 0 to 29 pieces, so an empty text is possible too.
        const int length = int(random.bounded(30));
        for (int p = 0; p < length; ++p)
            text += pieces[random.bounded(pieces.size())];
        QTest::addRow("random %d", i) << text;
    }
    QString lengths;
    for (int i = 0; i < 200; ++i)
        lengths += QStringLiteral("http://e.x/") + QString(i, u'a') + u' ';
    QString enclosing;
    // i % 150 brackets only the addresses with 0 to 149 letters. Of the 200 bare ones, 150 must
    // stay as they are and the 50 longest must be linked, so both outcomes occur in one text.
    for (int i = 0; i < 2000; ++i)
        enclosing += QStringLiteral("[http://e.x/") + QString(i % 150, u'a') + u']';
    QTest::addRow("bracketed runs holding addresses") << lengths + enclosing;
    // Has 5000 bracket pairs, but none holds an address, so all 200 addresses must be linked.
    QTest::addRow("dense brackets, many lengths") << lengths + QStringLiteral("[http]").repeated(5000);
}

void TestMessageContent::linkifyAgreesWithTheRule()
{
    QFETCH(QString, text);
    QCOMPARE(_autoLinkifyUrls(text), linkedByTheRule(text));
}

void TestMessageContent::launchableUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("launchable");
    QTest::addRow("https") << "https://palvane.example/a" << true;
    QTest::addRow("http") << "http://localhost:8080/" << true;
    QTest::addRow("mailto") << "mailto:support@palvane.example" << true;
    // QUrl turns the scheme into lower case while parsing, so the spelling in the text makes no
    // difference.
    QTest::addRow("upper-case scheme") << "HTTPS://palvane.example" << true;
    QTest::addRow("file") << "file:///etc/passwd" << false;
    QTest::addRow("javascript") << "javascript:alert(1)" << false;
    QTest::addRow("custom app scheme") << "ms-settings:privacy" << false;
    QTest::addRow("http without host") << "http:///x" << false;
    QTest::addRow("relative") << "stations/north" << false;
}

void TestMessageContent::launchableUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, launchable);
    QCOMPARE(isLaunchableUrl(QUrl(url)), launchable);
}

void TestMessageContent::mathSpans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("formulas"); // "$" prefix for display formulas

    QTest::addRow("inline dollars") << "Area $x^2$ here" << QStringList { "x^2" };
    QTest::addRow("money stays text") << "costs $5 and $6" << QStringList {};
    // The first dollar must not pair with the second, or "5 to " would be taken as a formula and
    // x+1 would be lost.
    QTest::addRow("money then formula") << "from $5 to $x+1$ now" << QStringList { "x+1" };
    // The dollar before the 5 must not find its partner inside the code span, and the span's own
    // dollars must not count either.
    QTest::addRow("money beside code") << "pay $5; `$a$`" << QStringList {};
    // The line breaks next to the delimiters are not part of the formula, so tex starts at \int
    // and ends at dx.
    QTest::addRow("display dollars") << "$$\n\\int_0^1 x\\,dx\n$$" << QStringList { "$\\int_0^1 x\\,dx" };
    QTest::addRow("parentheses") << "so \\(a+b\\) holds" << QStringList { "a+b" };
    QTest::addRow("brackets") << "\\[E=mc^2\\]" << QStringList { "$E=mc^2" };
    QTest::addRow("escaped dollar") << "\\$x$ is not" << QStringList {};
    QTest::addRow("code span") << "`$x$` and $y$" << QStringList { "y" };
    QTest::addRow("fenced code") << "```\n$x$\n```\n$y$" << QStringList { "y" };
    QTest::addRow("no blank line inside") << "$a\n\nb$" << QStringList {};
    QTest::addRow("two inline") << "$a$ and $b$" << QStringList { "a", "b" };
    // The first opening meets a blank line before any close and is given up. The search has to go
    // on right behind it, or the second formula would be missed.
    QTest::addRow("blank line before, formula after") << "\\(a\n\n\\(b\\)" << QStringList { "b" };
    // The blank line comes after two complete formulas and must not undo them. The last "$$" never
    // closes and yields nothing.
    QTest::addRow("display formulas on one line, blank line last")
        << "$$a$$ $$b$$\n\n$$c$$ $$d" << QStringList { "$a", "$b", "$c" };
    // An opening without a close must not use up the text behind it, so the inline formula is
    // still found after two of them.
    QTest::addRow("unclosed openings of each kind") << "\\[ $$ \\(x\\)" << QStringList { "x" };
}

void TestMessageContent::mathSpans()
{
    QFETCH(QString, text);
    QFETCH(QStringList, formulas);
    QStringList found;
    for (const MathSpan &span : findMathSpans(text)) {
        found.append((span.display ? QStringLiteral("$") : QString()) + span.tex);
        // The span covers its delimiters.
        QVERIFY(text.at(span.start) == QLatin1Char('$') || text.at(span.start) == QLatin1Char('\\'));
    }
    // Compares the order as well as the contents, so spans have to come in the order of the text.
    QCOMPARE(found, formulas);
}

void TestMessageContent::preparedMarkdownKeepsCodeAndMoney()
{
    const PreparedMarkdown prepared = prepareMarkdown(QStringLiteral("Pay $5 and $6; `$a$`; $b^2$."));
    QCOMPARE(prepared.formulas.size(), 1);
    QCOMPARE(prepared.formulas.first().tex, QStringLiteral("b^2"));
    // The formula is replaced by an image whose address ends in 0, the position of b^2 in
    // formulas. The prices and the code span stay exactly as written and take up no number.
    QCOMPARE(prepared.markdown, QStringLiteral("Pay $5 and $6; `$a$`; ![f](dovrelai-math:0)."));
}

// Model text at real sizes. Each opening that never closed searched to the
// end of the text, and each display formula searched to the end for a blank
// line: quadratic, minutes at these sizes.
void TestMessageContent::largeMathTexts()
{
    // About a million characters of openings without a single close, so the right answer is an
    // empty list.
    QVERIFY(findMathSpans(QStringLiteral("\\(").repeated(512 * 1024)).isEmpty());

    constexpr int count = 256 * 1024;
    const QList<MathSpan> display = findMathSpans(QStringLiteral("$$a$$ ").repeated(count));
    QCOMPARE(display.size(), count);
    QVERIFY(std::all_of(display.cbegin(), display.cend(), [](const MathSpan &span) {
        return span.display && span.tex == QLatin1String("a") && span.length == 5;
    }));
    // "$$a$$ " has six characters, of which the span covers five. Formula i thus starts at 6 * i,
    // and the last one at 262143 * 6 = 1572858.
    QCOMPARE(display.last().start, qsizetype(count - 1) * 6);

    // Openings that cannot close ahead of formulas that do.
    const QString mixed = QStringLiteral("\\[ ").repeated(count) + QStringLiteral("\n\n")
        + QStringLiteral("\\(x\\) ").repeated(count);
    const QList<MathSpan> inline_ = findMathSpans(mixed);
    // The count must equal the number of closed formulas exactly: none lost to the openings ahead
    // of them, and none added by those.
    QCOMPARE(inline_.size(), count);
    QCOMPARE(inline_.first().tex, QStringLiteral("x"));
}

// 160,000 addresses, some also written elsewhere in parentheses or brackets:
// each address searched the whole text for those before.
void TestMessageContent::manyLinks()
{
    constexpr int count = 160 * 1000;
    const QString link = QStringLiteral("[\U0001F517 Link](");
    QString text;
    QString expected;
    QString tail;
    for (int i = 0; i < count; ++i) {
        const QString url = QStringLiteral("http://e.x/") + QString::number(i);
        text += url + QLatin1Char(' ');
        if (i % 1000 == 0) {
            expected += url + QLatin1Char(' ');
            tail += (i % 2000 == 0 ? QLatin1Char('(') + url + QLatin1Char(')')
                                   : QLatin1Char('[') + url + QLatin1Char(']'))
                + QLatin1Char(' ');
        } else {
            expected += link + url + QStringLiteral(") ");
        }
    }
    // The tail is expected unchanged, since each address in it stands in its own parentheses or
    // brackets.
    QCOMPARE(_autoLinkifyUrls(text + tail), expected + tail);
}

// Shapes found by fuzzing, each once quadratic: unclosed backtick runs of
// different lengths (each searched to the end for its closing run) and
// addresses holding different counts of "]" (each count read the whole text
// again). Their speed is measured in bench_model_text.
void TestMessageContent::fuzzedShapesAreReadRight_data()
{
    QTest::addColumn<int>("shape");
    QTest::addRow("unclosed backtick runs") << 0;
    QTest::addRow("addresses holding many ]") << 1;
}

void TestMessageContent::fuzzedShapesAreReadRight()
{
    QFETCH(int, shape);
    if (shape == 0) {
        // Backtick runs that never close are no code, so the formula behind them has to be found.
        QCOMPARE(findMathSpans(backtickRuns(20) + QStringLiteral("$x$")).size(), 1);
        return;
    }
    const QString linked = _autoLinkifyUrls(bracketedAddresses(20));
    // Written bracketed elsewhere: left as it is; the others are linked.
    QVERIFY(linked.contains(
        QStringLiteral(" http://e.x/10/") + QString(10, QLatin1Char(']')) + QLatin1Char(' ')));
    QVERIFY(linked.contains(
        QStringLiteral("Link](http://e.x/9/") + QString(9, QLatin1Char(']')) + QLatin1Char(')')));
}

// Starts a QCoreApplication without a GUI, so the tests need no display. As the Q_OBJECT class is
// declared in a .cpp, its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestMessageContent)
#include "tst_message_content.moc"
