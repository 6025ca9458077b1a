/*
 * Turns a tool's raw reads into text lines: feed cuts the completed ones off m_pending, and finish
 * empties it of the rest.
 */
#include "toollines.h"

QStringList ToolLines::feed(const QByteArray& output)
{
    const qsizetype zero = output.indexOf('\0');
    m_pending += zero < 0 ? output : output.left(zero);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\r' && i + 1 == m_pending.size())
            break; // its "\n" may come with the next read
        lines << QString::fromUtf8(m_pending.mid(start, i - start));
        // A "\r" that ends the buffer has stopped the loop above, so i + 1 is in range here.
        if (c == '\r' && m_pending.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    m_pending.remove(0, start);
    return lines;
}

QStringList ToolLines::finish()
{
    QByteArray tail;
    tail.swap(m_pending);
    if (tail.endsWith('\r'))
        tail.chop(1);
    return tail.isEmpty() ? QStringList() : QStringList{QString::fromUtf8(tail)};
}
