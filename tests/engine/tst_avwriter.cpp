#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "allocationlimit.h"
#include "avwriter.h"
#include "encoderslices.h"
#include "filesizelimit.h"
#include "resamplerfault.h"
#include "soundfixtures.h"

using namespace SoundFixtures;

Q_DECLARE_METATYPE(AVRational)

namespace {

VideoCodecCfg dvdVideo(int height, AVRational timeBase, int pixelFormat = AV_PIX_FMT_RGBA,
                       int srcHeight = 540, int bitRate = 5000000)
{
    return VideoCodecCfg{720, srcHeight, 720, height, pixelFormat, AV_CODEC_ID_MPEG2VIDEO,
                         AVMEDIA_TYPE_VIDEO, timeBase, 3, 4, bitRate};
}

AudioCodecCfg dvdAudio(int channels, int bitRate)
{
    return AudioCodecCfg{channels, 48000, AV_SAMPLE_FMT_S16, AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO,
                         bitRate};
}

const VideoCodecCfg kNoVideo{};
const AudioCodecCfg kNoAudio{};

// Red above, blue below, as the driver hands frames in: RGBA, top row first.
struct RgbaFrame
{
    explicit RgbaFrame(int width, int height)
        : pixels(size_t(width) * height * 4)
    {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                unsigned char* p = &pixels[(size_t(y) * width + x) * 4];
                const bool top = y < height / 2;
                p[0] = top ? 220 : 20;
                p[1] = 20;
                p[2] = top ? 20 : 220;
                p[3] = 255;
            }
        }
        picture.data[0] = pixels.data();
        picture.linesize[0] = width * 4;
    }
    std::vector<unsigned char> pixels;
    AVPicture picture = {};
};

// The same picture in planar YUV 4:2:0 (BT.601, limited range).
struct YuvFrame
{
    YuvFrame(int width, int height)
        : luma(size_t(width) * height), cb(size_t(width / 2) * (height / 2)), cr(cb.size())
    {
        for (int y = 0; y < height; ++y) {
            const bool top = y < height / 2;
            for (int x = 0; x < width; ++x)
                luma[size_t(y) * width + x] = top ? 85 : 53;
            if (y % 2 == 0) {
                for (int x = 0; x < width / 2; ++x) {
                    cb[size_t(y / 2) * (width / 2) + x] = top ? 98 : 216;
                    cr[size_t(y / 2) * (width / 2) + x] = top ? 216 : 114;
                }
            }
        }
        picture.data[0] = luma.data();
        picture.data[1] = cb.data();
        picture.data[2] = cr.data();
        picture.linesize[0] = width;
        picture.linesize[1] = picture.linesize[2] = width / 2;
    }
    std::vector<unsigned char> luma, cb, cr;
    AVPicture picture = {};
};

// Interleaved 16-bit samples: a 1 kHz tone at 0.5 of full scale in the first channel, 0.25 in
// the second, silence in the others.
QByteArray tone(int channels, int frames, int firstFrame)
{
    QByteArray pcm(frames * channels * 2, '\0');
    auto* samples = reinterpret_cast<short*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const double v = std::sin(2 * M_PI * 1000 * (firstFrame + i) / 48000.0) * 32767;
        samples[i * channels] = short(v * 0.5);
        if (channels > 1)
            samples[i * channels + 1] = short(v * 0.25);
    }
    return pcm;
}

} // namespace

class TestAVWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesToOpen_data();
    void refusesToOpen();
    void failsAtTheFrame_data();
    void failsAtTheFrame();
    void nothingFollowsAFailedFrame_data();
    void nothingFollowsAFailedFrame();
    void reopenedCountsItsOwnPictures();
    void writesDvdVideo_data();
    void writesDvdVideo();
    void chunksPendingSound_data();
    void chunksPendingSound();
    void writesNothingOfAMissingKind();
    void convertedPicturesAreTheirOwn_data();
    void convertedPicturesAreTheirOwn();
    void reportsFailedWrites_data();
    void reportsFailedWrites();

private:
    QTemporaryDir m_dir;
};

void TestAVWriter::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir("taken.m2v"));
}

