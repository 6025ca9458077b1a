#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <GL/gl.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include "allocationlimit.h"
#include "avwriter.h"
#include "avwritermanager.h"
#include "encoderslices.h"
#include "filesizelimit.h"
#include "resamplerfault.h"
#include "showfixtures.h"
#include "soundfixtures.h"
#include "storyboarddata.h"
#include "storyboardrender.h"
#include "testsupport.h"

using namespace ShowFixtures;
using namespace SoundFixtures;

namespace {

// A driver that runs `hook` once its `frame`th frame is drawn: after its tick looked for lost
// sound and before it takes the sound there is.
class HookedDriver : public AVWriterManager
{
public:
    void endDraw() override
    {
        AVWriterManager::endDraw();
        if (++m_drawn == frame && hook)
            hook();
    }
    unsigned long frame = 0;
    std::function<void()> hook;

private:
    unsigned long m_drawn = 0;
};

// Waits on the calling thread, without running its events (a tick must not run inside a tick).
bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace

class TestAVWriterManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsProgressAndEndsOnce();
    void startsEveryRunAtTheFirstFrame();
    void abortsMidRun();
    void endsAFailedWriteAsFailed_data();
    void endsAFailedWriteAsFailed();
    void endsALostFrameAsFailed_data();
    void endsALostFrameAsFailed();
    void composesFramesAsOneByOne_data();
    void composesFramesAsOneByOne();
    void endsAtTheSoundLostInAnyTick_data();
    void endsAtTheSoundLostInAnyTick();
    void failsARunWithoutItsSoundBuffer();

private:
    // Runs the driver until its end and a few ticks beyond; the events are "end" and the
    // progress figures.
    QStringList run();
    // Runs the driver with one AC-3 writer added; returns the sound's length in seconds, and
    // the sound decoded, or -1.
    double encodeSound(int channels, QByteArray* pcm);
    RenderParam m_param;
    StoryBoardData m_model;
    StoryBoardRender m_render;
    AVWriterManager m_driver;
    QTemporaryDir m_dir;
};

void TestAVWriterManager::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
    QString error;
    // The first two make the shared show; the third joins them in a longer one.
    const QStringList photos{m_dir.filePath("1.jpg"), m_dir.filePath("2.jpg")};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(makeBusyPhoto(m_dir.filePath(QStringLiteral("%1.jpg").arg(i + 1)), 800, 600, i, &error),
                 qPrintable(error));
    // Two photos of 1 s with a 0.5 s transition: 62 frames at 25 per second. The tone is
    // shorter than the show and does not loop.
    QVERIFY2(makeTone(m_dir.filePath("tone.wav"), 1.0, &error), qPrintable(error));
    // Longer than the show, and resampled.
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=4",
                        m_dir.filePath("long.wav")},
                       &error),
             qPrintable(error));
    // Sound that cannot be written: a full disk.
    QVERIFY(QFile::link("/dev/full", m_dir.filePath("full.ac3")));
    addPhotos(m_model, photos);
    m_model.photoMs = 1000;
    m_model.photoSec = 1.0;
    m_model.transitionMs = 500;
    m_model.transitionSec = 0.5;
    AudioInfo tone;
    tone.path = m_dir.filePath("tone.wav");
    QVERIFY(AudioReader::parse(tone));
    m_model.audios = {tone};

    m_render.init(m_param);
    m_render.m_data = &m_model;
    m_render.onStoryBoardDataChanged();
    QCOMPARE(m_render.m_totalFrames, 62ul);
    m_driver.init(m_param);
    m_driver.m_render = &m_render;
    QVERIFY(m_driver.hasContext() || !m_driver.hasResources());
}

QStringList TestAVWriterManager::run()
{
    QStringList events;
    auto progress = connect(&m_driver, &AVWriterManager::progressChanged, this,
                            [&](int percent) { events << QString::number(percent); });
    auto end = connect(&m_driver, &AVWriterManager::compileEnd, this, [&] { events << "end"; });
    QSignalSpy ended(&m_driver, &AVWriterManager::compileEnd);
    m_driver.start();
    const bool done = ended.wait(60000);
    // Ticks after the end write nothing and signal no second end.
    QTest::qWait(100);
    m_driver.stop();
    disconnect(progress);
    disconnect(end);
    m_driver.m_render->wait();
    if (!done)
        events << "no end";
    return events;
}

