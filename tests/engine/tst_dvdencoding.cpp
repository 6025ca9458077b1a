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

private:
    StoryBoardData m_model;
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

QTEST_MAIN(TestDvdEncoding)
#include "tst_dvdencoding.moc"
