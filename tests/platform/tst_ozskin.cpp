/*
 * Checks the staged skin and the GIF writer against Qt's own readers. The skin tests load the
 * pictures from the folder that main selects through the override, then show real widgets to see
 * that the style sheet's values arrive. The GIF tests write images made from the writer's palette
 * and read them back, which must be lossless because no colour has to be approximated.
 */
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "appfolder.h"
#include "gifwriter.h"
#include "ozapplication.h"
#include "ozfctesting.h"
#include "ozpref.h"
#include "ozskinitemmodel.h"

// Stands in for the Edit Audio dialog's clip slider, which takes every picture from the skin.
class OzSliderBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int foreTop MEMBER m_foreTop)
    Q_PROPERTY(QString fore MEMBER m_fore)
    Q_PROPERTY(QString thumb MEMBER m_thumb)
    Q_PROPERTY(QString clipStart MEMBER m_clipStart)

public:
    using QWidget::QWidget;
    // Neither -1 nor an empty path can pass the later checks, so a property the style sheet did
    // not set is noticed.
    int m_foreTop = -1;
    QString m_fore;
    QString m_thumb;
    QString m_clipStart;
};

namespace {

// The fixed seed gives the same picture on every run, so a failure can be repeated. The upper
// bound of bounded() is exclusive; the + 1 lets the transparent index occur among the pixels.
QImage randomCubeImage(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, gifPaletteColour(int(random.bounded(kTransparentIndex + 1))));
    return image;
}

} // namespace

class OzSkinTest : public QObject {
    Q_OBJECT

private slots:
    void namedPictures_data()
    {
        QTest::addColumn<QString>("file");
        // Only consulted for GIF files; for a PNG it is enough that the picture loads.
        QTest::addColumn<bool>("animated");
        // Photo strip, audio strip, and the progress dialog's row icons.
        for (const char* still : {"transition.png", "head.png", "body.png", "idle.gif", "success.gif", "fail.gif"})
            QTest::newRow(still) << still << false;
        QTest::newRow("work.gif") << "work.gif" << true;
    }

    void namedPictures()
    {
        QFETCH(QString, file);
        QFETCH(bool, animated);
        const QString skin = OzSkinItemModel::currentAppSkinUrl();
        // File names are appended directly to this path, so without the final slash no picture
        // would be found.
        QVERIFY(skin.endsWith(QLatin1Char('/')));
        QCOMPARE(skin, OzPref::instance()->skinDir() + QStringLiteral("/app_tessaly/"));
        QVERIFY2(skin.startsWith(qEnvironmentVariable("TESSALY_STAGE_DIR")), qPrintable(skin));

        QImageReader reader(skin + file);
        const QImage first = reader.read();
        QVERIFY2(!first.isNull(), qPrintable(reader.errorString()));
        if (file.endsWith(QLatin1String(".gif"))) {
            QMovie movie(skin + file);
            QVERIFY(movie.isValid());
            // A still GIF must not report more than one frame, and an animated one must.
            QCOMPARE(movie.frameCount() > 1, animated);
        }
    }

