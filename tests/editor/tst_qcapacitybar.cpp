/*
 * Feeds byte counts to a QCapacityBar and checks its scale, its painted zones and its tooltips.
 * The painting tests grab the widget without showing it, turn one pixel row into a string of zone
 * letters with zonesOf, and compare that with the string span builds from expected widths. The
 * tooltip test needs a shown window, since it sends enter and move events and waits for the bar's
 * timer. Each test function creates its own bar, so no row depends on an earlier one.
 */
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

#include "qcapacitybar.h"

// Lets a QTest column hold the mode and QFETCH read it back.
Q_DECLARE_METATYPE(QCapacityBar::ShowMode)

namespace {

// 400 pixels inside the border: one pixel for every 25 of the bar's 10000 units.
const int kWidth = 402;

// The zone colours of an inner row, as one letter per column: g, y, r, or n for the empty part.
QString zonesOf(const QImage& picture, int y)
{
    // The loop skips the border column at each end, so the string has 400 letters. Colours must
    // match exactly: a tick, text or blended pixel becomes '?' and fails the comparison.
    QString zones;
    for (int x = 1; x < kWidth - 1; ++x) {
        const QColor colour = picture.pixelColor(x, y);
        if (colour == QColor(106, 242, 109))
            zones += 'g';
        else if (colour == QColor(253, 249, 96))
            zones += 'y';
        else if (colour == QColor(247, 43, 6))
            zones += 'r';
        else if (colour == QColor(180, 175, 169))
            zones += 'n';
        else
            zones += '?';
    }
    return zones;
}

// Widths are in pixels and should add up to at most 400; the rest is filled with n, so span(169,
// 19, 52) ends in 160 of them.
QString span(int green, int yellow, int red)
{
    return QString(green, 'g') + QString(yellow, 'y') + QString(red, 'r')
         + QString(kWidth - 2 - green - yellow - red, 'n');
}

} // namespace

class TestCapacityBar : public QObject
{
    Q_OBJECT

private slots:
    void zonesAndScale_data();
    void zonesAndScale();
    void modeAloneChangesNothing();
    void tooltipPerZone_data();
    void tooltipPerZone();
};

// Widths follow from bytes / scaleMax * 400, with each zone's end rounded down. At 4230000000 of
// 5000000000 that is 338.4, hence 338 green.
void TestCapacityBar::zonesAndScale_data()
{
    QTest::addColumn<QCapacityBar::ShowMode>("mode");
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<quint64>("scaleMax");
    QTest::addColumn<QString>("firstLabel");
    QTest::addColumn<QString>("lastLabel");
    QTest::addColumn<QString>("zones");

    const auto single = QCapacityBar::SingleLayer;
    const auto dual = QCapacityBar::DualLayer;
    QTest::newRow("empty") << single << 0ULL << 5000000000ULL << "0.5GB" << "4.5GB" << span(0, 0, 0);
    QTest::newRow("empty, dual layer") << dual << 0ULL << 10000000000ULL << "1GB" << "9GB" << span(0, 0, 0);
    QTest::newRow("60 %") << single << 3000000000ULL << 5000000000ULL << "0.5GB" << "4.5GB" << span(240, 0, 0);
    // The warning level itself is still green.
    QTest::newRow("at 90 %") << single << 4230000000ULL << 5000000000ULL << "0.5GB" << "4.5GB"
                             << span(338, 0, 0);
    QTest::newRow("full disc") << single << 4700000000ULL << 5000000000ULL << "0.5GB" << "4.5GB"
                               << span(338, 38, 0);
    // One byte is far less than a pixel, so no red shows yet and the zones equal those of the full
    // disc.
    QTest::newRow("one byte over") << single << 4700000001ULL << 5000000000ULL << "0.5GB" << "4.5GB"
                                   << span(338, 38, 0);
    // The larger scale shrinks the zones: green ends at 169.2, yellow at 188 and red at 240,
    // giving 169, 19 and 52.
    QTest::newRow("6 GB on a single layer") << single << 6000000000ULL << 10000000000ULL << "1GB" << "9GB"
                                            << span(169, 19, 52);
    // On a dual layer yellow starts after 306 pixels, 7.65 GB, and red after 340, 8.5 GB.
    QTest::newRow("9 GB on a dual layer") << dual << 9000000000ULL << 10000000000ULL << "1GB" << "9GB"
                                          << span(306, 34, 20);
    QTest::newRow("10 GB") << single << 10000000000ULL << 20000000000ULL << "2GB" << "18GB" << span(84, 10, 106);
    QTest::newRow("25 GB, dual layer") << dual << 25000000000ULL << 30000000000ULL << "3GB" << "27GB"
                                       << span(102, 11, 220);
}

