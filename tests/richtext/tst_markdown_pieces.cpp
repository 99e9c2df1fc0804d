/*
 * Checks where a Markdown text may be cut so that its pieces can be parsed one by one. Data rows
 * give a text and the offsets expected of markdownPieceEnds, each offset being where the next
 * piece starts; markdownPieceContinues then tells what stood at a cut, or holds nothing where a
 * new block begins. All three tests also compare a text with a longer or shorter form of itself,
 * because pieces already built for a growing text can be kept only if their ends stay where they
 * were.
 */
#include "richtext/markdown_pieces.h"
#include "richtext/markdown_table_text.h"

#include <QTest>

class TestMarkdownPieces : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pieceEnds_data();
    void pieceEnds();
    void longLinesAreCut_data();
    void longLinesAreCut();
    void tablesAreCutBetweenRows_data();
    void tablesAreCutBetweenRows();
};

void TestMarkdownPieces::pieceEnds_data()
{
    QTest::addColumn<QString>("text");
    // An end is the offset just past the blank line: "para one" and two newlines make 10, the next
    // paragraph makes 20. The last one gives no end, as no blank line follows it.
    QTest::addColumn<QList<qsizetype>>("ends");
    // Target 5: any paragraph long enough closes a piece.
    QTest::newRow("paragraphs") << QStringLiteral("para one\n\npara two\n\npara three\n")
                                << QList<qsizetype> { 10, 20 };
    // The fence with its content takes 19 characters and the blank line after it one more, hence
    // 20. A cut at 10, after the blank line inside, would leave the closing fence to open a new
    // block.
    QTest::newRow("blank line inside a fence")
        << QStringLiteral("```\ncode\n\nmore\n```\n\nafter\n") << QList<qsizetype> { 20 };
    QTest::newRow("tilde fence, longer close")
        << QStringLiteral("~~~\ncode\n\n```\nx\n~~~~\n\nafter\n") << QList<qsizetype> { 22 };
    QTest::newRow("loose list items stay together")
        << QStringLiteral("- a item\n\n- b item\n\n1. c\n\ntext\n") << QList<qsizetype> { 26 };
    // The blank line ending at 6 is no cut, though the target of 5 is met: the indented line after
    // it may belong to what stands above.
    QTest::newRow("indented continuation")
        << QStringLiteral("para\n\n    code\n\nnext\n") << QList<qsizetype> { 16 };
    QTest::newRow("display formula over a blank line")
        << QStringLiteral("$$\na\n\nb\n$$\n\nnext\n") << QList<qsizetype> { 12 };
    QTest::newRow("bracket formula over a blank line")
        << QStringLiteral("\\[\na\n\nb\n\\]\n\nnext\n") << QList<qsizetype> { 12 };
    QTest::newRow("link references reach across")
        << QStringLiteral("see [x]\n\npara\n\n[x]: http://a\n") << QList<qsizetype> {};
    // The line after the blank one has no newline yet and may still grow into something that
    // belongs to the text above, so offset 10 is held back.
    QTest::newRow("open last line") << QStringLiteral("para one\n\nnext") << QList<qsizetype> {};
    QTest::newRow("too short") << QStringLiteral("ab\n\ncd\n") << QList<qsizetype> {};
}

void TestMarkdownPieces::pieceEnds()
{
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, ends);
    QCOMPARE(markdownPieceEnds(text, 5), ends);
    // Growing the text never moves an end already found.
    const QList<qsizetype> longer = markdownPieceEnds(text + QStringLiteral("\n\nmore text\n"), 5);
    QCOMPARE(longer.mid(0, ends.size()), ends);
}

// A line longer than the longest piece is cut where a new piece reads as the
// paragraph going on: between words, or after a comma or colon where there
// are none; never inside a link, code or a formula, nor in a list, heading or
// code block. Growing the text never moves a cut already found.
void TestMarkdownPieces::longLinesAreCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("ends");
    QTest::addColumn<QStringList>("joins"); // what stood at each cut
    // With a limit of 5, "alpha" and its blank give 6, "beta " adds 5 for 11, and so on up to 31;
    // "zeta" is what remains.
    QTest::newRow("between words") << QStringLiteral("alpha beta gamma delta epsilon zeta")
                                   << QList<qsizetype> { 6, 11, 17, 23, 31 }
                                   << QStringList { " ", " ", " ", " ", " " };
    // A brace, a quoted key and its colon are 5 characters, hence 5, 10 and 15. The fourth colon
    // would give 20, but a digit follows it.
    QTest::newRow("no blanks: after a colon, not before a digit")
        << QStringLiteral("{\"a\":{\"b\":{\"c\":{\"d\":1}}}}") << QList<qsizetype> { 5, 10, 15 }
        << QStringList { "", "", "" };
    QTest::newRow("never in a link") << QStringLiteral("see [some long label](http://x.example/a/b) and more")
                                     << QList<qsizetype> { 44 } << QStringList { " " };
    QTest::newRow("before a bracket") << QStringLiteral("alpha beta [gamma] delta")
                                      << QList<qsizetype> { 6, 11, 19 } << QStringList { " ", " ", " " };
    // A piece starting with "[gamma]: delta" would be parsed as a link definition and vanish from
    // the shown text, so 11 is passed over and the cut falls at 20.
    QTest::newRow("never before a link definition") << QStringLiteral("alpha beta [gamma]: delta")
                                                    << QList<qsizetype> { 6, 20 } << QStringList { " ", " " };
    QTest::newRow("never in code or a formula") << QStringLiteral("x `alpha beta gamma` and $a b c d e$ end")
                                                << QList<qsizetype> { 21, 37 } << QStringList { " ", " " };
    QTest::newRow("a later line of the paragraph") << QStringLiteral("short\nalpha beta gamma")
                                                   << QList<qsizetype> { 12, 17 } << QStringList { " ", " " };
    QTest::newRow("list item") << QStringLiteral("- alpha beta gamma delta") << QList<qsizetype> {}
                               << QStringList {};
    QTest::newRow("heading") << QStringLiteral("# alpha beta gamma delta") << QList<qsizetype> {}
                             << QStringList {};
    QTest::newRow("code block") << QStringLiteral("```\nalpha beta gamma delta\n```\n") << QList<qsizetype> {}
                                << QStringList {};
    QTest::newRow("a table row from its bar on") << QStringLiteral("alpha beta | gamma delta epsilon")
                                                 << QList<qsizetype> { 6 } << QStringList { " " };
}