    void styleSheetNamesOnlyPicturesItHas()
    {
        QFile sheet(OzSkinItemModel::currentAppSkinUrl() + QStringLiteral("tessaly.qss"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(sheet.readAll());
        int count = 0;
        // From "skin:head.png" the capture is "head.png". It stops at the first character that is
        // not a letter, digit, underscore or dot, so a name with a hyphen would be cut short.
        for (const QRegularExpressionMatch& match : QRegularExpression(QStringLiteral("skin:([\\w.]+)")).globalMatch(text)) {
            ++count;
            QVERIFY2(!QImage(OzSkinItemModel::currentAppSkinUrl() + match.captured(1)).isNull(),
                     qPrintable(match.captured(1)));
        }
        // Without this the test would pass on a sheet in which the pattern matches nothing.
        QVERIFY(count > 0);
    }

    void skinReachesTheWidgets()
    {
        QVERIFY(OzApplication::instance()->initCfg(nullptr, true));
        QWidget window;
        auto* slider = new OzSliderBar(&window);
        auto* play = new QToolButton(&window);
        // Style sheet rules can select by object name, so the names are set before the window is
        // shown.
        play->setObjectName(QStringLiteral("play"));
        auto* burn = new QToolButton(&window);
        burn->setObjectName(QStringLiteral("burn"));
        auto* gettingStart = new QLabel(&window);
        gettingStart->setObjectName(QStringLiteral("gettingStart"));
        window.show();
        // Style sheet values are applied when a widget is polished, which happens no later than
        // when it is shown, so they are read only after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(slider->m_foreTop, 11);
        for (const QString& picture : {slider->m_fore, slider->m_thumb, slider->m_clipStart})
            QVERIFY2(!QPixmap(picture).isNull(), qPrintable(picture));
        QVERIFY(!play->icon().isNull());
        QCOMPARE(play->iconSize(), QSize(24, 24));
        QCOMPARE(burn->iconSize(), QSize(48, 48));
        QCOMPARE(gettingStart->pixmap().size(), QSize(480, 360));
    }

    // The sizes cover both extremes: 30,000 random pixels, 90,000 equal ones and a single pixel.
    // The 37 by 5 image adds rows of odd length.
    void gifRoundTrip_data()
    {
        QTest::addColumn<QImage>("image");
        // Random pixels fill the code table many times over; one colour makes the longest strings.
        QTest::newRow("random, table resets") << randomCubeImage(200, 150, 7);
        QTest::newRow("one colour") << [] {
            QImage image(300, 300, QImage::Format_ARGB32);
            image.fill(gifPaletteColour(100));
            return image;
        }();
        QTest::newRow("one pixel") << randomCubeImage(1, 1, 3);
        QTest::newRow("odd width") << randomCubeImage(37, 5, 11);
    }

    void gifRoundTrip()
    {
        QFETCH(QImage, image);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("x.gif"));
        QVERIFY(writeGif(path, {image}, 0));
        QImageReader reader(path);
        const QImage back = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!back.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(back.size(), image.size());
        // Where the original is transparent only the alpha value counts, since the colour behind
        // it is never seen. Elsewhere the colour must match exactly.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb want = image.pixel(x, y);
                const QRgb got = back.pixel(x, y);
                if (qAlpha(want) == 0)
                    QCOMPARE(qAlpha(got), 0);
                else
                    QCOMPARE(QColor(got), QColor(want));
            }
        }
    }

    void gifAnimation()
    {
        QList<QImage> frames;
        // Three different colours, so a frame that is repeated, missing or out of order shows up
        // in the comparison.
        for (const int index : {5, 100, 180}) {
            QImage frame(8, 8, QImage::Format_ARGB32);
            frame.fill(gifPaletteColour(index));
            frames.append(frame);
        }
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("a.gif"));
        QVERIFY(writeGif(path, frames, 10));
        QImageReader reader(path);
        QCOMPARE(reader.imageCount(), 3);
        // Qt reports an animation that repeats forever as -1.
        QCOMPARE(reader.loopCount(), -1);
        for (const QImage& want : frames) {
            // The writer was given 10, in the hundredths of a second that GIF uses, and the reader
            // reports milliseconds: 10 × 10 = 100.
            QCOMPARE(reader.nextImageDelay(), 100);
            QCOMPARE(QColor(reader.read().pixel(4, 4)), QColor(want.pixel(4, 4)));
        }
        // The folder "missing" does not exist, so the file cannot be created and the writer has to
        // report failure.
        QVERIFY(!writeGif(folder.filePath(QStringLiteral("missing/b.gif")), frames, 10));
    }
};

int main(int argc, char** argv)
{
    // The skin as the build staged it.
    qputenv(AppFolder::kOverrideVariable, qgetenv("TESSALY_STAGE_DIR") + "/bin");
    // Created after the override is set, so that a folder lookup during construction already sees
    // the staged tree.
    OzApplication app(argc, argv);
    OzSkinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ozskin.moc"
