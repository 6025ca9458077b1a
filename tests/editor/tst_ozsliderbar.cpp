/*
 * Drives a slider with made-up mouse and wheel events and checks the values it keeps, the signals
 * it emits and the pixels it draws. Most tests first call skin(), which gives the slider plain
 * coloured pictures and a fixed geometry, so that a value can be turned into a pointer position
 * with xOf() and a pixel's colour names the layer on top. Signal spies are created after the setup
 * calls, so they record just what the events cause. Pictures are shared between tests through one
 * temporary directory.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "ozsliderbar.h"
#include "writelog.h"

namespace {

// Pictures of the skin, each one solid colour so a grab tells the layers apart.
const QColor kForeColour(90, 90, 90);
const QColor kBandColour(0, 170, 0);
const QColor kDisabledBandColour(0, 0, 200);
const QColor kStartColour(220, 0, 0);
const QColor kEndColour(230, 120, 0);
const QColor kThumbColour(250, 0, 250);

// Geometry of the skinned slider: 212 wide with margins of 6 gives a 200-pixel track from x 6
// to 205, so over the range 0..100 value v sits at x = 6 + 2v and x maps back to (x - 6) / 2.
constexpr int kWidth = 212;
constexpr int kMargin = 6;
// The three rows of pictures do not overlap in height, so a press at y 3, 14 or 25 can meet a tag,
// the band or the thumb but not two of them.
constexpr int kTagTop = 0;     // tags 10 x 8: y 0..7
constexpr int kBandTop = 12;   // track and band 6 high: y 12..17
constexpr int kThumbTop = 20;  // thumb 10 x 10: y 20..29

// Holds only for the geometry and range set by skin(). Each value covers two pixels: 30 gives x
// 66, and both 66 and 67 map back to 30, which the tests use to move the pointer without changing
// the value.
int xOf(int value)
{
    return kMargin + 2 * value;
}

void send(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons)
{
    // A move has no button of its own; the held one is passed in buttons. sendEvent() delivers at
    // once and straight to the widget, so signals have arrived when it returns and positions
    // outside the widget, such as x 500 or -50, still reach it.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void press(QWidget* widget, const QPoint& pos) { send(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton); }
void drag(QWidget* widget, const QPoint& pos) { send(widget, QEvent::MouseMove, pos, Qt::LeftButton); }
void release(QWidget* widget, const QPoint& pos) { send(widget, QEvent::MouseButtonRelease, pos, Qt::NoButton); }

void wheel(QWidget* widget, int delta)
{
    const QPoint pos(widget->width() / 2, widget->height() / 2);
    // The turn goes into the angle delta, where 120 is one notch of a common wheel; the pixel
    // delta stays empty.
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Takes the first argument of each recorded signal, in the order of emission. Callers write
// ::values because some of them have a spy named values.
QList<int> values(const QSignalSpy& spy)
{
    QList<int> list;
    for (const QList<QVariant>& arguments : spy)
        list.append(arguments.at(0).toInt());
    return list;
}

} // namespace

class TestOzSliderBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newSliderDrawsOnlyBackgroundAndLogsMissingPictures();
    void rangeRefusalsAndClipValues_data();
    void rangeRefusalsAndClipValues();
    void heldThumbIgnoresSetValue();
    void startTagKeepsLeastClipTime();
    void endTagKeepsLeastClipTime();
    void thumbDragStopsAtTheEnds();
    void trackClickSeeksAndReleaseReportsPointer();
    void wheelSteps_data();
    void wheelSteps();
    void zeroWidthTrackDividesNothing();
    void centredTagsDrawnCentredButHitUncentred();
    void disabledSliderUsesDisabledBand();

private:
    // A slider skinned through its properties, as the style sheet does it.
    void skin(OzSliderBar& slider) const;
    QString picture(const QString& name, const QSize& size, const QColor& colour) const;

    // Lives as long as the test object, so the picture files outlast the sliders that use them.
    QTemporaryDir m_pictures;
};

void TestOzSliderBar::initTestCase()
{
    QVERIFY(m_pictures.isValid());
}

QString TestOzSliderBar::picture(const QString& name, const QSize& size, const QColor& colour) const
{
    const QString path = m_pictures.filePath(name + QStringLiteral(".png"));
    // A picture is written once per name. A later call with the same name gets the old file
    // whatever size or colour it asks for, so a different picture needs a new name.
    if (!QFile::exists(path)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        image.save(path);
    }
    return path;
}

void TestOzSliderBar::skin(OzSliderBar& slider) const
{
    slider.setProperty("horiMargin", kMargin);
    slider.setProperty("foreTop", kBandTop);
    slider.setProperty("fore", picture(QStringLiteral("fore"), QSize(40, 6), kForeColour));
    slider.setProperty("clipForeTop", kBandTop);
    slider.setProperty("clipFore", picture(QStringLiteral("band"), QSize(40, 6), kBandColour));
    // The name must match the slider's property letter for letter: setProperty() with an
    // undeclared name just creates a dynamic property, and the picture would silently not be used.
    slider.setProperty("diableclipFore", picture(QStringLiteral("band_off"), QSize(40, 6), kDisabledBandColour));
    slider.setProperty("clipTagTop", kTagTop);
    slider.setProperty("clipStart", picture(QStringLiteral("start"), QSize(10, 8), kStartColour));
    slider.setProperty("clipEnd", picture(QStringLiteral("end"), QSize(10, 8), kEndColour));
    slider.setProperty("thumbTop", kThumbTop);
    slider.setProperty("thumb", picture(QStringLiteral("thumb"), QSize(10, 10), kThumbColour));
    slider.setType(OzSliderBar::ThumbLayer | OzSliderBar::ClipBandLayer | OzSliderBar::ClipTagLayer);
    slider.resize(kWidth, 30);
    // Also moves the clip ends from their unset -1 to 0 and 100, so tests that set no clip work
    // with one that spans the whole track.
    slider.setRange(0, 100);
}

void TestOzSliderBar::newSliderDrawsOnlyBackgroundAndLogsMissingPictures()
{
    OzSliderBar slider;
    QCOMPARE(slider.minimum(), 0);
    QCOMPARE(slider.maximum(), 1000);
    QCOMPARE(slider.value(), 0);
    QCOMPARE(slider.clipStartValue(), -1);
    QCOMPARE(slider.clipEndValue(), -1);
    QCOMPARE(slider.type(), 3);
    QCOMPARE(slider.sizeHint(), QSize(200, 30));
    QCOMPARE(slider.minimumSizeHint(), QSize(200, 20));
    QCOMPARE(slider.property("diableclipFore").toString(), QString());

    const QString log = WriteLogPath();
    // Old entries would upset the line count below, so the log is removed before the grab paints
    // the slider.
    QFile::remove(log);
    slider.resize(200, 30);
    slider.grab();
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Two headers, each followed by an empty line, make four line ends; splitting at them gives
    // five parts, the last one empty.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Track and thumb are missing: a header and an empty message for each, nothing else.
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.at(0).startsWith("ozsliderbar("));
    QCOMPARE(lines.at(1), QByteArray());
    QVERIFY(lines.at(2).startsWith("ozsliderbar("));
    QVERIFY(lines.at(0) != lines.at(2));  // two different checks
    QCOMPARE(lines.at(3), QByteArray());
}

void TestOzSliderBar::rangeRefusalsAndClipValues_data()
{
    QTest::addColumn<int>("clipStart");
    QTest::addColumn<int>("clipEnd");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("wantMin");
    QTest::addColumn<int>("wantMax");
    QTest::addColumn<int>("wantClipStart");
    QTest::addColumn<int>("wantClipEnd");

    // A clip value of -1 means unset. A refused range must leave everything as it was, including a
    // set clip (3 and 9 stay). An accepted one pulls each clip end to the nearer limit: 5 and 80
    // become 10 and 50 in 10..50.
    QTest::newRow("empty range refused") << -1 << -1 << 5 << 5 << 0 << 1000 << -1 << -1;
    QTest::newRow("negative minimum refused") << -1 << -1 << -1 << 10 << 0 << 1000 << -1 << -1;
    QTest::newRow("reversed range refused") << 3 << 9 << 10 << 2 << 0 << 1000 << 3 << 9;
    QTest::newRow("unset clip takes the range") << -1 << -1 << 0 << 200 << 0 << 200 << 0 << 200;
    QTest::newRow("clip pulled into the range") << 5 << 80 << 10 << 50 << 10 << 50 << 10 << 50;
    QTest::newRow("clip inside stays") << 20 << 30 << 10 << 50 << 10 << 50 << 20 << 30;
}

void TestOzSliderBar::rangeRefusalsAndClipValues()
{
    QFETCH(int, clipStart);
    QFETCH(int, clipEnd);
    QFETCH(int, min);
    QFETCH(int, max);

    OzSliderBar slider;
    slider.setClipStartValue(clipStart);
    slider.setClipEndValue(clipEnd);
    // Fits the initial range 0..1000 but lies outside both accepted ranges, 0..200 and 10..50, so
    // clamping would show.
    slider.setValue(700);
    slider.setRange(min, max);
    QTEST(slider.minimum(), "wantMin");
    QTEST(slider.maximum(), "wantMax");
    QTEST(slider.clipStartValue(), "wantClipStart");
    QTEST(slider.clipEndValue(), "wantClipEnd");
    QCOMPARE(slider.value(), 700);  // never clamped
}

void TestOzSliderBar::heldThumbIgnoresSetValue()
{
    OzSliderBar slider;
    skin(slider);
    slider.setValue(20);
    press(&slider, QPoint(xOf(20), kThumbTop + 5));
    QVERIFY(slider.isThumbHeld());
    // Between press and release the pointer owns the value, so a value set from code is dropped.
    slider.setValue(42);
    QCOMPARE(slider.value(), 20);
    release(&slider, QPoint(xOf(20), kThumbTop + 5));
    QVERIFY(!slider.isThumbHeld());
    slider.setValue(42);
    QCOMPARE(slider.value(), 42);
}

void TestOzSliderBar::startTagKeepsLeastClipTime()
{
    OzSliderBar slider;
    skin(slider);
    slider.setLeastClipTime(1);
    slider.setClipStartValue(10);
    slider.setClipEndValue(11);
    QSignalSpy starts(&slider, &OzSliderBar::clipStartChanged);
    QSignalSpy values(&slider, &OzSliderBar::valueChanged);
    QSignalSpy released(&slider, &OzSliderBar::startTagMouseRelease);

    // The start tag lies just left of its value: x from xOf(10) - 10 to xOf(10) - 1.
    press(&slider, QPoint(xOf(10) - 4, kTagTop + 3));
    // The pointer's x alone gives the value; the distance to the tag's edge at the press is not
    // kept. Here x 28 means 11, which leaves a clip of 0, less than the required 1, and is
    // refused. Next, x 24 means 9 and is taken. The tag stays held after a refusal.
    drag(&slider, QPoint(xOf(11), kTagTop + 3));
    QCOMPARE(starts.count(), 0);
    QCOMPARE(slider.clipStartValue(), 10);
    drag(&slider, QPoint(xOf(9), kTagTop + 3));
    QCOMPARE(::values(starts), QList<int>{9});
    QCOMPARE(slider.clipStartValue(), 9);
    // Dragging to the old value again is still reported.
    drag(&slider, QPoint(xOf(9) + 1, kTagTop + 3));
    QCOMPARE(::values(starts), (QList<int>{9, 9}));
    release(&slider, QPoint(xOf(9), kTagTop + 3));
    QCOMPARE(::values(released), QList<int>{9});
    QCOMPARE(values.count(), 0);
}

void TestOzSliderBar::endTagKeepsLeastClipTime()
{
    OzSliderBar slider;
    skin(slider);
    slider.setLeastClipTime(5);
    slider.setClipStartValue(40);
    slider.setClipEndValue(60);
    QSignalSpy ends(&slider, &OzSliderBar::clipEndChanged);
    QSignalSpy released(&slider, &OzSliderBar::endTagMouseRelease);

    // The end tag starts at its value's x.
    press(&slider, QPoint(xOf(60) + 4, kTagTop + 3));
    // With the start at 40 and a least length of 5, 44 is refused without being moved to the
    // nearest allowed value, while 45 leaves exactly 5 and is accepted.
    drag(&slider, QPoint(xOf(44), kTagTop + 3));
    QCOMPARE(ends.count(), 0);
    drag(&slider, QPoint(xOf(45), kTagTop + 3));
    drag(&slider, QPoint(500, kTagTop + 3));  // past the right end: the maximum
    QCOMPARE(::values(ends), (QList<int>{45, 100}));
    drag(&slider, QPoint(600, kTagTop + 3));  // already at the maximum
    QCOMPARE(ends.count(), 2);
    release(&slider, QPoint(600, kTagTop + 3));
    QCOMPARE(::values(released), QList<int>{100});
    QCOMPARE(slider.clipEndValue(), 100);
}

void TestOzSliderBar::thumbDragStopsAtTheEnds()
{
    OzSliderBar slider;
    skin(slider);
    QSignalSpy changes(&slider, &OzSliderBar::valueChanged);
    QSignalSpy released(&slider, &OzSliderBar::thumbMouseRelease);

    press(&slider, QPoint(xOf(0), kThumbTop + 5));
    QCOMPARE(changes.count(), 0);
    // Unlike the start tag, the thumb reports a value only when it changes. Past the ends the
    // value stops at the limit: x 400 would give 197 and becomes 100, so x 450 adds no second
    // signal.
    drag(&slider, QPoint(xOf(30), kThumbTop + 5));
    drag(&slider, QPoint(xOf(30) + 1, kThumbTop + 5));  // same value: nothing
    drag(&slider, QPoint(400, kThumbTop + 5));
    drag(&slider, QPoint(450, kThumbTop + 5));
    QCOMPARE(::values(changes), (QList<int>{30, 100}));
    QCOMPARE(slider.value(), 100);
    release(&slider, QPoint(450, kThumbTop + 5));
    QCOMPARE(::values(released), QList<int>{100});

    // The thumb has moved with the value, so it must be picked up at its new place, x 206.
    press(&slider, QPoint(xOf(100), kThumbTop + 5));
    drag(&slider, QPoint(-50, kThumbTop + 5));
    drag(&slider, QPoint(-60, kThumbTop + 5));
    QCOMPARE(::values(changes), (QList<int>{30, 100, 0}));
    release(&slider, QPoint(-60, kThumbTop + 5));
    QCOMPARE(::values(released), (QList<int>{100, 0}));
}

void TestOzSliderBar::trackClickSeeksAndReleaseReportsPointer()
{
    OzSliderBar slider;
    skin(slider);
    QSignalSpy changes(&slider, &OzSliderBar::valueChanged);
    QSignalSpy released(&slider, &OzSliderBar::thumbMouseRelease);

    // At y 14 the press misses thumb and tags, so the value jumps to the pointer: x 86 gives 40.
    press(&slider, QPoint(xOf(40), kBandTop + 2));
    QCOMPARE(::values(changes), QList<int>{40});
    QCOMPARE(slider.value(), 40);
    release(&slider, QPoint(xOf(45), kBandTop + 2));
    QCOMPARE(::values(released), QList<int>{45});
    QCOMPARE(slider.value(), 40);  // the release only reports
    QCOMPARE(changes.count(), 1);
}

void TestOzSliderBar::wheelSteps_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("wantValue");
    QTest::addColumn<QList<int>>("wantSignals");

    // The step is the delta divided by 120 in whole numbers, with its sign reversed: -240 raises
    // 50 to 52, and 60 gives a step of 0 yet still emits 50. A result outside the range, such as 0
    // - 1, is refused without a signal instead of being clamped.
    QTest::newRow("one notch away lowers") << 50 << 120 << 49 << QList<int>{49};
    QTest::newRow("two notches towards raises") << 50 << -240 << 52 << QList<int>{52};
    QTest::newRow("half a notch still reports") << 50 << 60 << 50 << QList<int>{50};
    QTest::newRow("below the minimum refused") << 0 << 120 << 0 << QList<int>{};
    QTest::newRow("above the maximum refused") << 100 << -120 << 100 << QList<int>{};
}

void TestOzSliderBar::wheelSteps()
{
    QFETCH(int, start);
    QFETCH(int, delta);

    OzSliderBar slider;
    skin(slider);
    slider.setValue(start);
    QSignalSpy changes(&slider, &OzSliderBar::valueChanged);
    wheel(&slider, delta);
    QTEST(slider.value(), "wantValue");
    QTEST(::values(changes), "wantSignals");
}

void TestOzSliderBar::zeroWidthTrackDividesNothing()
{
    OzSliderBar slider;
    skin(slider);
    slider.resize(2 * kMargin, 30);  // the margins leave no track
    slider.setValue(30);
    QSignalSpy changes(&slider, &OzSliderBar::valueChanged);
    QSignalSpy released(&slider, &OzSliderBar::thumbMouseRelease);

    // With a track of 0 pixels no value can be worked out from x, so press and drag change nothing
    // and the release reports the current value, 30. The grab puts the drawing code through the
    // same case.
    press(&slider, QPoint(kMargin, kBandTop));
    drag(&slider, QPoint(kMargin + 1, kBandTop));
    release(&slider, QPoint(kMargin, kBandTop));
    slider.grab();
    QCOMPARE(changes.count(), 0);
    QCOMPARE(slider.value(), 30);
    QCOMPARE(::values(released), QList<int>{30});
}

void TestOzSliderBar::centredTagsDrawnCentredButHitUncentred()
{
    OzSliderBar slider;
    skin(slider);
    slider.setIsThumbCenter(true);
    slider.setClipStartValue(30);
    slider.setClipEndValue(70);
    slider.setValue(50);

    // The start value 30 sits at x 66, so its centred 10-pixel tag covers x 61 to 70. Pixels are
    // looked up by widget coordinates, which match the image only at a device pixel ratio of 1.
    const QImage image = slider.grab().toImage();
    const int xs = xOf(30);
    const int xe = xOf(70);
    QCOMPARE(QColor(image.pixel(xs - 5, kTagTop + 3)), kStartColour);
    QCOMPARE(QColor(image.pixel(xs + 4, kTagTop + 3)), kStartColour);
    QVERIFY(QColor(image.pixel(xs - 6, kTagTop + 3)) != kStartColour);
    QCOMPARE(QColor(image.pixel(xe - 5, kTagTop + 3)), kEndColour);
    QCOMPARE(QColor(image.pixel(xe + 4, kTagTop + 3)), kEndColour);
    QCOMPARE(QColor(image.pixel(xOf(50), kBandTop + 2)), kBandColour);
    QCOMPARE(QColor(image.pixel(xOf(20), kBandTop + 2)), kForeColour);
    QCOMPARE(QColor(image.pixel(xOf(50), kThumbTop + 5)), kThumbColour);

    QSignalSpy changes(&slider, &OzSliderBar::valueChanged);
    QSignalSpy starts(&slider, &OzSliderBar::clipStartChanged);
    // Inside the drawn tag but right of the uncentred one: a click on the track.
    press(&slider, QPoint(xs + 2, kTagTop + 3));
    release(&slider, QPoint(xs + 2, kTagTop + 3));
    // The start tag reacts at x 56 to 65, although it is drawn at 61 to 70. The press at 68
    // therefore seeks to (68 - 6) / 2 = 31, and the one at 58 takes the tag.
    QCOMPARE(::values(changes), QList<int>{31});
    // Left of the value, where the uncentred tag lies: the tag.
    press(&slider, QPoint(xs - 8, kTagTop + 3));
    drag(&slider, QPoint(xOf(25), kTagTop + 3));
    QCOMPARE(::values(starts), QList<int>{25});
    QCOMPARE(changes.count(), 1);
}

void TestOzSliderBar::disabledSliderUsesDisabledBand()
{
    OzSliderBar slider;
    skin(slider);
    slider.setClipStartValue(30);
    slider.setClipEndValue(70);
    slider.setValue(50);
    slider.setEnabled(false);

    const QImage image = slider.grab().toImage();
    // Value 40 lies inside the clip 30..70 and away from the thumb at 50. Disabling swaps the
    // band's picture but leaves the thumb's as it was.
    QCOMPARE(QColor(image.pixel(xOf(40), kBandTop + 2)), kDisabledBandColour);
    QCOMPARE(QColor(image.pixel(xOf(50), kThumbTop + 5)), kThumbColour);
}

// Supplies main() with a QApplication, which widgets need even when they are never shown. Having
// its own main(), this test builds as a separate program.
QTEST_MAIN(TestOzSliderBar)
#include "tst_ozsliderbar.moc"
