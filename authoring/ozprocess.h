#pragma once

#include <QProcess>
#include <QVector>

#include "ozmdvdauthor_global.h"

// The nice value handed to setPriority, unchanged.
typedef int OZPROCESS_PRIORITY;

// A tool process of the authoring library, started in the tools' locale (ProgramLocale::forTool)
// unless its environment is set anew. terminate() marks the object ("killed") before it kills,
// so the handler that later sees the end can tell our kill from a failure of the tool.
class OzProcess : public QProcess {
    Q_OBJECT

public:
    explicit OzProcess(QObject* parent = nullptr);
    ~OzProcess() override;

    static bool terminate(unsigned long pid);

    void registerSelf();
    void unregisterSelf();

    static QVector<OzProcess*> m_processList;

    // How the tool named `name` failed, when no line of its own says so: it did not start, it
    // crashed, or it ended with an exit code.
    QString failureText(const QString& name) const;

public slots:
    bool isRunning();
    bool isPaused();
    bool pause();
    bool resume();
    bool setPriority(OZPROCESS_PRIORITY priority);
    bool setCpuAffinity(int mask);
    bool terminate();

signals:
    void paused();
    void resumed();

private:
    bool sendSignal(int signalNumber);

    bool m_paused;
};