void TestAVWriterManager::reportsProgressAndEndsOnce()
{
    const QStringList events = run();
    QCOMPARE(events.count("end"), 1);
    const int end = int(events.indexOf("end"));
    const unsigned long total = m_render.m_totalFrames;
    QVERIFY(end >= int(total));
    // One figure a tick: frames written x 100 / total, then 100 until the timer stops.
    for (int tick = 0; tick < int(events.size()); ++tick) {
        if (tick == end)
            continue;
        const int written = qMin(tick < end ? tick + 1 : tick, int(total));
        QCOMPARE(events.at(tick), QString::number(quint64(written) * 100 / total));
    }
    QVERIFY(events.size() > end + 1);
    QCOMPARE(m_driver.videoFramesWritten(), total);
    QCOMPARE(m_driver.audioFramesWritten(), total);
    QVERIFY(!m_driver.failed());
}

void TestAVWriterManager::startsEveryRunAtTheFirstFrame()
{
    // Each run leaves the sound track past the tone's end; the next one starts it again at
    // frame 0, in the same format and after a change to 5.1 at the NTSC rate.
    run();
    QByteArray stereo;
    encodeSound(2, &stereo);
    QVERIFY(rms(stereo, 2, 0, 4800, 24000) > 0.3 * 32767 * 0.5);
    QVERIFY(rms(stereo, 2, 0, 60000, 48000) < 50);

    RenderParam ntsc = m_param;
    ntsc.frameRate = {30000, 1001};
    ntsc.channels = 6;
    m_render.init(ntsc);
    const unsigned long total = m_render.m_totalFrames;
    QCOMPARE(total, 74ul);

    const QString video = m_dir.filePath("video.m2v");
    auto* videoWriter = new AVWriter;
    QVERIFY(videoWriter->open(video, dvdVideo(false, 5), AudioCodecCfg{}));
    m_driver.addVideoAudioWriter(videoWriter);
    QByteArray surround;
    const double seconds = encodeSound(6, &surround);
    QCOMPARE(probe(video, "stream", "nb_read_frames", {"-count_frames"}),
             QStringList{QStringLiteral("nb_read_frames=%1").arg(total)});
    // The sound is as long as the picture, less the part of an AC-3 frame left at close.
    const double want = total * 1001.0 / 30000;
    QVERIFY2(seconds <= want + 0.001 && seconds > want - 0.033, qPrintable(QString::number(seconds)));
    // The tone from the start, in the front left channel; silence after its end.
    QVERIFY(rms(surround, 6, 0, 4800, 24000) > 0.3 * 32767 * 0.5);
    QVERIFY(rms(surround, 6, 0, 60000, 48000) < 50);
}

void TestAVWriterManager::abortsMidRun()
{
    m_render.init(m_param);
    const QString video = m_dir.filePath("aborted.m2v");
    auto* writer = new AVWriter;
    QVERIFY(writer->open(video, dvdVideo(true, 5), AudioCodecCfg{}));
    m_driver.addVideoAudioWriter(writer);
    QSignalSpy progress(&m_driver, &AVWriterManager::progressChanged);
    QSignalSpy ended(&m_driver, &AVWriterManager::compileEnd);
    m_driver.start();
    QTRY_VERIFY(!progress.isEmpty() && progress.last().at(0).toInt() >= 30);
    // As an abort does: stop, then free the writers, which close their files.
    m_driver.stop();
    m_driver.clearVideoAudioWriter();
    QVERIFY(m_render.wait(10000));
    QCOMPARE(ended.count(), 0);
    const QStringList frames = probe(video, "stream", "nb_read_frames", {"-count_frames"});
    const int written = frames.value(0).section('=', 1).toInt();
    QVERIFY2(written > 0 && written < int(m_render.m_totalFrames), qPrintable(frames.join(' ')));
}

void TestAVWriterManager::endsAFailedWriteAsFailed_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("limit");
    // 62 pictures at 5 Mbit/s are far more than 64 KiB; 2.5 s of AC-3 at 64 kbit/s (20 KB) is
    // buffered until the driver closes the file at the end.
    QTest::newRow("pictures") << true << 65536;
    QTest::newRow("sound at close") << false << 4096;
}

