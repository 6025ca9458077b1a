#include <QColor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/log.h>
}

#include "avwriter.h"
#include "avwritermanager.h"
#include "showfixtures.h"
#include "soundfixtures.h"
#include "storyboarddata.h"
#include "storyboardrender.h"

using namespace ShowFixtures;
using namespace SoundFixtures;

namespace {

struct ToolRun
{
    bool ok = false;
    QString output;
};

ToolRun runTool(const QString& program, const QStringList& args, const QString& folder,
                const QStringList& environment = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(env);
    process.start(program, args);
    ToolRun run;
    run.ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
             && process.exitCode() == 0;
    run.output = QString::fromLocal8Bit(process.readAll()) + process.errorString();
    return run;
}

// Mean red, green and blue over the middle half of a frame of packed RGB bytes.
QList<double> middleColour(const QByteArray& rgb, int width, int height)
{
    QList<double> sum{0, 0, 0};
    int count = 0;
    for (int y = height / 4; y < height * 3 / 4; ++y) {
        for (int x = width / 4; x < width * 3 / 4; ++x) {
            for (int c = 0; c < 3; ++c)
                sum[c] += quint8(rgb.at((y * width + x) * 3 + c));
            ++count;
        }
    }
    for (double& value : sum)
        value /= count;
    return sum;
}

} // namespace

// A short slideshow of detailed photos under dynamic zoom, with transitions and one clip,
// encoded as a DVD run does it, then checked with ffprobe and taken by mplex and dvdauthor.
// All runs share one composer and one driver, as the program does.
class TestDvdEncoding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encodesForDvd_data();
    void encodesForDvd();
    void showEndsOnItsLastPhoto();
    void chainedClipSoundsWhole();

private:
    // Encodes a show of its own as a PAL DVD run does, into video.m2v and audio.ac3 in folder, at
    // the given video rate; total is its number of frames. The composer shows m_model again after.
    bool encodeShow(StoryBoardData& show, const QString& folder, int megabits, unsigned long& total);

    StoryBoardData m_model;
    QStringList m_photos;
    StoryBoardRender m_render;
    AVWriterManager m_driver;
    QTemporaryDir m_dir;
};

void TestDvdEncoding::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
    QString error;
    QStringList photos;
    for (int i = 0; i < 3; ++i) {
        photos << m_dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
        QVERIFY2(makeBusyPhoto(photos.last(), 720, 540, i, &error), qPrintable(error));
    }
    // Three photos of 1 s with transitions of 0.5 s: 4 s; the clip is 1.5 s long. Grainy
    // photos of the frame's size keep all their detail, which makes a large first I-picture.
    m_photos = photos;
    addPhotos(m_model, photos);
    m_model.photoMs = 1000;
    m_model.photoSec = 1.0;
    m_model.transitionMs = 500;
    m_model.transitionSec = 0.5;
    m_model.patterns = stagedPatterns();
    QVERIFY2(makeTone(m_dir.filePath("clip.wav"), 1.5, &error), qPrintable(error));
    AudioInfo clip;
    clip.path = m_dir.filePath("clip.wav");
    QVERIFY(AudioReader::parse(clip));
    m_model.audios = {clip};

    // As the main window prepares a run: both initialised, frame 0 composed with the sound.
    const RenderParam param;
    m_render.init(param);
    m_render.m_data = &m_model;
    m_driver.init(param);
    m_driver.m_render = &m_render;
    m_render.seek(0, true, &m_driver);
    QVERIFY2(m_driver.hasContext(), "no OpenGL context for the off-screen drawer");
}

