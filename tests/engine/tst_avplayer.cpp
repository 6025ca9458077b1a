#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "alloopback.h"
#include "avplayer.h"
#include "soundfixtures.h"
#include "storyboarddata.h"
#include "storyboardrender.h"

using namespace SoundFixtures;

namespace {

// The tone's level: half of full scale.
const double kToneRms = 0.5 * 32767 / std::sqrt(2.0);
// Sample frames of sound per video frame at 25 frames per second.
constexpr int kFrameSamples = ALLoopback::kSampleRate / 25;

QColor colourAt(const QImage& image, int x, int y)
{
    return QColor::fromRgb(image.pixel(x, y));
}

bool near(const QColor& colour, const QColor& expected)
{
    return std::abs(colour.red() - expected.red()) <= 8 && std::abs(colour.green() - expected.green()) <= 8
           && std::abs(colour.blue() - expected.blue()) <= 8;
}

// Sounding stretch of the left channel: first and last sample frame above a threshold.
bool soundingSpan(const QByteArray& pcm, qint64* first, qint64* last)
{
    const qint64 frames = pcm.size() / 4;
    *first = *last = -1;
    for (qint64 i = 0; i < frames; ++i) {
        if (std::abs(sampleAt(pcm, 2, i, 0)) > 2000) {
            if (*first < 0)
                *first = i;
            *last = i;
        }
    }
    return *first >= 0;
}

} // namespace

class TestAVPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frameViewport_data();
    void frameViewport();
    void showsTheFrameInsideGreyBars();
    void keepsItsPictureInANewWindow();
    void playsAtThePaceOfItsSound_data();
    void playsAtThePaceOfItsSound();
    void playsTheToneAtItsLevelAndLength();
    void volumeAndMute();
    void catchesUpAfterALateTick();
    void stopAndPlayAgain();

private:
    // A player on the show, positioned at frame 0 with the sound thread stopped.
    std::unique_ptr<AVPlayer> makePlayer(PreviewSoundDeviceOpener opener = {});
    // As the main window starts playing: the sound put at the shown frame, the thread started.
    void play(AVPlayer& player);
    void pause(AVPlayer& player);
    // Renders the loopback device in 10 ms steps, with the player's refill after each.
    QByteArray renderTicks(ALLoopback& loopback, AVPlayer& player, int ticks);

    QTemporaryDir m_dir;
    RenderParam m_param;
    StoryBoardData m_model;
    StoryBoardRender m_render;
};

void TestAVPlayer::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    // The player's notices are debug prints, off unless enabled.
    QLoggingCategory::setFilterRules(QStringLiteral("tessaly.engine.debug=true"));
    QVERIFY(m_dir.isValid());
    // Two photos of 4:3, red then blue: 1 s each with a 0.5 s dissolve, no movement.
    const QStringList photos{m_dir.filePath("red.png"), m_dir.filePath("blue.png")};
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(photos.at(0)));
    picture.fill(Qt::blue);
    QVERIFY(picture.save(photos.at(1)));
    for (const QString& path : photos) {
        ImageInfo photo;
        photo.path = path;
        m_model.photos.append(photo);
    }
    m_model.photoMs = 1000;
    m_model.photoSec = 1.0;
    m_model.transitionMs = 500;
    m_model.transitionSec = 0.5;
    m_model.dissolveOnly = true;
    m_model.dynamicZoom = false;

    QString error;
    const QString tone = m_dir.filePath("tone.wav");
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i",
                        "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=1", tone},
                       &error),
             qPrintable(error));
    AudioInfo clip;
    clip.path = tone;
    clip.start = 0.0;
    clip.end = 1.0;
    m_model.audios.append(clip);

    m_render.init(m_param);
    m_render.m_data = &m_model;
    m_render.onStoryBoardDataChanged();
}

