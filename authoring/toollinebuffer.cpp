/*
 * Collects raw tool output and hands it back as decoded lines, holding an unfinished tail between
 * reads.
 */
#include "toollinebuffer.h"

QStringList ToolLineBuffer::feed(const QByteArray& output)
{
    m_pending.append(output);
    QStringList pieces;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        if (c == '\r' || c == '\n') {
            // Both separators are single bytes, so a cut never splits a UTF-8 sequence.
            pieces.append(QString::fromUtf8(m_pending.constData() + begin, i - begin));
            begin = i + 1;
        }
    }
    // Only the tail stays: "ab\r\ncd" yields "ab" and an empty piece, and "cd" waits for the next
    // read.
    m_pending.remove(0, begin);
    return pieces;
}

QStringList ToolLineBuffer::flush()
{
    QStringList pieces;
    if (!m_pending.isEmpty())
        pieces.append(QString::fromUtf8(m_pending));
    m_pending.clear();
    return pieces;
}

void ToolLineBuffer::clear()
{
    m_pending.clear();
}
