#pragma once

#include <QByteArray>
#include <QStringList>

#include "ozmdvdauthor_global.h"

// Cuts a tool's output into pieces at '\r' and '\n'. A read may end inside a piece; that unfinished
// tail is kept and completed by the next read, so no line is judged in halves.
class ToolLineBuffer {
public:
    // Adds output and answers the pieces it completed, in order, empty ones included.
    QStringList feed(const QByteArray& output);
    // Answers the unfinished tail (the tool has ended) and empties the buffer.
    QStringList flush();
    void clear();

private:
    QByteArray m_pending;
};