std::unique_ptr<AVPlayer> TestAVPlayer::makePlayer(PreviewSoundDeviceOpener opener)
{
    auto player = std::make_unique<AVPlayer>(nullptr, std::move(opener));
    player->init(m_param);
    player->m_render = &m_render;
    player->seek(0);
    return player;
}

void TestAVPlayer::play(AVPlayer& player)
{
    player.seek(player.m_currentFrame);
    m_render.start();
    player.play();
}

void TestAVPlayer::pause(AVPlayer& player)
{
    player.stop();
    m_render.stop();
    m_render.wait();
}

QByteArray TestAVPlayer::renderTicks(ALLoopback& loopback, AVPlayer& player, int ticks)
{
    QByteArray pcm;
    for (int tick = 0; tick < ticks; ++tick) {
        pcm += loopback.render(ALLoopback::kSampleRate / 100);
        QMetaObject::invokeMethod(&player, "updateVABuffer");
    }
    return pcm;
}

void TestAVPlayer::frameViewport_data()
{
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("viewport");
    QTest::newRow("16:9") << QSize(1280, 720) << QRect(160, 0, 960, 720);
    QTest::newRow("4:3") << QSize(640, 480) << QRect(0, 0, 640, 480);
    QTest::newRow("tall") << QSize(480, 800) << QRect(0, 220, 480, 360);
    QTest::newRow("height 0 as 1") << QSize(100, 0) << QRect(49, 0, 1, 1);
}

void TestAVPlayer::frameViewport()
{
    QFETCH(QSize, view);
    QFETCH(QRect, viewport);
    QCOMPARE(AVPlayer::frameViewport(view.width(), view.height()), viewport);
}

void TestAVPlayer::showsTheFrameInsideGreyBars()
{
    // A wide view: the frame in the middle, bars left and right, in the framebuffer's own
    // pixels whatever the device pixel ratio (the test runs at 2).
    auto player = makePlayer();
    player->resize(640, 360);
    player->show();
    // Composed before the view had a context: drawn when it gets one.
    QVERIFY(QTest::qWaitForWindowExposed(player.get()));

    const QImage image = player->grabFramebuffer();
    const qreal ratio = player->devicePixelRatioF();
    QCOMPARE(image.size(), QSize(qRound(640 * ratio), qRound(360 * ratio)));
    const QRect frame = AVPlayer::frameViewport(image.width(), image.height());
    const int middle = image.height() / 2;
    const QColor grey(128, 128, 128);
    QVERIFY(near(colourAt(image, frame.center().x(), middle), Qt::red));
    QVERIFY(near(colourAt(image, frame.left() + 3, middle), Qt::red));
    QVERIFY(near(colourAt(image, frame.right() - 3, middle), Qt::red));
    QVERIFY(near(colourAt(image, frame.left() - 3, middle), grey));
    QVERIFY(near(colourAt(image, frame.right() + 3, middle), grey));
    QVERIFY(near(colourAt(image, 2, 2), grey));

    // Cleared: black inside the bars, frame 0.
    player->m_currentFrame = 30;
    player->clear();
    QCOMPARE(player->m_currentFrame, 0ul);
    const QImage cleared = player->grabFramebuffer();
    QVERIFY(near(colourAt(cleared, frame.center().x(), middle), Qt::black));
    QVERIFY(near(colourAt(cleared, 2, 2), grey));
}

void TestAVPlayer::keepsItsPictureInANewWindow()
{
    // Moving the view into another window gives it a new context: its textures and the frame
    // are made again there.
    auto first = std::make_unique<QWidget>();
    first->resize(400, 300);
    auto player = makePlayer();
    player->setParent(first.get());
    player->setGeometry(0, 0, 400, 300);
    first->show();
    QVERIFY(QTest::qWaitForWindowExposed(first.get()));
    player->seek(40);   // the blue photo
    const QSize size = player->grabFramebuffer().size();
    const QPoint middle(size.width() / 2, size.height() / 2);
    QVERIFY(near(colourAt(player->grabFramebuffer(), middle.x(), middle.y()), Qt::blue));

    QWidget second;
    second.resize(400, 300);
    player->setParent(&second);
    player->setGeometry(0, 0, 400, 300);
    player->show();
    first.reset();
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QVERIFY(near(colourAt(player->grabFramebuffer(), middle.x(), middle.y()), Qt::blue));
    player->seek(0);
    QVERIFY(near(colourAt(player->grabFramebuffer(), middle.x(), middle.y()), Qt::red));
    player.reset();     // before its parent goes
}

