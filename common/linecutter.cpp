#include "linecutter.h"

LineCutter::LineCutter(Options options)
    : m_options(options)
{
}

bool LineCutter::endsLine(char c) const
{
    return c == '\n' || c == '\r' || (c == '\0' && m_options.testFlag(ZeroEndsLine));
}

void LineCutter::appendLine(QByteArrayList& lines, const char* begin, qsizetype length) const
{
    if (length > 0 || m_options.testFlag(KeepEmptyLines))
        lines.append(QByteArray(begin, length));
}

QByteArrayList LineCutter::feed(const QByteArray& output)
{
    m_pending.append(output);
    QByteArrayList lines;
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
    m_pending.clear();
}
