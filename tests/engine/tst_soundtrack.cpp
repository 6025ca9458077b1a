#include <QImage>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

extern "C" {
#include <libavutil/log.h>
}

#include "allocationlimit.h"
#include "resamplerfault.h"
#include "soundfixtures.h"
#include "soundtrackthread.h"
#include "storyboarddata.h"

using namespace SoundFixtures;

namespace {

class SoundTrack : public SoundTrackThread
{
public:
    using SoundTrackThread::initSound;
};

RenderParam renderParam(int channels, AVRational rate)
{
    RenderParam param;
    param.channels = channels;
    param.frameRate = rate;
    return param;
}

AudioInfo clip(const QString& path, double start, double end)
{
    AudioInfo info;
    info.path = path;
    info.start = start;
    info.end = end;
    return info;
}

// Runs passes on the caller's thread until the hand-off buffer is full.
bool fill(SoundTrack& track)
{
    for (int pass = 0; pass < 100000; ++pass) {
        if (track.m_sound.writePos >= track.m_sound.capacity)
            return true;
        track.renderAudio();
    }
    return false;
}

// How far the thread has filled the hand-off buffer, read under its lock as the consumers do.
int written(SoundTrack& track)
{
    QMutexLocker lock(&track.m_sound.mutex);
    return track.m_sound.writePos;
}

QByteArray contents(const SoundTrack& track)
{
    return QByteArray(reinterpret_cast<const char*>(track.m_sound.buffer), track.m_sound.writePos);
}

// The first full buffer of stereo sound at 25 frames per second from a frame on.
QByteArray playFrom(StoryBoardData& model, unsigned long frame)
{
    SoundTrack track;
    track.initSound(renderParam(2, {25, 1}));
    track.m_data = &model;
    track.positionAudioReader(frame);
    return fill(track) ? contents(track) : QByteArray();
}

// Runs of equal markers in the left channel: the marker, the first time stamp (right channel)
// and the run's length in sample frames.
struct Run
{
    short marker;
    short firstStamp;
    qint64 frames;
};

QList<Run> runs(const QByteArray& pcm, int channels)
{
    QList<Run> found;
    const qint64 frames = pcm.size() / (2 * channels);
    for (qint64 i = 0; i < frames; ++i) {
        const short marker = sampleAt(pcm, channels, i, 0);
        if (found.isEmpty() || found.last().marker != marker)
            found.append(Run{marker, sampleAt(pcm, channels, i, 1), 0});
        ++found.last().frames;
    }
    return found;
}

void addLoopRows()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("looping off") << false;
    QTest::newRow("looping on") << true;
}

double processSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

class TestSoundTrack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bytesPerFrame_data();
    void bytesPerFrame();
    void positionsAtFrame_data();
    void positionsAtFrame();
    void playsClipsInTurn_data();
    void playsClipsInTurn();
    void clipsWithoutSoundGiveSilence_data();
    void clipsWithoutSoundGiveSilence();
    void reinitStartsAgainInTheNewFormat();
    void keepsStopRequestsOfItsOwnRun();
    void restsWhileTheBufferIsFull();
    void placesTheFirstLostPieceWhereItsSilenceStarts();
    void hasNoSoundWithoutItsBuffer();

private:
    QString m_clipA;    // marker 1, 30 s
    QString m_clipB;    // marker 2, 30 s
    QTemporaryDir m_dir;
};

void TestSoundTrack::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
    m_clipA = m_dir.filePath("a.wav");
    m_clipB = m_dir.filePath("b.wav");
    QVERIFY(writeMarkerWav(m_clipA, 30, 1));
    QVERIFY(writeMarkerWav(m_clipB, 30, 2));
}

void TestSoundTrack::bytesPerFrame_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<AVRational>("rate");
    QTest::addColumn<int>("bytes");

    QTest::newRow("PAL stereo") << 2 << AVRational{25, 1} << 7680;
    QTest::newRow("NTSC stereo") << 2 << AVRational{30000, 1001} << 6406;
    QTest::newRow("PAL mono") << 1 << AVRational{25, 1} << 3840;
    QTest::newRow("NTSC 5.1") << 6 << AVRational{30000, 1001} << 19219;
}

void TestSoundTrack::bytesPerFrame()
{
    QFETCH(int, channels);
    QFETCH(AVRational, rate);
    QFETCH(int, bytes);

    SoundTrack track;
    track.initSound(renderParam(channels, rate));
    QCOMPARE(track.m_bytesPerFrame, bytes);
    QCOMPARE(track.m_sound.capacity, bytes * 256);
    QCOMPARE(track.m_sound.writePos, 0);
    QVERIFY(track.m_sound.buffer);
    // Without a model the track is silence, and the buffer fills all the same.
    QVERIFY(fill(track));
    QCOMPARE(contents(track), QByteArray(bytes * 256, '\0'));
}

