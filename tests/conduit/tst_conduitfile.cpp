#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QTest>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "conduitfileimp.h"
#include "mythread.h"
#include "streampattern.h"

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
        : m_memory(QString::fromLatin1(key))
    {
        m_memory.attach();
    }
    bool isAttached() const { return m_memory.isAttached(); }
    unsigned char* bytes() { return static_cast<unsigned char*>(m_memory.data()); }
    CBurnerJobRecCmd* block() { return static_cast<CBurnerJobRecCmd*>(m_memory.data()); }

private:
    QSharedMemory m_memory;
};

QString peerPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/conduitpeer");
}

QByteArray logText()
{
    QFile log(QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
              + QStringLiteral(".1.log"));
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
    void heldNameRefusedAndKilledHolderCleaned_data();
    void heldNameRefusedAndKilledHolderCleaned();
    void corruptControlBlock_data();
    void corruptControlBlock();
    void twoProcessesMove64MiB_data();
    void twoProcessesMove64MiB();
    void sleepHelperSleepsInAnyThread();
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
    QSharedMemory ring(QString::fromLatin1(side.ends.name));
    RawSegment control(side.ends.name + "_cmd");
    QVERIFY(ring.attach() && control.isAttached());
    WaitingCall call(side.call(), side.ends.creator.get());
    QTest::qWait(100);
    QVERIFY(!call.returned());

    QVERIFY(ring.lock());
    CBurnerJobRecCmd* block = control.block();
    if (reading) {
        std::memset(ring.data(), 0x42, WaitingSide::kCallBytes);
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
    holder.start(peerPath(), {QStringLiteral("hold"), QString::fromLatin1(name), QString::number(MiB)});
    QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));

    QVERIFY(!created(name, MiB));
    StreamPtr joined = opened(name);
    QVERIFY(joined);
    QCOMPARE(joined->GetISOSize(), 777ll);
    joined.reset();

    // A holder killed outright never detaches; the next Create must clear what it left.
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    if (keyFilesLost) {
        for (const QByteArray& key : {name, name + "_cmd"})
            QVERIFY(QFile::remove(QSharedMemory(QString::fromLatin1(key)).nativeKey()));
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

QTEST_GUILESS_MAIN(ConduitFileTest)
#include "tst_conduitfile.moc"
