// Times the encoding of a PAL slideshow by the encoding driver (composition, read-back and both
// writers) against the ffmpeg command line encoding the same frames, pre-composed into a raw file,
// and the clip for a PAL DVD. The two run in turn, round after round (driver, ffmpeg, driver,
// ffmpeg, ...), so that a machine whose speed drifts weighs on both alike; each round prints its
// ratio with the processor times (every thread of the run together), and the medians close.
// Once per show it also times the driver without writers (composition alone) and the stream
// writers alone on the raw frames, and says how the driver's frames were made.
// The show: 36 photos of 12 megapixels (made with ffmpeg), 3.5 s each with 1.5 s transitions
// (178.5 s), one clip; timed with dynamic zoom on, then again with it off (still photo parts).
//   xvfb-run -a encodebench [rounds] [photos] [work folder]
// The work folder keeps the photos between runs; the raw frames (about 1.5 MB each) are removed.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <qopengl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "audioreader.h"
#include "avwriter.h"
#include "avwritermanager.h"
#include "enginehelpers.h"
#include "offscreendrawer.h"
#include "storyboarddata.h"
#include "storyboardrender.h"

namespace {

constexpr int kMegabits = 9;
constexpr int kAudioBitRate = 192000;

// Wall time and the processor time of every thread it took (this process's, or its children's
// for the ffmpeg command line): on a busy machine the processor time varies less.
struct Timing
{
    double wall = -1;
    double cpu = 0;
};

class Stopwatch
{
public:
    explicit Stopwatch(int who) : m_who(who), m_cpuStart(cpuSeconds(who)) { m_clock.start(); }
    Timing stop() const { return Timing{m_clock.elapsed() / 1000.0, cpuSeconds(m_who) - m_cpuStart}; }

private:
    static double cpuSeconds(int who)
    {
        rusage usage {};
        getrusage(who, &usage);
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

    int m_who;
    double m_cpuStart;
    QElapsedTimer m_clock;
};

VideoCodecCfg videoConfig()
{
    return VideoCodecCfg{720, 540, 720, 576, AV_PIX_FMT_RGBA, AV_CODEC_ID_MPEG2VIDEO,
                         AVMEDIA_TYPE_VIDEO, {1, 25}, 3, 4, kMegabits * 1000000};
}

AudioCodecCfg audioConfig()
{
    return AudioCodecCfg{2, 48000, AV_SAMPLE_FMT_S16, AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO,
                         kAudioBitRate};
}

bool ffmpeg(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Makes the photos that are not there yet, several at a time.
bool makePhotos(const QStringList& paths)
{
    std::vector<std::unique_ptr<QProcess>> running;
    bool ok = true;
    auto finishOne = [&] {
        running.front()->waitForFinished(-1);
        ok = ok && running.front()->exitCode() == 0;
        running.erase(running.begin());
    };
    for (int i = 0; i < paths.size(); ++i) {
        if (QFile::exists(paths.at(i)))
            continue;
        const QString source = QStringLiteral("mandelbrot=size=4000x3000:start_scale=%1,"
                                              "hue=h=%2,noise=alls=25:allf=u:all_seed=%3")
                                   .arg(1.5 + 0.1 * i).arg(i * 37 % 360).arg(i);
        auto process = std::make_unique<QProcess>();
        process->start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  source, "-frames:v", "1", "-q:v", "3", paths.at(i)});
        running.push_back(std::move(process));
        if (int(running.size()) >= QThread::idealThreadCount())
            finishOne();
    }
    while (!running.empty())
        finishOne();
    return ok;
}

// The whole driver, as a DVD run uses it; without writers when folder is empty.
Timing timeDriver(StoryBoardRender& render, AVWriterManager& driver, const QString& folder)
{
    if (!folder.isEmpty()) {
        auto* video = new AVWriter;
        auto* audio = new AVWriter;
        if (!video->open(QDir(folder).filePath("video.m2v"), videoConfig(), AudioCodecCfg{})
            || !audio->open(QDir(folder).filePath("audio.ac3"), VideoCodecCfg{}, audioConfig())) {
            delete video;
            delete audio;
            return {};
        }
        driver.addVideoAudioWriter(video);
        driver.addVideoAudioWriter(audio);
    }
    // Each run starts with empty photo caches.
    render.init(render.param());
    const Stopwatch clock(RUSAGE_SELF);
    QEventLoop loop;
    QObject::connect(&driver, &AVWriterManager::compileEnd, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    render.seek(0, true, &driver);
    driver.start();
    loop.exec();
    driver.stop();
    driver.clearVideoAudioWriter();
    render.wait();
    return clock.stop();
}

// The same frames, composed once more and stored raw.
bool storeFrames(StoryBoardRender& render, const QString& path)
{
    OffscreenDrawer drawer;
    drawer.initialize(QSize(720, 540), 2, true);
    drawer.setClearColor(0.5f, 0.5f, 0.5f, 0.0f);
    std::vector<unsigned char> frame(720 * 540 * 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (unsigned long n = 0; n < render.m_totalFrames; ++n) {
        render.seek(n, false, &drawer);
        drawer.readFrame(GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        if (file.write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()))
            != qint64(frame.size()))
            return false;
    }
    drawer.release();
    return true;
}

// The sound of the show, decoded before the clock starts.
QByteArray decodeSound(const AudioInfo& clip, qint64 bytes)
{
    AudioInfo target = clip;
    target.channels = 2;
    target.sampleRate = 48000;
    AudioReader reader;
    QByteArray pcm;
    if (!reader.open(clip.path, target))
        return pcm;
    reader.seek(clip.start);
    SampleDecoding buffer;
    buffer.capacity = 7680 * 256;
    std::vector<unsigned char> storage(size_t(buffer.capacity + SampleDecoding::kMargin));
    buffer.buffer = storage.data();
    while (!reader.m_endOfClip && pcm.size() < bytes) {
        reader.decodeAudio(buffer, 7680);
        pcm.append(reinterpret_cast<const char*>(buffer.buffer), buffer.writePos);
        buffer.writePos = 0;
    }
    pcm.truncate(int(qMin<qint64>(bytes, pcm.size())));
    return pcm;
}

Timing timeWriters(const QString& frames, const QByteArray& sound, unsigned long total,
                   const QString& folder)
{
    const Stopwatch clock(RUSAGE_SELF);
    AVWriter video;
    AVWriter audio;
    QFile file(frames);
    if (!file.open(QIODevice::ReadOnly)
        || !video.open(QDir(folder).filePath("alone.m2v"), videoConfig(), AudioCodecCfg{})
        || !audio.open(QDir(folder).filePath("alone.ac3"), VideoCodecCfg{}, audioConfig()))
        return {};
    std::vector<unsigned char> frame(720 * 540 * 4);
    AVPicture picture;
    picture.data[0] = frame.data();
    picture.linesize[0] = 720 * 4;
    const int soundPerFrame = 7680;
    for (unsigned long n = 0; n < total; ++n) {
        if (file.read(reinterpret_cast<char*>(frame.data()), qint64(frame.size())) != qint64(frame.size()))
            return {};
        video.writeVideoFrame(picture);
        const qint64 offset = qint64(n) * soundPerFrame;
        if (offset < sound.size())
            audio.writeAudioBuffer(reinterpret_cast<const short*>(sound.constData() + offset),
                                   int(qMin<qint64>(soundPerFrame, sound.size() - offset)));
    }
    video.close();
    audio.close();
    return clock.stop();
}

Timing timeFfmpeg(const QString& frames, const AudioInfo& clip, unsigned long total,
                  const QString& folder)
{
    const Stopwatch clock(RUSAGE_CHILDREN);
    const bool ok = ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", "720x540", "-r", "25", "-i",
                            frames, "-i", clip.path, "-frames:v", QString::number(total),
                            "-target", "pal-dvd", "-s", "720x576", "-aspect", "4:3", "-b:v",
                            QStringLiteral("%1M").arg(kMegabits), "-minrate",
                            QStringLiteral("%1M").arg(kMegabits), "-maxrate",
                            QStringLiteral("%1M").arg(kMegabits), "-ac", "2", "-b:a", "192k",
                            "-shortest", QDir(folder).filePath("ffmpeg.vob")});
    return ok ? clock.stop() : Timing{};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void printTiming(const char* what, const Timing& timing, unsigned long total)
{
    std::printf("%-34s %8.2f s  %7.1f frames/s  %8.2f cpu s\n", what, timing.wall, total / timing.wall, timing.cpu);
}

// Times the show as the composer now has it: the driver and the ffmpeg command line in turn for
// each round, then the driver without writers and the writers alone once; prints the figures.
bool timeShow(StoryBoardRender& render, AVWriterManager& driver, const AudioInfo& clip,
              const QString& folder, int rounds)
{
    const unsigned long total = render.m_totalFrames;
    const QString frames = QDir(folder).filePath("frames.rgba");
    if (!storeFrames(render, frames)) {
        std::fprintf(stderr, "encodebench: the raw frames could not be stored\n");
        QFile::remove(frames);
        return false;
    }
    const GLDrawer::FramePaths before = driver.framePaths();
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    for (int round = 1; round <= rounds; ++round) {
        const Timing driven = timeDriver(render, driver, folder);
        const Timing reference = timeFfmpeg(frames, clip, total, folder);
        if (driven.wall < 0 || reference.wall < 0) {
            std::fprintf(stderr, "encodebench: round %d failed (%.1f, %.1f)\n", round, driven.wall, reference.wall);
            QFile::remove(frames);
            return false;
        }
        ratios.push_back(driven.wall / reference.wall);
        cpuRatios.push_back(driven.cpu / reference.cpu);
        std::printf("round %d: driver %6.2f s (%6.2f cpu s), ffmpeg %6.2f s (%6.2f cpu s): %.2f (cpu %.2f)\n", round,
                    driven.wall, driven.cpu, reference.wall, reference.cpu, ratios.back(), cpuRatios.back());
        std::fflush(stdout);
    }
    const GLDrawer::FramePaths& after = driver.framePaths();
    std::printf("driver / ffmpeg, median of %d: %.2f (cpu %.2f)\n", rounds, median(ratios), median(cpuRatios));
    std::printf("driver's frames: %llu composed on the processor, %llu drawn by OpenGL, %llu kept\n",
                after.processor - before.processor, after.renderer - before.renderer, after.kept - before.kept);

    const Timing composed = timeDriver(render, driver, QString());
    const QByteArray sound = decodeSound(clip, qint64(total) * render.m_bytesPerFrame);
    const Timing written = timeWriters(frames, sound, total, folder);
    QFile::remove(frames);
    if (composed.wall < 0 || written.wall < 0) {
        std::fprintf(stderr, "encodebench: a run failed (%.1f, %.1f)\n", composed.wall, written.wall);
        return false;
    }
    printTiming("driver without writers", composed, total);
    printTiming("stream writers alone", written, total);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    const int rounds = argc > 1 ? QString(argv[1]).toInt() : 3;
    const int photoCount = argc > 2 ? QString(argv[2]).toInt() : 36;
    QTemporaryDir scratch;
    const QString folder = argc > 3 ? QString(argv[3]) : scratch.path();
    if (rounds < 1 || photoCount < 1 || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "usage: encodebench [rounds] [photos] [work folder]\n");
        return 2;
    }