void TestSoundTrack::positionsAtFrame_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<uint>("frame");
    QTest::addColumn<short>("marker");
    QTest::addColumn<short>("stamp");   // hundredths of a second into the file; 0 for silence

    // Clip A plays 1 s to 11 s of its file (250 frames), clip B 2 s to 22 s (500 frames).
    QTest::newRow("first clip") << false << 100u << short(1) << short(500);
    QTest::newRow("second clip") << false << 300u << short(2) << short(400);
    QTest::newRow("past the end") << false << 750u << short(0) << short(0);
    QTest::newRow("looped to the first") << true << 750u << short(1) << short(100);
    QTest::newRow("looped to the second") << true << 1100u << short(2) << short(600);
}

void TestSoundTrack::positionsAtFrame()
{
    QFETCH(bool, loop);
    QFETCH(uint, frame);
    QFETCH(short, marker);
    QFETCH(short, stamp);

    StoryBoardData model;
    model.audios = {clip(m_clipA, 1, 11), clip(m_clipB, 2, 22)};
    model.loopAudio = loop;
    const QByteArray pcm = playFrom(model, frame);
    QCOMPARE(sampleAt(pcm, 2, 0, 0), marker);
    QCOMPARE(sampleAt(pcm, 2, 0, 1), stamp);
}

void TestSoundTrack::playsClipsInTurn_data()
{
    addLoopRows();
}

void TestSoundTrack::playsClipsInTurn()
{
    QFETCH(bool, loop);

    // A second of clip A and a second and a half of clip B: 2.5 s a round, 10.24 s buffered.
    StoryBoardData model;
    model.audios = {clip(m_clipA, 1, 2), clip(m_clipB, 2, 3.5)};
    model.loopAudio = loop;
    const QList<Run> found = runs(playFrom(model, 0), 2);
    const int rounds = loop ? 4 : 1;
    QVERIFY2(found.size() >= rounds * 2, qPrintable(QString::number(found.size())));
    // Each clip runs from its trim start, for its length give or take one packet (1024 samples).
    for (int i = 0; i < rounds * 2; ++i) {
        const bool first = i % 2 == 0;
        QCOMPARE(found.at(i).marker, short(first ? 1 : 2));
        QCOMPARE(found.at(i).firstStamp, short(first ? 100 : 200));
        const qint64 want = first ? 48000 : 72000;
        QVERIFY2(found.at(i).frames >= want && found.at(i).frames <= want + 1024,
                 qPrintable(QString::number(found.at(i).frames)));
    }
    if (!loop) {
        QCOMPARE(found.size(), 3);
        QCOMPARE(found.at(2).marker, short(0));
        QCOMPARE(found.at(2).firstStamp, short(0));
    }
}

void TestSoundTrack::clipsWithoutSoundGiveSilence_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("zeroLength");

    QTest::newRow("unreadable, looping off") << false << false;
    QTest::newRow("unreadable, looping on") << true << false;
    QTest::newRow("zero length, looping on") << true << true;
}

void TestSoundTrack::clipsWithoutSoundGiveSilence()
{
    QFETCH(bool, loop);
    QFETCH(bool, zeroLength);

    StoryBoardData model;
    if (zeroLength) {
        model.audios = {clip(m_clipA, 3, 3), clip(m_clipB, 5, 5)};
    } else {
        // A file gone since the import, and a picture under an audio name.
        const QString picture = m_dir.filePath("picture.mp3");
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(Qt::green);
        QVERIFY(image.save(picture, "PNG"));
        model.audios = {clip(m_dir.filePath("vanished.mp3"), 0, 10), clip(picture, 0, 10)};
    }
    model.loopAudio = loop;
    QCOMPARE(playFrom(model, 0), QByteArray(7680 * 256, '\0'));
}

void TestSoundTrack::reinitStartsAgainInTheNewFormat()
{
    StoryBoardData model;
    model.audios = {clip(m_clipA, 1, 11), clip(m_clipB, 2, 22)};
    SoundTrack track;
    track.initSound(renderParam(2, {25, 1}));
    track.m_data = &model;
    track.positionAudioReader(300);

    // A change of format drops what the reader had open for the old one.
    track.initSound(renderParam(6, {30000, 1001}));
    QCOMPARE(track.m_bytesPerFrame, 19219);
    QVERIFY(fill(track));
    const QByteArray pcm = contents(track);
    QCOMPARE(sampleAt(pcm, 6, 0, 0), short(1));
    QCOMPARE(sampleAt(pcm, 6, 0, 1), short(100));
    QCOMPARE(sampleAt(pcm, 6, 1000, 2), short(0));
}

