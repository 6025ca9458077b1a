// The main window on a screen lower than its form (1600x1000, see CMakeLists.txt): first shown
// with the form's size or a restored geometry, it lies inside the screen's available area with
// the edit buttons and Create DVD in view, and keeps a geometry that fits.
#include <QToolButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "ozfctesting.h"  // message boxes answered, never shown
#include "ozpref.h"
#include "ozwidgethelper.h"
#include "tessaly.h"
#include "x11windows.h"

namespace {

class TestWindow : public Tessaly
{
public:
    using Tessaly::ui;
};

const QString kGeometryKey = QStringLiteral("FrameGeometry/TessalyClass");

bool inside(const QRect& area, const QWidget* widget)
{
    return area.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void fittedWhereAskedWhenSizedPastTheScreen();

private:
    std::unique_ptr<QTemporaryDir> m_store;
};

void TestWindowFit::init()
{
    m_store = std::make_unique<QTemporaryDir>();
    QVERIFY(m_store->isValid());
    OzPref::instance()->setStoreFile(m_store->filePath(QStringLiteral("prefs.ini")));
}

void TestWindowFit::cleanup()
{
    OzPref::instance()->setStoreFile(QString());
}

void TestWindowFit::fitsTheScreen_data()
{
    QTest::addColumn<QSize>("storedSize");     // invalid: nothing stored
    QTest::addColumn<QPoint>("storedPos");
    QTest::addColumn<bool>("kept");            // the stored geometry fits and stays as it is

    QTest::newRow("form's size") << QSize() << QPoint() << false;
    QTest::newRow("restored, larger than the screen") << QSize(2400, 1600) << QPoint(100, 50) << false;
    QTest::newRow("restored, past the corner") << QSize(1000, 900) << QPoint(1200, 700) << false;
    QTest::newRow("restored, fitting") << QSize(1100, 900) << QPoint(300, 40) << true;
}

void TestWindowFit::fitsTheScreen()
{
    QFETCH(QSize, storedSize);
    QFETCH(QPoint, storedPos);
    QFETCH(bool, kept);
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(screen->size(), QSize(1600, 1000));
    if (storedSize.isValid()) {
        OzPref::instance()->setValue(kGeometryKey + QStringLiteral("/size"), storedSize, false);
        OzPref::instance()->setValue(kGeometryKey + QStringLiteral("/pos"), storedPos, false);
    }

    TestWindow window;
    const QSize form = window.size();
    window.show(true);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = screen->availableGeometry();
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window.x()).arg(window.y())
                            .arg(window.width()).arg(window.height())));
    for (const QWidget* button : {static_cast<QWidget*>(window.ui.burn), static_cast<QWidget*>(window.ui.capacityFrame)})
        QVERIFY2(inside(available, button), qPrintable(button->objectName()));
    if (kept) {
        QCOMPARE(window.size(), storedSize);
        QCOMPARE(window.pos(), storedPos);
    } else if (!storedSize.isValid()) {
        // Only the height is too much for this screen.
        QVERIFY(form.height() > available.height());
        QCOMPARE(window.width(), form.width());
    }
}

// A window restored to a place of its own is sized past the screen, from somewhere it only passes
// through, before the window system has shown it there framed (here, with no window manager, it
// never does): it is fitted where it asked to be, place and size in one request, not left where
// the window system last reported it.
void TestWindowFit::fittedWhereAskedWhenSizedPastTheScreen()
{
    const QString key = QStringLiteral("FrameGeometry/PlacedWindow");
    const QRect asked(200, 0, 600, 400);
    OzPref::instance()->setValue(key + QStringLiteral("/size"), asked.size(), false);
    OzPref::instance()->setValue(key + QStringLiteral("/pos"), asked.topLeft(), false);
    QWidget window;
    window.setObjectName(QStringLiteral("PlacedWindow"));
    new OzWidgetHelper(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto id = uint32_t(window.winId());
    QTRY_COMPARE(X11Windows::placementOf(id).value_or(X11Windows::Placement()).window, asked);

    const QRect available = window.screen()->availableGeometry();
    X11Windows::configureWindow(id, QRect(QPoint(500, 0), QSize(600, available.height() + 100)));
    const QRect fitted(asked.topLeft(), QSize(600, available.height()));
    QTRY_COMPARE(X11Windows::placementOf(id).value_or(X11Windows::Placement()).window, fitted);
    QCOMPARE(window.geometry(), fitted);
}

QTEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