void TestDvdEncoding::encodesForDvd_data()
{
    QTest::addColumn<QString>("standard");
    QTest::addColumn<int>("megabits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("loop");

    QTest::newRow("PAL 9 Mbit/s stereo looping") << "PAL" << 9 << 2 << true;
    QTest::newRow("NTSC 5 Mbit/s 5.1") << "NTSC" << 5 << 6 << false;
    QTest::newRow("PAL 2 Mbit/s mono") << "PAL" << 2 << 1 << false;
}

void TestDvdEncoding::encodesForDvd()
{
    QFETCH(QString, standard);
    QFETCH(int, megabits);
    QFETCH(int, channels);
    QFETCH(bool, loop);

    const bool pal = standard == "PAL";
    const QString folder = m_dir.filePath(QString(QTest::currentDataTag()).replace('/', '-'));
    QVERIFY(QDir().mkpath(folder));

    // What the settings dialog's parameters change before the writers are made.
    RenderParam param;
    param.frameRate = pal ? AVRational{25, 1} : AVRational{30000, 1001};
    param.channels = channels;
    m_model.loopAudio = loop;
    m_render.wait();
    m_render.init(param);
    const unsigned long total = m_render.m_totalFrames;
    QCOMPARE(total, pal ? 100ul : 119ul);

    const QString video = QDir(folder).filePath("video.m2v");
    const QString audio = QDir(folder).filePath("audio.ac3");
    auto* videoWriter = new AVWriter;
    QVERIFY(videoWriter->open(video, dvdVideo(pal, megabits), AudioCodecCfg{}));
    auto* audioWriter = new AVWriter;
    QVERIFY(audioWriter->open(audio, VideoCodecCfg{}, dvdAudio(channels, 192000)));
    m_driver.addVideoAudioWriter(videoWriter);
    m_driver.addVideoAudioWriter(audioWriter);
    QSignalSpy ended(&m_driver, &AVWriterManager::compileEnd);
    m_driver.start();
    QVERIFY(ended.wait(60000));
    m_driver.stop();
    m_driver.clearVideoAudioWriter();

    const QStringList stream = probe(video, "stream",
                                     "codec_name,profile,width,height,sample_aspect_ratio,"
                                     "display_aspect_ratio,level,r_frame_rate,nb_read_frames",
                                     {"-count_frames"});
    QCOMPARE(stream, QStringList({"codec_name=mpeg2video", "profile=Main", "width=720",
                                  QStringLiteral("height=%1").arg(pal ? 576 : 480),
                                  pal ? "sample_aspect_ratio=16:15" : "sample_aspect_ratio=8:9",
                                  "display_aspect_ratio=4:3", "level=8",
                                  pal ? "r_frame_rate=25/1" : "r_frame_rate=30000/1001",
                                  QStringLiteral("nb_read_frames=%1").arg(total)}));
    const QStringList sound = probe(audio, "stream", "codec_name,sample_rate,channels");
    QCOMPARE(sound, QStringList({"codec_name=ac3", "sample_rate=48000",
                                 QStringLiteral("channels=%1").arg(channels)}));

    // The clip sounds from the start; at 2.5 s it sounds again only when it loops.
    const QString pcm = QDir(folder).filePath("audio.pcm");
    QString error;
    QVERIFY2(runFfmpeg({"-i", audio, "-ac", "1", "-f", "s16le", "-acodec", "pcm_s16le", pcm}, &error),
             qPrintable(error));
    QFile decoded(pcm);
    QVERIFY(decoded.open(QIODevice::ReadOnly));
    const QByteArray samples = decoded.readAll();
    QVERIFY(std::abs(samples.size() / 96000.0 - double(total) * param.frameRate.den / param.frameRate.num) < 0.05);
    QVERIFY(rms(samples, 1, 0, 4800, 24000) > 1000);
    const double later = rms(samples, 1, 0, 110000, 24000);
    QVERIFY2(loop ? later > 1000 : later < 50, qPrintable(QString::number(later)));

    // The DVD tools take the streams as the authoring does.
    const ToolRun mplex = runTool("mplex", {"-v", "1", "-f", "8", "-o", "title.vob", "video.m2v",
                                            "audio.ac3"},
                                  folder);
    // An under-run shows as warnings ("data will arrive too late") and an error.
    QVERIFY2(mplex.ok && !mplex.output.contains("WARN") && !mplex.output.contains("ERROR"),
             qPrintable(mplex.output));
    QFile control(QDir(folder).filePath("author.xml"));
    QVERIFY(control.open(QIODevice::WriteOnly));
    control.write("<dvdauthor><vmgm/><titleset><titles><pgc><vob file=\"title.vob\"/></pgc>"
                  "</titles></titleset></dvdauthor>\n");
    control.close();
    const ToolRun dvdauthor = runTool("dvdauthor", {"-o", "dvd", "-x", "author.xml"}, folder,
                                      {"VIDEO_FORMAT=" + standard});
    QVERIFY2(dvdauthor.ok && !dvdauthor.output.contains("ERR:")
                 && !dvdauthor.output.contains("WARN:"),
             qPrintable(dvdauthor.output));
    const ToolRun lsdvd = runTool("lsdvd", {"dvd"}, folder);
    QVERIFY2(lsdvd.ok && lsdvd.output.contains("Title: 01"), qPrintable(lsdvd.output));
}

bool TestDvdEncoding::encodeShow(StoryBoardData& show, const QString& folder, int megabits, unsigned long& total)
{
    const RenderParam param;
    m_render.wait();
    m_render.init(param);
    m_render.m_data = &show;
    m_render.onStoryBoardDataChanged();
    total = m_render.m_totalFrames;
    auto* videoWriter = new AVWriter;
    auto* audioWriter = new AVWriter;
    bool finished = false;
    if (videoWriter->open(QDir(folder).filePath("video.m2v"), dvdVideo(true, megabits), AudioCodecCfg{})
        && audioWriter->open(QDir(folder).filePath("audio.ac3"), VideoCodecCfg{}, dvdAudio(2, 192000))) {
        m_driver.addVideoAudioWriter(videoWriter);
        m_driver.addVideoAudioWriter(audioWriter);
        QSignalSpy ended(&m_driver, &AVWriterManager::compileEnd);
        m_driver.start();
        finished = ended.wait(120000);
        m_driver.stop();
        m_driver.clearVideoAudioWriter();
    } else {
        delete videoWriter;
        delete audioWriter;
    }
    m_render.wait();
    m_render.m_data = &m_model;
    m_render.onStoryBoardDataChanged();
    return finished;
}

// A show of 44 s in photos of many sizes (the last one larger than the frame, the others
// smaller, wider or taller) with default lengths and transitions, and two clips shorter than it
// (MP3 and WAV). The title has every frame, and its last ones show the last photo.
void TestDvdEncoding::showEndsOnItsLastPhoto()
{
    const QList<QSize> sizes{{1600, 1200}, {900, 1350}, {1200, 800}, {320, 240},
                             {3000, 800}, {1000, 1000}, {4000, 3000}};
    const QStringList colours{"0x2060c0", "0x30a040", "0xc03030", "0x808020",
                              "0x8030a0", "0x20a0a0", "0xe08020"};
    const QString folder = m_dir.filePath("seven");
    QVERIFY(QDir().mkpath(folder));
    QString error;
    QStringList photos;
    for (int i = 0; i < sizes.size(); ++i) {
        photos << QDir(folder).filePath(QStringLiteral("photo%1.jpg").arg(i));
        const QString source = QStringLiteral("color=c=%1:s=%2x%3").arg(colours.at(i))
                                   .arg(sizes.at(i).width()).arg(sizes.at(i).height());
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "2", photos.last()}, &error),
                 qPrintable(error));
    }
    const QString mp3 = QDir(folder).filePath("clip.mp3");
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=12.04", "-ac", "2",
                        "-c:a", "libmp3lame", "-b:a", "192k", mp3}, &error),
             qPrintable(error));
    const QString wav = QDir(folder).filePath("clip.wav");
    QVERIFY2(makeTone(wav, 8, &error), qPrintable(error));

    StoryBoardData show;
    addPhotos(show, photos);
    show.patterns = stagedPatterns();
    for (const QString& path : {mp3, wav}) {
        AudioInfo clip;
        clip.path = path;
        QVERIFY(AudioReader::parse(clip));
        show.audios << clip;
    }
    QCOMPARE(show.totalPhotoDuration(), 44.0);

    unsigned long total = 0;
    QVERIFY(encodeShow(show, folder, 6, total));
    QCOMPARE(total, 1100ul);

    const ToolRun mplex = runTool("mplex", {"-f", "8", "-o", "title.vob", "video.m2v", "audio.ac3"}, folder);
    QVERIFY2(mplex.ok, qPrintable(mplex.output));
    const QString vob = QDir(folder).filePath("title.vob");
    QCOMPARE(probe(vob, "stream", "nb_read_frames", {"-count_frames", "-select_streams", "v:0"}),
             QStringList{QStringLiteral("nb_read_frames=%1").arg(total)});

    // The last frames, small: each shows the last photo, as the one before them does.
    const int width = 64;
    const int height = 48;
    const QString tail = QDir(folder).filePath("tail.rgb");
    QVERIFY2(runFfmpeg({"-i", vob, "-map", "0:v:0", "-vf",
                        QStringLiteral("select=gte(n\\,%1),scale=%2:%3").arg(total - 4).arg(width).arg(height),
                        "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", tail},
                       &error),
             qPrintable(error));
    QFile frames(tail);
    QVERIFY(frames.open(QIODevice::ReadOnly));
    const QByteArray pixels = frames.readAll();
    const int frameBytes = width * height * 3;
    QCOMPARE(pixels.size(), 4 * frameBytes);
    const QColor last(QString(colours.last()).replace("0x", "#"));
    for (int i = 0; i < 4; ++i) {
        const QList<double> seen = middleColour(pixels.mid(i * frameBytes, frameBytes), width, height);
        const QList<double> wanted{double(last.red()), double(last.green()), double(last.blue())};
        for (int c = 0; c < 3; ++c)
            QVERIFY2(std::abs(seen.at(c) - wanted.at(c)) < 24,
                     qPrintable(QStringLiteral("frame %1 of %2: %3 %4 %5").arg(total - 4 + i).arg(total)
                                    .arg(seen.at(0)).arg(seen.at(1)).arg(seen.at(2))));
    }
}

