/*
 * Runs the Oz widget helpers, dialogs, main window and power actions under Qt Test and compares
 * what they return or leave behind with expected values. Qt calls each private slot as a test, and
 * a slot ending in _data supplies the rows that the slot of the same name fetches. The tests share
 * one process, so the saved preferences, the temporary folder and its override, and the list of
 * recorded power actions outlive a single test. Tests that touch this state therefore clear it
 * first, use a key of their own or restore it at the end.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include "oz.h"
#include "privatefolder.h"
#include "ozdialog.h"
#include "ozfctesting.h"
#include "ozmainwindow.h"
#include "ozpref.h"
#include "ozwidgethelper.h"

namespace {

// Nine regions of distinct colours: borders of 2 (left, right) and 3 (top, bottom) on 10 by 10.
const QRgb kRegion[3][3] = {
    {0xffff0000, 0xff00ff00, 0xff0000ff},
    {0xffffff00, 0xff00ffff, 0xffff00ff},
    {0xff800000, 0xff008000, 0xff000080},
};

// The cut lines give columns 2, 6 and 2 wide and rows 3, 4 and 3 high, which is why the scaling
// calls below pass 2, 3, 2, 3 as borders. Change them together, or the sampled colours no longer
// match.
QPixmap ninePatch()
{
    QImage image(10, 10, QImage::Format_ARGB32);
    const int xs[4] = {0, 2, 8, 10};
    const int ys[4] = {0, 3, 7, 10};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            for (int y = ys[row]; y < ys[row + 1]; ++y)
                for (int x = xs[column]; x < xs[column + 1]; ++x)
                    image.setPixel(x, y, kRegion[row][column]);
    return QPixmap::fromImage(image);
}

// Counts the two hooks instead of acting on them. The overrides don't call the base class, so a
// count grows by exactly one for each call the dialog machinery makes.
class CountingDialog : public OzDialog {
public:
    using OzDialog::OzDialog;
    void updateUiState() override { ++uiUpdates; }
    void retranslate() override { ++retranslations; }
    int uiUpdates = 0;
    int retranslations = 0;
};

// Forms name their dialogs; the geometry is kept under that name.
class PlacedDialog : public OzDialog {
public:
    PlacedDialog() { setObjectName(QStringLiteral("PlacedDialog")); }
};

} // namespace

class OzWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void labelElidedTextFitsTheLabel()
    {
        QLabel label;
        label.setFixedWidth(140);
        const QString path = QStringLiteral("/home/someone/Pictures/holidays/2019/summer/IMG_0001_with_a_long_name.jpg");
        const QString elided = Oz::labelElidedText(&label, path);
        // A path this long can't fit in 140 pixels, so an unchanged result would mean that nothing
        // was elided.
        QVERIFY(elided != path);
        // The width is measured with the label's own font metrics, because the same text is wider
        // or narrower in another font.
        QVERIFY(label.fontMetrics().horizontalAdvance(elided) <= 140);
        // Both ends survive: where the file lies and what it is called.
        QVERIFY(elided.startsWith(QLatin1String("/home")));
        QVERIFY(elided.endsWith(QLatin1String(".jpg")));
        // A text that already fits must come back unchanged, without an ellipsis.
        QCOMPARE(Oz::labelElidedText(&label, QStringLiteral("a.jpg")), QStringLiteral("a.jpg"));
    }

    void scaleBorderImage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("stretched") << QSize(40, 20);
        QTest::newRow("unchanged") << QSize(10, 10);
        // With 6 pixels of width the side borders take 4 and leave 2 for the middle, while the
        // height grows from 10 to 30: one axis shrinks as the other stretches.
        QTest::newRow("narrower") << QSize(6, 30);
    }

    void scaleBorderImage()
    {
        QFETCH(QSize, size);
        const QImage scaled = Oz::scaleBorderImage(ninePatch(), size, 2, 3, 2, 3).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(scaled.size(), size);
        // Borders keep their width; the middle takes the rest. Sample the centre of each region.
        const int xs[3] = {1, size.width() / 2, size.width() - 1};
        // For 6 by 30 the samples lie at x 1, 3, 5 and y 1, 15, 29, so each still falls inside its
        // own region although the middle column is only 2 wide.
        const int ys[3] = {1, size.height() / 2, size.height() - 1};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                QCOMPARE(QColor(scaled.pixel(xs[column], ys[row])), QColor(kRegion[row][column]));
    }

    void scaleBorderImageEdges()
    {
        // 3 by 4 is less than the borders alone need (4 by 6), so no middle is left. Only two
        // opposite corners are checked, which must still show the colours of their own regions.
        const QImage tiny = Oz::scaleBorderImage(ninePatch(), QSize(3, 4), 2, 3, 2, 3).toImage();
        QCOMPARE(tiny.size(), QSize(3, 4));
        QCOMPARE(QColor(tiny.pixel(0, 0)), QColor(kRegion[0][0]));
        QCOMPARE(QColor(tiny.pixel(2, 3)), QColor(kRegion[2][2]));
        // A null pixmap or an empty target size gives a null pixmap, not a blank one of some size.
        QVERIFY(Oz::scaleBorderImage(QPixmap(), QSize(10, 10), 2, 3, 2, 3).isNull());
        QVERIFY(Oz::scaleBorderImage(ninePatch(), QSize(0, 10), 2, 3, 2, 3).isNull());
    }

    void isFolderWritable_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("writable");
        QTest::newRow("own folder") << "folder" << true;
        QTest::newRow("missing folder") << "missing" << false;
        QTest::newRow("a file") << "file" << false;
        // Even root can't create files in /proc, so this row doesn't depend on who runs the tests.
        QTest::newRow("kernel folder") << "/proc" << false;
        QTest::newRow("empty path") << "" << false;
    }

    void isFolderWritable()
    {
        QFETCH(QString, which);
        QFETCH(bool, writable);
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("file")));
        // The file is created for each row, so that "file" names something that exists and
        // "missing" something that doesn't.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The words folder, missing and file stand for paths in the temporary folder; /proc and
        // the empty path are passed on as they are.
        QString path = which;
        if (which == QLatin1String("folder"))
            path = folder.path();
        else if (which == QLatin1String("missing") || which == QLatin1String("file"))
            path = folder.filePath(which);
        QCOMPARE(Oz::isFolderWritable(path), writable);
        // Checking must leave no trace: whatever it tried, the folder lists just the one file
        // afterwards, hidden entries included.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("file")});
    }

    void tempPathIsPrivate()
    {
        // The name ends in the effective user id, for example tessaly-1000, so two users don't
        // share a folder.
        const QString expected = QDir::tempPath() + QStringLiteral("/tessaly-%1").arg(::geteuid());
        QCOMPARE(Oz::tempPath(), expected);
        struct stat info {};
        // lstat describes the entry itself. With stat, a link to a folder would pass the check
        // below as a folder.
        QCOMPARE(::lstat(QFile::encodeName(expected).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0700);

        // Someone put a link where the folder belongs: it is not followed, and no folder of another
        // name stands in for it (the programs this one starts would not know that name).
        QTemporaryDir elsewhere;
        // rmdir removes only an empty folder, so this step fails if anything has left files in it.
        QVERIFY(QDir().rmdir(expected));
        QVERIFY(QFile::link(elsewhere.path(), expected));
        QCOMPARE(Oz::tempPath(), QString());
        QCOMPARE(PrivateFolder::userTempFolder(), QString());
        QVERIFY2(PrivateFolder::problem().contains(expected + QStringLiteral("' is a link")),
                 qPrintable(PrivateFolder::problem()));
        QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("tessaly-*")}, QDir::AllEntries | QDir::System),
                 QStringList{QFileInfo(expected).fileName()});
        // Nothing was written through the link into the folder it points at.
        QVERIFY(QDir(elsewhere.path()).isEmpty());
        // Removing the link leaves its target alone. The next call must then create the real
        // folder again, so an earlier failure may not be remembered.
        QVERIFY(QFile::remove(expected));
        QCOMPARE(Oz::tempPath(), expected);

        Oz::setTempPathOverride(elsewhere.path());
        QCOMPARE(Oz::tempPath(), elsewhere.path());
        // An empty override switches back to the per-user folder. Without this, later tests would
        // get a path that vanishes with the temporary folder.
        Oz::setTempPathOverride(QString());
        QCOMPARE(Oz::tempPath(), expected);
    }

    void moveCenterCentresOnTheScreen()
    {
        QWidget window;
        window.resize(300, 200);
        Oz::moveCenter(&window);
        const QPoint centre = window.screen()->availableGeometry().center();
        // Halving odd sizes rounds, so the centres may differ by 2 pixels, x and y added together.
        QVERIFY((window.frameGeometry().center() - centre).manhattanLength() <= 2);
    }

    void dialogRunsAndFollowsLanguageChanges()
    {
        CountingDialog dialog(nullptr, Qt::MSWindowsFixedSizeDialogHint);
        // exec() blocks, so the closing call has to be queued first; it runs once the dialog's own
        // event loop starts.
        QTimer::singleShot(0, &dialog, &QDialog::accept);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QTimer::singleShot(0, &dialog, &QDialog::reject);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        // Two runs of the same dialog give two updates, so the state is refreshed at each exec()
        // and not just once per object.
        QCOMPARE(dialog.uiUpdates, 2);

        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&dialog, &change);
        QCOMPARE(dialog.retranslations, 1);
    }

    void adjustSizeV2FitsChangedTexts()
    {
        OzDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* label = new QLabel(QStringLiteral("Short"), &dialog);
        layout->addWidget(label);
        dialog.adjustSizeV2();
        // Serves as the reference width: the dialog must grow beyond it for the long text and
        // return to exactly this value for the short one.
        const int shortWidth = dialog.width();

        label->setText(QStringLiteral("Please insert a blank DVD+R or DVD-R disc into the drive to go on"));
        dialog.adjustSizeV2();
        QVERIFY(dialog.width() >= label->sizeHint().width());
        QVERIFY(dialog.width() > shortWidth);

        label->setText(QStringLiteral("Short"));
        dialog.adjustSizeV2();
        QCOMPARE(dialog.width(), shortWidth);

        // A width fixed by the caller wins over the text: "A" needs far less than 500, yet the
        // width stays.
        dialog.setFixedWidth(500);
        label->setText(QStringLiteral("A"));
        dialog.adjustSizeV2();
        QCOMPARE(dialog.width(), 500);

        dialog.setSizingEnabled(true);
        QVERIFY(dialog.maximumWidth() > 500 && dialog.isSizeGripEnabled());
        dialog.setSizingEnabled(false);
        // With sizing off, equal minimum and maximum sizes are what keep the user from resizing
        // the dialog.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    }

    void frameGeometryIsKeptUnlessTurnedOff()
    {
        const QPoint place(123, 77);
        {
            PlacedDialog first;
            first.widgetHelper()->setAllWindowTitle(QStringLiteral("Edit Audio"));
            QCOMPARE(first.windowTitle(), QStringLiteral("Edit Audio"));
            first.show();
            first.move(place);
            first.hide();
        }
        {
            PlacedDialog again;
            // A new object with the same name must take up the place its predecessor left, before
            // anyone moves it.
            again.show();
            QCOMPARE(again.pos(), place);
            again.hide();
        }
        {
            PlacedDialog unplaced;
            unplaced.widgetHelper()->enableRestoreFrameGeometry(false, false, false);
            unplaced.show();
            QVERIFY(unplaced.pos() != place);
            // Moves to (173, 127), so that a position stored in spite of the switch would show up
            // in the last comparison of this test.
            unplaced.move(place + QPoint(50, 50));
            unplaced.hide();
        }
        QCOMPARE(OzPref::instance()->value(QStringLiteral("FrameGeometry/PlacedDialog/pos")).toPoint(), place);
    }

    void mainWindowMenuAndUpdateSettings()
    {
        OzMainWindow window;
        auto* file = window.menuBar()->addMenu(QStringLiteral("&File"));
        // The File menu is added before initialize(), so the application menu has to be put in
        // front of it and not merely appended.
        window.initialize();
        QVERIFY(window.appMenu());
        QCOMPARE(window.menuBar()->actions().first(), window.appMenu()->menuAction());
        QCOMPARE(window.menuBar()->actions().at(1), file->menuAction());
        QCOMPARE(window.appMenu()->title(), OzPref::instance()->product_name());
        QCOMPARE(window.widgetFrame(), &window);

        // The preferences dialog reads these keys.
        window.setAutoCheckUpdate(false);
        window.setAutoCheckUpdateInterval(7);
        // An interval of 0 is ignored and the earlier 7 stays, both in the preferences and in the
        // window's getter.
        window.setAutoCheckUpdateInterval(0);
        QCOMPARE(OzPref::instance()->value(QStringLiteral("auto_check_update_enable")).toBool(), false);
        QCOMPARE(OzPref::instance()->value(QStringLiteral("auto_check_update_interval")).toInt(), 7);
        QCOMPARE(window.autoCheckUpdateInterval(), 7);
    }

    void powerActionsAreRecordedNotPerformed()
    {
        // This has to come first: QVERIFY leaves the test when it fails, so no action is run
        // outside test mode.
        QVERIFY(OzPowerState::isTestMode());
        OzPowerState::clearRecordedActions();
        for (const int action : {4, 1, 2, 0})
            QVERIFY(OzPowerState::run(action, nullptr));
        // Numbers without an action return false and leave no entry in the recorded list.
        for (const int nothing : {5, 3, -1})
            QVERIFY(!OzPowerState::run(nothing, nullptr));
        QCOMPARE(OzPowerState::recordedActions(), (QList<int>{4, 1, 2, 0}));
        // "Exit the program" was only recorded: the event loop still runs.
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        QTRY_VERIFY(ran);
    }
};

QTEST_MAIN(OzWidgetsTest)
#include "tst_ozwidgets.moc"