    QStringList photos;
    for (int i = 0; i < photoCount; ++i)
        photos << QDir(folder).filePath(QStringLiteral("photo%1.jpg").arg(i, 2, 10, QChar('0')));
    const QString clipPath = QDir(folder).filePath("clip.mp3");
    if (!makePhotos(photos)
        || (!QFile::exists(clipPath)
            && !ffmpeg({"-f", "lavfi", "-i",
                        "aevalsrc=exprs=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)|"
                        "0.3*sin(2*PI*277*t)+0.2*sin(2*PI*440*t):s=44100:d=240",
                        "-c:a", "libmp3lame", "-b:a", "192k", clipPath}))) {
        std::fprintf(stderr, "encodebench: could not make the photos or the clip\n");
        return 1;
    }

    StoryBoardData model;
    for (const QString& path : photos) {
        ImageInfo photo;
        photo.path = path;
        photo.fxStart.kind = photo.fxEnd.kind = GLTransform::Translate;
        photo.fxEnd.values[0] = 30;
        photo.fxEnd.values[2] = 150;
        model.photos.append(photo);
    }
    model.photoMs = 3500;
    model.photoSec = 3.5;
    AudioInfo clip;
    clip.path = clipPath;
    AudioReader::parse(clip);
    model.audios = {clip};

    const RenderParam param;
    StoryBoardRender render;
    render.init(param);
    render.m_data = &model;
    render.onStoryBoardDataChanged();
    AVWriterManager driver;
    driver.init(param);
    driver.m_render = &render;
    if (!driver.hasContext()) {
        std::fprintf(stderr, "encodebench: no OpenGL context (run it under xvfb-run)\n");
        return 1;
    }
    std::printf("show: %d photos of 4000x3000, %lu frames (%s), one clip\n", photoCount,
                render.m_totalFrames, qPrintable(frameToTimeString(render.m_totalFrames, param.frameRate)));

    std::printf("\ndynamic zoom on\n");
    if (!timeShow(render, driver, clip, folder, rounds))
        return 1;
    model.dynamicZoom = false;
    std::printf("\ndynamic zoom off\n");
    if (!timeShow(render, driver, clip, folder, rounds))
        return 1;
    return 0;
}
