/*
 * Runs device tasks on a real QDevThreadMgr and checks their order, the signals each refresh
 * sends, and what stopping does to tasks still waiting. The signals are sent from the worker
 * thread, so how each test connects to them decides which thread counts them and whether the
 * worker has to wait.
 */
#include <QSignalSpy>
#include <QTest>

#include "burnrig.h"
#include "ozmburner.h"
#include "qdevthreadmgr.h"

namespace {

// Stands in for the chooser: counts the refresh signals in the order they came, on the GUI thread.
class Receiver : public QObject {
public:
    QStringList calls;
};

} // namespace

class TestDevThread : public QObject {
    Q_OBJECT

private:
    BurnRig m_rig;

private slots:
    void initTestCase();
    void tasksRunInOrder();
    void stopDropsQueuedTasks();
};

void TestDevThread::initTestCase()
{
    QVERIFY(m_rig.isValid());
    m_rig.setDrives(QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
}

void TestDevThread::tasksRunInOrder()
{
    QDevThreadMgr thread;
    Receiver receiver;
    // A blocking connection holds the worker until this thread has run the lambda, so the wait
    // below has to process events. A wait that did not would leave both threads standing until the
    // timeout.
    QObject::connect(&thread, &QDevThreadMgr::renderedUpdateDevice, &receiver,
                     [&receiver] { receiver.calls.append("devices"); }, Qt::BlockingQueuedConnection);
    QObject::connect(&thread, &QDevThreadMgr::renderedUpdateDiscs, &receiver,
                     [&receiver] { receiver.calls.append("discs"); }, Qt::BlockingQueuedConnection);
    QSignalSpy ended(&thread, &QDevThreadMgr::endDeviceTask);
    thread.start();

    thread.AddTask(new DeviceCmdTask(DeviceCmdTask::Refresh));
    // A drive that is not there: nothing happens, and the next task still runs.
    thread.AddTask(new DeviceCmdTask(DeviceCmdTask::Eject, "TESSALY Gone via usb"));
    thread.AddTask(new DeviceCmdTask(DeviceCmdTask::Refresh));
    thread.AddTask(new DeviceCmdTask(DeviceCmdTask::Refresh));
    // Cannot come too late: the first refresh is held at its blocking signal until this thread
    // handles events.
    QVERIFY(thread.hasTaskRunning());
    QVERIFY(thread.waitTaskRunningTime(60000));

    // All four tasks end, the eject of the missing drive included, but only the three refreshes
    // signal, with two calls each.
    QCOMPARE(ended.count(), 4);
    QCOMPARE(receiver.calls, (QStringList{"devices", "discs", "devices", "discs", "devices", "discs"}));
    const QVector<BSBurnerInfo> writers = DVDBurner::Instance()->GetBurnerInfos();
    QCOMPARE(writers.size(), 1);
    QCOMPARE(writers.first().strName, BurnRig::writerName("DVD Writer A"));
    QVERIFY(DVDBurner::Instance()->GetDiscInfo(writers.first().strName).has_value());
    QVERIFY(!DVDBurner::Instance()->GetDiscInfo("TESSALY Gone via usb").has_value());

    // An idle thread stops at once, and stopping again changes nothing.
    QVERIFY(!thread.hasTaskRunning());
    QVERIFY(thread.StopThread(5000));
    QVERIFY(thread.isFinished());
    QVERIFY(thread.StopThread(5000));
}

void TestDevThread::stopDropsQueuedTasks()
{
    QDevThreadMgr thread;
    int refreshes = 0;
    // A direct connection counts on the worker thread. The counter is read only after StopThread
    // has succeeded, so the two threads do not touch it at once.
    QObject::connect(&thread, &QDevThreadMgr::renderedUpdateDiscs, &thread, [&refreshes] { ++refreshes; },
                     Qt::DirectConnection);
    QSignalSpy started(&thread, &QDevThreadMgr::startDeviceTask);
    thread.start();
    for (int i = 0; i < 20; ++i)
        thread.AddTask(new DeviceCmdTask(DeviceCmdTask::Refresh));
    // Waits for a first task to begin, so that the stop meets a thread at work and not one that
    // has yet to start.
    QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 60000);
    QVERIFY(thread.StopThread(60000));
    QVERIFY(started.count() < 20);
    // A refresh cut short by the stop may have started without sending its signal, so the counts
    // need not be equal.
    QVERIFY(refreshes <= started.count());
    // A task given to a stopped thread is dropped.
    thread.AddTask(new DeviceCmdTask(DeviceCmdTask::Refresh));
    QVERIFY(!thread.hasTaskRunning());
}

QTEST_GUILESS_MAIN(TestDevThread)
#include "tst_qdevthreadmgr.moc"
