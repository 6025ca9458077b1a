#pragma once

#include <QMutex>
#include <QQueue>
#include <QString>
#include <QThread>
#include <QWaitCondition>

// One queued piece of drive work.
struct DeviceCmdTask {
    enum Type { Refresh = 1, Eject = 3 };
    explicit DeviceCmdTask(int taskType, const QString& driveName = QString())
        : type(taskType)
        , drive(driveName)
    {
    }
    int type;
    QString drive;
};

// The front end's worker for drive refreshes and tray ejects, which run the burn agent and can
// take seconds: tasks run one at a time, in the order they were added.
class QDevThreadMgr : public QThread {
    Q_OBJECT

public:
    explicit QDevThreadMgr(QObject* parent = nullptr);
    ~QDevThreadMgr() override;

    // Takes ownership of the task. GUI thread.
    void AddTask(DeviceCmdTask* task);
    bool hasTaskRunning() const;
    // Waits until no task is queued or running, keeping the caller's events flowing (a refresh
    // delivers its signals to the GUI thread and waits for them); false when `ms` ran out.
    bool waitTaskRunningTime(int ms);
    // Drops queued tasks and tells the thread to end; true when it ended within `ms`.
    bool StopThread(int ms);

signals:
    void renderedUpdateDevice();
    void renderedUpdateDiscs();
    void startDeviceTask();
    void endDeviceTask();

protected:
    void run() override;

private:
    DeviceCmdTask* takeTask();
    void RunTask(const DeviceCmdTask& task);
    void UpdateDevices();
    void Clean();

    mutable QMutex m_lock;
    QWaitCondition m_wake;
    QQueue<DeviceCmdTask*> m_queue;
    bool m_stop = false;
    bool m_running = false;
};
