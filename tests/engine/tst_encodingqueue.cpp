// The encoding queue on its own, built with AddressSanitizer: cancelled while its threads make
// frames ready, it gives every picture back and keeps nothing of the writers in hand; a writer's
// failure stays until the queue is cancelled.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "avwriter.h"
#include "encodingqueue.h"
#include "testsupport.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 540;
// What the queue makes in preparePictures().
constexpr int kQueuePictures = 16;

// Frames converted as a DVD's are, and written raw, so that the encoder costs nothing.
VideoCodecCfg rawVideo(int pixelFormat = AV_PIX_FMT_RGBA)
{
    return VideoCodecCfg{kWidth, kHeight, kWidth, 576, pixelFormat, AV_CODEC_ID_RAWVIDEO, AVMEDIA_TYPE_VIDEO,
                         {1, 25}, 3, 4, 0};
}

const AudioCodecCfg kAc3{2, 48000, AV_SAMPLE_FMT_S16, AV_CODEC_ID_AC3, AVMEDIA_TYPE_AUDIO, 192000};

// The pixels of the frames' layers, and who let go of them last.
struct Holds
{
    std::atomic<int> live{0};
    // Let go of by a thread of the queue while cancel() ran: that frame was being made ready.
    std::atomic<int> droppedWhileCancelling{0};
    std::atomic<bool> cancelling{false};
    std::thread::id test = std::this_thread::get_id();
};

// A frame of two full-frame layers, the upper one blended at half, zoomed a little, so that
// composing it takes a few milliseconds.
FlatFrame flatFrame(Holds& holds, uint32_t seed)
{
    auto pixels = std::make_shared<std::vector<uint32_t>>(size_t(kWidth) * kHeight);
    for (size_t k = 0; k < pixels->size(); ++k)
        (*pixels)[k] = uint32_t(k * 2654435761u + seed) | 0xff000000u;
    ++holds.live;
    std::shared_ptr<const void> hold(pixels.get(), [pixels, &holds](const void*) mutable {
        pixels.reset();
        if (holds.cancelling && std::this_thread::get_id() != holds.test)
            ++holds.droppedWhileCancelling;
        --holds.live;
    });
    FlatFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.layers.resize(2);
    for (FlatLayer& layer : frame.layers) {
        layer.pixels = pixels->data();
        layer.width = kWidth;
        layer.height = kHeight;
        LayerResampler::sample(1.5 + 0.4, 1.0 / 1.1, kWidth, kWidth + 2, layer.columnFirst, layer.columnWeight);
        LayerResampler::sample(1.5 + 0.4, 1.0 / 1.1, kHeight, kHeight + 2, layer.rowFirst, layer.rowWeight);
    }
    frame.layers[1].blended = true;
    frame.layers[1].alpha = FlatLayer::Alpha::Uniform;
    frame.layers[1].uniformAlpha = 128;
    frame.holds.push_back(std::move(hold));
    return frame;
}

} // namespace

class TestEncodingQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cancelWhilePreparingGivesEverythingBack();
    void failureStaysUntilCancel();

private:
    QTemporaryDir m_dir;
};

void TestEncodingQueue::initTestCase()
{
    av_log_set_level(AV_LOG_FATAL);
    QVERIFY(m_dir.isValid());
}

void TestEncodingQueue::cancelWhilePreparingGivesEverythingBack()
{
    EncodingQueue queue;
    QVERIFY(queue.preparePictures(kWidth, kHeight));
    Holds holds;
    int landed = 0;
    int run = 0;
    for (; raceRunsOn(run, 20, landed > 0); ++run) {
        // Each run's writer goes right after the cancel: a thread still converting for it would
        // use it freed, which the sanitizer shows.
        auto writer = std::make_unique<AVWriter>();
        QVERIFY(writer->open(m_dir.filePath(QStringLiteral("cancelled-%1.yuv").arg(run)), rawVideo(), AudioCodecCfg{}));
        const QList<AVWriter*> writers{writer.get()};
        for (int frame = 0; frame < 12; ++frame)
            queue.pushFlatFrame(queue.takePicture(), flatFrame(holds, uint32_t(run * 100 + frame)), writers);
        holds.droppedWhileCancelling = 0;
        holds.cancelling = true;
        queue.cancel();
        holds.cancelling = false;
        writer.reset();
        landed += holds.droppedWhileCancelling > 0 ? 1 : 0;
        // Nothing of a cancelled frame is in hand any more, and every picture is back.
        QCOMPARE(holds.live.load(), 0);
        QCOMPARE(queue.picturesFree(), kQueuePictures);
    }
    qInfo("%d of the runs cancelled frames being made ready", landed);
    // Else no cancel came while frames were being made ready: nothing was tried.
    QVERIFY2(landed > 0, qPrintable(QStringLiteral("no cancel caught a frame being made ready in %1 runs").arg(run)));
    // Every picture can be taken without waiting.
    std::vector<AVPicture*> taken;
    for (int i = 0; i < kQueuePictures; ++i)
        taken.push_back(queue.takePicture());
    QCOMPARE(queue.picturesFree(), 0);
    for (AVPicture* picture : taken)
        queue.giveBackPicture(picture);
    queue.freePictures();
}

void TestEncodingQueue::failureStaysUntilCancel()
{
    EncodingQueue queue;
    QVERIFY(queue.preparePictures(kWidth, kHeight));
    // Told of pictures in three planes, the video writer cannot convert the frames in one.
    AVWriter video;
    const QString videoPath = m_dir.filePath(QStringLiteral("failing.yuv"));
    QVERIFY(video.open(videoPath, rawVideo(AV_PIX_FMT_YUV420P), AudioCodecCfg{}));
    AVWriter sound;
    QVERIFY(sound.open(m_dir.filePath(QStringLiteral("sound.ac3")), VideoCodecCfg{}, kAc3));
    const QList<AVWriter*> writers{&video, &sound};

    queue.pushPicture(queue.takePicture(), writers);
    queue.finish();
    QVERIFY(queue.failed());
    QCOMPARE(video.failureReason(),
             QStringLiteral("Picture 1 of %1 cannot be converted: Invalid argument.").arg(QDir::toNativeSeparators(videoPath)));
    // Sound after it is dropped unencoded, and its writer's success clears nothing.
    const QByteArray pcm(10000, '\0');
    queue.pushSound(reinterpret_cast<const unsigned char*>(pcm.constData()), int(pcm.size()), writers);
    queue.finish();
    QVERIFY(queue.failed());
    QCOMPARE(sound.pendingAudioBytes(), 0);
    QVERIFY(!sound.failed());
    queue.cancel();
    QVERIFY(!queue.failed());
    QCOMPARE(queue.picturesFree(), kQueuePictures);
}

QTEST_GUILESS_MAIN(TestEncodingQueue)
#include "tst_encodingqueue.moc"
