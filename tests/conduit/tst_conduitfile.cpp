#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "conduitfileimp.h"
#include "mythread.h"
#include "sharedsegment.h"
#include "streampattern.h"
#include "testsupport.h"
#include "writelog.h"

namespace {

constexpr int KiB = 1024;
constexpr int MiB = 1024 * KiB;

struct Releaser {
    void operator()(IConduitFile* stream) const { stream->Release(); }
};
using StreamPtr = std::unique_ptr<IConduitFile, Releaser>;

// Shared memory is system-wide: every stream of a run gets a name no other run uses.
QByteArray uniqueName()
{
    static int serial = 0;
    return QByteArray("conduittest") + QByteArray::number(qint64(::getpid())) + '_'
        + QByteArray::number(++serial) + ".xxx_mem";
}

StreamPtr created(QByteArray name, int ringBytes)
{
    StreamPtr stream(IConduitFile::CreateInstance());
    return stream->Create(name.data(), ringBytes) ? std::move(stream) : StreamPtr();
}

StreamPtr opened(QByteArray name)
{
    StreamPtr stream(IConduitFile::CreateInstance());
    return stream->Open(name.data()) ? std::move(stream) : StreamPtr();
}

// A stream with the creator's, a writer's and a reader's object, as a burn job sets it up.
struct Ends {
    explicit Ends(int ringBytes)
        : name(uniqueName())
        , creator(created(name, ringBytes))
        , writer(opened(name))
        , reader(opened(name))
    {
    }
    bool ok() const { return creator && writer && reader; }

    QByteArray name;
    StreamPtr creator;
    StreamPtr writer;
    StreamPtr reader;
};

std::vector<unsigned char> pattern(int len, quint64 seed = 1, qint64 offset = 0)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(len));
    fillPattern(seed, offset, bytes.data(), len);
    return bytes;
}

// Direct views of a stream's two segments, as a tool in another process sees them.
class RawSegment {
public:
    explicit RawSegment(const QByteArray& key)
    {
        m_memory.setKey(QString::fromLatin1(key));
        m_memory.attach();
    }
    bool isAttached() const { return m_memory.isAttached(); }
    unsigned char* bytes() { return static_cast<unsigned char*>(m_memory.data()); }
    CBurnerJobRecCmd* block() { return static_cast<CBurnerJobRecCmd*>(m_memory.data()); }
    bool lock() { return m_memory.lock(); }
    bool unlock() { return m_memory.unlock(); }

private:
    SharedSegment m_memory;
};

// What a stream's three segments are in the system, noted while they exist, so that the test can
// tell afterwards whether each segment, its semaphore and its key file are gone.
struct Traces {
    explicit Traces(const QByteArray& name)
    {
        for (const QByteArray& suffix : {QByteArray(), QByteArray("_cmd"), QByteArray("_wake")}) {
            const QString key = QString::fromLatin1(name + suffix);
            const SharedSegment::Keys keys = SharedSegment::systemKeys(key);
            segments.push_back({key, keys, ::shmget(keys.segment, 0, 0)});
        }
    }
    bool allFound() const
    {
        return std::all_of(segments.begin(), segments.end(), [](const Segment& s) { return s.id >= 0; });
    }
    // The names of what is left.
    QStringList left() const
    {
        QStringList found;
        for (const Segment& segment : segments) {
            shmid_ds state {};
            if (::shmctl(segment.id, IPC_STAT, &state) == 0)
                found << segment.key + QStringLiteral(" segment");
            if (::semget(segment.keys.semaphore, 0, 0) >= 0)
                found << segment.key + QStringLiteral(" semaphore");
            if (QFile::exists(SharedSegment::keyFilePath(segment.key)))
                found << segment.key + QStringLiteral(" key file");
        }
        return found;
    }

    struct Segment {
        QString key;
        SharedSegment::Keys keys;
        int id;
    };
    std::vector<Segment> segments;
};

QString peerPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/conduitpeer");
}

// Starts a peer that creates the stream `name` and holds it until it is killed.
bool startedHolder(QProcess& holder, const QByteArray& name)
{
    holder.start(peerPath(), {QStringLiteral("hold"), QString::fromLatin1(name), QString::number(MiB)});
    if (!holder.waitForStarted()) {
        qWarning("%s", qPrintable(holder.errorString()));
        return false;
    }
    return holder.waitForReadyRead(10000) && holder.readLine().trimmed() == "ready";
}