void TestAVWriterManager::endsAFailedWriteAsFailed()
{
    QFETCH(bool, video);
    QFETCH(int, limit);
    m_render.init(m_param);
    const QString path = m_dir.filePath(video ? "full-disk.m2v" : "full-disk.ac3");
    auto* writer = new AVWriter;
    QVERIFY(video ? writer->open(path, dvdVideo(true, 5), AudioCodecCfg{})
                  : writer->open(path, VideoCodecCfg{}, dvdAudio(2, 64000)));
    m_driver.addVideoAudioWriter(writer);
    QSignalSpy ended(&m_driver, &AVWriterManager::compileEnd);
    QSignalSpy failed(&m_driver, &AVWriterManager::compileFailed);
    {
        FileSizeLimit full(limit);
        QVERIFY(full.isSet());
        m_driver.start();
        QVERIFY(failed.wait(60000));
    }
    QVERIFY(m_render.wait(10000));
    // The run stays ended: no second signal of either kind.
    QTest::qWait(100);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(ended.count(), 0);
    QVERIFY(m_driver.failed());
    m_driver.clearVideoAudioWriter();

    // The next run starts clean and ends as written.
    QByteArray pcm;
    QVERIFY(encodeSound(2, &pcm) > 0);
    QVERIFY(!m_driver.failed());
}

void TestAVWriterManager::endsALostFrameAsFailed_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");    // %1: the video file, %2: the clip; empty: the run ends whole

    QTest::newRow("clean") << "none" << QString();
    // The clip's 20th piece, 1024 samples each at 44100 Hz, cannot be resampled.
    QTest::newRow("sound of a clip that cannot be converted")
        << "clip" << "Sound of %2 at 0:00.4 cannot be converted: Cannot allocate memory.";
    // Its 150th, 3.5 s in: after the show's end, so no loss to it.
    QTest::newRow("sound of a clip past the show that cannot be converted") << "late clip" << QString();
    // The one writer that fails is named, whatever writer comes before it.
    QTest::newRow("sound that cannot be written at close") << "close" << "Writing %3 failed: No space left on device.";
    // The writer is told of pictures in three planes; the driver hands it frames in one.
    QTest::newRow("picture the scaler cannot take") << "convert" << "Picture 1 of %1 cannot be converted: Invalid argument.";
    // The encoder, of two slices, holds the first picture and makes its room for coded pictures
    // when the second comes.
    QTest::newRow("picture the encoder refuses") << "encode" << "The encoder refused picture 2 of %1: Cannot allocate memory.";
    QTest::newRow("frame pictures not made") << "pictures"
                                             << "Frame 1 cannot be made: there is no memory for the frame pictures.";
}

