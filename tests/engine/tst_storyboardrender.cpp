/*
 * Checks which drawing calls the show's composer makes for a given frame, and how it counts frames
 * and caches pictures. Each test gets a fresh model and renderer, edits the model, has the
 * renderer recount through onStoryBoardDataChanged(), and then seeks to a frame with a
 * RecordingDrawer that logs the calls instead of drawing. The photos are flat fields of distinct
 * colours, so one pixel of a bound picture tells which photo it came from. Most expected numbers
 * follow from the model's defaults of 5000 ms photos and 1500 ms transitions: at 25 frames per
 * second, 125 and 37.5 frames.
 */
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "appfolder.h"
#include "framedrawer.h"
#include "imagereader.h"
#include "picturefixtures.h"
#include "storyboardrender.h"

// Lets a frame rate be a column of the test data. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AVRational)

namespace {

// Small frames keep the picture reads cheap; the arithmetic does not depend on the size.
constexpr int kWidth = 32;
constexpr int kHeight = 24;
const AVRational kPal = {25, 1};
const AVRational kNtsc = {30000, 1001};

// What the composer asked of the drawer, one entry per call.
struct Call
{
    // Fields that a kind of call does not set keep their defaults, which lie outside the values
    // the tests expect, so a check on the wrong call fails.
    QString op;             // begin, bind, dissolve, wipe, draw, end
    int texture = -1;
    int orientation = -1;
    float value = -1.0f;    // dissolve alpha or wipe progress
    float softness = -1.0f;
    int maskLevel = -1;     // first byte of the wipe mask
    QRgb colour = 0;        // centre pixel of the bound picture
    GLTransform transform;
    bool hasTransform = false;
};

// Appends every call in order and never clears the log, so a drawer used for two seeks holds the
// calls of both. Pixels, masks and transforms are read or copied during the call; no pointer of
// the caller is kept.
class RecordingDrawer : public FrameDrawer
{
public:
    void beginDraw() override { calls.push_back(call(QStringLiteral("begin"))); }
    void bindFrame(int texture, const void* bgra) override
    {
        Call c = call(QStringLiteral("bind"), texture);
        c.colour = centre(bgra);
        calls.push_back(c);
    }
    void bindDissolveFrame(int texture, float alpha, const void* bgra) override
    {
        Call c = call(QStringLiteral("dissolve"), texture);
        c.value = alpha;
        c.colour = centre(bgra);
        calls.push_back(c);
    }
    void bindWipeFrame(int texture, float progress, float softness, const unsigned char* mask,
                       const void* bgra) override
    {
        Call c = call(QStringLiteral("wipe"), texture);
        c.value = progress;
        c.softness = softness;
        c.maskLevel = mask[0];
        c.colour = centre(bgra);
        calls.push_back(c);
    }
    void drawFrame(int texture, int orientation, const GLTransform* transform) override
    {
        Call c = call(QStringLiteral("draw"), texture);
        c.orientation = orientation;
        // The transform may be null; hasTransform tells that apart from one whose values are all
        // zero.
        if (transform) {
            c.transform = *transform;
            c.hasTransform = true;
        }
        calls.push_back(c);
    }
    void endDraw() override { calls.push_back(call(QStringLiteral("end"))); }

    // The calls as one line of text, with the texture number appended where there is one, such as
    // "begin bind0 dissolve1 draw0 draw1 end". Comparing it checks both which calls were made and
    // their order.
    QString ops() const
    {
        QStringList list;
        for (const Call& c : calls)
            list << (c.texture < 0 ? c.op : QStringLiteral("%1%2").arg(c.op).arg(c.texture));
        return list.join(QLatin1Char(' '));
    }
    // The first matching call, or a default entry if there is none, so a missing call fails the
    // comparison that follows instead of crashing. The reference points into the log and does not
    // survive further drawing with the same drawer.
    const Call& find(const QString& op, int texture) const
    {
        for (const Call& c : calls) {
            if (c.op == op && c.texture == texture)
                return c;
        }
        static const Call none;
        return none;
    }

    std::vector<Call> calls;

private:
    static Call call(const QString& op, int texture = -1)
    {
        Call c;
        c.op = op;
        c.texture = texture;
        return c;
    }
    // Takes the pixel at row 12, column 16 of a 32 x 24 frame with unpadded rows, byte offset (12
    // x 32 + 16) x 4 = 1600. For another frame size the spot is no longer the centre, and the
    // buffer must still reach that far. The bytes lie in the order blue, green, red, alpha, hence
    // the swapped indices.
    static QRgb centre(const void* bgra)
    {
        const auto* p = static_cast<const uint8_t*>(bgra) + ((kHeight / 2) * kWidth + kWidth / 2) * 4;
        return qRgba(p[2], p[1], p[0], p[3]);
    }
};

// Red alone tells the photos apart, rising by 7 for each index. It stays within a byte up to index
// 35 and green up to 40; the fixture uses 0 to 33.
QRgb photoColour(int index)
{
    return qRgb(10 + index * 7, 200 - index * 5, (index * 37) % 256);
}

} // namespace

