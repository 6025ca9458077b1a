/*
 * Runs queued drive work on one background thread and reports it through signals. Tasks pass from
 * AddTask() through takeTask() to RunTask(), and the thread then deletes them. The lock guards the
 * queue and the stop and running flags. Stopping is final, as nothing clears the stop flag again.
 */
#include "qdevthreadmgr.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "ozmburner.h"

namespace {

// How long the idle thread sleeps between looks at its stop flag, should a wake be missed.
constexpr int kIdleWaitMs = 1000;
constexpr int kWaitStepMs = 100;

} // namespace

QDevThreadMgr::QDevThreadMgr(QObject* parent)
    : QThread(parent)
{
}

QDevThreadMgr::~QDevThreadMgr()
{
    StopThread(30000);
    // Never terminated: the device manager was stopped, so a drive query in flight ends soon.
    wait();
}

void QDevThreadMgr::AddTask(DeviceCmdTask* task)
{
    const QMutexLocker lock(&m_lock);
    if (m_stop) {
        // The task is already owned here, so one that arrives after the stop must be freed.
        delete task;
        return;
    }
    m_queue.enqueue(task);
    m_wake.wakeAll();
}

bool QDevThreadMgr::hasTaskRunning() const
{
    const QMutexLocker lock(&m_lock);
    return !m_queue.isEmpty() || m_running;
}

bool QDevThreadMgr::waitTaskRunningTime(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (hasTaskRunning()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kWaitStepMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

bool QDevThreadMgr::StopThread(int ms)
{
    Clean();
    if (!isRunning())
        return true;
    const QDeadlineTimer deadline(ms);
    while (!wait(QDeadlineTimer(kWaitStepMs))) {
        if (deadline.hasExpired())
            return false;
        // A refresh may be waiting for the GUI thread to take its signals.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

void QDevThreadMgr::Clean()
{
    const QMutexLocker lock(&m_lock);
    // Set under the lock that AddTask() takes, so no task can slip in after the queue is emptied.
    // A task already running has left the queue and is freed by run().
    m_stop = true;
    qDeleteAll(m_queue);
    m_queue.clear();
    m_wake.wakeAll();
}

DeviceCmdTask* QDevThreadMgr::takeTask()
{
    const QMutexLocker lock(&m_lock);
    while (m_queue.isEmpty() && !m_stop)
        m_wake.wait(&m_lock, kIdleWaitMs);
    if (m_stop)
        return nullptr;
    // Set in the same locked step as the dequeue, so hasTaskRunning() never sees a gap between
    // queued and running.
    m_running = true;
    return m_queue.dequeue();
}

void QDevThreadMgr::run()
{
    while (DeviceCmdTask* task = takeTask()) {
        RunTask(*task);
        delete task;
        const QMutexLocker lock(&m_lock);
        m_running = false;
    }
}

void QDevThreadMgr::RunTask(const DeviceCmdTask& task)
{
    emit startDeviceTask();
    if (task.type == DeviceCmdTask::Refresh)
        UpdateDevices();
    else if (task.type == DeviceCmdTask::Eject)
        DVDBurner::Instance()->DuplaToolsEject(task.drive);
    emit endDeviceTask();
}

void QDevThreadMgr::UpdateDevices()
{
    DVDBurner* burner = DVDBurner::Instance();
    burner->UpdateDevices();
    burner->UpdateDiscs();
    bool stopping;
    {
        const QMutexLocker lock(&m_lock);
        stopping = m_stop;
    }
    // The lock is released before the signals go out: a GUI slot calling hasTaskRunning() would
    // otherwise block on it while this thread waits for that slot.
    if (stopping)
        return;
    emit renderedUpdateDevice();
    emit renderedUpdateDiscs();
}