// One frame lost in a show is a video a frame short and sound out of step for the rest of it:
// the run fails, saying where, while the sound's writer goes on without fault; a clean run
// has every frame in its file.
void TestAVWriterManager::endsALostFrameAsFailed()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    m_render.init(m_param);
    const QString video = m_dir.filePath(QStringLiteral("lost-%1.m2v").arg(fault));
    auto* videoWriter = new AVWriter;
    VideoCodecCfg videoCfg = dvdVideo(true, 5);
    if (fault == "convert")
        videoCfg.srcPixelFormat = AV_PIX_FMT_YUV420P;
    {
        std::optional<EncoderSlices> slices;
        if (fault == "encode")
            slices.emplace(2);
        QVERIFY(videoWriter->open(video, videoCfg, AudioCodecCfg{}));
        QVERIFY(!slices || slices->opened() == 1);
    }
    m_driver.addVideoAudioWriter(videoWriter);
    auto* audioWriter = new AVWriter;
    const QString audio = m_dir.filePath(fault == "close" ? QStringLiteral("full.ac3")
                                                          : QStringLiteral("lost-%1.ac3").arg(fault));
    QVERIFY(audioWriter->open(audio, VideoCodecCfg{}, dvdAudio(2, 192000)));
    m_driver.addVideoAudioWriter(audioWriter);
    const QList<AudioInfo> clips = m_model.audios;
    const auto restored = qScopeGuard([this, clips] {
        m_driver.clearVideoAudioWriter();
        m_model.audios = clips;
        QVERIFY(m_driver.init(m_param));
    });
    const QString clip = m_dir.filePath("long.wav");
    std::unique_ptr<ResamplerFault> clipFault;
    if (fault.contains("clip")) {
        AudioInfo info;
        info.path = clip;
        QVERIFY(AudioReader::parse(info));
        m_model.audios = {info};
        clipFault = std::make_unique<ResamplerFault>(AV_SAMPLE_FMT_S16, fault == "clip" ? 20 : 150);
    }

    QSignalSpy ended(&m_driver, &AVWriterManager::compileEnd);
    QSignalSpy failed(&m_driver, &AVWriterManager::compileFailed);
    {
        std::unique_ptr<AllocationLimit> limit;
        if (fault == "encode")
            limit = std::make_unique<AllocationLimit>(2 * 1024 * 1024);
        if (fault == "pictures") {
            // Sixteen frame pictures of 720 x 540 RGBA, 1.5 MB each.
            const AllocationLimit small(1024 * 1024);
            QVERIFY(!m_driver.init(m_param));
        }
        m_driver.start();
        WAIT_UNTIL("the end of the run", !ended.isEmpty() || !failed.isEmpty(),
                   QStringLiteral("%1 frames written").arg(m_driver.videoFramesWritten()), 60);
    }
    m_driver.stop();
    QVERIFY(m_render.wait(10000));
    if (clipFault)
        QVERIFY(clipFault->struck());
    if (reason.isEmpty()) {
        QCOMPARE(failed.count(), 0);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(probe(video, "stream", "nb_read_frames", {"-count_frames"}),
                 QStringList{QStringLiteral("nb_read_frames=%1").arg(m_render.m_totalFrames)});
        if (clipFault) {
            // The clip sounds without a gap to the show's end, less the AC-3 frame left at close.
            const QString decoded = m_dir.filePath("late.pcm");
            QString error;
            QVERIFY2(runFfmpeg({"-i", audio, "-f", "s16le", "-acodec", "pcm_s16le", decoded}, &error),
                     qPrintable(error));
            QFile file(decoded);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray pcm = file.readAll();
            const qint64 samples = qint64(m_render.m_totalFrames) * m_render.m_bytesPerFrame / 4;
            QCOMPARE(qint64(pcm.size() / 4), samples - samples % 1536);
            for (qint64 first = 480; first + 480 < pcm.size() / 4; first += 480)
                QVERIFY2(rms(pcm, 2, 0, first, 480) > 0.3 * 32767 * 0.5, qPrintable(QString::number(first)));
        }
        return;
    }
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(ended.count(), 0);
    QVERIFY(m_driver.failed());
    QString why = reason;
    why.replace("%1", QDir::toNativeSeparators(video))
        .replace("%2", QDir::toNativeSeparators(clip))
        .replace("%3", QDir::toNativeSeparators(audio));
    QCOMPARE(m_driver.failureReason(), why);
    // The other writer did its part without fault.
    QVERIFY(!(fault == "close" ? videoWriter : audioWriter)->failed());
}

void TestAVWriterManager::composesFramesAsOneByOne_data()
{
    QTest::addColumn<bool>("wipe");
    QTest::addColumn<bool>("turned");
    // Every frame flat, so composed beside the writers; then a turned photo that OpenGL draws,
    // its frames queued between flat ones.
    QTest::newRow("dissolve") << false << false;
    QTest::newRow("wipe") << true << false;
    QTest::newRow("dissolve, a photo turned") << false << true;
}

