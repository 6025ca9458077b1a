#pragma once

#include <QByteArray>
#include <QStringList>

// Cuts a tool's output into lines at "\n", "\r" and zero bytes, as Latin-1 text. A read may end
// inside a line: that unfinished tail waits for the next read, and finish() hands it over once the
// tool has ended, so a last line without a line end counts too. Empty lines are dropped.
class ToolOutputLines {
public:
    // Adds output; the lines it completed, in order.
    QStringList feed(const QByteArray& output);
    // The unfinished tail, if any; the buffer is empty afterwards.
    QStringList finish();

private:
    QByteArray m_pending;
};