QByteArray logText()
{
    QFile log(WriteLogPath());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Runs one blocking call of a stream on a thread of its own and records when it returned, what it
// returned and the CPU time its thread used. A call still waiting at the end is stopped through
// `stopper`, so a failed test cannot hang.
class WaitingCall {
public:
    WaitingCall(std::function<int()> call, IConduitFile* stopper)
        : m_stopper(stopper)
    {
        m_clock.start();
        m_thread = std::thread([this, call] {
            const qint64 cpuBefore = threadCpuNs();
            m_result = call();
            m_cpuNs = threadCpuNs() - cpuBefore;
            m_returnedAtMs = m_clock.elapsed();
        });
    }
    ~WaitingCall()
    {
        if (!returned())
            m_stopper->Stop();
        join();
    }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool returned() const { return m_returnedAtMs >= 0; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    qint64 returnedAtMs() const { return m_returnedAtMs; }
    int result() const { return m_result; }
    qint64 cpuNs() const { return m_cpuNs; }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    IConduitFile* m_stopper;
    QElapsedTimer m_clock;
    std::atomic<int> m_result{-2};
    std::atomic<qint64> m_cpuNs{-1};
    std::atomic<qint64> m_returnedAtMs{-1};
    std::thread m_thread;
};

// A stream on which one side has to wait: a writer on a full ring, or a reader on an empty ring
// whose end flag is set (the flag alone must not end a read: only the stored size tells a reader
// it is done).
struct WaitingSide {
    static constexpr int kRing = 64 * KiB;
    static constexpr int kCallBytes = 1000;

    explicit WaitingSide(bool reading)
        : ends(kRing)
        , reading(reading)
        , data(pattern(kRing))
    {
        if (!ends.ok())
            return;
        if (reading)
            prepared = ends.creator->Flush() == 1;
        else
            prepared = ends.writer->WriteBuffer(data.data(), kRing, 0) == kRing;
    }
    bool ok() const { return ends.ok() && prepared; }
    std::function<int()> call()
    {
        if (reading)
            return [this] { return ends.reader->ReadBuf(data.data(), kCallBytes, 1); };
        return [this] { return ends.writer->WriteBuffer(data.data(), kCallBytes, 1); };
    }

    Ends ends;
    bool reading;
    bool prepared = false;
    std::vector<unsigned char> data;
};

void waitingSides()
{
    QTest::addColumn<bool>("reading");

    QTest::newRow("read on an empty ring") << true;
    QTest::newRow("write into a full ring") << false;
}

} // namespace

class ConduitFileTest : public QObject {
    Q_OBJECT

private slots:
    void ringPositions_data();
    void ringPositions();
    void results_data();
    void results();
    void waitingWriteLargerThanFreeSpace();
    void waitingSideSleepsUntilStopped_data();
    void waitingSideSleepsUntilStopped();
    void killedPeerEndsWaitingSide_data();
    void killedPeerEndsWaitingSide();
    void pollingPeerReachesWaitingSide_data();
    void pollingPeerReachesWaitingSide();
    void isoSize_data();
    void isoSize();
    void releaseMarksStreamEnded();
    void unattachedObjectFailsWithoutWaiting();
    void releasedStreamLeavesNothing();
    void killedHoldersLeftoversClearedByNextCreate();
    void segmentNotOursIsRefused_data();
    void segmentNotOursIsRefused();
    void semaphoreNotOursUnderAStreamKey_data();
    void semaphoreNotOursUnderAStreamKey();
    void heldNameRefusedAndKilledHolderCleaned_data();
    void heldNameRefusedAndKilledHolderCleaned();
    void corruptControlBlock_data();
    void corruptControlBlock();
    void twoProcessesMove64MiB_data();
    void twoProcessesMove64MiB();
    void sleepHelperSleepsInAnyThread();
    void keyFolderSwappedForALinkIsNotFollowed_data();
    void keyFolderSwappedForALinkIsNotFollowed();
};

void ConduitFileTest::ringPositions_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("writeAfter");

    QTest::newRow("from offset 0") << 0 << 64 * KiB << 64 * KiB;
    QTest::newRow("ends exactly at the ring's end") << MiB - 64 * KiB << 64 * KiB << 0;
    QTest::newRow("300 KiB at 900 KiB") << 900 * KiB << 300 * KiB << 176 * KiB;
    QTest::newRow("whole ring from the middle") << 512 * KiB << MiB << 512 * KiB;
}

void ConduitFileTest::ringPositions()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, writeAfter);

    Ends ends(MiB);
    QVERIFY(ends.ok());
    RawSegment ring(ends.name);
    RawSegment control(ends.name + "_cmd");
    QVERIFY(ring.isAttached() && control.isAttached());

    std::vector<unsigned char> filler = pattern(start, 9);
    std::vector<unsigned char> scratch(static_cast<size_t>(qMax(start, length)));
    QCOMPARE(ends.writer->WriteBuffer(filler.data(), start, 0), start);
    QCOMPARE(ends.reader->ReadBuf(scratch.data(), start, 0), start);

    std::vector<unsigned char> data = pattern(length);
    QCOMPARE(ends.writer->WriteBuffer(data.data(), length, 0), length);
    QCOMPARE(control.block()->writePos, writeAfter);
    QCOMPARE(control.block()->dataSize, length);

    // The part that fits before the ring's end lies there, the rest from offset 0.
    const int atEnd = qMin(length, MiB - start);
    QVERIFY(std::memcmp(ring.bytes() + start, data.data(), size_t(atEnd)) == 0);
    QVERIFY(std::memcmp(ring.bytes(), data.data() + atEnd, size_t(length - atEnd)) == 0);

    QCOMPARE(ends.reader->ReadBuf(scratch.data(), length, 0), length);
    QVERIFY(std::memcmp(scratch.data(), data.data(), size_t(length)) == 0);
    QCOMPARE(control.block()->readPos, writeAfter);
    QCOMPARE(control.block()->dataSize, 0);

    // The next write continues where the last one ended.
    unsigned char next[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    QCOMPARE(ends.writer->WriteBuffer(next, sizeof next, 0), int(sizeof next));
    QVERIFY(std::memcmp(ring.bytes() + writeAfter, next, sizeof next) == 0);
}

