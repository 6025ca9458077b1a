#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFlags>

// Cuts a tool's output into lines at '\n' and '\r'. A read may end inside a line: that unfinished
// tail waits for the next read, and finish() hands it over once the tool has ended, so a last line
// without a line end counts too. The lines are bytes: each reader decodes them as its tool writes.
// Every line end is one byte, so a cut never splits a UTF-8 sequence. Each read is looked at once,
// and a line grows to at most the limit: a tool that writes on without a line end gets its line
// cut into pieces of the limit (said once in the log), so that neither time nor memory grow with it.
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

    // Far beyond any line a tool prints.
    static constexpr qsizetype kDefaultLineLimit = 1024 * 1024;

    explicit LineCutter(Options options = NoOptions, qsizetype lineLimit = kDefaultLineLimit);

    // Adds output; the lines it completed, in order.
    QByteArrayList feed(const QByteArray& output);
    // The unfinished tail, if any; the cutter is empty afterwards.
    QByteArrayList finish();
    // Drops the unfinished tail.
    void clear();

private:
    bool endsLine(char c) const;
    // Adds bytes of the current line, cutting off a piece of the limit whenever it grows past it.
    void extendLine(QByteArrayList& lines, const char* begin, qsizetype length);
    // Ends the current line with the bytes before its line end.
    void endLine(QByteArrayList& lines, const char* begin, qsizetype length);

    Options m_options;
    qsizetype m_limit;
    QByteArray m_pending;
    bool m_cutLogged = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(LineCutter::Options)