class TestStoryBoardRender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void counts_data();
    void counts();
    void countsMatchMilliseconds_data();
    void countsMatchMilliseconds();
    void frameParts_data();
    void frameParts();
    void transitionProgress();
    void longShowEndsOnItsLastPhoto();
    void dissolveOrWipe_data();
    void dissolveOrWipe();
    void patternBySlot();
    void unreadablePattern();
    void zoomPath();
    void fxDataKinds();
    void cacheKeysByTurn();
    void eviction();
    void readAhead();
    void readAheadOutOfOrder();
    void unreadablePhoto();
    void emptyAndDegenerate();

private:
    QString photoPath(int index) const;
    QString patternPath(int level);
    void setPhotos(int count);
    void setRate(const AVRational& rate);

    QTemporaryDir m_dir;
    StoryBoardData* m_data = nullptr;
    StoryBoardRender* m_render = nullptr;
};

// Writes the 34 photos once for all tests: 32 to fill the photo cache and two more to force
// evictions. PNG keeps the colours exact, which the comparisons rely on.
void TestStoryBoardRender::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An application folder without patterns: each test sets its own.
    qputenv(AppFolder::kOverrideVariable, m_dir.path().toLocal8Bit());
    for (int i = 0; i < 34; ++i) {
        QImage photo(64, 48, QImage::Format_RGB32);
        photo.fill(photoColour(i));
        QVERIFY(photo.save(photoPath(i)));
    }
}

void TestStoryBoardRender::init()
{
    // The model lists its patterns as it is created, so the folder variable must be set by then.
    // The pictures and masks of these tests lie directly in that folder, not in a pattern folder
    // below it, and so are not picked up.
    m_data = new StoryBoardData;
    QVERIFY(m_data->patterns.isEmpty());
    m_render = new StoryBoardRender;
    RenderParam param;
    param.width = kWidth;
    param.height = kHeight;
    m_render->init(param);
    // The renderer gets a plain pointer; the test keeps ownership and deletes the model in
    // cleanup().
    m_render->m_data = m_data;
    m_render->onStoryBoardDataChanged();
}

void TestStoryBoardRender::cleanup()
{
    // The renderer goes first, because it still points at the model.
    delete m_render;
    m_render = nullptr;
    delete m_data;
    m_data = nullptr;
}

// Pads the index to two digits, such as photo03.png. Files exist only for 0 to 33; tests that
// merely count frames may name more.
QString TestStoryBoardRender::photoPath(int index) const
{
    return m_dir.filePath(QStringLiteral("photo%1.png").arg(index, 2, 10, QLatin1Char('0')));
}

// Writes a PNG under the pattern suffix, so the format is named explicitly. The mask is even, so
// its first byte is the level whatever size it is scaled to, and its 40 x 30 pixels differ from
// the frame's 32 x 24. Returns an empty path if saving fails.
QString TestStoryBoardRender::patternPath(int level)
{
    const QString path = m_dir.filePath(QStringLiteral("level%1.wpt").arg(level));
    QImage mask(40, 30, QImage::Format_Grayscale8);
    mask.fill(QColor(level, level, level));
    return mask.save(path, "PNG") ? path : QString();
}

// Replaces the photos and recounts, so model settings that affect the counts are best changed
// before this call. Orientations cycle through 0 to 3 for the tests that check what reaches
// drawFrame().
void TestStoryBoardRender::setPhotos(int count)
{
    m_data->photos.clear();
    for (int i = 0; i < count; ++i) {
        ImageInfo info;
        info.path = photoPath(i);
        info.orientation = i % 4;
        m_data->photos.append(info);
    }
    m_render->onStoryBoardDataChanged();
}

// Changes only the rate and keeps the other parameters. Each caller goes on to setPhotos(), which
// recounts with the new rate.
void TestStoryBoardRender::setRate(const AVRational& rate)
{
    RenderParam param = m_render->param();
    param.frameRate = rate;
    m_render->init(param);
}