void ConduitFileTest::results_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("wait");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("heldAfter");

    // The ring holds 64 KiB.
    const int full = 64 * KiB;
    QTest::newRow("write that fits") << 0 << false << false << false << 1000 << 0 << 1000 << 1000;
    QTest::newRow("write too big for the room, no wait")
        << 60000 << false << false << false << 10000 << 0 << -1 << 60000;
    QTest::newRow("write into a full ring, no wait")
        << full << false << false << false << 10 << 0 << 0 << full;
    QTest::newRow("waiting write into a full stopped ring")
        << full << true << false << false << 10 << 1 << -1 << full;
    QTest::newRow("waiting write with room on a stopped stream")
        << 0 << true << false << false << 10 << 1 << 0 << 0;
    QTest::newRow("read a whole request") << 10240 << false << false << true << 1000 << 0 << 1000
                                          << 9240;
    QTest::newRow("read more than held, no wait")
        << 10240 << false << false << true << 64 * KiB << 0 << 0 << 10240;
    QTest::newRow("read more than held after the end")
        << 10240 << false << true << true << 64 * KiB << 0 << 10240 << 0;
    QTest::newRow("waiting read more than held after the end")
        << 10240 << false << true << true << 64 * KiB << 1 << 10240 << 0;
    QTest::newRow("read an empty ring, no wait") << 0 << false << false << true << 100 << 0 << 0 << 0;
    QTest::newRow("read an empty ended ring, no wait")
        << 0 << false << true << true << 100 << 0 << 0 << 0;
    QTest::newRow("waiting read of an empty stopped ring")
        << 0 << true << false << true << 100 << 1 << -1 << 0;
    QTest::newRow("waiting read of held data on a stopped stream")
        << 1000 << true << false << true << 500 << 1 << 500 << 500;
    QTest::newRow("waiting read beyond the ring on a stopped stream")
        << 1000 << true << false << true << 100000 << 1 << -1 << 1000;
}

void ConduitFileTest::results()
{
    QFETCH(int, held);
    QFETCH(bool, stopped);
    QFETCH(bool, ended);
    QFETCH(bool, reading);
    QFETCH(int, length);
    QFETCH(int, wait);
    QFETCH(int, expected);
    QFETCH(int, heldAfter);

    Ends ends(64 * KiB);
    QVERIFY(ends.ok());

    std::vector<unsigned char> data = pattern(qMax(held, length));
    QCOMPARE(ends.writer->WriteBuffer(data.data(), held, 0), held);
    if (stopped)
        QCOMPARE(ends.creator->Stop(), 1);
    if (ended)
        QCOMPARE(ends.creator->Flush(), 1);

    std::vector<unsigned char> buffer(static_cast<size_t>(length));
    if (reading)
        QCOMPARE(ends.reader->ReadBuf(buffer.data(), length, wait), expected);
    else
        QCOMPARE(ends.writer->WriteBuffer(data.data(), length, wait), expected);
    QCOMPARE(ends.creator->GetLeftData(), heldAfter);
    QCOMPARE(ends.creator->GetLeftSize(), 64 * KiB - heldAfter);
    if (reading && expected > 0)
        QVERIFY(std::memcmp(buffer.data(), data.data(), size_t(expected)) == 0);
}

void ConduitFileTest::waitingWriteLargerThanFreeSpace()
{
    Ends ends(MiB);
    QVERIFY(ends.ok());

    const int prefill = MiB - 100 * KiB;
    const int length = 300 * KiB;
    std::vector<unsigned char> stream = pattern(prefill + length);
    QCOMPARE(ends.writer->WriteBuffer(stream.data(), prefill, 0), prefill);

    std::atomic<int> result{-2};
    std::thread writing([&] { result = ends.writer->WriteBuffer(stream.data() + prefill, length, 1); });

    // The free part goes in at once; the rest waits for the reader.
    QTRY_COMPARE_WITH_TIMEOUT(ends.creator->GetLeftSize(), 0, 5000);
    QTest::qWait(100);
    QCOMPARE(result.load(), -2);

    std::vector<unsigned char> received(stream.size());
    int done = 0;
    while (done < int(received.size())) {
        const int n = qMin(64 * KiB, int(received.size()) - done);
        const int got = ends.reader->ReadBuf(received.data() + done, n, 1);
        QCOMPARE(got, n);
        done += got;
    }
    writing.join();
    QCOMPARE(result.load(), length);
    QVERIFY(received == stream);
}

