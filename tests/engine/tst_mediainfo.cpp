/*
 * Checks that an ImageInfo copy shares no visible state with its source, and that
 * ::orientationCode() reduces a list of picture operations to one number. The copy test fills one
 * object, copies it, changes the copy and then looks at the original. The code test takes its rows
 * from orientationCode_data(), which QTest pairs with orientationCode() by name, so both must be
 * renamed together.
 */
#include <QTest>

#include "mediainfo.h"

class TestMediaInfo : public QObject
{
    Q_OBJECT

private slots:
    void copyIsIndependent();
    void orientationCode_data();
    void orientationCode();
};

void TestMediaInfo::copyIsIndependent()
{
    ImageInfo original;
    original.path = QStringLiteral("/photos/a.jpg");
    original.orientation = 6;
    original.procs = {IMAGEPROC_TURNRIGHT};
    original.fxStart.kind = GLTransform::Translate;
    original.fxStart.values[2] = 12.5f;
    original.fxEnd.kind = GLTransform::Rotate;
    original.fxEnd.values[0] = 30.0f;
    // Each slot gets its own text, so a copy that shifts or repeats an entry fails the comparison
    // below.
    for (int i = 0; i < ImageInfo::kExifTextCount; ++i)
        original.exif[i] = QStringLiteral("text %1").arg(i);
    original.thumbnail = QImage(80, 60, QImage::Format_RGB32);
    original.thumbnail.fill(Qt::red);
    // Coloured unlike the first thumbnail, so a copy that swaps the two images is noticed.
    original.thumbnailTurned = QImage(80, 60, QImage::Format_RGB32);
    original.thumbnailTurned.fill(Qt::blue);

    ImageInfo copy = original;
    for (int i = 0; i < ImageInfo::kExifTextCount; ++i)
        QCOMPARE(copy.exif[i], original.exif[i]);
    QCOMPARE(copy.orientation, 6);
    QCOMPARE(copy.fxStart.values[2], 12.5f);
    QCOMPARE(copy.fxEnd.kind, int(GLTransform::Rotate));
    QCOMPARE(copy.fxEnd.values[0], 30.0f);
    QCOMPARE(copy.thumbnail, original.thumbnail);
    QCOMPARE(copy.thumbnailTurned, original.thumbnailTurned);

    // Changes to the copy never show in the original.
    copy.procs.prepend(IMAGEPROC_MIRROR);
    copy.exif[3] = QStringLiteral("changed");
    // QImage shares its pixels until one side writes; setPixel detaches the copy first, so the
    // original stays red.
    copy.thumbnail.setPixel(0, 0, qRgb(0, 255, 0));
    copy.fxStart.values[2] = 0.0f;
    QCOMPARE(original.procs, QVector<IMAGEPROC>{IMAGEPROC_TURNRIGHT});
    QCOMPARE(original.exif[3], QStringLiteral("text 3"));
    QCOMPARE(original.thumbnail.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(original.fxStart.values[2], 12.5f);

    // Assigns to an object that already exists, which runs the assignment operator; the copy above
    // ran the copy constructor.
    ImageInfo assigned;
    assigned = original;
    QCOMPARE(assigned.procs, original.procs);
    QCOMPARE(assigned.path, original.path);
}

// The rows reach all eight results, 0 to 7, one for each way to turn or mirror a rectangle. These
// aren't EXIF numbers: a turn left is 5 here, where EXIF stores 8.
void TestMediaInfo::orientationCode_data()
{
    QTest::addColumn<QVector<IMAGEPROC>>("procs");
    QTest::addColumn<int>("code");

    QTest::newRow("none") << QVector<IMAGEPROC>{} << 0;
    QTest::newRow("flip") << QVector<IMAGEPROC>{IMAGEPROC_FLIP} << 1;
    QTest::newRow("mirror") << QVector<IMAGEPROC>{IMAGEPROC_MIRROR} << 2;
    QTest::newRow("mirror and flip") << QVector<IMAGEPROC>{IMAGEPROC_MIRROR, IMAGEPROC_FLIP} << 3;
    QTest::newRow("turn left") << QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT} << 5;
    QTest::newRow("turn right") << QVector<IMAGEPROC>{IMAGEPROC_TURNRIGHT} << 6;
    // Two quarter turns make a half turn, which equals a mirror plus a flip, so this row shares
    // code 3 with "mirror and flip".
    QTest::newRow("two turns left") << QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT, IMAGEPROC_TURNLEFT} << 3;
    QTest::newRow("left then right") << QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT, IMAGEPROC_TURNRIGHT} << 0;
    QTest::newRow("four turns right")
        << QVector<IMAGEPROC>{IMAGEPROC_TURNRIGHT, IMAGEPROC_TURNRIGHT, IMAGEPROC_TURNRIGHT,
                              IMAGEPROC_TURNRIGHT}
        << 0;
    // Order matters: the product of a turn and a mirror depends on which comes first.
    QTest::newRow("mirror then turn left") << QVector<IMAGEPROC>{IMAGEPROC_MIRROR, IMAGEPROC_TURNLEFT} << 4;
    QTest::newRow("turn left then mirror") << QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT, IMAGEPROC_MIRROR} << 7;
    QTest::newRow("flip twice") << QVector<IMAGEPROC>{IMAGEPROC_FLIP, IMAGEPROC_FLIP} << 0;
}

void TestMediaInfo::orientationCode()
{
    QFETCH(QVector<IMAGEPROC>, procs);
    QFETCH(int, code);
    // The leading :: is needed because the test method of the same name hides the free function
    // here.
    QCOMPARE(::orientationCode(procs), code);
}

QTEST_GUILESS_MAIN(TestMediaInfo)
#include "tst_mediainfo.moc"