void TestAVWriter::refusesToOpen_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QString>("reason");    // %1: the file

    QTest::newRow("no stream") << "none.m2v" << false << false << 5000000 << QString();
    QTest::newRow("folder missing") << "missing/video.m2v" << true << false << 5000000
                                    << "%1 cannot be created: No such file or directory.";
    QTest::newRow("name is a folder") << "taken.m2v" << true << false << 5000000
                                      << "%1 cannot be created: Is a directory.";
    QTest::newRow("unknown container") << "video.nothing" << true << false << 5000000
                                       << "No kind of file is known for the name %1: Muxer not found.";
    // More than the DVD decoder's buffer takes in a frame's time.
    QTest::newRow("rate the encoder refuses") << "fast.m2v" << true << false << 50000000
                                              << "The video encoder mpeg2video cannot be opened for %1: Invalid argument.";
}

void TestAVWriter::refusesToOpen()
{
    QFETCH(QString, file);
    QFETCH(bool, video);
    QFETCH(bool, audio);
    QFETCH(int, bitRate);
    QFETCH(QString, reason);

    AVWriter writer;
    const QString path = m_dir.filePath(file);
    QVERIFY(!writer.open(path, video ? dvdVideo(576, {1, 25}, AV_PIX_FMT_RGBA, 540, bitRate) : kNoVideo,
                         audio ? dvdAudio(2, 192000) : kNoAudio));
    QCOMPARE(writer.failureReason(), reason.isEmpty() ? QString() : reason.arg(path));
    QVERIFY(!writer.hasVideo());
    QVERIFY(!writer.hasAudio());
    RgbaFrame frame(720, 540);
    QVERIFY(!writer.writeVideoFrame(frame.picture));
}

void TestAVWriter::failsAtTheFrame_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("goodFirst");     // pictures or pieces of sound written before
    QTest::addColumn<QString>("reason");    // %1: the file

    // Pictures in three planes are announced, one in one plane comes: the scaler refuses it.
    QTest::newRow("picture the scaler cannot take") << "convert" << 2
                                                    << "Picture 3 of %1 cannot be converted: Invalid argument.";
    // The encoder, of two slices, holds the first picture and makes its room for coded pictures,
    // some 5 MB, when the second comes.
    QTest::newRow("picture the encoder refuses") << "encode" << 1
                                                 << "The encoder refused picture 2 of %1: Cannot allocate memory.";
    // Of 10000 bytes a frame is encoded and 3856 are held; the next 10000 do not fit beside them.
    QTest::newRow("sound that cannot be held") << "hold" << 1
                                               << "Sound frame 2 of %1 cannot be held: Cannot allocate memory.";
    // One encoder frame at a time, so that nothing needs holding; the encoder's packet (768
    // bytes at 192 kbit/s) finds no room.
    QTest::newRow("sound the encoder refuses") << "refuse" << 1
                                               << "The encoder refused sound frame 2 of %1: Cannot allocate memory.";
}

// A frame lost puts the sound out of step with the pictures for the rest of the file: the writer
// fails there, says where, and stays failed until it is opened anew.
void TestAVWriter::failsAtTheFrame()
{
    QFETCH(QString, kind);
    QFETCH(int, goodFirst);
    QFETCH(QString, reason);
    const bool sound = kind == "hold" || kind == "refuse";
    const QString path = m_dir.filePath(sound ? "failing.ac3" : "failing.m2v");
    std::optional<EncoderSlices> slices;
    if (kind == "encode")
        slices.emplace(2);
    AVWriter writer;
    QVERIFY(sound ? writer.open(path, kNoVideo, dvdAudio(2, 192000))
                  : writer.open(path, kind == "convert" ? dvdVideo(576, {1, 25}, AV_PIX_FMT_YUV420P) : dvdVideo(576, {1, 25}),
                                kNoAudio));
    RgbaFrame rgba(720, 540);
    YuvFrame yuv(720, 540);
    AVPicture& good = kind == "convert" ? yuv.picture : rgba.picture;
    const QByteArray pcm = tone(2, 48000, 0);
    const auto* samples = reinterpret_cast<const short*>(pcm.constData());
    const int piece = kind == "refuse" ? 1536 * 2 * 2 : 10000;
    const auto write = [&] {
        return sound ? writer.writeAudioBuffer(samples, piece) : writer.writeVideoFrame(good);
    };
    if (slices)
        QCOMPARE(slices->opened(), 1);
    for (int i = 0; i < goodFirst; ++i)
        QVERIFY(write());
    QVERIFY(!writer.failed());
    if (kind == "convert") {
        QVERIFY(!writer.writeVideoFrame(rgba.picture));
    } else {
        const AllocationLimit limit(kind == "refuse" ? 512 : sound ? 12000 : 2 * 1024 * 1024);
        QVERIFY(!write());
    }
    QVERIFY(writer.failed());
    QCOMPARE(writer.failureReason(), reason.arg(path));
    // What comes after is no help: the file stays failed, with its first reason, also when
    // closing it fails too (its last bytes do not fit).
    QVERIFY(!write());
    {
        FileSizeLimit full(16);
        QVERIFY(full.isSet());
        QVERIFY(!writer.close());
    }
    QCOMPARE(writer.failureReason(), reason.arg(path));
    QVERIFY(writer.open(m_dir.filePath("after.ac3"), kNoVideo, dvdAudio(2, 192000)));
    QCOMPARE(writer.failureReason(), QString());
}