void ConduitFileTest::waitingSideSleepsUntilStopped_data()
{
    waitingSides();
}

void ConduitFileTest::waitingSideSleepsUntilStopped()
{
    QFETCH(bool, reading);

    WaitingSide side(reading);
    QVERIFY(side.ok());
    StreamPtr stopper = opened(side.ends.name);
    QVERIFY(stopper);
    WaitingCall call(side.call(), side.ends.creator.get());

    // A second of waiting on a peer that does nothing: no result, and next to no CPU.
    QTest::qWait(1000);
    QVERIFY(!call.returned());
    const qint64 stoppedAt = call.elapsedMs();
    QCOMPARE(stopper->Stop(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(call.returned(), 5000);
    call.join();
    QCOMPARE(call.result(), -1);
    const double cpuShare = double(call.cpuNs()) / 1e6 / double(call.returnedAtMs());
    QVERIFY2(cpuShare < 0.03, qPrintable(QString::number(cpuShare)));
    // The bound leaves room for a loaded machine.
    const qint64 latency = call.returnedAtMs() - stoppedAt;
    QVERIFY2(latency < 1000, qPrintable(QString::number(latency)));
    QCOMPARE(side.ends.creator->IsStoped(), 1);
}

void ConduitFileTest::killedPeerEndsWaitingSide_data()
{
    waitingSides();
}

void ConduitFileTest::killedPeerEndsWaitingSide()
{
    QFETCH(bool, reading);

    WaitingSide side(reading);
    QVERIFY(side.ok());
    QProcess peer;
    peer.start(peerPath(), {QStringLiteral("join"), QString::fromLatin1(side.ends.name)});
    QVERIFY2(peer.waitForStarted(), qPrintable(peer.errorString()));
    QVERIFY(peer.waitForReadyRead(10000));
    QCOMPARE(peer.readLine().trimmed(), QByteArray("ready"));
    WaitingCall call(side.call(), side.ends.creator.get());

    // A live peer that does nothing keeps the side waiting.
    QTest::qWait(300);
    QVERIFY(!call.returned());
    const qint64 killedAt = call.elapsedMs();
    peer.kill();
    QTRY_VERIFY_WITH_TIMEOUT(call.returned(), 10000);
    call.join();
    QCOMPARE(call.result(), -1);
    const qint64 latency = call.returnedAtMs() - killedAt;
    QVERIFY2(latency < 3000, qPrintable(QString::number(latency)));
    // The stream itself is not stopped: only this side gave up.
    QCOMPARE(side.ends.creator->IsStoped(), 0);
    peer.waitForFinished(10000);
}

void ConduitFileTest::pollingPeerReachesWaitingSide_data()
{
    waitingSides();
}

// A tool that knows only the ring and the control block moves the data under the lock and
// wakes nobody: the waiting side must still see it.
void ConduitFileTest::pollingPeerReachesWaitingSide()
{
    QFETCH(bool, reading);

    WaitingSide side(reading);
    QVERIFY(side.ok());
    RawSegment ring(side.ends.name);
    RawSegment control(side.ends.name + "_cmd");
    QVERIFY(ring.isAttached() && control.isAttached());
    WaitingCall call(side.call(), side.ends.creator.get());
    QTest::qWait(100);
    QVERIFY(!call.returned());

    QVERIFY(ring.lock());
    CBurnerJobRecCmd* block = control.block();
    if (reading) {
        std::memset(ring.bytes(), 0x42, WaitingSide::kCallBytes);
        block->writePos = WaitingSide::kCallBytes;
        block->dataSize = WaitingSide::kCallBytes;
    } else {
        block->readPos = WaitingSide::kCallBytes;
        block->dataSize -= WaitingSide::kCallBytes;
    }
    QVERIFY(ring.unlock());

    QTRY_VERIFY_WITH_TIMEOUT(call.returned(), 5000);
    call.join();
    QCOMPARE(call.result(), WaitingSide::kCallBytes);
}

void ConduitFileTest::isoSize_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("empty image") << qint64(0);
    QTest::newRow("one sector") << qint64(2048);
    QTest::newRow("low word all ones") << qint64(0xFFFFFFFFll);
    QTest::newRow("4 GiB") << qint64(4) * 1024 * MiB;
    QTest::newRow("single-layer DVD") << qint64(4700372992ll);
    QTest::newRow("dual-layer DVD") << qint64(8547991552ll);
}

void ConduitFileTest::isoSize()
{
    QFETCH(qint64, size);

    Ends ends(64 * KiB);
    QVERIFY(ends.ok());

    QCOMPARE(ends.reader->GetISOSize(), -1ll);
    ends.writer->SetISOSize(size);
    QCOMPARE(ends.reader->GetISOSize(), static_cast<long long>(size));
    RawSegment control(ends.name + "_cmd");
    QCOMPARE(quint32(control.block()->isoSizeLow), quint32(size));
    QCOMPARE(quint32(control.block()->isoSizeHigh), quint32(size >> 32));
}

void ConduitFileTest::releaseMarksStreamEnded()
{
    const QByteArray name = uniqueName();
    StreamPtr creator = created(name, 64 * KiB);
    StreamPtr reader = opened(name);
    QVERIFY(creator && reader);
    QCOMPARE(creator->IsEnd(), 0);

    QCOMPARE(reader.release()->Release(), 0);
    QCOMPARE(creator->IsEnd(), 1);
    QCOMPARE(creator->IsStoped(), 0);
}

void ConduitFileTest::unattachedObjectFailsWithoutWaiting()
{
    QByteArray name = uniqueName();
    StreamPtr stream(IConduitFile::CreateInstance());
    QCOMPARE(stream->Open(name.data()), 0);

    unsigned char bytes[100] = {};
    QCOMPARE(stream->GetISOSize(), -1ll);
    QCOMPARE(stream->GetLeftSize(), 0);
    QCOMPARE(stream->GetLeftData(), 0);
    QCOMPARE(stream->WriteBuffer(bytes, sizeof bytes, 1), -1);
    QCOMPARE(stream->ReadBuf(bytes, sizeof bytes, 1), -1);
    QCOMPARE(stream->Flush(), 0);
    QCOMPARE(stream->Stop(), 0);
    QCOMPARE(stream->IsStoped(), 0);
    QVERIFY(logText().contains("conduitfileimp("));
}

void ConduitFileTest::releasedStreamLeavesNothing()
{
    Ends ends(64 * KiB);
    QVERIFY(ends.ok());
    QCOMPARE(ends.creator->GetLeftData(), 0); // every holder has used the lock
    QCOMPARE(ends.reader->GetLeftData(), 0);
    const Traces traces(ends.name);
    QVERIFY(traces.allFound());
    QVERIFY(QFileInfo(SharedSegment::keyFilePath(QString::fromLatin1(ends.name))).path()
            == qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tessaly"));

    // Whatever the order, the last one to let go removes everything.
    ends.creator.reset();
    QVERIFY(!traces.left().isEmpty());
    ends.reader.reset();
    ends.writer.reset();
    QCOMPARE(traces.left(), QStringList());
}

void ConduitFileTest::killedHoldersLeftoversClearedByNextCreate()
{
    const QByteArray name = uniqueName();
    QProcess holder;
    QVERIFY(startedHolder(holder, name));
    const Traces traces(name);
    QVERIFY(traces.allFound());

    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(traces.left().size(), 9); // three segments, their semaphores and key files

    // Creating any other stream clears them.
    QVERIFY(created(uniqueName(), 64 * KiB));
    QCOMPARE(traces.left(), QStringList());
}

void ConduitFileTest::segmentNotOursIsRefused_data()
{
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<bool>("otherOwner");

    for (const char* suffix : {"", "_cmd", "_wake"}) {
        QTest::addRow("open to others, under the key of '%s'", suffix) << QByteArray(suffix) << false;
        QTest::addRow("of another owner, under the key of '%s'", suffix) << QByteArray(suffix) << true;
    }
}

// Somebody got a segment under one of the keys a name maps to before the stream was made: nobody
// attaches or makes that segment, and the stream is created under a fresh key.
void ConduitFileTest::segmentNotOursIsRefused()
{
    QFETCH(QByteArray, suffix);
    QFETCH(bool, otherOwner);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only root can give a segment to another user");

    const QByteArray name = uniqueName();
    const QString plantedName = QString::fromLatin1(name + suffix);
    const key_t key = SharedSegment::systemKeys(plantedName).segment;
    QVERIFY(key != -1);
    const int planted = ::shmget(key, 4096, IPC_CREAT | IPC_EXCL | (otherOwner ? 0600 : 0666));
    QVERIFY(planted >= 0);
    const auto removePlanted = qScopeGuard([planted] { ::shmctl(planted, IPC_RMID, nullptr); });
    if (otherOwner) {
        shmid_ds state {};
        QCOMPARE(::shmctl(planted, IPC_STAT, &state), 0);
        state.shm_perm.uid = 65534;
        QCOMPARE(::shmctl(planted, IPC_SET, &state), 0);
    }

    SharedSegment direct;
    direct.setKey(plantedName);
    QVERIFY(!direct.attach());
    QVERIFY(!direct.create(4096));
    if (suffix.isEmpty())
        QVERIFY(!opened(name));

    StreamPtr creator = created(name, 64 * KiB);
    QVERIFY(creator);
    StreamPtr peer = opened(name);
    QVERIFY(peer);
    peer->SetISOSize(1234);
    QCOMPARE(creator->GetISOSize(), 1234ll);
    QVERIFY(SharedSegment::systemKeys(plantedName).segment != key);
    shmid_ds state {};
    QCOMPARE(::shmctl(planted, IPC_STAT, &state), 0);
    QCOMPARE(int(state.shm_nattch), 0);
}

void ConduitFileTest::semaphoreNotOursUnderAStreamKey_data()
{
    QTest::addColumn<bool>("underSegmentKey");
    QTest::addColumn<bool>("afterCreate");

    QTest::newRow("beforehand, under the semaphore's key") << false << false;
    QTest::newRow("beforehand, under the segment's key") << true << false;
    // The segment's key is in the system's table for anyone to read once the stream exists.
    QTest::newRow("once the stream is there, under the segment's key") << true << true;
}

// Another user holds a semaphore under a key of the stream: the stream still works, with a lock
// of its own, and the planted semaphore is neither used nor removed.
void ConduitFileTest::semaphoreNotOursUnderAStreamKey()
{
    QFETCH(bool, underSegmentKey);
    QFETCH(bool, afterCreate);
    const QByteArray name = uniqueName();
    StreamPtr creator;
    if (afterCreate)
        creator = created(name, 64 * KiB);
    const SharedSegment::Keys keys = SharedSegment::systemKeys(QString::fromLatin1(name));
    QVERIFY(keys.segment != -1);
    const int planted = ::semget(underSegmentKey ? keys.segment : keys.semaphore, 1,
                                 IPC_CREAT | IPC_EXCL | (::geteuid() == 0 ? 0600 : 0666));
    QVERIFY(planted >= 0);
    const auto removePlanted = qScopeGuard([planted] { ::semctl(planted, 0, IPC_RMID); });
    if (::geteuid() == 0) {
        semid_ds state {};
        union { int val; semid_ds* buf; } argument;
        argument.buf = &state;
        QCOMPARE(::semctl(planted, 0, IPC_STAT, argument), 0);
        state.sem_perm.uid = 65534;
        QCOMPARE(::semctl(planted, 0, IPC_SET, argument), 0);
    }
    if (!underSegmentKey) {
        // Under that key nothing of the stream is made, and the segment says why.
        SharedSegment direct;
        direct.setKey(QString::fromLatin1(name));
        QVERIFY(!direct.create(4096));
        QVERIFY2(direct.problem().contains(QStringLiteral("semaphore")) && direct.problem().contains(QStringLiteral("File exists")),
                 qPrintable(direct.problem()));
        QCOMPARE(::shmget(keys.segment, 0, 0), -1);
    }
    if (!afterCreate)
        creator = created(name, 64 * KiB);
    QVERIFY2(creator, logText().right(400).constData());
    StreamPtr writer = opened(name);
    StreamPtr reader = opened(name);
    QVERIFY(writer && reader);
    writer->SetISOSize(3000);
    QCOMPARE(reader->GetISOSize(), 3000ll);
    std::vector<unsigned char> bytes = pattern(3000);
    QCOMPARE(writer->WriteBuffer(bytes.data(), 3000, 1), 3000);
    std::vector<unsigned char> back(3000);
    QCOMPARE(reader->ReadBuf(back.data(), 3000, 1), 3000);
    QVERIFY(back == bytes);
    QCOMPARE(::semctl(planted, 0, GETVAL), 0);
    QCOMPARE(::semctl(planted, 0, GETPID), 0);
}

void ConduitFileTest::heldNameRefusedAndKilledHolderCleaned_data()
{
    QTest::addColumn<bool>("keyFilesLost");

    QTest::newRow("key files kept") << false;
    // As after the temporary folder was emptied, or another folder's file got the same inode.
    QTest::newRow("key files lost") << true;
}

void ConduitFileTest::heldNameRefusedAndKilledHolderCleaned()
{
    QFETCH(bool, keyFilesLost);

    const QByteArray name = uniqueName();
    QProcess holder;
    QVERIFY(startedHolder(holder, name));

    QVERIFY(!created(name, MiB));
    StreamPtr joined = opened(name);
    QVERIFY(joined);
    QCOMPARE(joined->GetISOSize(), 777ll);
    joined.reset();

    // A holder killed outright never detaches; the next Create must clear what it left.
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    // Held here past the loss of their key files, what the holder left goes with this last detach.
    std::vector<std::unique_ptr<RawSegment>> leftovers;
    if (keyFilesLost) {
        for (const QByteArray& key : {name, name + "_cmd", name + "_wake"}) {
            leftovers.push_back(std::make_unique<RawSegment>(key));
            QVERIFY(leftovers.back()->isAttached());
            QVERIFY(QFile::remove(SharedSegment::keyFilePath(QString::fromLatin1(key))));
        }
    }
    StreamPtr fresh = created(name, MiB);
    QVERIFY(fresh);
    QCOMPARE(fresh->GetISOSize(), -1ll);
    QCOMPARE(fresh->GetLeftData(), 0);
    QCOMPARE(fresh->GetLeftSize(), MiB);
    QCOMPARE(fresh->IsEnd(), 0);
}

void ConduitFileTest::corruptControlBlock_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("value");

    // The ring holds 64 KiB with 1000 bytes in it: read position 0, write position 1000.
    QTest::newRow("ring size beyond the segment") << 6 << 128 * KiB;
    QTest::newRow("ring size zero") << 6 << 0;
    QTest::newRow("negative ring size") << 6 << -64 * KiB;
    QTest::newRow("read position at the ring's end") << 3 << 64 * KiB;
    QTest::newRow("negative write position") << 4 << -1;
    QTest::newRow("write position past the ring") << 4 << 100 * KiB;
    QTest::newRow("negative byte count") << 8 << -5;
    QTest::newRow("byte count above the ring") << 8 << 70000;
    QTest::newRow("positions disagree with the byte count") << 8 << 500;
    // Free room is ring size minus byte count: neither extreme may overflow it.
    QTest::newRow("most negative byte count") << 8 << std::numeric_limits<int>::min();
    QTest::newRow("most negative ring size") << 6 << std::numeric_limits<int>::min();
    QTest::newRow("largest ring size") << 6 << std::numeric_limits<int>::max();
}

void ConduitFileTest::corruptControlBlock()
{
    QFETCH(int, word);
    QFETCH(int, value);

    Ends ends(64 * KiB);
    QVERIFY(ends.ok());
    std::vector<unsigned char> data = pattern(64 * KiB);
    QCOMPARE(ends.writer->WriteBuffer(data.data(), 1000, 0), 1000);

    RawSegment control(ends.name + "_cmd");
    reinterpret_cast<int*>(control.block())[word] = value;

    std::vector<unsigned char> buffer(64 * KiB);
    QCOMPARE(ends.reader->GetLeftData(), 0);
    QCOMPARE(ends.writer->GetLeftSize(), 0);
    auto* reader = static_cast<ConduitFileImp*>(ends.reader.get());
    auto* writer = static_cast<ConduitFileImp*>(ends.writer.get());
    QCOMPARE(reader->GetLeftDataNotLock(), 0);
    QCOMPARE(writer->GetLeftSizeNotLock(), 0);
    for (int wait : {0, 1}) {
        QCOMPARE(ends.writer->WriteBuffer(data.data(), 60 * KiB, wait), -1);
        QCOMPARE(ends.reader->ReadBuf(buffer.data(), 500, wait), -1);
    }
}

void ConduitFileTest::twoProcessesMove64MiB_data()
{
    QTest::addColumn<int>("writerPauseMicros");
    QTest::addColumn<int>("readerPauseMicros");

    // A pause after each block makes one side slower, so the other one waits on a full or an
    // empty ring at almost every call.
    QTest::newRow("same pace") << 0 << 0;
    QTest::newRow("reader slower") << 0 << 200;
    QTest::newRow("writer slower") << 300 << 0;
}

void ConduitFileTest::twoProcessesMove64MiB()
{
    QFETCH(int, writerPauseMicros);
    QFETCH(int, readerPauseMicros);

    const qint64 total = 64ll * MiB;
    const quint64 seed = 0x7e55a1;
    const QByteArray name = uniqueName();
    StreamPtr creator = created(name, MiB);
    StreamPtr reader = opened(name);
    StreamPtr stopper = opened(name);
    QVERIFY(creator && reader && stopper);

    // An odd block size walks the writes over every alignment of the ring.
    QProcess writer;
    writer.start(peerPath(), {QStringLiteral("write"), QString::fromLatin1(name),
                              QString::number(total), QString::number(seed), QStringLiteral("100003"),
                              QString::number(writerPauseMicros)});
    QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));

    std::atomic<qint64> received{0};
    std::atomic<long long> announced{-1};
    QCryptographicHash readHash(QCryptographicHash::Sha256);
    std::thread reading([&] {
        long long size = -1;
        while ((size = reader->GetISOSize()) == -1 && !reader->IsStoped())
            MyThread::MySleep(20);
        announced = size;
        std::vector<unsigned char> buffer(64 * KiB);
        while (received < size) {
            const int n = int(qMin<qint64>(64 * KiB, size - received));
            const int got = reader->ReadBuf(buffer.data(), n, 1);
            if (got <= 0)
                return;
            readHash.addData(QByteArrayView(reinterpret_cast<const char*>(buffer.data()), got));
            received += got;
            if (readerPauseMicros > 0)
                ::usleep(useconds_t(readerPauseMicros));
        }
    });

    const bool finished = writer.waitForFinished(120000);
    // A writer that died or failed would leave the reader waiting for ever.
    if (!finished || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0)
        stopper->Stop();
    reading.join();
    QVERIFY(finished);
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
    QCOMPARE(announced.load(), static_cast<long long>(total));
    QCOMPARE(received.load(), total);
    QCOMPARE(creator->IsEnd(), 1);
    QCOMPARE(creator->GetLeftData(), 0);

    QCryptographicHash sentHash(QCryptographicHash::Sha256);
    std::vector<unsigned char> block(MiB);
    for (qint64 offset = 0; offset < total; offset += MiB) {
        fillPattern(seed, offset, block.data(), MiB);
        sentHash.addData(QByteArrayView(reinterpret_cast<const char*>(block.data()), MiB));
    }
    QCOMPARE(readHash.result().toHex(), sentHash.result().toHex());
}

