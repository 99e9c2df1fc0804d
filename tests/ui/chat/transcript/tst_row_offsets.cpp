/*
 * Checks RowOffsets, which turns row heights into row tops and finds the row at a vertical
 * position, with a table of small edits and one very tall list. The data function pairs a starting
 * list and one operation with the heights expected afterwards, written out by hand. The test
 * applies the operation to a fresh object, then derives tops and covering rows from the expected
 * heights alone, so the object is never checked against its own sums.
 */
#include "ui/chat/transcript/row_offsets.h"

#include <QTest>

// Each case starts from some heights, makes one change and checks every
// row's height and top, the total and the row at every position against
// plain running sums.
class TestRowOffsets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void change_data();
    void change();
    void largeHeightsDoNotOverflow();
};

void TestRowOffsets::change_data()
{
    QTest::addColumn<QList<int>>("initial");
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("row");
    // What this holds depends on the operation: the new height for "set", the heights to add for
    // "insert", and the number of rows to take out for "remove".
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<int>>("expected");

    const QList<int> five { 10, 20, 30, 40, 50 };
    QTest::addRow("empty") << QList<int>() << "none" << 0 << QList<int>() << QList<int>();
    QTest::addRow("one row") << QList<int> { 7 } << "none" << 0 << QList<int>() << QList<int> { 7 };
    QTest::addRow("grow the first") << five << "set" << 0 << QList<int> { 15 }
                                    << QList<int> { 15, 20, 30, 40, 50 };
    QTest::addRow("shrink the middle")
        << five << "set" << 2 << QList<int> { 1 } << QList<int> { 10, 20, 1, 40, 50 };
    QTest::addRow("grow the last") << five << "set" << 4 << QList<int> { 500 }
                                   << QList<int> { 10, 20, 30, 40, 500 };
    // A row of height zero covers no position: with 10, 0, 30, position 9 is in row 0 and position
    // 10 is already in row 2.
    QTest::addRow("to zero") << five << "set" << 1 << QList<int> { 0 } << QList<int> { 10, 0, 30, 40, 50 };
    QTest::addRow("same height") << five << "set" << 3 << QList<int> { 40 } << five;
    QTest::addRow("insert at the start")
        << five << "insert" << 0 << QList<int> { 1, 2 } << QList<int> { 1, 2, 10, 20, 30, 40, 50 };
    QTest::addRow("insert inside") << five << "insert" << 3 << QList<int> { 5 }
                                   << QList<int> { 10, 20, 30, 5, 40, 50 };
    QTest::addRow("append") << five << "insert" << 5 << QList<int> { 60, 70, 80 }
                            << QList<int> { 10, 20, 30, 40, 50, 60, 70, 80 };
    QTest::addRow("insert into empty")
        << QList<int>() << "insert" << 0 << QList<int> { 3, 4 } << QList<int> { 3, 4 };
    QTest::addRow("remove the first")
        << five << "remove" << 0 << QList<int> { 1 } << QList<int> { 20, 30, 40, 50 };
    QTest::addRow("remove inside") << five << "remove" << 1 << QList<int> { 3 } << QList<int> { 10, 50 };
    QTest::addRow("remove all") << five << "remove" << 0 << QList<int> { 5 } << QList<int>();
    // The count may run beyond the last row: nine are asked for from row 3, but only the two that
    // exist go.
    QTest::addRow("remove past the end")
        << five << "remove" << 3 << QList<int> { 9 } << QList<int> { 10, 20, 30 };
    // Powers of two and one off them walk other paths through the tree.
    QList<int> sixteen, seventeen;
    // Every third height is zero, giving 0, 2, 3, 0, 5, 6 and so on. Row 15 is also zero, so
    // setting it to 99 grows a row that covered nothing.
    for (int i = 0; i < 17; ++i)
        (i < 16 ? sixteen : seventeen).append(i % 3 == 0 ? 0 : i + 1);
    seventeen = sixteen + QList<int> { 9 };
    QList<int> sixteenChanged = sixteen;
    sixteenChanged[15] = 99;
    QTest::addRow("sixteen rows, zeros among them")
        << sixteen << "set" << 15 << QList<int> { 99 } << sixteenChanged;
    QList<int> seventeenChanged = seventeen;
    seventeenChanged[16] = 1;
    QTest::addRow("seventeen rows, the last")
        << seventeen << "set" << 16 << QList<int> { 1 } << seventeenChanged;
    // The total is 6, so position 6 must give -1 and not one of the empty rows that start there.
    QTest::addRow("trailing zero heights")
        << QList<int> { 5, 0, 0 } << "set" << 0 << QList<int> { 6 } << QList<int> { 6, 0, 0 };
}

void TestRowOffsets::change()
{
    QFETCH(QList<int>, initial);
    QFETCH(QString, op);
    QFETCH(int, row);
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, expected);

    RowOffsets rows;
    rows.reset(std::vector<int>(initial.begin(), initial.end()));
    // setHeight returns the change in height, not the new height: shrinking 30 to 1 gives -29, and
    // setting 40 to 40 gives 0. "none" matches no branch, so those cases check reset alone.
    if (op == QLatin1String("set"))
        QCOMPARE(rows.setHeight(row, values.first()), values.first() - initial[row]);
    else if (op == QLatin1String("insert"))
        rows.insert(row, std::vector<int>(values.begin(), values.end()));
    else if (op == QLatin1String("remove"))
        rows.remove(row, values.first());

    QCOMPARE(rows.count(), expected.size());
    qint64 top = 0;
    QList<int> rowOfY; // the row covering each position, by plain sums
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(rows.height(i), expected[i]);
        QCOMPARE(rows.top(i), top);
        for (int y = 0; y < expected[i]; ++y)
            rowOfY.append(i);
        top += expected[i];
    }
    // The top of the row one past the end is valid and equals the total; for an empty list both
    // are 0.
    QCOMPARE(rows.top(rows.count()), top);
    QCOMPARE(rows.total(), top);
    QCOMPARE(rows.rowAt(-1), -1);
    for (int y = 0; y < rowOfY.size(); ++y)
        QCOMPARE(rows.rowAt(y), rowOfY[y]);
    // Positions run from 0 to total - 1, so the total itself is already outside.
    QCOMPARE(rows.rowAt(top), -1);
}

void TestRowOffsets::largeHeightsDoNotOverflow()
{
    // 100,000 rows of 60,000 px: six billion pixels in all.
    RowOffsets rows;
    rows.reset(std::vector<int>(100000, 60000));
    QCOMPARE(rows.total(), qint64(6000000000));
    // The cast comes before the multiplication, as the product would not fit in a 32-bit int.
    QCOMPARE(rows.top(99999), qint64(99999) * 60000);
    QCOMPARE(rows.rowAt(qint64(99999) * 60000 + 5), 99999);
    // Row 0 now covers only position 0, so row 1 starts at 1 and each later top moves up by
    // 59,999.
    rows.setHeight(0, 1);
    QCOMPARE(rows.rowAt(1), 1);
    QCOMPARE(rows.top(99999), qint64(99998) * 60000 + 1);
}

QTEST_APPLESS_MAIN(TestRowOffsets)
#include "tst_row_offsets.moc"