void TestStoryBoardRender::counts_data()
{
    QTest::addColumn<AVRational>("rate");
    QTest::addColumn<int>("photos");
    QTest::addColumn<bool>("transitions");
    QTest::addColumn<uint>("slot");
    QTest::addColumn<uint>("zoom");
    QTest::addColumn<uint>("total");

    // Counts are cut down to whole frames. A slot is a photo and the transition after it, 6500 ms
    // or 162.5 frames; the zoom also takes in the transition before it, 8000 ms or 200 frames; the
    // show is 10 x 5000 + 9 x 1500 = 63500 ms or 1587.5 frames.
    QTest::newRow("PAL") << kPal << 10 << true << 162u << 200u << 1587u;
    QTest::newRow("NTSC") << kNtsc << 10 << true << 194u << 239u << 1903u;
    QTest::newRow("PAL without transitions") << kPal << 10 << false << 125u << 125u << 1250u;
    // A single photo has no transition to show, so the show is its 125 frames, while the slot and
    // zoom lengths still include transitions.
    QTest::newRow("PAL one photo") << kPal << 1 << true << 162u << 200u << 125u;
    QTest::newRow("no photos") << kPal << 0 << true << 162u << 200u << 0u;
}

void TestStoryBoardRender::counts()
{
    QFETCH(AVRational, rate);
    QFETCH(int, photos);
    QFETCH(bool, transitions);
    QFETCH(uint, slot);
    QFETCH(uint, zoom);
    QFETCH(uint, total);

    setRate(rate);
    m_data->useTransition = transitions;
    setPhotos(photos);
    // The casts give both sides the type of the data columns, as QCOMPARE needs.
    QCOMPARE(uint(m_render->framesPerSlot()), slot);
    QCOMPARE(uint(m_render->framesPerZoom()), zoom);
    QCOMPARE(uint(m_render->m_totalFrames), total);
}

void TestStoryBoardRender::countsMatchMilliseconds_data()
{
    QTest::addColumn<AVRational>("rate");
    QTest::addColumn<int>("photos");
    QTest::newRow("PAL, 2 photos") << kPal << 2;
    QTest::newRow("PAL, 12 photos") << kPal << 12;
    QTest::newRow("NTSC, 2 photos") << kNtsc << 2;
    QTest::newRow("NTSC, 12 photos") << kNtsc << 12;
    QTest::newRow("NTSC, 250 photos") << kNtsc << 250;
}

// Compares the renderer's counts with exact integer arithmetic for every pair of lengths. A count
// worked out in rounded seconds could fall one frame short where the exact result is a whole
// number. Nothing is drawn, so the photos past the 34 on disk need not exist.
void TestStoryBoardRender::countsMatchMilliseconds()
{
    QFETCH(AVRational, rate);
    QFETCH(int, photos);
    setRate(rate);
    m_data->useTransition = true;
    setPhotos(photos);
    // Every length the editor's boxes accept: whole frames of whole milliseconds, from the first
    // at or above the box's minimum (photos 1000 ms, transitions 500 ms) to its maximum.
    const int frame = int(1000LL * rate.den / rate.num);
    // Rounds up to a multiple of the frame length: with 40 ms frames 500 becomes 520, with NTSC's
    // 33 ms frames 1000 becomes 1023.
    const auto firstFrom = [frame](int least) { return (least + frame - 1) / frame * frame; };
    // Multiplies before dividing, so only the final result is cut down. The product needs 64 bits:
    // 250 photos of 999000 ms come to some 250 million ms, times 30000.
    const auto frames = [&](qint64 ms) { return (unsigned long)(ms * rate.num / (1000LL * rate.den)); };
    qint64 wrong = 0;
    QString example;
    for (int photo = firstFrom(1000); photo <= 999000; photo += frame) {
        for (int transition = firstFrom(500); transition <= 5000; transition += frame) {
            // The model holds each length in milliseconds and in seconds; both are set so that
            // they agree whichever one is read.
            m_data->photoMs = photo;
            m_data->photoSec = photo / 1000.0;
            m_data->transitionMs = transition;
            m_data->transitionSec = transition / 1000.0;
            m_render->onStoryBoardDataChanged();
            const unsigned long total = frames(qint64(photos) * photo + qint64(photos - 1) * transition);
            if (m_render->m_totalFrames == total && m_render->framesPerSlot() == frames(photo + transition)
                && m_render->framesPerZoom() == frames(photo + 2 * transition))
                continue;
            // Only the first mismatch is written out; the rest are counted, so a wrong formula
            // gives one message and not millions.
            if (wrong++ == 0) {
                example = QStringLiteral("%1 ms photos, %2 ms transitions: total %3 (want %4), "
                                         "slot %5 (%6), zoom %7 (%8)")
                              .arg(photo).arg(transition).arg(m_render->m_totalFrames).arg(total)
                              .arg(m_render->framesPerSlot()).arg(frames(photo + transition))
                              .arg(m_render->framesPerZoom()).arg(frames(photo + 2 * transition));
            }
        }
    }
    QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 lengths miscounted, e.g. %2").arg(wrong).arg(example)));
}