void TestCapacityBar::zonesAndScale()
{
    QFETCH(QCapacityBar::ShowMode, mode);
    QFETCH(quint64, bytes);
    QFETCH(quint64, scaleMax);
    QFETCH(QString, firstLabel);
    QFETCH(QString, lastLabel);
    QFETCH(QString, zones);

    QCapacityBar bar;
    bar.setFixedWidth(kWidth);
    QCOMPARE(bar.height(), 30);
    bar.setShowMode(mode);
    // The mode has to be set first, because it takes effect only with the next do_getPos.
    bar.do_getPos(bytes);

    QCOMPARE(bar.getScaleMaxBytes(), scaleMax);
    QCOMPARE(bar.getScaleTexts().size(), 9);
    QCOMPARE(bar.getScaleTexts().first(), firstLabel);
    QCOMPARE(bar.getScaleTexts().last(), lastLabel);

    const QImage picture = bar.grab().toImage();
    // Holds only at a device pixel ratio of 1, which the fixed rows and columns below also rely
    // on.
    QCOMPARE(picture.size(), QSize(kWidth, 30));
    // Row 10 lies below the ticks and above the labels.
    QCOMPARE(zonesOf(picture, 10), zones);
    QCOMPARE(picture.pixelColor(0, 10), QColor(11, 21, 117));
    QCOMPARE(picture.pixelColor(kWidth - 1, 10), QColor(11, 21, 117));
    // Long ticks at tenths run down to row 8, short ones at twentieths to row 5.
    QCOMPARE(picture.pixelColor(1 + 40, 8), QColor(0, 0, 0));
    // Column 1 + 40 is the border plus a tenth of 400; the row just below must not be black, which
    // pins the tick's length.
    QVERIFY(picture.pixelColor(1 + 40, 9) != QColor(0, 0, 0));
    QCOMPARE(picture.pixelColor(1 + 20, 5), QColor(0, 0, 0));
    QVERIFY(picture.pixelColor(1 + 20, 6) != QColor(0, 0, 0));
}

void TestCapacityBar::modeAloneChangesNothing()
{
    QCapacityBar bar;
    bar.setFixedWidth(kWidth);
    bar.do_getPos(6000000000ULL);
    const QImage before = bar.grab().toImage();
    bar.setShowMode(QCapacityBar::DualLayer);
    QCOMPARE(bar.grab().toImage(), before);
    // The same size again now applies the dual-layer limits: 6 GB lies below the 7.65 GB warning
    // level, so all 240 pixels are green.
    bar.do_getPos(6000000000ULL);
    QCOMPARE(zonesOf(bar.grab().toImage(), 10), span(240, 0, 0));
}

void TestCapacityBar::tooltipPerZone_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<QString>("tooltip");

    // 6 GB on a single layer over the whole 402 pixels: green to 170, yellow to 188, red to 241.
    QTest::newRow("green") << 100 << "Disc space is sufficient";
    // The tooltip's zones span all 402 pixels, the painted ones only the inner 400, so their edges
    // differ slightly: 0.423 * 402 is 170.05, and column 170 still counts as green although it is
    // painted yellow.
    QTest::newRow("green's end") << 170 << "Disc space is sufficient";
    QTest::newRow("yellow") << 180 << "The file size is close to the maximum disc capacity";
    QTest::newRow("red") << 220 << "The file size is beyond the maximum disc capacity";
    QTest::newRow("red's end") << 241 << "The file size is beyond the maximum disc capacity";
    QTest::newRow("empty part") << 300 << "";
}

void TestCapacityBar::tooltipPerZone()
{
    QFETCH(int, x);
    QFETCH(QString, tooltip);

    QCapacityBar bar;
    bar.setFixedWidth(kWidth);
    bar.do_getPos(6000000000ULL);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // The tooltip is shared by the whole application, so one left from an earlier row could be
    // mistaken for this bar's.
    QToolTip::hideText();

    QEnterEvent enter(QPointF(x, 15), QPointF(x, 15), bar.mapToGlobal(QPointF(x, 15)));
    QCoreApplication::sendEvent(&bar, &enter);
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 15), bar.mapToGlobal(QPointF(x, 15)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &move);

    // Absence can't be polled for, as it would hold before the timer first fires; a wanted text is
    // polled until it appears.
    if (tooltip.isEmpty()) {
        // Two ticks of the 200 ms timer.
        QTest::qWait(450);
        QVERIFY(!QToolTip::isVisible());
    } else {
        QTRY_COMPARE(QToolTip::text(), tooltip);
    }

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&bar, &leave);
    QToolTip::hideText();
}

QTEST_MAIN(TestCapacityBar)
#include "tst_qcapacitybar.moc"
