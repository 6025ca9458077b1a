/*
 * Each feed scans one growing byte buffer from its start; terminated pieces leave as text and the
 * rest moves to the front for the next call.
 */
#include "tooloutputlines.h"

namespace {

bool endsLine(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

void appendLine(QStringList& lines, const char* begin, qsizetype length)
{
    // The empty piece inside a "\r\n" pair is dropped here: "a\r\nb\n" yields "a" and "b".
    if (length > 0)
        lines.append(QString::fromLatin1(begin, length));
}

} // namespace

QStringList ToolOutputLines::feed(const QByteArray& output)
{
    m_pending.append(output);
    QStringList lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (!endsLine(m_pending.at(i)))
            continue;
        appendLine(lines, m_pending.constData() + begin, i - begin);
        begin = i + 1;
    }
    m_pending.remove(0, begin);
    return lines;
}

QStringList ToolOutputLines::finish()
{
    QStringList lines;
    appendLine(lines, m_pending.constData(), m_pending.size());
    m_pending.clear();
    return lines;
}