void TestStoryBoardRender::frameParts_data()
{
    QTest::addColumn<AVRational>("rate");
    QTest::addColumn<uint>("frame");
    QTest::addColumn<QString>("ops");
    QTest::addColumn<int>("photo");     // the photo bound to texture 0, -1 for none

    const QString photo = QStringLiteral("begin bind0 draw0 end");
    const QString transition = QStringLiteral("begin bind0 dissolve1 draw0 draw1 end");
    const QString background = QStringLiteral("begin end");
    // In a PAL slot of 162 frames the photo is alone for frames 0 to 124 and shares 125 to 161
    // with the next one. The tenth photo starts at 9 x 162 = 1458 and its 125 frames end with
    // 1582.
    QTest::newRow("first frame") << kPal << 0u << photo << 0;
    QTest::newRow("last alone") << kPal << 124u << photo << 0;
    QTest::newRow("transition starts") << kPal << 125u << transition << 0;
    QTest::newRow("transition ends") << kPal << 161u << transition << 0;
    QTest::newRow("second photo") << kPal << 162u << photo << 1;
    QTest::newRow("last photo starts") << kPal << 1458u << photo << 9;
    QTest::newRow("last photo ends") << kPal << 1582u << photo << 9;
    // Slots of whole frames end a little early: the last photo stays to the last frame.
    QTest::newRow("after the last photo's time") << kPal << 1583u << photo << 9;
    QTest::newRow("last counted frame") << kPal << 1586u << photo << 9;
    QTest::newRow("past the end") << kPal << 1587u << background << -1;
    // Larger than a signed 32-bit number can hold, so a frame number narrowed to int would turn
    // negative and might pass for an early frame.
    QTest::newRow("far past the end") << kPal << 4000000000u << background << -1;
    // 5000 ms are 149.85 NTSC frames, so frame 149 still begins within the photo's own time and
    // frame 150 is the first of the transition.
    QTest::newRow("NTSC last alone") << kNtsc << 149u << photo << 0;
    QTest::newRow("NTSC transition") << kNtsc << 150u << transition << 0;
    QTest::newRow("NTSC slot end") << kNtsc << 193u << transition << 0;
    QTest::newRow("NTSC second photo") << kNtsc << 194u << photo << 1;
}

void TestStoryBoardRender::frameParts()
{
    QFETCH(AVRational, rate);
    QFETCH(uint, frame);
    QFETCH(QString, ops);
    QFETCH(int, photo);

    setRate(rate);
    setPhotos(10);
    RecordingDrawer drawer;
    // One seek on a fresh drawer gives the complete log of a single frame.
    m_render->seek(frame, false, &drawer);
    QCOMPARE(drawer.ops(), ops);
    if (photo >= 0) {
        QCOMPARE(drawer.find(QStringLiteral("bind"), 0).colour, photoColour(photo));
        QCOMPARE(drawer.find(QStringLiteral("draw"), 0).orientation, photo % 4);
    }
    // During a transition the next photo of the list is on texture 1, with its own orientation.
    if (ops.contains(QLatin1String("dissolve"))) {
        QCOMPARE(drawer.find(QStringLiteral("dissolve"), 1).colour, photoColour(photo + 1));
        QCOMPARE(drawer.find(QStringLiteral("draw"), 1).orientation, (photo + 1) % 4);
    }
}

void TestStoryBoardRender::transitionProgress()
{
    setPhotos(3);
    // The zoom path runs x from 0 to 200 frame pixels, so x reads t x 200 back.
    for (ImageInfo& info : m_data->photos) {
        info.fxStart.kind = GLTransform::Translate;
        info.fxEnd.kind = GLTransform::Translate;
        info.fxEnd.values[0] = 200.0f;
    }
    // A negative alpha or t1 marks a frame without a transition, where that value is not checked.
    struct Expected { uint frame; float alpha; float t0; float t1; };
    // The zoom path spans 200 frames and includes the incoming transition, so a photo is already
    // 37.5 frames along it when its slot begins, the first photo too. It is sampled at mid-frame,
    // hence the added 0.5. At frame 140 the dissolve is 15 / 37.5 = 0.4, the outgoing photo is at
    // 178 / 200 = 0.89 and the incoming one at 15.5 / 200.
    const Expected cases[] = {
        {0, -1.0f, (37.5f + 0.5f) / 200, -1.0f},
        {124, -1.0f, (37.5f + 124.5f) / 200, -1.0f},
        {125, 0.0f, (37.5f + 125.5f) / 200, 0.5f / 200},
        {140, 15.0f / 37.5f, (37.5f + 140.5f) / 200, 15.5f / 200},
        {161, 36.0f / 37.5f, (37.5f + 161.5f) / 200, 36.5f / 200},
        // The second photo starts where its incoming transition left it.
        {162, -1.0f, (37.5f + 0.5f) / 200, -1.0f},
    };
    for (const Expected& expected : cases) {
        RecordingDrawer drawer;
        m_render->seek(expected.frame, false, &drawer);
        const QByteArray where = QByteArray::number(expected.frame);
        // Adding 1 to both sides is needed because qFuzzyCompare compares relatively and does not
        // work against zero, the alpha of frame 125.
        if (expected.alpha >= 0)
            QVERIFY2(qFuzzyCompare(1 + drawer.find(QStringLiteral("dissolve"), 1).value, 1 + expected.alpha), where);
        const Call& first = drawer.find(QStringLiteral("draw"), 0);
        QVERIFY2(first.hasTransform, where);
        QVERIFY2(std::fabs(first.transform.values[0] - 200 * expected.t0) < 1e-3, where);
        if (expected.t1 >= 0) {
            const Call& second = drawer.find(QStringLiteral("draw"), 1);
            QVERIFY2(std::fabs(second.transform.values[0] - 200 * expected.t1) < 1e-3, where);
        }
    }
}