void ConduitFileTest::sleepHelperSleepsInAnyThread()
{
    qint64 slept = -1;
    std::thread plain([&] {
        QElapsedTimer timer;
        timer.start();
        MyThread::MySleep(60);
        slept = timer.elapsed();
    });
    plain.join();
    QVERIFY2(slept >= 55, qPrintable(QString::number(slept)));
}

void ConduitFileTest::keyFolderSwappedForALinkIsNotFollowed_data()
{
    // The temporary folder's mode, and whether another user's process or one of ours swaps the
    // private folder's name with a link to a folder of the user's.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("anotherUser");
    QTest::newRow("another user swaps it in a 0777 temporary folder") << 0777 << true;
    QTest::newRow("a process of ours swaps it in a private temporary folder") << 0700 << false;
}

// Streams are set up, as an image job sets up its own, while the private folder that holds their
// key files keeps changing places with a link: nothing is written where the link leads. Where
// another user can swap the name the folder is refused; where only we can, a stream's key files
// go into the folder that was checked, or the stream is refused.
void ConduitFileTest::keyFolderSwappedForALinkIsNotFollowed()
{
    QFETCH(int, mode);
    QFETCH(bool, anotherUser);
    if (anotherUser && ::geteuid() != 0)
        QSKIP("only root can start another user's process");
    // Other users reach it: below a folder closed to them, nobody else could swap a name.
    const std::unique_ptr<QTemporaryDir> dir = folderOthersCanReach();
    QVERIFY(dir->isValid());
    const QString temp = dir->filePath(QStringLiteral("tmp"));
    const QString docs = dir->filePath(QStringLiteral("Docs"));
    const QString own = QStringLiteral("tessaly-%1").arg(::geteuid());
    QVERIFY(QDir().mkpath(temp + QLatin1Char('/') + own) && QDir().mkpath(docs));
    // The user's folder is as private as ours: only its place tells it from the private folder.
    for (const QString& folder : {temp + QLatin1Char('/') + own, docs})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(temp).constData(), mode_t(mode)), 0);
    QFile letter(docs + QStringLiteral("/letter.txt"));
    QVERIFY(letter.open(QIODevice::WriteOnly) && letter.write("the user's") == 10);
    letter.close();
    QVERIFY(QFile::link(docs, temp + QStringLiteral("/decoy")));
    const QStringList docsBefore = treeSnapshot(docs);

    const QByteArray saved[] = {qgetenv("TESSALY_PRIVATE_FOLDER"), qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR")};
    const auto restore = qScopeGuard([&] {
        qputenv("TESSALY_PRIVATE_FOLDER", saved[0]);
        qputenv("XDG_RUNTIME_DIR", saved[1]);
        qputenv("TMPDIR", saved[2]);
    });
    qunsetenv("TESSALY_PRIVATE_FOLDER");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp));

    int set = 0;
    int refused = 0;
    {
        std::unique_ptr<NameSwapper> ours;
        std::unique_ptr<AnotherUsersProcess> theirs;
        const int tempFd = ::open(QFile::encodeName(temp).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(tempFd >= 0);
        const auto closeTemp = qScopeGuard([tempFd] { ::close(tempFd); });
        const QByteArray ownName = QFile::encodeName(own);
        if (anotherUser) {
            theirs = std::make_unique<AnotherUsersProcess>([tempFd, ownName] {
                return ::renameat2(tempFd, ownName.constData(), tempFd, "decoy", RENAME_EXCHANGE) == 0;
            });
            QVERIFY(theirs->waitForActions(1));
        } else {
            ours = std::make_unique<NameSwapper>(temp, own, QStringLiteral("decoy"));
            QVERIFY(ours->waitForFirstSwap());
        }
        for (int run = 0; raceRunsOn(run, 100, anotherUser || (set > 0 && refused > 0)); ++run) {
            Ends ends(64 * KiB);
            ++(ends.ok() ? set : refused);
            if (anotherUser && ends.creator)
                QFAIL("a stream was set up in a private folder another user can swap");
        }
    }
    QCOMPARE(treeSnapshot(docs), docsBefore);
    if (!anotherUser)
        QVERIFY2(set > 0 && refused > 0, qPrintable(QStringLiteral("%1 set up, %2 refused").arg(set).arg(refused)));
    // What was set up went again with its stream, from the folder that was checked.
    const QString folder = QFileInfo(temp + QLatin1Char('/') + own).isSymLink() ? temp + QStringLiteral("/decoy")
                                                                                 : temp + QLatin1Char('/') + own;
    QCOMPARE(QDir(folder).entryList({QStringLiteral("conduit_*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList());
}

QTEST_GUILESS_MAIN(ConduitFileTest)
#include "tst_conduitfile.moc"