void TestAVPlayer::playsAtThePaceOfItsSound_data()
{
    QTest::addColumn<bool>("withDevice");
    // OpenAL Soft's null output plays in real time; without any device a clock stands in.
    QTest::newRow("null output") << true;
    QTest::newRow("no device") << false;
}

void TestAVPlayer::playsAtThePaceOfItsSound()
{
    QFETCH(bool, withDevice);
    auto player = withDevice ? makePlayer() : makePlayer([] { return PreviewSoundDevice(); });
    QCOMPARE(player->hasSoundDevice(), withDevice);

    QElapsedTimer clock;
    play(*player);
    clock.start();
    QTest::qWait(1000);
    const qint64 expected = clock.elapsed() * 25 / 1000;
    const qint64 shown = qint64(player->m_currentFrame);
    const int queued = player->soundOutput().queuedBuffers();
    pause(*player);
    QVERIFY2(std::abs(shown - expected) <= 6,
             qPrintable(QString("frame %1 after %2 ms").arg(shown).arg(clock.elapsed())));
    // The buffers played were refilled from the sound track.
    if (withDevice)
        QVERIFY2(queued >= PreviewSound::kBufferCount - 3, qPrintable(QString::number(queued)));
}

void TestAVPlayer::playsTheToneAtItsLevelAndLength()
{
    if (!ALLoopback::available())
        QSKIP("OpenAL has no loopback devices");
    ALLoopback loopback;
    auto player = makePlayer(loopback.opener());
    play(*player);
    QCOMPARE(player->soundOutput().queuedBuffers(), PreviewSound::kBufferCount);

    const QByteArray pcm = renderTicks(loopback, *player, 200);
    // Every frame of sound played is a frame shown.
    QCOMPARE(qint64(player->m_currentFrame), qint64(pcm.size() / 4 / kFrameSamples));
    pause(*player);

    qint64 first = 0;
    qint64 last = 0;
    QVERIFY(soundingSpan(pcm, &first, &last));
    QVERIFY2(first < 480, qPrintable(QString::number(first)));
    const double seconds = double(last - first) / ALLoopback::kSampleRate;
    QVERIFY2(seconds > 0.97 && seconds < 1.05, qPrintable(QString::number(seconds)));
    const qint64 middle = first + ALLoopback::kSampleRate / 10;
    const qint64 span = ALLoopback::kSampleRate * 8 / 10;
    for (int channel = 0; channel < 2; ++channel) {
        const double level = rms(pcm, 2, channel, middle, span);
        QVERIFY2(std::abs(level / kToneRms - 1.0) < 0.02, qPrintable(QString::number(level)));
        const int tones = crossings(pcm, 2, channel, middle, span);
        QVERIFY2(std::abs(tones - 800) <= 2, qPrintable(QString::number(tones)));
    }
    QVERIFY(rms(pcm, 2, 0, last + 480, ALLoopback::kSampleRate / 2) < 2.0);
}

