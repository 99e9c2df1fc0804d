#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One event of a text/event-stream body.
struct SseEvent {
    QString event; // empty means the default "message"
    QByteArray data;
    QString id;
};

// Incremental server-sent-events reader: feed bytes as they arrive, get the
// complete events. Handles \n, \r\n and \r line ends and multi-line data.
class SseParser
{
public:
    QList<SseEvent> feed(const QByteArray &bytes);
    // Completes a last event that the stream ended without a blank line.
    QList<SseEvent> finish();

private:
    void takeLine(QByteArrayView line, QList<SseEvent> &out);
    QByteArray m_buffer;
    qsizetype m_scanFrom = 0;
    SseEvent m_current;
    bool m_hasData = false;
    bool m_hasField = false;
};

// Incremental newline-delimited reader (NDJSON): complete, non-empty lines.
class LineSplitter
{
public:
    QList<QByteArray> feed(const QByteArray &bytes);
    QList<QByteArray> finish();

private:
    QByteArray m_buffer;
    qsizetype m_scanFrom = 0;
};