void TestStoryBoardRender::longShowEndsOnItsLastPhoto()
{
    // A hundred photos: their slots of 162 frames fall 50 frames short of the show's 16212, so
    // the last photo stays past its slot, at the end of its zoom path.
    m_data->photos.clear();
    for (int i = 0; i < 100; ++i) {
        ImageInfo info;
        info.path = photoPath(i % 34);
        info.fxStart.kind = GLTransform::Translate;
        info.fxEnd.kind = GLTransform::Translate;
        info.fxEnd.values[0] = 200.0f;
        m_data->photos.append(info);
    }
    m_render->onStoryBoardDataChanged();
    QCOMPARE(m_render->m_totalFrames, 16212ul);

    RecordingDrawer transition;
    // The last frame before photo 99 has the show to itself: the final transition, from photo 98.
    m_render->seek(99 * 162 - 1, false, &transition);
    QCOMPARE(transition.ops(), QStringLiteral("begin bind0 dissolve1 draw0 draw1 end"));
    QCOMPARE(transition.find(QStringLiteral("dissolve"), 1).colour, photoColour(99 % 34));
    // The first frame of the last photo, the last of its usual 125, and the last of the show. That
    // one is frame 173 of its slot, so the path position would be 37.5 + 173.5 = 211 of 200
    // frames; it has to be held at the end.
    for (const uint frame : {99u * 162, 99u * 162 + 124, 16211u}) {
        RecordingDrawer drawer;
        m_render->seek(frame, false, &drawer);
        const QByteArray where = QByteArray::number(frame);
        QVERIFY2(drawer.ops() == QStringLiteral("begin bind0 draw0 end"), where);
        QVERIFY2(drawer.find(QStringLiteral("bind"), 0).colour == photoColour(99 % 34), where);
        const float x = drawer.find(QStringLiteral("draw"), 0).transform.values[0];
        QVERIFY2(x <= 200.0f, where);
        if (frame == 16211u)
            QCOMPARE(x, 200.0f);
    }
}

void TestStoryBoardRender::dissolveOrWipe_data()
{
    QTest::addColumn<bool>("dissolveOnly");
    QTest::addColumn<bool>("withPatterns");
    QTest::addColumn<QString>("bind");

    // Wiping needs both a pattern and the dissolve-only setting off; either one missing gives a
    // dissolve.
    QTest::newRow("patterns") << false << true << "wipe";
    QTest::newRow("dissolve only") << true << true << "dissolve";
    QTest::newRow("no patterns") << false << false << "dissolve";
}

void TestStoryBoardRender::dissolveOrWipe()
{
    QFETCH(bool, dissolveOnly);
    QFETCH(bool, withPatterns);
    QFETCH(QString, bind);
    setPhotos(2);
    m_data->dissolveOnly = dissolveOnly;
    if (withPatterns)
        m_data->patterns = {patternPath(40)};
    RecordingDrawer drawer;
    // Frame 140 is 15 frames into the transition of 37.5, so p is 0.4. The patterns and the
    // setting changed after the last recount and still take effect, as they do not bear on the
    // counts.
    m_render->seek(140, false, &drawer);
    QCOMPARE(drawer.ops(), QStringLiteral("begin bind0 %1 draw0 draw1 end").arg(bind + "1"));
    const Call& call = drawer.find(bind, 1);
    QCOMPARE(call.colour, photoColour(1));
    const float p = 15.0f / 37.5f;
    if (bind == QLatin1String("wipe")) {
        // Wipe progress runs the other way from the dissolve's alpha: at p = 0.4 it is 0.6.
        QVERIFY(qFuzzyCompare(call.value, 1.0f - p));
        QCOMPARE(call.softness, 0.1f);
        QCOMPARE(call.maskLevel, 40);
    } else {
        QVERIFY(qFuzzyCompare(call.value, p));
    }
}