void TestAVPlayer::volumeAndMute()
{
    if (!ALLoopback::available())
        QSKIP("OpenAL has no loopback devices");
    ALLoopback loopback;
    auto player = makePlayer(loopback.opener());
    player->setVolume(50);
    play(*player);

    // 0.2 s at each setting; the level is taken after a short ramp.
    const auto levelOf = [&](const QByteArray& pcm) {
        return rms(pcm, 2, 0, ALLoopback::kSampleRate / 20, ALLoopback::kSampleRate / 10);
    };
    const double half = levelOf(renderTicks(loopback, *player, 20));
    player->setVolume(0);
    const double muted = levelOf(renderTicks(loopback, *player, 20));
    player->setVolume(100);
    const double full = levelOf(renderTicks(loopback, *player, 20));
    pause(*player);

    QVERIFY2(std::abs(half / (kToneRms / 2) - 1.0) < 0.03, qPrintable(QString::number(half)));
    QVERIFY2(muted < 2.0, qPrintable(QString::number(muted)));
    QVERIFY2(std::abs(full / kToneRms - 1.0) < 0.02, qPrintable(QString::number(full)));
    // Muting stops neither the sound nor the pictures.
    QCOMPARE(player->m_currentFrame, 15ul);
}

void TestAVPlayer::catchesUpAfterALateTick()
{
    if (!ALLoopback::available())
        QSKIP("OpenAL has no loopback devices");
    ALLoopback loopback;
    auto player = makePlayer(loopback.opener());
    play(*player);
    // Ten frames played in one tick pass quietly; eleven are reported. Either way the picture
    // jumps to the sound.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    loopback.render(10 * kFrameSamples);
    QMetaObject::invokeMethod(player.get(), "updateVABuffer");
    const QStringList afterTen = messages;
    const unsigned long framesAfterTen = player->m_currentFrame;
    loopback.render(11 * kFrameSamples);
    QMetaObject::invokeMethod(player.get(), "updateVABuffer");
    qInstallMessageHandler(previous);

    QCOMPARE(afterTen, QStringList());
    QCOMPARE(framesAfterTen, 10ul);
    QCOMPARE(messages, QStringList{"Notice: Processed 11 buffers!"});
    QCOMPARE(player->m_currentFrame, 21ul);
    // On a busy machine the sound thread may not be that far ahead yet: the buffers it could not
    // refill wait for later ticks, and those ticks refill them without counting frames again.
    const auto queuedAfterTick = [&] {
        QMetaObject::invokeMethod(player.get(), "updateVABuffer");
        return player->soundOutput().queuedBuffers();
    };
    QTRY_COMPARE(queuedAfterTick(), PreviewSound::kBufferCount);
    QCOMPARE(player->m_currentFrame, 21ul);
    pause(*player);
}

void TestAVPlayer::stopAndPlayAgain()
{
    if (!ALLoopback::available())
        QSKIP("OpenAL has no loopback devices");
    ALLoopback loopback;
    auto player = makePlayer(loopback.opener());
    play(*player);
    renderTicks(loopback, *player, 80);
    QCOMPARE(player->m_currentFrame, 20ul);

    // Stopped: the frame stays, the queue is empty and nothing is heard.
    pause(*player);
    QCOMPARE(player->soundOutput().queuedBuffers(), 0);
    QCOMPARE(player->soundOutput().carry(), 0);
    // (OpenAL fades a stopped source out over a few samples.)
    QVERIFY(rms(renderTicks(loopback, *player, 20), 2, 0, 480, 9120) < 2.0);
    QCOMPARE(player->m_currentFrame, 20ul);

    // Played again from there: the rest of the tone, 0.2 s, then silence.
    play(*player);
    QCOMPARE(player->soundOutput().queuedBuffers(), PreviewSound::kBufferCount);
    const QByteArray pcm = renderTicks(loopback, *player, 40);
    QCOMPARE(player->m_currentFrame, 30ul);
    pause(*player);
    qint64 first = 0;
    qint64 last = 0;
    QVERIFY(soundingSpan(pcm, &first, &last));
    const double seconds = double(last - first) / ALLoopback::kSampleRate;
    QVERIFY2(seconds > 0.17 && seconds < 0.25, qPrintable(QString::number(seconds)));
    QVERIFY2(first < 480, qPrintable(QString::number(first)));
}

QTEST_MAIN(TestAVPlayer)
#include "tst_avplayer.moc"
