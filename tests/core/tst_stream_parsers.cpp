/*
 * Checks that server-sent events and newline-separated records come out whole however the input is
 * cut. Bytes go in through feed(), which returns what is complete so far, and finish() then hands
 * over a tail that had no terminator. The parsers keep partial input between calls, so a test uses
 * one instance for its whole stream.
 */
#include "core/stream_parsers.h"

#include <QTest>

class TestStreamParsers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sse_data();
    void sse();
    void sseByteByByte();
    void lines();
};

void TestStreamParsers::sse_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected"); // "event|data|id" per event

    QTest::addRow("lf") << QByteArray("data: {\"a\":1}\n\ndata: two\n\n")
                        << QStringList { "|{\"a\":1}|", "|two|" };
    QTest::addRow("crlf with event and id")
        << QByteArray("event: message\r\nid: 7\r\ndata: x\r\n\r\n") << QStringList { "message|x|7" };
    QTest::addRow("cr only") << QByteArray("data: a\r\rdata: b\r\r") << QStringList { "|a|", "|b|" };
    QTest::addRow("multi-line data") << QByteArray("data: a\ndata: b\n\n") << QStringList { "|a\nb|" };
    // The \n ends "data: c" and the \r\n after it is the blank line that closes the first event;
    // \r\r does both jobs for "d".
    QTest::addRow("mixed line ends") << QByteArray("data: a\r\ndata: b\rdata: c\n\r\ndata: d\r\r")
                                     << QStringList { "|a\nb\nc|", "|d|" };
    QTest::addRow("comments skipped") << QByteArray(": ping\n\ndata: z\n\n") << QStringList { "|z|" };
    QTest::addRow("no space after colon") << QByteArray("data:raw\n\n") << QStringList { "|raw|" };
    QTest::addRow("empty data event kept") << QByteArray("id: 1\ndata:\n\n") << QStringList { "||1" };
    QTest::addRow("last event without blank line") << QByteArray("data: tail") << QStringList { "|tail|" };
}

// Flattens an event to one string, so a mismatch prints readably; an absent event name or id
// leaves its field empty, as in "|two|".
static QStringList render(const QList<SseEvent> &events)
{
    QStringList out;
    for (const SseEvent &e : events)
        out << e.event + QLatin1Char('|') + QString::fromUtf8(e.data) + QLatin1Char('|') + e.id;
    return out;
}

void TestStreamParsers::sse()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    SseParser parser;
    QList<SseEvent> events = parser.feed(stream);
    events += parser.finish();
    QCOMPARE(render(events), expected);
}

void TestStreamParsers::sseByteByByte()
{
    // Pieces can split anywhere, also between \r and \n.
    const QByteArray stream("event: a\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n");
    SseParser parser;
    QList<SseEvent> events;
    for (char c : stream)
        events += parser.feed(QByteArray(1, c));
    events += parser.finish();
    // The second event has no name: "a" must not carry over from the first. The extra parentheses
    // keep the macro from splitting at the comma.
    QCOMPARE(render(events), (QStringList { "a|1|", "|2|" }));
}

void TestStreamParsers::lines()
{
    LineSplitter splitter;
    // The unfinished {"b" is held back until the next feed completes it; the empty line there
    // yields no entry.
    QList<QByteArray> out = splitter.feed("{\"a\":1}\n{\"b\"");
    QCOMPARE(out, QList<QByteArray> { "{\"a\":1}" });
    out = splitter.feed(":2}\n\n{\"c\":3}");
    QCOMPARE(out, QList<QByteArray> { "{\"b\":2}" });
    QCOMPARE(splitter.finish(), QList<QByteArray> { "{\"c\":3}" });
}

QTEST_GUILESS_MAIN(TestStreamParsers)
#include "tst_stream_parsers.moc"