void TestStoryBoardRender::patternBySlot()
{
    // Five photos give four transitions, one more than there are patterns, so the fourth has to
    // start again with the first pattern. It finds that one in the cache, which stays at three
    // entries.
    setPhotos(5);
    m_data->patterns = {patternPath(10), patternPath(20), patternPath(30)};
    const int expected[] = {10, 20, 30, 10};
    for (int slot = 0; slot < 4; ++slot) {
        RecordingDrawer drawer;
        m_render->seek(uint(slot * 162 + 140), false, &drawer);
        QCOMPARE(drawer.find(QStringLiteral("wipe"), 1).maskLevel, expected[slot]);
    }
    QCOMPARE(m_render->patternCache().size(), size_t(3));
}

void TestStoryBoardRender::unreadablePattern()
{
    setPhotos(3);
    const QString empty = m_dir.filePath(QStringLiteral("empty.wpt"));
    QFile file(empty);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    m_data->patterns = {empty, patternPath(50)};
    // Its transitions dissolve; the others still wipe.
    RecordingDrawer first;
    m_render->seek(140, false, &first);
    QCOMPARE(first.ops(), QStringLiteral("begin bind0 dissolve1 draw0 draw1 end"));
    RecordingDrawer second;
    m_render->seek(162 + 140, false, &second);
    QCOMPARE(second.find(QStringLiteral("wipe"), 1).maskLevel, 50);
    // Read once: the failure is remembered, not retried on every frame.
    RecordingDrawer again;
    m_render->seek(141, false, &again);
    QCOMPARE(again.ops(), QStringLiteral("begin bind0 dissolve1 draw0 draw1 end"));
    // Two entries, so the unreadable pattern has one of its own beside the one that could be read.
    QCOMPARE(m_render->patternCache().size(), size_t(2));
}

void TestStoryBoardRender::zoomPath()
{
    setPhotos(2);
    for (ImageInfo& info : m_data->photos) {
        info.fxStart.kind = GLTransform::Translate;
        info.fxStart.values[2] = 50.0f;
        info.fxEnd.kind = GLTransform::Translate;
        info.fxEnd.values[2] = 150.0f;
    }
    // With the zoom off both photos are drawn with a zero offset, not at some point of their
    // paths. Left on, frame 140 would put the first at 50 + 0.89 x 100 = 139 and the second at
    // 57.75.
    m_data->dynamicZoom = false;
    RecordingDrawer drawer;
    m_render->seek(140, false, &drawer);
    for (int texture : {0, 1}) {
        const Call& draw = drawer.find(QStringLiteral("draw"), texture);
        QVERIFY(draw.hasTransform);
        QCOMPARE(draw.transform.kind, int(GLTransform::Translate));
        QCOMPARE(draw.transform.values[2], 0.0f);
    }
}

void TestStoryBoardRender::fxDataKinds()
{
    ImageInfo info;
    info.fxStart.kind = GLTransform::Rotate;
    info.fxEnd.kind = GLTransform::Translate;   // the end's kind is not consulted
    const float start[4] = {10.0f, 0.0f, 0.0f, 1.0f};
    const float end[4] = {30.0f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        info.fxStart.values[i] = start[i];
        info.fxEnd.values[i] = end[i];
    }
    GLTransform out;
    // A quarter of the way from start to end. A rotation interpolates all four values: the first
    // goes from 10 to 30 and gives 15, the last from 1 to 0 and gives 0.75.
    m_render->fxData(0.25, info, out);
    QCOMPARE(out.kind, int(GLTransform::Rotate));
    QCOMPARE(out.values[0], 15.0f);
    QCOMPARE(out.values[1], 0.25f);
    QCOMPARE(out.values[3], 0.75f);

    info.fxStart.kind = GLTransform::Translate;
    // A translation uses only the first three values. The fourth must be zero, neither the
    // interpolated 0.5 nor the 0.75 left in the reused output.
    m_render->fxData(0.5, info, out);
    QCOMPARE(out.values[0], 20.0f);
    QCOMPARE(out.values[3], 0.0f);

    // An unknown kind is passed on as it is, but with its values cleared: the first was 20 from
    // the call before.
    info.fxStart.kind = 7;
    m_render->fxData(0.5, info, out);
    QCOMPARE(out.kind, 7);
    QCOMPARE(out.values[0], 0.0f);
}