void TestMarkdownPieces::longLinesAreCut()
{
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, ends);
    QFETCH(QStringList, joins);
    // A target of 1000 is longer than any of these texts, so a cut can come only from the limit of
    // 5 for a long line.
    QCOMPARE(markdownPieceEnds(text, 1000, 5), ends);
    QStringList joined;
    for (const qsizetype end : std::as_const(ends)) {
        const std::optional<QString> join = markdownPieceContinues(text, end);
        // An empty string is a valid join, meaning that nothing stood between the two pieces; it
        // differs from an optional without a value, which marks a new block.
        QVERIFY(join);
        joined.append(*join);
    }
    QCOMPARE(joined, joins);
    // A prefix may yield fewer cuts than the whole text but no others; a cut decided on too little
    // text shows up here as a mismatch.
    for (qsizetype size = 0; size <= text.size(); ++size) {
        const QList<qsizetype> early = markdownPieceEnds(QStringView(text).left(size), 1000, 5);
        QVERIFY2(early == ends.mid(0, early.size()), qPrintable(QString::number(size)));
    }
}

// A table longer than kTableCutFrom is cut between its rows, its header row
// starting a piece of its own; a short one, one that is no table (columns
// not matching), one in a fence and one not after a blank line are not.
// Growing the text never moves an end found.
void TestMarkdownPieces::tablesAreCutBetweenRows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    // Its 19 characters are far below the 200 asked of a piece, so an end right after it is owed
    // to the table.
    const QString intro = QStringLiteral("Intro words here.\n\n");
    QTest::addRow("long table after a paragraph")
        << markdownTable(300, 3, intro, QStringLiteral("\nAfter.\n")) << true;
    QTest::addRow("long table at the start") << markdownTable(300, 3) << true;
    QTest::addRow("short table") << markdownTable(20, 3, intro) << false;
    QTest::addRow("columns not matching")
        << markdownTable(300, 3, intro)
               .replace(QStringLiteral("|---|---|---|\n"), QStringLiteral("|---|---|\n"))
        << false;
    QTest::addRow("in a fence") << markdownTable(300, 3, QStringLiteral("```\n"), QStringLiteral("```\n"))
                                << false;
    QTest::addRow("right after a line of text") << markdownTable(300, 3, QStringLiteral("Words\n")) << false;
}

void TestMarkdownPieces::tablesAreCutBetweenRows()
{
    QFETCH(QString, text);
    QFETCH(bool, cut);
    QList<MarkdownCutTable> tables;
    const QList<qsizetype> ends = markdownPieceEnds(text, 200, kLongestLinePiece, &tables);
    QCOMPARE(tables.size(), cut ? 1 : 0);
    if (!cut) {
        QVERIFY(ends.isEmpty());
        return;
    }
    const MarkdownCutTable &table = tables.first();
    QCOMPARE(text.mid(table.head, 4), QStringLiteral("| h0"));
    QCOMPARE(text.mid(table.body, 5), QStringLiteral("| r0c"));
    QVERIFY(table.head == 0 || ends.contains(table.head));
    QVERIFY(ends.contains(table.firstCut));
    QVERIFY(table.firstCut - table.head >= kTableCutFrom);
    QVERIFY(table.firstCut - table.head < kTableCutFrom + 64);
    // An end of -1 means that the text stopped while the table was still open, so further rows
    // could follow.
    QCOMPARE(table.end,
        text.indexOf(QStringLiteral("\nAfter")) < 0 ? -1 : text.indexOf(QStringLiteral("\nAfter")));
    qsizetype previous = table.head;
    for (const qsizetype end : ends) {
        // The ends at the header row and at the first cut follow rules of their own and are not
        // held to the spacing of 200.
        if (end <= table.firstCut)
            continue;
        // Each later piece starts a row, at least 200 characters after the last.
        QCOMPARE(text[end], QLatin1Char('|'));
        QCOMPARE(text[end - 1], QLatin1Char('\n'));
        QVERIFY(end - previous >= 200);
        QCOMPARE(markdownPieceContinues(text, end), std::optional<QString>(QStringLiteral("\n")));
        previous = end;
    }
    QVERIFY(ends.size() > 20);
    QCOMPARE(markdownPieceContinues(text, table.firstCut), std::optional<QString>(QStringLiteral("\n")));
    if (table.head > 0)
        QCOMPARE(markdownPieceContinues(text, table.head), std::nullopt);
    // Each prefix is cut anew from its start, so the cost grows with the square of the length;
    // steps of 7 keep it bearable.
    for (qsizetype size = 0; size <= text.size(); size += 7) {
        const QList<qsizetype> early = markdownPieceEnds(QStringView(text).left(size), 200);
        QVERIFY2(early == ends.mid(0, early.size()), qPrintable(QString::number(size)));
    }
}

QTEST_GUILESS_MAIN(TestMarkdownPieces)
#include "tst_markdown_pieces.moc"