// The driver composes flat frames several at once beside the writers; its frames, in order, are
// those the drawer reads back one by one, also when the run starts again from the first frame.
void TestAVWriterManager::composesFramesAsOneByOne()
{
    QFETCH(bool, wipe);
    QFETCH(bool, turned);

    StoryBoardData model;
    const QStringList photos{m_dir.filePath("1.jpg"), m_dir.filePath("2.jpg"), m_dir.filePath("3.jpg")};
    addPhotos(model, photos);
    if (turned) {
        GLTransform& end = model.photos[1].fxEnd;
        end = GLTransform{};
        end.kind = GLTransform::Rotate;
        end.values[0] = 12;
        end.values[3] = 1;
        model.photos[1].fxStart = end;
        model.photos[1].fxStart.values[0] = 0;
    }
    model.photoMs = 400;
    model.photoSec = 0.4;
    model.transitionMs = 400;
    model.transitionSec = 0.4;
    model.dissolveOnly = !wipe;
    if (wipe) {
        QImage pattern(720, 540, QImage::Format_Grayscale8);
        for (int y = 0; y < pattern.height(); ++y)
            for (int x = 0; x < pattern.width(); ++x)
                pattern.scanLine(y)[x] = uchar((x + y) * 255 / (720 + 540));
        model.patterns = {m_dir.filePath("wipe.png")};
        QVERIFY(pattern.save(model.patterns.first()));
    }
    StoryBoardRender render;
    render.init(m_param);
    render.m_data = &model;
    render.onStoryBoardDataChanged();
    const unsigned long total = render.m_totalFrames;
    QVERIFY(total > 40);

    // Raw pictures, converted as the writers do but not encoded, so that any difference shows.
    const VideoCodecCfg raw{720, 540, 720, 540, AV_PIX_FMT_RGBA, AV_CODEC_ID_RAWVIDEO, AVMEDIA_TYPE_VIDEO,
                            {1, 25}, 3, 4, 0};
    const QString reference = m_dir.filePath("one-by-one.yuv");
    {
        OffscreenDrawer drawer;
        QVERIFY(drawer.initialize(QSize(720, 540), 2, true));
        drawer.setClearColor(0.5f, 0.5f, 0.5f, 0.0f);
        AVPicture picture;
        QVERIFY(allocPicture(picture, AV_PIX_FMT_RGBA, 720, 540));
        const auto freed = qScopeGuard([&] { freePicture(picture); });
        AVWriter writer;
        QVERIFY(writer.open(reference, raw, AudioCodecCfg{}));
        for (unsigned long frame = 0; frame < total; ++frame) {
            render.seek(frame, false, &drawer);
            drawer.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, picture.data[0]);
            QVERIFY(writer.writeVideoFrame(picture));
        }
        QVERIFY(writer.close());
    }
    QFile expected(reference);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    const QByteArray frames = expected.readAll();
    QCOMPARE(frames.size(), qsizetype(total) * 720 * 540 * 3 / 2);

    m_driver.m_render = &render;
    const auto restored = qScopeGuard([this] { m_driver.m_render = &m_render; });
    const GLDrawer::FramePaths before = m_driver.framePaths();
    for (const char* pass : {"first", "again"}) {
        const QString driven = m_dir.filePath(QStringLiteral("driven-%1.yuv").arg(pass));
        auto* writer = new AVWriter;
        QVERIFY(writer->open(driven, raw, AudioCodecCfg{}));
        m_driver.addVideoAudioWriter(writer);
        QCOMPARE(run().count("end"), 1);
        m_driver.clearVideoAudioWriter();
        QFile file(driven);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QCOMPARE(written.size(), frames.size());
        const qsizetype frameBytes = 720 * 540 * 3 / 2;
        for (qsizetype at = 0; at < frames.size(); at += frameBytes)
            QVERIFY2(std::memcmp(written.constData() + at, frames.constData() + at, size_t(frameBytes)) == 0,
                     qPrintable(QStringLiteral("%1 run, frame %2 differs").arg(pass).arg(at / frameBytes)));
    }
    const GLDrawer::FramePaths& after = m_driver.framePaths();
    QCOMPARE(after.processor + after.renderer + after.kept - before.processor - before.renderer - before.kept,
             quint64(2 * total));
    QVERIFY(after.processor > before.processor);
    if (turned)
        QVERIFY(after.renderer > before.renderer);
    else
        QCOMPARE(after.renderer, before.renderer);
}

void TestAVWriterManager::endsAtTheSoundLostInAnyTick_data()
{
    QTest::addColumn<bool>("lastTick");
    QTest::newRow("told of in the first frame's tick") << false;
    QTest::newRow("told of in the last frame's tick") << true;
}