// A chained Ogg Opus as recorded streams are, whose header FFmpeg finds no length in (its last part
// is longer than the 64 kB it looks at): 2 s of 1 kHz in stereo, then 4 s of 440 Hz in mono. A show
// of 7.5 s has all of it in its place, then silence.
void TestDvdEncoding::chainedClipSoundsWhole()
{
    const QString folder = m_dir.filePath("chained");
    QVERIFY(QDir().mkpath(folder));
    const QString first = QDir(folder).filePath("first.opus");
    const QString second = QDir(folder).filePath("second.opus");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=2",
                        "-c:a", "libopus", first},
                       &error),
             qPrintable(error));
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*440*t):s=48000:d=4", "-c:a", "libopus",
                        "-b:a", "192k", second},
                       &error),
             qPrintable(error));
    const QString path = QDir(folder).filePath("chained.opus");
    QVERIFY(joinFiles({first, second}, path));
    QCOMPARE(probe(path, "format", "duration"), QStringList{"duration=N/A"});

    StoryBoardData show;
    addPhotos(show, m_photos);
    show.photoMs = 2500;
    show.photoSec = 2.5;
    show.useTransition = false;
    show.dynamicZoom = false;
    show.patterns = stagedPatterns();
    AudioInfo clip;
    clip.path = path;
    QVERIFY(AudioReader::parse(clip));
    QVERIFY2(qAbs(clip.duration - 6.0) < 0.01, qPrintable(QString::number(clip.duration)));
    show.audios = {clip};

    unsigned long total = 0;
    QVERIFY(encodeShow(show, folder, 4, total));

    const QString pcm = QDir(folder).filePath("audio.pcm");
    QVERIFY2(runFfmpeg({"-i", QDir(folder).filePath("audio.ac3"), "-ac", "1", "-f", "s16le", "-acodec", "pcm_s16le", pcm}, &error),
             qPrintable(error));
    QFile decoded(pcm);
    QVERIFY(decoded.open(QIODevice::ReadOnly));
    const QByteArray samples = decoded.readAll();
    const qint64 quarter = 48000 / 4;
    QVERIFY2(samples.size() / 2 >= 29 * quarter, qPrintable(QString::number(samples.size() / 2)));
    // Each quarter of a second away from the parts' joins: its tone, or none.
    for (int q = 1; q < 28; ++q) {
        if (q == 8 || q == 24)
            continue;
        const int want = q < 8 ? 1000 : q < 24 ? 440 : 0;
        const int cycles = crossings(samples, 1, 0, q * quarter, quarter);
        const double level = rms(samples, 1, 0, q * quarter, quarter);
        const QString seen = QStringLiteral("at %1 s: %2 cycles, level %3").arg(q / 4.0).arg(cycles).arg(level);
        if (want > 0)
            QVERIFY2(qAbs(cycles - want / 4) <= 3 && level > 1000, qPrintable(seen));
        else
            QVERIFY2(level < 50, qPrintable(seen));
    }
}

QTEST_MAIN(TestDvdEncoding)
#include "tst_dvdencoding.moc"