// The cache key is the path followed by 1 for a photo turned on its side and 0 otherwise, so one
// file can be cached in both forms. Comparing the returned pointers shows whether two requests
// share an entry.
void TestStoryBoardRender::cacheKeysByTurn()
{
    ImageInfo plain;
    plain.path = photoPath(3);
    plain.orientation = 0;
    ImageInfo turned = plain;
    turned.orientation = 5;
    FrameData* a = m_render->GetSourcePicture(plain);
    FrameData* b = m_render->GetSourcePicture(turned);
    QVERIFY(a && b && a != b);
    QVERIFY(m_render->GetCachedPicture(plain.path + "0"));
    QVERIFY(m_render->GetCachedPicture(plain.path + "1"));
    QCOMPARE(m_render->photoCache().size(), size_t(2));
    // Codes 2 and 3 don't turn: the same entry as code 0.
    turned.orientation = 3;
    QCOMPARE(m_render->GetSourcePicture(turned), a);
}

void TestStoryBoardRender::eviction()
{
    std::vector<ImageInfo> photos(34);
    for (int i = 0; i < 34; ++i)
        photos[size_t(i)].path = photoPath(i);

    for (int i = 0; i < 3; ++i)
        m_render->GetSourcePicture(photos[size_t(i)]);
    // Ages record the order of reading.
    QCOMPARE(m_render->photoCache().at(StoryBoardRender::photoKey(photos[0]))->age, 0x20000000u);
    // The newest entry has the top bit, and each later read halves the older ages. After 32 reads
    // the first photo's age is down to 1, so a full cache of 32 still has 32 different ages.
    QCOMPARE(m_render->photoCache().at(StoryBoardRender::photoKey(photos[1]))->age, 0x40000000u);
    QCOMPARE(m_render->photoCache().at(StoryBoardRender::photoKey(photos[2]))->age, 0x80000000u);

    for (int i = 3; i < 32; ++i)
        m_render->GetSourcePicture(photos[size_t(i)]);
    QCOMPARE(m_render->photoCache().size(), size_t(32));

    // A cached photo again changes no age.
    std::vector<quint32> ages;
    for (const auto& entry : m_render->photoCache())
        ages.push_back(entry.second->age);
    // Two hits, one of them on the oldest entry. As they leave the ages alone, eviction goes by
    // the order of reading and not by recent use: photo 0 is still the next to go.
    m_render->GetSourcePicture(photos[0]);
    m_render->GetSourcePicture(photos[17]);
    std::vector<quint32> after;
    for (const auto& entry : m_render->photoCache())
        after.push_back(entry.second->age);
    QCOMPARE(after, ages);

    // The 33rd evicts the first read, the 34th the second, and the evicted record is reused.
    FrameData* first = m_render->photoCache().at(StoryBoardRender::photoKey(photos[0]));
    // The same pointer now stands for another photo, so a pointer from GetSourcePicture() must not
    // be kept across later reads that may evict its entry.
    FrameData* taken = m_render->GetSourcePicture(photos[32]);
    QCOMPARE(taken, first);
    QVERIFY(!m_render->GetCachedPicture(StoryBoardRender::photoKey(photos[0])));
    m_render->GetSourcePicture(photos[33]);
    QVERIFY(!m_render->GetCachedPicture(StoryBoardRender::photoKey(photos[1])));
    QVERIFY(m_render->GetCachedPicture(StoryBoardRender::photoKey(photos[2])));
    QCOMPARE(m_render->photoCache().size(), size_t(32));

    // The reused record holds the new photo's pixels.
    setPhotos(0);
    m_data->photos = {photos[32]};
    m_render->onStoryBoardDataChanged();
    RecordingDrawer drawer;
    m_render->seek(0, false, &drawer);
    QCOMPARE(drawer.find(QStringLiteral("bind"), 0).colour, photoColour(32));
}

