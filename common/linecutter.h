#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFlags>

// Cuts a tool's output into lines at '\n' and '\r'. A read may end inside a line: that unfinished
// tail waits for the next read, and finish() hands it over once the tool has ended, so a last line
// without a line end counts too. The lines are bytes: each reader decodes them as its tool writes.
// Every line end is one byte, so a cut never splits a UTF-8 sequence.
class LineCutter {
public:
    enum Option {
        NoOptions = 0x0,
        // The empty piece between two line ends is a line ("\r\n" then yields one).
        KeepEmptyLines = 0x1,
        // A zero byte ends a line like a line end does, so that nothing after it is lost.
        ZeroEndsLine = 0x2,
    };
    Q_DECLARE_FLAGS(Options, Option)

    explicit LineCutter(Options options = NoOptions);

    // Adds output; the lines it completed, in order.
    QByteArrayList feed(const QByteArray& output);
    // The unfinished tail, if any; the cutter is empty afterwards.
    QByteArrayList finish();
    // Drops the unfinished tail.
    void clear();

private:
    bool endsLine(char c) const;
    void appendLine(QByteArrayList& lines, const char* begin, qsizetype length) const;

    Options m_options;
    QByteArray m_pending;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(LineCutter::Options)
