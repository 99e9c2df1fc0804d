#include "core/stream_parsers.h"

#include <algorithm>
#include <cstring>

QList<SseEvent> SseParser::feed(const QByteArray &bytes)
{
    QList<SseEvent> out;
    m_buffer.append(bytes);
    const char *const data = m_buffer.constData();
    const qsizetype n = m_buffer.size();
    // Line ends are found with memchr; the next \r and the next \n are
    // remembered, as most streams use only one of them and searching for the
    // other again per line would rescan the rest of the buffer each time.
    const auto next = [&](char c, qsizetype from) {
        const void *at = std::memchr(data + from, c, std::size_t(n - from));
        return at ? qsizetype(static_cast<const char *>(at) - data) : n;
    };
    qsizetype lineStart = 0;
    qsizetype i = m_scanFrom;
    qsizetype nextCr = -1;
    qsizetype nextLf = -1;
    while (i < n) {
        if (nextCr < i)
            nextCr = next('\r', i);
        if (nextLf < i)
            nextLf = next('\n', i);
        const qsizetype end = std::min(nextLf, nextCr);
        if (end == n) {
            i = n;
            break;
        }
        // A \r at the very end may be the first half of \r\n: wait for more.
        if (data[end] == '\r' && end + 1 == n) {
            i = end;
            break;
        }
        takeLine(QByteArrayView(data + lineStart, end - lineStart), out);
        i = data[end] == '\r' && data[end + 1] == '\n' ? end + 2 : end + 1;
        lineStart = i;
    }
    m_buffer.remove(0, lineStart);
    m_scanFrom = i - lineStart;
    return out;
}

QList<SseEvent> SseParser::finish()
{
    QList<SseEvent> out;
    if (!m_buffer.isEmpty()) {
        takeLine(QByteArrayView(m_buffer).chopped(m_buffer.endsWith('\r') ? 1 : 0), out);
        m_buffer.clear();
        m_scanFrom = 0;
    }
    takeLine({}, out);
    return out;
}

void SseParser::takeLine(QByteArrayView line, QList<SseEvent> &out)
{
    if (line.isEmpty()) {
        // Dispatch. An event with fields but no data (e.g. a bare "event:")
        // is still handed on so callers may see it.
        if (m_hasField)
            out.append(m_current);
        m_current = SseEvent();
        m_hasData = false;
        m_hasField = false;
        return;
    }
    if (line.front() == ':')
        return; // comment / keep-alive
    const qsizetype colon = line.indexOf(':');
    QByteArrayView field = colon < 0 ? line : line.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (!value.isEmpty() && value.front() == ' ')
        value = value.sliced(1);
    if (field == "data") {
        if (m_hasData) {
            m_current.data.append('\n');
            m_current.data.append(value.data(), value.size());
        } else if (!value.isEmpty()) {
            m_current.data = value.toByteArray(); // one allocation of the right size
        }
        m_hasData = true;
        m_hasField = true;
    } else if (field == "event") {
        m_current.event = QString::fromUtf8(value);
        m_hasField = true;
    } else if (field == "id") {
        m_current.id = QString::fromUtf8(value);
        m_hasField = true;
    }
}

QList<QByteArray> LineSplitter::feed(const QByteArray &bytes)
{
    QList<QByteArray> out;
    m_buffer.append(bytes);
    qsizetype start = 0;
    // The held part of a line is known to have no line end: only new bytes are searched.
    qsizetype searchFrom = m_scanFrom;
    for (;;) {
        const qsizetype nl = m_buffer.indexOf('\n', searchFrom);
        if (nl < 0)
            break;
        searchFrom = nl + 1;
        QByteArray line = m_buffer.mid(start, nl - start).trimmed();
        if (!line.isEmpty())
            out.append(std::move(line));
        start = nl + 1;
    }
    if (start > 0)
        m_buffer.remove(0, start);
    m_scanFrom = m_buffer.size();
    return out;
}

QList<QByteArray> LineSplitter::finish()
{
    QList<QByteArray> out;
    const QByteArray rest = m_buffer.trimmed();
    if (!rest.isEmpty())
        out.append(rest);
    m_buffer.clear();
    m_scanFrom = 0;
    return out;
}
