#pragma once

#include <QByteArray>
#include <QStringList>

// Cuts a tool's output into lines ended by "\n", "\r\n" or "\r". A read may end inside a line, or
// between the "\r" and "\n" of one line end: that unfinished tail waits for the next read, so a
// failure or state line is never lost or judged in halves. Bytes after a zero byte of a read are
// dropped, as the tools never print one on purpose. Text is UTF-8 (file names).
class ToolLines {
public:
    // Adds output and answers the lines it completed, in order, empty ones included.
    QStringList feed(const QByteArray& output);
    // The tool has ended: answers its last line when it had no line end.
    QStringList finish();

private:
    QByteArray m_pending;
};