void TestAVWriter::nothingFollowsAFailedFrame_data()
{
    QTest::addColumn<bool>("sound");
    QTest::addColumn<int>("failing");   // the frame that fails
    QTest::addColumn<QString>("reason");    // %1: the file

    // A second of sound in one piece: 31 encoder frames, the fifth of which cannot be converted.
    QTest::newRow("sound frame that cannot be converted") << true << 5
                                                          << "Sound frame 5 of %1 cannot be converted: Cannot allocate memory.";
    // Pictures in three planes are announced, one in one plane comes; good ones follow it.
    QTest::newRow("picture that cannot be converted") << false << 3
                                                      << "Picture 3 of %1 cannot be converted: Invalid argument.";
}

// A file with a hole is no better than one cut short: after the frame that failed, whatever the
// writer is handed stays out of the file.
void TestAVWriter::nothingFollowsAFailedFrame()
{
    QFETCH(bool, sound);
    QFETCH(int, failing);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(sound ? "holed.ac3" : "holed.m2v");
    AVWriter writer;
    QVERIFY(sound ? writer.open(path, kNoVideo, dvdAudio(2, 192000))
                  : writer.open(path, dvdVideo(576, {1, 25}, AV_PIX_FMT_YUV420P), kNoAudio));
    if (sound) {
        const QByteArray pcm = tone(2, 48000, 0);
        const ResamplerFault fault(AV_SAMPLE_FMT_FLTP, failing);
        QVERIFY(!writer.writeAudioBuffer(reinterpret_cast<const short*>(pcm.constData()), int(pcm.size())));
        QCOMPARE(fault.conversions(), failing);
    } else {
        YuvFrame good(720, 540);
        RgbaFrame bad(720, 540);
        for (int i = 1; i < failing; ++i)
            QVERIFY(writer.writeVideoFrame(good.picture));
        QVERIFY(!writer.writeVideoFrame(bad.picture));
        for (int i = 0; i < 5; ++i)
            QVERIFY(!writer.writeVideoFrame(good.picture));
    }
    QVERIFY(!writer.close());
    QCOMPARE(writer.failureReason(), reason.arg(path));
    QCOMPARE(probe(path, "stream", "nb_read_frames", {"-count_frames"}),
             QStringList{QStringLiteral("nb_read_frames=%1").arg(failing - 1)});
}

// A writer opened anew counts the pictures of its new file from the first.
void TestAVWriter::reopenedCountsItsOwnPictures()
{
    AVWriter writer;
    RgbaFrame frame(720, 540);
    QVERIFY(writer.open(m_dir.filePath("first.m2v"), dvdVideo(576, {1, 25}), kNoAudio));
    for (int i = 0; i < 5; ++i)
        QVERIFY(writer.writeVideoFrame(frame.picture));
    QVERIFY(writer.close());
    const QString second = m_dir.filePath("second.m2v");
    QVERIFY(writer.open(second, dvdVideo(576, {1, 25}), kNoAudio));
    for (int i = 0; i < 3; ++i)
        QVERIFY(writer.writeVideoFrame(frame.picture));
    const int counted = writer.picturesEncoded();
    QVERIFY(writer.close());
    QCOMPARE(probe(second, "stream", "nb_read_frames", {"-count_frames"}),
             QStringList{QStringLiteral("nb_read_frames=%1").arg(counted)});
    QCOMPARE(counted, 3);
}

