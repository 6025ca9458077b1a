/*
 * Each feed() scans just the new bytes, and those before the first line end join the tail that
 * earlier calls left in m_pending. endLine() closes a line and extendLine() stores an open one,
 * cutting at m_limit. Between calls m_pending holds at most m_limit bytes, so finish() hands over
 * one piece at most.
 */
#include "linecutter.h"

#include "writelog.h"

// A limit below 1 would leave extendLine() no room, and its loop would never end.
LineCutter::LineCutter(Options options, qsizetype lineLimit)
    : m_options(options)
    , m_limit(qMax<qsizetype>(1, lineLimit))
{
}

bool LineCutter::endsLine(char c) const
{
    return c == '\n' || c == '\r' || (c == '\0' && m_options.testFlag(ZeroEndsLine));
}

void LineCutter::extendLine(QByteArrayList& lines, const char* begin, qsizetype length)
{
    // With a limit of 4, ten bytes give two pieces of 4 and leave 2 pending; exactly 4 stay uncut.
    while (m_pending.size() + length > m_limit) {
        const qsizetype room = m_limit - m_pending.size();
        m_pending.append(begin, room);
        lines.append(m_pending);
        m_pending.clear();
        begin += room;
        length -= room;
        if (!m_cutLogged) {
            m_cutLogged = true;
            WriteLogHeader("linecutter", __LINE__);
            WriteLog("a tool's line of more than %lld bytes was cut into pieces of that size", qlonglong(m_limit));
        }
    }
    m_pending.append(begin, length);
}

void LineCutter::endLine(QByteArrayList& lines, const char* begin, qsizetype length)
{
    if (m_pending.isEmpty() && length <= m_limit) {
        if (length > 0 || m_options.testFlag(KeepEmptyLines))
            lines.append(QByteArray(begin, length));
        return;
    }
    // Whatever was cut off, the piece after the last cut holds at least one byte.
    extendLine(lines, begin, length);
    lines.append(m_pending);
    m_pending.clear();
}

QByteArrayList LineCutter::feed(const QByteArray& output)
{
    QByteArrayList lines;
    const char* const data = output.constData();
    const qsizetype size = output.size();
    qsizetype begin = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (!endsLine(data[i]))
            continue;
        endLine(lines, data + begin, i - begin);
        begin = i + 1;
    }
    extendLine(lines, data + begin, size - begin);
    return lines;
}

QByteArrayList LineCutter::finish()
{
    QByteArrayList lines;
    // An empty tail is no line, even where empty lines count: nothing came after the last end.
    if (!m_pending.isEmpty())
        lines.append(m_pending);
    m_pending.clear();
    return lines;
}

void LineCutter::clear()
{
    // m_cutLogged stays set, so a cutter used again logs no second cut.
    m_pending.clear();
}