void TestStoryBoardRender::readAhead()
{
    // A photo that looks different turned, shown plain and then turned: what is read ahead while
    // the first shows must be the turned picture at the frame size of the time, entering the
    // cache only when asked for and in the order of asking.
    const QString path = m_dir.filePath(QStringLiteral("quadrants.png"));
    QVERIFY(PictureFixtures::quadrants(64, 48).save(path));
    ImageInfo plain;
    plain.path = path;
    ImageInfo turned = plain;
    turned.orientation = 5;
    ImageInfo other;
    other.path = photoPath(2);

    // The second round uses another frame size, so pictures cached or read ahead at the first size
    // must not be shown again after init().
    for (const QSize size : {QSize(kWidth, kHeight), QSize(40, 20)}) {
        RenderParam param = m_render->param();
        param.width = size.width();
        param.height = size.height();
        m_render->init(param);
        m_data->photos = {plain, turned, other};
        m_render->onStoryBoardDataChanged();
        RecordingDrawer drawer;
        m_render->seek(0, false, &drawer);
        // The last frame of the first slot lies in the transition, which is the first to ask for
        // the turned photo. The third photo has not been asked for, so the cache must hold two
        // entries even if it has already been read.
        m_render->seek(m_render->framesPerSlot() - 1, false, &drawer);

        QCOMPARE(m_render->photoCache().size(), size_t(2));
        QCOMPARE(m_render->photoCache().at(StoryBoardRender::photoKey(plain))->age, 0x40000000u);
        QCOMPARE(m_render->photoCache().at(StoryBoardRender::photoKey(turned))->age, 0x80000000u);
        const AVPicture* cached = m_render->GetCachedPicture(StoryBoardRender::photoKey(turned));
        QVERIFY(cached);
        AVPicture expected;
        QVERIFY(allocPicture(expected, AV_PIX_FMT_BGRA, size.width(), size.height()));
        // The reference picture is read directly, turned and at the same size, without the cache
        // or the reading ahead.
        QVERIFY(ImageReader::read(path, expected, size.width(), size.height(), true));
        for (int y = 0; y < size.height(); ++y) {
            // Compares row by row and only the visible bytes, since each picture has its own line
            // size and may pad its rows.
            QVERIFY2(std::memcmp(cached->data[0] + y * cached->linesize[0],
                                 expected.data[0] + y * expected.linesize[0], size_t(size.width()) * 4) == 0,
                     qPrintable(QStringLiteral("row %1 at %2x%3").arg(y).arg(size.width()).arg(size.height())));
        }
        freePicture(expected);
    }
}

void TestStoryBoardRender::readAheadOutOfOrder()
{
    // Several photos are read ahead at once: jumping back and forth through the show, every
    // frame still shows its own photo, never one read ahead for another slot.
    setPhotos(8);
    // The order mixes jumps ahead, steps back and neighbouring slots, touches the last photo and
    // returns to the first. Each seek goes to the first frame of a slot, where one photo is shown
    // alone.
    for (const int slot : {0, 4, 1, 5, 2, 3, 7, 6, 0}) {
        RecordingDrawer drawer;
        m_render->seek(unsigned(slot) * m_render->framesPerSlot(), false, &drawer);
        QCOMPARE(drawer.find(QStringLiteral("bind"), 0).colour, photoColour(slot));
    }
}

void TestStoryBoardRender::unreadablePhoto()
{
    // Fill the cache so that the broken photo takes over an entry that held another photo.
    for (int i = 0; i < 32; ++i) {
        ImageInfo info;
        info.path = photoPath(i);
        m_render->GetSourcePicture(info);
    }
    ImageInfo broken;
    broken.path = m_dir.filePath(QStringLiteral("missing.jpg"));
    m_data->photos = {broken};
    m_render->onStoryBoardDataChanged();
    RecordingDrawer drawer;
    m_render->seek(10, false, &drawer);
    QCOMPARE(drawer.ops(), QStringLiteral("begin bind0 draw0 end"));
    // Opaque black, not the pixels of photo 0, whose entry is the oldest and is taken over here.
    QCOMPARE(drawer.find(QStringLiteral("bind"), 0).colour, qRgba(0, 0, 0, 255));
}

void TestStoryBoardRender::emptyAndDegenerate()
{
    // The model from init() has no photos yet. The frame is still begun and ended, so the
    // background gets drawn.
    RecordingDrawer none;
    m_render->seek(0, false, &none);
    QCOMPARE(none.ops(), QStringLiteral("begin end"));

    // A photo length of zero has no frames at all, and divides by nothing.
    setPhotos(3);
    m_data->photoMs = 0;
    m_data->photoSec = 0.0;
    // With transitions left on, a slot would still last 1500 ms; only without them does its length
    // drop to zero.
    m_data->useTransition = false;
    m_render->onStoryBoardDataChanged();
    QCOMPARE(uint(m_render->framesPerSlot()), 0u);
    RecordingDrawer zero;
    m_render->seek(0, false, &zero);
    QCOMPARE(zero.ops(), QStringLiteral("begin end"));

    // Without a model, counting does nothing and a frame shows only the background.
    m_render->m_data = nullptr;
    m_render->onStoryBoardDataChanged();
    RecordingDrawer orphan;
    m_render->seek(0, false, &orphan);
    QCOMPARE(orphan.ops(), QStringLiteral("begin end"));
}

QTEST_GUILESS_MAIN(TestStoryBoardRender)
#include "tst_storyboardrender.moc"