void TestAVWriter::writesDvdVideo_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<AVRational>("timeBase");
    QTest::addColumn<bool>("yuvSource");
    QTest::addColumn<QString>("frameRate");
    QTest::addColumn<QString>("sampleAspect");

    QTest::newRow("PAL") << 576 << AVRational{1, 25} << false << "25/1" << "16:15";
    QTest::newRow("NTSC") << 480 << AVRational{1001, 30000} << false << "30000/1001" << "8:9";
    QTest::newRow("PAL from YUV") << 576 << AVRational{1, 25} << true << "25/1" << "16:15";
}

void TestAVWriter::writesDvdVideo()
{
    QFETCH(int, height);
    QFETCH(AVRational, timeBase);
    QFETCH(bool, yuvSource);
    QFETCH(QString, frameRate);
    QFETCH(QString, sampleAspect);

    const QString path = m_dir.filePath(QStringLiteral("video-%1-%2.m2v").arg(height).arg(yuvSource));
    const int frames = 30;
    {
        AVWriter writer;
        QVERIFY(writer.open(path, yuvSource ? dvdVideo(height, timeBase, AV_PIX_FMT_YUV420P, height)
                                            : dvdVideo(height, timeBase),
                            kNoAudio));
        QVERIFY(writer.hasVideo());
        QVERIFY(!writer.hasAudio());
        // Given as a number, so that no decimal comma can lose it; the encoder holds it as its own.
        double complexity = 0;
        QCOMPARE(av_opt_get_double(const_cast<AVCodecContext*>(writer.videoEncoder()), "rc_init_cplx",
                                   AV_OPT_SEARCH_CHILDREN, &complexity),
                 0);
        QCOMPARE(complexity, 0.5);
        RgbaFrame rgba(720, 540);
        YuvFrame yuv(720, height);
        for (int i = 0; i < frames; ++i)
            QVERIFY(writer.writeVideoFrame(yuvSource ? yuv.picture : rgba.picture));
        QCOMPARE(writer.picturesEncoded(), frames);
    }

    const QStringList stream = probe(path, "stream",
                                     "codec_name,profile,level,width,height,r_frame_rate,"
                                     "sample_aspect_ratio,display_aspect_ratio,nb_read_frames",
                                     {"-count_frames"});
    QCOMPARE(stream, QStringList({"codec_name=mpeg2video", "profile=Main",
                                  QStringLiteral("width=720"), QStringLiteral("height=%1").arg(height),
                                  "sample_aspect_ratio=" + sampleAspect, "display_aspect_ratio=4:3",
                                  "level=8", "r_frame_rate=" + frameRate,
                                  QStringLiteral("nb_read_frames=%1").arg(frames)}));

    // The last picture decodes the right way up and in its own colours.
    const QString rgb = m_dir.filePath("last.rgb");
    QString error;
    QVERIFY2(runFfmpeg({"-sseof", "-0.2", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                        "-pix_fmt", "rgb24", rgb},
                       &error),
             qPrintable(error));
    QFile file(rgb);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pixels = file.readAll();
    QCOMPARE(pixels.size(), 720 * height * 3);
    auto pixel = [&](int x, int y, int c) { return int(uchar(pixels[(y * 720 + x) * 3 + c])); };
    for (int c = 0; c < 3; ++c) {
        const int top = pixel(360, height / 4, c);
        const int bottom = pixel(360, height * 3 / 4, c);
        const int wantTop = c == 0 ? 220 : 20;
        const int wantBottom = c == 2 ? 220 : 20;
        QVERIFY2(std::abs(top - wantTop) < 16, qPrintable(QString::number(top)));
        QVERIFY2(std::abs(bottom - wantBottom) < 16, qPrintable(QString::number(bottom)));
    }
}

void TestAVWriter::chunksPendingSound_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("piece");         // bytes handed in at a time; 0: one encoder frame

    // One AC-3 frame is 1536 samples per channel: 3072, 6144 or 18432 bytes handed in.
    QTest::newRow("mono") << 1 << 128000 << "mono" << 10000;
    QTest::newRow("stereo") << 2 << 192000 << "stereo" << 10000;
    QTest::newRow("5.1") << 6 << 448000 << "5.1(side)" << 10000;
    // A piece that fills a frame exactly is encoded at once, nothing held back.
    QTest::newRow("stereo, a frame at a time") << 2 << 192000 << "stereo" << 0;
}

