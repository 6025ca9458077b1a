#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "linecutter.h"

// How a tool run ended.
struct ToolResult {
    // The program was started.
    bool started = false;
    // It did not end by itself with an exit code: it crashed, or it was killed.
    bool crashed = false;
    // The runner killed it: it was stopped and did not end within its grace.
    bool killed = false;
    // Its exit code; only meaningful when it ended by itself.
    int exitCode = -1;

    bool succeeded() const { return started && !crashed && exitCode == 0; }
};

// Runs one child tool of the burn engine: the argument list in, its output lines out through
// handlers, its end as a ToolResult. The tool speaks the tools' locale (ProgramLocale::forTool),
// also when an environment is set. The tool reads nothing (its input is the null device), and a
// channel nobody reads goes to the null device, so it can never fill a pipe. A stop gives the tool
// a grace to end by itself (its caller has usually told it to, through its stream), then kills it.
//
// The process is made on the thread that first starts a tool and stays there: a runner is driven
// from one thread. Lines are handed over as they are read; the unfinished tail of a channel once
// the tool has ended by itself, never that of a killed tool, which was cut at a random point.
class ToolRunner : public QObject {
    Q_OBJECT
public:
    using LineHandler = std::function<void(const QByteArray& line)>;

    static constexpr int kStartTimeoutMs = 30000;
    // A run looks at its tool at least this often; sooner when output comes.
    static constexpr int kSliceMs = 100;

    explicit ToolRunner(QObject* parent = nullptr);
    // A tool still running is killed and waited for.
    ~ToolRunner() override;

    // Where the tool runs: the application folder (as it is at the start) unless set.
    void setWorkingDirectory(const QString& folder);
    void setEnvironment(const QProcessEnvironment& environment);
    // Each line of the tool's standard output (error) goes to the handler, cut as the options say.
    void setOutputHandler(LineHandler handler, LineCutter::Options options = LineCutter::NoOptions);
    void setErrorHandler(LineHandler handler, LineCutter::Options options = LineCutter::NoOptions);

    // Runs the program to its end on the calling thread. Each slice waits for output or the end,
    // hands the lines read to the handlers, then calls eachSlice(ended), which may stop the tool;
    // the last slice is the one after its end.
    ToolResult run(const QString& program, const QStringList& arguments,
                   const std::function<void(bool ended)>& eachSlice = {});

    // Starts the program and returns at once: the lines reach the handlers through this thread's
    // event loop, finished() follows the end of a tool that started, errorOccurred() tells what
    // went wrong (a start that failed included).
    void start(const QString& program, const QStringList& arguments);

    // The tool gets graceMs to end by itself, then it is killed; without grace it is killed at
    // once and waited for. A later stop may shorten the grace, never lengthen it. Inside run() the
    // slices go on through the grace and the kill comes after one; a tool of start() is waited for
    // here.
    void stop(int graceMs = 0);

    bool isRunning() const;
    // Why the last start failed.
    QString errorString() const;

signals:
    void finished(const ToolResult& result);
    void errorOccurred(QProcess::ProcessError error);

private:
    struct Channel {
        LineHandler handler;
        LineCutter cutter;
    };

    bool launch(const QString& program, const QStringList& arguments);
    void makeProcess();
    void setUpChannel(Channel& channel, LineHandler handler, LineCutter::Options options);
    // Waits up to one slice for output or the end; true once the tool has ended.
    bool waitForOutputOrEnd();
    void deliver(Channel& channel, const QByteArray& bytes);
    void onFinished();
    void killNow();
    bool graceIsOver() const;
    ToolResult result() const;

    std::unique_ptr<QProcess> m_process;
    QString m_workingDirectory;
    QProcessEnvironment m_environment;
    bool m_environmentSet = false;
    Channel m_output;
    Channel m_error;
    bool m_inRun = false;
    bool m_stopAsked = false;
    QDeadlineTimer m_killAt;
    bool m_killed = false;
};
