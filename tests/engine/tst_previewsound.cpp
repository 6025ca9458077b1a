#include <QTest>

#include <cstring>

#include "allocationlimit.h"
#include "alloopback.h"
#include "previewsound.h"
#include "soundtrackthread.h"
#include "storyboarddata.h"

namespace {

class Track : public SoundTrackThread
{
public:
    using SoundTrackThread::initSound;
};

void setUp(Track& track, PreviewSound& output, int channels, AVRational rate)
{
    RenderParam param;
    param.channels = channels;
    param.frameRate = rate;
    track.initSound(param);
    output.setFormat(channels, param.sampleRate, rate);
}

// Puts bytes of sound behind what the hand-off buffer holds, as the sound thread would.
void deliver(Track& track, int bytes)
{
    SampleDecoding& sound = track.m_sound;
    std::memset(sound.buffer + sound.writePos, 0x11, size_t(bytes));
    sound.writePos += bytes;
}

int frameSamples(AVRational rate)
{
    return int(qint64(ALLoopback::kSampleRate) * rate.den / rate.num);
}

} // namespace

class TestPreviewSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void takesOneFrameOfSoundPerBuffer_data();
    void takesOneFrameOfSoundPerBuffer();
    void finishedBuffersAreFramesPlayed();
    void sourceThatRanDryPlaysAgain();
    void trackWithoutSoundKeepsTheClock();
};

void TestPreviewSound::initTestCase()
{
    if (!ALLoopback::available())
        QSKIP("OpenAL has no loopback devices");
}

void TestPreviewSound::takesOneFrameOfSoundPerBuffer_data()
{
    QTest::addColumn<int>("rateNum");
    QTest::addColumn<int>("rateDen");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("delivered");
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("carry");
    QTest::addColumn<int>("readPos");
    QTest::addColumn<int>("writePos");

    // 7680 bytes a frame at 25/1 stereo; 6406 at 30000/1001, given as 6404 and 6408 in turn.
    QTest::newRow("PAL stereo, ten frames") << 25 << 1 << 2 << 76800 << 10 << 0 << 0 << 0;
    QTest::newRow("NTSC stereo, three frames") << 30000 << 1001 << 2 << 19218 << 3 << 2 << 0 << 2;
    // The second buffer would be 6408 bytes, two more than are there: it waits for them.
    QTest::newRow("NTSC stereo, a long buffer short") << 30000 << 1001 << 2 << 12810 << 1 << 2 << 0
                                                      << 6406;
    QTest::newRow("PAL mono, two and a half frames") << 25 << 1 << 1 << 9600 << 2 << 0 << 0 << 1920;
    QTest::newRow("PAL stereo, the whole queue") << 25 << 1 << 2 << 256 * 7680 << 256 << 0 << 0 << 0;
    QTest::newRow("PAL stereo, more than the queue") << 25 << 1 << 2 << 257 * 7680 << 256 << 0
                                                     << 256 * 7680 << 257 * 7680;
}

void TestPreviewSound::takesOneFrameOfSoundPerBuffer()
{
    QFETCH(int, rateNum);
    QFETCH(int, rateDen);
    QFETCH(int, channels);
    QFETCH(int, delivered);
    QFETCH(int, queued);
    QFETCH(int, carry);
    QFETCH(int, readPos);
    QFETCH(int, writePos);

    ALLoopback loopback;
    PreviewSound output(loopback.opener());
    output.open();
    QVERIFY(output.hasDevice());
    Track track;
    setUp(track, output, channels, {rateNum, rateDen});
    deliver(track, delivered);

    // The track's thread isn't running, so start takes what is there and doesn't wait.
    output.start(track);
    QCOMPARE(output.queuedBuffers(), queued);
    QCOMPARE(output.carry(), carry);
    QCOMPARE(track.m_sound.readPos, readPos);
    QCOMPARE(track.m_sound.writePos, writePos);

    output.stop();
    QCOMPARE(output.queuedBuffers(), 0);
    QCOMPARE(output.carry(), 0);
}

void TestPreviewSound::finishedBuffersAreFramesPlayed()
{
    ALLoopback loopback;
    PreviewSound output(loopback.opener());
    output.open();
    Track track;
    const AVRational rate = {25, 1};
    setUp(track, output, 2, rate);
    deliver(track, track.m_sound.capacity);
    output.start(track);
    QCOMPARE(output.queuedBuffers(), PreviewSound::kBufferCount);

    loopback.render(5 * frameSamples(rate));
    QCOMPARE(output.takeFinished(), 5);
    QCOMPARE(output.takeFinished(), 0);
    QCOMPARE(output.queuedBuffers(), PreviewSound::kBufferCount - 5);

    // Refilled only when a whole frame of sound is there.
    deliver(track, 4 * 7680 + 100);
    output.refill(track);
    QCOMPARE(output.queuedBuffers(), PreviewSound::kBufferCount - 1);
    deliver(track, 7680 - 100);
    output.refill(track);
    QCOMPARE(output.queuedBuffers(), PreviewSound::kBufferCount);
    QCOMPARE(track.m_sound.readPos, 0);
    QCOMPARE(track.m_sound.writePos, 0);

    loopback.render(3 * frameSamples(rate));
    QCOMPARE(output.takeFinished(), 3);
}

void TestPreviewSound::sourceThatRanDryPlaysAgain()
{
    ALLoopback loopback;
    PreviewSound output(loopback.opener());
    output.open();
    Track track;
    const AVRational rate = {25, 1};
    setUp(track, output, 2, rate);
    deliver(track, 4 * 7680);
    output.start(track);

    // The four frames play out and the source stops, as after a long stall of the GUI thread.
    loopback.render(10 * frameSamples(rate));
    QCOMPARE(output.takeFinished(), 4);

    // A stopped source counts every buffer as finished; a playing one only those it played.
    deliver(track, 3 * 7680);
    output.refill(track);
    QCOMPARE(output.takeFinished(), 0);
    const QByteArray played = loopback.render(3 * frameSamples(rate));
    QVERIFY(played.count('\0') < played.size() / 2);
    QCOMPARE(output.takeFinished(), 3);
}

// A track whose buffer could not be had never gives sound: the pictures keep the clock's pace
// instead of waiting for buffers that never play.
void TestPreviewSound::trackWithoutSoundKeepsTheClock()
{
    ALLoopback loopback;
    PreviewSound output(loopback.opener());
    output.open();
    QVERIFY(output.hasDevice());
    Track track;
    {
        const AllocationLimit small(1024 * 1024);
        setUp(track, output, 2, {25, 1});
    }
    QVERIFY(!track.hasSound());
    output.start(track);
    output.refill(track);
    int frames = 0;
    QTRY_VERIFY_WITH_TIMEOUT((frames += output.takeFinished()) >= 3, 10000);
    QCOMPARE(output.queuedBuffers(), 0);
}

QTEST_GUILESS_MAIN(TestPreviewSound)
#include "tst_previewsound.moc"