void TestAVWriter::chunksPendingSound()
{
    QFETCH(int, channels);
    QFETCH(int, bitRate);
    QFETCH(QString, layout);
    QFETCH(int, piece);

    const int frameBytes = 1536 * 2 * channels;
    if (piece == 0)
        piece = frameBytes;
    const QString path = m_dir.filePath(QStringLiteral("audio-%1-%2.ac3").arg(channels).arg(piece));
    // A second of tone handed in as pieces and the rest.
    const QByteArray pcm = tone(channels, 48000, 0);
    {
        AVWriter writer;
        QVERIFY(writer.open(path, kNoVideo, dvdAudio(channels, bitRate)));
        QVERIFY(writer.hasAudio());
        int handed = 0;
        while (handed < pcm.size()) {
            const int bytes = qMin(piece, int(pcm.size()) - handed);
            QVERIFY(writer.writeAudioBuffer(
                reinterpret_cast<const short*>(pcm.constData() + handed), bytes));
            handed += bytes;
            QCOMPARE(writer.pendingAudioBytes(), handed % frameBytes);
        }
        // The rest, less than one encoder frame, is dropped at close.
    }

    const QStringList stream = probe(path, "stream",
                                     "codec_name,sample_rate,channels,channel_layout,bit_rate,"
                                     "nb_read_frames",
                                     {"-count_frames"});
    QCOMPARE(stream, QStringList({"codec_name=ac3", "sample_rate=48000",
                                  QStringLiteral("channels=%1").arg(channels),
                                  "channel_layout=" + layout, QStringLiteral("bit_rate=%1").arg(bitRate),
                                  QStringLiteral("nb_read_frames=%1").arg(pcm.size() / frameBytes)}));

    // The tone comes back at its level, in its channel.
    const QString decoded = m_dir.filePath("decoded.pcm");
    QString error;
    QVERIFY2(runFfmpeg({"-i", path, "-f", "s16le", "-acodec", "pcm_s16le", decoded}, &error),
             qPrintable(error));
    QFile file(decoded);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray back = file.readAll();
    const double want = 0.5 / std::sqrt(2.0) * 32767;
    const double level = rms(back, channels, 0, 12000, 24000);
    QVERIFY2(std::abs(level / want - 1) < 0.05, qPrintable(QString::number(level)));
    if (channels > 1) {
        const double second = rms(back, channels, 1, 12000, 24000);
        QVERIFY2(std::abs(second / want * 2 - 1) < 0.05, qPrintable(QString::number(second)));
    }
    QVERIFY(std::abs(crossings(back, channels, 0, 12000, 24000) - 500) <= 2);
}

void TestAVWriter::writesNothingOfAMissingKind()
{
    AVWriter writer;
    QVERIFY(writer.open(m_dir.filePath("sound-only.ac3"), kNoVideo, dvdAudio(2, 192000)));
    RgbaFrame frame(720, 540);
    QVERIFY(!writer.writeVideoFrame(frame.picture));
    writer.close();
    QVERIFY(!writer.hasAudio());
    // A closed writer opens anew.
    QVERIFY(writer.open(m_dir.filePath("again.m2v"), dvdVideo(576, {1, 25}), kNoAudio));
    QVERIFY(writer.writeVideoFrame(frame.picture));
}

void TestAVWriter::convertedPicturesAreTheirOwn_data()
{
    QTest::addColumn<bool>("yuvSource");
    QTest::newRow("RGBA") << false;
    QTest::newRow("YUV") << true;
}