// The sound thread tells of a lost piece whenever it decodes it: the driver looks on every tick,
// and once more at the run's end, for a piece told of after the last tick began.
void TestAVWriterManager::endsAtTheSoundLostInAnyTick()
{
    QFETCH(bool, lastTick);
    StoryBoardData model = m_model;
    AudioInfo clip;
    clip.path = m_dir.filePath("long.wav");
    QVERIFY(AudioReader::parse(clip));
    model.audios = {clip};
    StoryBoardRender render;
    QVERIFY(render.init(m_param));
    render.m_data = &model;
    render.onStoryBoardDataChanged();
    const unsigned long total = render.m_totalFrames;
    HookedDriver driver;
    QVERIFY(driver.init(m_param));
    driver.m_render = &render;
    auto* writer = new AVWriter;
    QVERIFY(writer->open(m_dir.filePath("hooked.ac3"), VideoCodecCfg{}, dvdAudio(2, 192000)));
    driver.addVideoAudioWriter(writer);

    // Held, the hand-off buffer keeps the thread one piece (0.34 s) ahead and the driver without
    // sound; let go, the thread decodes the whole show and its conversion at 1.4 s fails.
    const ResamplerFault fault(AV_SAMPLE_FMT_S16, 60);
    render.m_sound.mutex.lock();
    bool held = true;
    const auto released = qScopeGuard([&] {
        if (held)
            render.m_sound.mutex.unlock();
    });
    const qint64 wanted = qint64(total) * render.m_bytesPerFrame;
    driver.frame = lastTick ? total : 1;
    bool told = false;
    driver.hook = [&] {
        held = false;
        render.m_sound.mutex.unlock();
        told = waitFor([&] {
            QMutexLocker lock(&render.m_sound.mutex);
            return !render.lostSound(nullptr).isEmpty() && render.m_sound.writePos >= wanted;
        });
    };
    QSignalSpy ended(&driver, &AVWriterManager::compileEnd);
    QSignalSpy failed(&driver, &AVWriterManager::compileFailed);
    driver.start();
    WAIT_UNTIL("the end of the run", !ended.isEmpty() || !failed.isEmpty(),
               QStringLiteral("%1 frames written").arg(driver.videoFramesWritten()), 60);
    driver.stop();
    QVERIFY(render.wait(10000));
    QVERIFY(told);
    QVERIFY(fault.struck());
    QCOMPARE(ended.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(driver.failureReason().startsWith(QStringLiteral("Sound of %1 at 0:01.").arg(clip.path)),
             qPrintable(driver.failureReason()));
    // Told of in the first tick, it ends the run at the next one.
    QCOMPARE(driver.videoFramesWritten(), lastTick ? total : 1ul);
}

// Without its sound buffer a run has no sound to wait for: it fails at its first tick, saying why.
void TestAVWriterManager::failsARunWithoutItsSoundBuffer()
{
    StoryBoardRender render;
    {
        // Less than the 256 frames of sound, more than every other buffer of the run.
        const AllocationLimit small(2 * 1024 * 1024);
        QVERIFY(!render.init(m_param));
    }
    render.m_data = &m_model;
    render.onStoryBoardDataChanged();
    m_driver.m_render = &render;
    const auto restored = qScopeGuard([this] {
        m_driver.clearVideoAudioWriter();
        m_driver.m_render = &m_render;
    });
    auto* writer = new AVWriter;
    QVERIFY(writer->open(m_dir.filePath("no-sound.ac3"), VideoCodecCfg{}, dvdAudio(2, 192000)));
    m_driver.addVideoAudioWriter(writer);
    QSignalSpy ended(&m_driver, &AVWriterManager::compileEnd);
    QSignalSpy failed(&m_driver, &AVWriterManager::compileFailed);
    m_driver.start();
    WAIT_UNTIL("the end of the run", !ended.isEmpty() || !failed.isEmpty(),
               QStringLiteral("%1 frames written").arg(m_driver.videoFramesWritten()), 60);
    m_driver.stop();
    QVERIFY(render.wait(10000));
    QCOMPARE(ended.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(m_driver.failureReason(), QStringLiteral("Not enough memory for the sound track."));
    QCOMPARE(m_driver.videoFramesWritten(), 0ul);
}

double TestAVWriterManager::encodeSound(int channels, QByteArray* pcm)
{
    const QString audio = m_dir.filePath(QStringLiteral("audio-%1.ac3").arg(channels));
    auto* audioWriter = new AVWriter;
    if (!audioWriter->open(audio, VideoCodecCfg{}, dvdAudio(channels, 448000))) {
        delete audioWriter;
        return -1;
    }
    m_driver.addVideoAudioWriter(audioWriter);
    const QStringList events = run();
    // Pictures go to writers with video only: this one has none.
    const bool ok = events.count("end") == 1 && audioWriter->picturesEncoded() == 0;
    m_driver.clearVideoAudioWriter();

    const QStringList sound = probe(audio, "stream", "channels,duration");
    const QString decoded = m_dir.filePath("audio.pcm");
    QString error;
    if (!ok || sound.value(0) != QStringLiteral("channels=%1").arg(channels)
        || !runFfmpeg({"-i", audio, "-f", "s16le", "-acodec", "pcm_s16le", decoded}, &error))
        return -1;
    QFile file(decoded);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    *pcm = file.readAll();
    return sound.value(1).section('=', 1).toDouble();
}

QTEST_MAIN(TestAVWriterManager)
#include "tst_avwritermanager.moc"