void TestSoundTrack::keepsStopRequestsOfItsOwnRun()
{
    StoryBoardData model;
    model.audios = {clip(m_clipA, 0, 30)};
    SoundTrack track;
    track.initSound(renderParam(2, {25, 1}));
    track.m_data = &model;

    // Stops asked for while the thread is stopped do not end the next run.
    track.stop();
    track.stop();
    track.start();
    QTRY_COMPARE_WITH_TIMEOUT(written(track), track.m_sound.capacity, 10000);
    QVERIFY(track.isRunning());
    track.stop();
    QVERIFY(track.wait(10000));

    // A stop right after start, before the thread has run, is kept.
    for (int i = 0; i < 20; ++i) {
        track.start();
        track.stop();
        QVERIFY(track.wait(10000));
    }
}

void TestSoundTrack::restsWhileTheBufferIsFull()
{
    SoundTrack track;
    track.initSound(renderParam(2, {25, 1}));
    track.start();
    QTRY_COMPARE(written(track), track.m_sound.capacity);

    const double before = processSeconds();
    QTest::qWait(500);
    const double used = processSeconds() - before;
    track.stop();
    QVERIFY(track.wait(10000));
    // A thread that kept trying at once would use the whole half second.
    QVERIFY2(used < 0.2, qPrintable(QString::number(used)));
}

// Of two pieces of a clip that cannot be converted, the track tells of the first, at the byte of
// the sound handed over where its silence starts.
void TestSoundTrack::placesTheFirstLostPieceWhereItsSilenceStarts()
{
    // A tone at 44100 Hz, resampled: 1024 samples a conversion, so the pieces lie some 0.5 s and
    // 1.4 s in, each inside a piece the thread decodes.
    const QString path = m_dir.filePath("tone-44k.wav");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=4",
                        path},
                       &error),
             qPrintable(error));
    StoryBoardData model;
    model.audios = {clip(path, 0, 4)};
    SoundTrack track;
    track.initSound(renderParam(2, {25, 1}));
    track.m_data = &model;
    track.positionAudioReader(0);
    {
        const ResamplerFault faults(AV_SAMPLE_FMT_S16, {10, 60});
        QVERIFY(fill(track));
        QVERIFY(faults.struck());
    }
    qint64 at = -1;
    const QString reason = track.lostSound(&at);
    QVERIFY2(reason.contains(QStringLiteral("Sound of %1 at 0:00.2 cannot be converted").arg(path)),
             qPrintable(reason));
    const QByteArray pcm = contents(track);
    // The first run of silence, longer than the resampler's ramp around it.
    qint64 silence = -1;
    for (qint64 frame = 0, zeros = 0; frame < pcm.size() / 4 && silence < 0; ++frame) {
        zeros = sampleAt(pcm, 2, frame, 0) == 0 ? zeros + 1 : 0;
        if (zeros == 200)
            silence = frame - 199;
    }
    QVERIFY(silence > 0);
    QVERIFY2(qAbs(at / 4 - silence) <= 64, qPrintable(QStringLiteral("told %1, silent from %2").arg(at / 4).arg(silence)));
}

// A buffer that cannot be had leaves the track without sound, says so, and its thread still
// starts and stops.
void TestSoundTrack::hasNoSoundWithoutItsBuffer()
{
    SoundTrack track;
    {
        // Less than 256 frames of stereo sound at 25 per second.
        const AllocationLimit small(1024 * 1024);
        QVERIFY(!track.initSound(renderParam(2, {25, 1})));
    }
    QVERIFY(!track.hasSound());
    QCOMPARE(SoundTrack::soundFailure(), QStringLiteral("Not enough memory for the sound track."));
    QCOMPARE(track.m_sound.buffer, nullptr);
    QCOMPARE(track.m_sound.capacity, 0);
    track.start();
    track.stop();
    QVERIFY(track.wait(10000));

    QVERIFY(track.initSound(renderParam(2, {25, 1})));
    QVERIFY(track.hasSound());
    QVERIFY(fill(track));
}

QTEST_GUILESS_MAIN(TestSoundTrack)
#include "tst_soundtrack.moc"