// The driver converts a frame, draws the next into the same picture, and encodes the converted
// frame later: the stream must be the one a writer makes of each frame in turn.
void TestAVWriter::convertedPicturesAreTheirOwn()
{
    QFETCH(bool, yuvSource);
    const VideoCodecCfg cfg = yuvSource ? dvdVideo(576, {1, 25}, AV_PIX_FMT_YUV420P, 576)
                                        : dvdVideo(576, {1, 25});
    RgbaFrame rgba(720, 540);
    YuvFrame yuv(720, 576);
    AVPicture& picture = yuvSource ? yuv.picture : rgba.picture;
    std::vector<unsigned char>& plane = yuvSource ? yuv.luma : rgba.pixels;
    const std::vector<unsigned char> first = plane;
    // Each frame a little brighter than the one before.
    auto drawFrame = [&](int n) {
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = (yuvSource || i % 4 != 3) ? uchar(first[i] + 3 * n) : first[i];
    };
    const int frames = 12;

    const QString whole = m_dir.filePath(QStringLiteral("whole-%1.m2v").arg(yuvSource));
    {
        AVWriter writer;
        QVERIFY(writer.open(whole, cfg, kNoAudio));
        for (int n = 0; n < frames; ++n) {
            drawFrame(n);
            QVERIFY(writer.writeVideoFrame(picture));
        }
    }
    const QString split = m_dir.filePath(QStringLiteral("split-%1.m2v").arg(yuvSource));
    {
        AVWriter writer;
        QVERIFY(writer.open(split, cfg, kNoAudio));
        std::vector<AVFrame*> converted;
        for (int n = 0; n < frames; ++n) {
            drawFrame(n);
            converted.push_back(writer.convertVideoFrame(picture));
            QVERIFY(converted.back());
        }
        for (AVFrame* frame : converted)
            QVERIFY(writer.encodeVideoFrame(frame));
        QCOMPARE(writer.picturesEncoded(), frames);
    }
    QFile a(whole);
    QFile b(split);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray bytes = a.readAll();
    QVERIFY(bytes.size() > 0);
    QVERIFY(bytes == b.readAll());
}

void TestAVWriter::reportsFailedWrites_data()
{
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("limit");             // bytes the file may grow to
    QTest::addColumn<bool>("failsWhileWriting");
    QTest::addColumn<bool>("closes");

    // 40 pictures at 5 Mbit/s are some 1 MB; a second of AC-3 at 192 kbit/s is 24 KB, which
    // stays in the output buffer until the file is closed.
    QTest::newRow("pictures past the limit") << true << 65536 << true << false;
    QTest::newRow("sound flushed at close past the limit") << false << 4096 << false << false;
    QTest::newRow("pictures within the limit") << true << 16 * 1024 * 1024 << false << true;
    QTest::newRow("sound within the limit") << false << 1024 * 1024 << false << true;
}

void TestAVWriter::reportsFailedWrites()
{
    QFETCH(bool, video);
    QFETCH(int, limit);
    QFETCH(bool, failsWhileWriting);
    QFETCH(bool, closes);

    const QString path = m_dir.filePath(video ? "limited.m2v" : "limited.ac3");
    AVWriter writer;
    QVERIFY(video ? writer.open(path, dvdVideo(576, {1, 25}), kNoAudio)
                  : writer.open(path, kNoVideo, dvdAudio(2, 192000)));
    bool failedWhileWriting = false;
    bool closed = false;
    {
        FileSizeLimit full(limit);
        QVERIFY(full.isSet());
        RgbaFrame frame(720, 540);
        const QByteArray pcm = tone(2, 48000, 0);
        for (int i = 0; i < 40; ++i) {
            const bool written = video ? writer.writeVideoFrame(frame.picture)
                                       : writer.writeAudioBuffer(
                                             reinterpret_cast<const short*>(pcm.constData()) + i * 2400,
                                             2400 * 2);
            // Once failed, every later write reports it too.
            if (failedWhileWriting)
                QVERIFY(!written);
            failedWhileWriting = failedWhileWriting || !written;
        }
        closed = writer.close();
    }
    QCOMPARE(failedWhileWriting, failsWhileWriting);
    QCOMPARE(closed, closes);
    QCOMPARE(writer.failed(), !closes);
    // The result stays with the closed writer; a new file starts clean.
    QCOMPARE(writer.close(), closes);
    QVERIFY(QFileInfo(path).size() <= limit);
    QVERIFY(writer.open(m_dir.filePath("after.ac3"), kNoVideo, dvdAudio(2, 192000)));
    QVERIFY(!writer.failed());
}

QTEST_GUILESS_MAIN(TestAVWriter)
#include "tst_avwriter.moc"
