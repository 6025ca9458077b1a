#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTimer>

#include "idevmonitor.h"
#include "toolrunner.h"

// The text after the first ":" of a "key: value" field, trimmed; empty without a ":".
QString DevMonitorGetValue(QString field);

// The device watcher: runs the "devmonitor" tool for as long as it is started and turns its lines
// into Notify. A tool that ends is started again, at once when it had run a while, after a growing
// pause when it dies right after its start.
class DevMonotor : public IDevMonitor {
    Q_OBJECT
public:
    // A tool that ends sooner than this after its start died at once.
    static constexpr int kQuickDeathMs = 2000;
    static constexpr int kFirstPauseMs = 100;
    static constexpr int kLongestPauseMs = 10000;

    DevMonotor();
    ~DevMonotor() override;

    int Start() override;
    void Stop() override;

    void processCmdLine(QString& line);

private slots:
    void on_tpFinished();
    void on_tpError(QProcess::ProcessError errnum);

private:
    void startTool();

    ToolRunner m_tool;
    int m_keepRunning = 0;
    QElapsedTimer m_sinceStart;
    QTimer m_restart;
    int m_pauseMs = kFirstPauseMs;
};
