// The staged program under a real window manager (openbox, started by the test on its own
// display): the main window comes back where it was, frame and all, launch after launch, a
// stored place that would put its title bar off the screen brings it back onto the screen, and
// so does the window manager sizing it past the screen.
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <memory>

#include "ozpref.h"
#include "testsupport.h"
#include "x11windows.h"

using X11Windows::Placement;

namespace {

const QString kGeometryKey = QStringLiteral("FrameGeometry/TessalyClass");

QString programPath()
{
    return qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin/tessaly");
}

// The program's own preference store, which it reads at its start and writes as it ends.
std::unique_ptr<QSettings> programStore()
{
    const OzPref* pref = OzPref::instance();
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, pref->company_root_key(),
                                       pref->product_key());
}

// Stores where the program's next start puts the frame's corner, with the frame's widths as
// openbox's default theme draws them or none.
void storeFrameCorner(const QPoint& corner, bool withWidths)
{
    auto store = programStore();
    store->setValue(kGeometryKey + QStringLiteral("/pos"), corner);
    if (withWidths)
        store->setValue(kGeometryKey + QStringLiteral("/margins"), QVariantList{1, 20, 1, 5});
    store->sync();
}

// How long the window manager and the program may take to put a window where it goes.
constexpr int kPlaceSeconds = 20;

QString describe(const QRect& frame)
{
    return QStringLiteral("%1,%2 (%3x%4)").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

QString describe(const Placement& placement)
{
    return QStringLiteral("frame at %1, window at %2,%3")
        .arg(describe(placement.outer())).arg(placement.window.x()).arg(placement.window.y());
}

// The frame as the program stored it when it ended: its corner, and the window's own size with
// the frame's widths around it.
QRect storedFrame()
{
    auto store = programStore();
    const QPoint corner = store->value(kGeometryKey + QStringLiteral("/pos")).toPoint();
    const QSize size = store->value(kGeometryKey + QStringLiteral("/size")).toSize();
    const QVariantList widths = store->value(kGeometryKey + QStringLiteral("/margins")).toList();
    if (widths.size() != 4)
        return QRect();
    const QSize frame(widths[0].toInt() + widths[2].toInt(), widths[1].toInt() + widths[3].toInt());
    return QRect(corner, size + frame);
}

// Waits until `window` is framed and placed as `wanted` says; `placement` is the last place seen
// either way. Empty when it was; else what was awaited and seen, or that the window has gone.
template <typename Wanted>
QString waitForPlacement(const QString& what, uint32_t window, const Wanted& wanted, Placement& placement)
{
    bool gone = false;
    const QString failure = waitUntil(
        what,
        [&] {
            const std::optional<Placement> now = X11Windows::placementOf(window);
            gone = !now;
            if (now)
                placement = *now;
            return gone || (!placement.frame.isNull() && wanted(placement));
        },
        [&] { return describe(placement); }, kPlaceSeconds);
    return gone ? QStringLiteral("the window has gone, last %1").arg(describe(placement)) : failure;
}

} // namespace

class TestWindowPlace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void keptAcrossLaunches();
    void titleBarBroughtOnScreen_data();
    void titleBarBroughtOnScreen();
    void fittedWhenSizedPastTheScreen_data();
    void fittedWhenSizedPastTheScreen();

private:
    // Starts the program and waits until its window is mapped: empty, or what went wrong.
    static QString launch(QProcess& program, uint32_t& window);
    // Closes the program's window as the window manager's close button does.
    static bool quit(QProcess& program);

    QProcess m_windowManager;
};

void TestWindowPlace::initTestCase()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    QVERIFY(!X11Windows::windowManagerRuns());
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY2(m_windowManager.waitForStarted(), qPrintable(m_windowManager.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(X11Windows::windowManagerRuns(), 20000);
}

void TestWindowPlace::cleanupTestCase()
{
    if (m_windowManager.state() == QProcess::NotRunning)
        return;
    m_windowManager.terminate();
    if (!m_windowManager.waitForFinished(10000)) {
        m_windowManager.kill();
        m_windowManager.waitForFinished(10000);
    }
}

void TestWindowPlace::init()
{
    auto store = programStore();
    store->remove(kGeometryKey);
    store->sync();
    QCOMPARE(store->status(), QSettings::NoError);
}

QString TestWindowPlace::launch(QProcess& program, uint32_t& window)
{
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(programPath(), {});
    if (!program.waitForStarted())
        return program.errorString();
    QList<uint32_t> windows;
    const QString failure = waitUntil(
        QStringLiteral("the program's window"),
        [&] { return !(windows = X11Windows::windowsOf(program.processId())).isEmpty(); },
        [] { return QStringLiteral("none"); }, 30);
    if (!failure.isEmpty())
        return failure;
    if (windows.size() != 1)
        return QStringLiteral("%1 windows, not one").arg(windows.size());
    window = windows.first();
    return QString();
}

bool TestWindowPlace::quit(QProcess& program)
{
    if (X11Windows::closeWindowsOf(program.processId()) != 1 || !program.waitForFinished(20000))
        return false;
    return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

void TestWindowPlace::keptAcrossLaunches()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(available.size(), QSize(1600, 1000));
    const auto inside = [&](const Placement& placement) { return available.contains(placement.outer()); };

    // First launch: where the window manager puts it, then where the user drags it.
    QProcess first;
    uint32_t window = 0;
    Placement placement;
    VERIFY_NO_FAILURE(launch(first, window));
    VERIFY_NO_FAILURE(waitForPlacement(QStringLiteral("the window on the screen"), window, inside, placement));
    const QPoint dragged(170, 0);
    X11Windows::moveFrameTo(window, dragged);
    VERIFY_NO_FAILURE(waitForPlacement(
        QStringLiteral("the frame at %1,%2").arg(dragged.x()).arg(dragged.y()), window,
        [&](const Placement& now) { return now.outer().topLeft() == dragged; }, placement));
    QVERIFY(quit(first));
    const QRect left = storedFrame();
    QCOMPARE(left.topLeft(), dragged);
    QVERIFY2(available.contains(left), qPrintable(describe(left)));

    // The next launches, each where the one before was left.
    for (int again = 0; again < 2; ++again) {
        QProcess next;
        VERIFY_NO_FAILURE(launch(next, window));
        VERIFY_NO_FAILURE(waitForPlacement(
            QStringLiteral("launch %1 to put the frame at %2, as it was left").arg(again + 2).arg(describe(left)),
            window, [&](const Placement& now) { return now.outer() == left; }, placement));
        QVERIFY(quit(next));
        QCOMPARE(storedFrame(), left);
    }
}

void TestWindowPlace::titleBarBroughtOnScreen_data()
{
    QTest::addColumn<QPoint>("storedPos");
    QTest::addColumn<bool>("frameStored");  // the frame's widths stored along with it
    QTest::addColumn<QPoint>("expected");   // the frame's corner, or (-1,-1) when only inside matters

    const QPoint inside(-1, -1);
    QTest::newRow("above the screen") << QPoint(300, -15) << true << QPoint(300, 0);
    QTest::newRow("above the screen, no frame stored") << QPoint(300, -15) << false << inside;
    QTest::newRow("window's own corner at the top") << QPoint(300, 0) << false << inside;
    QTest::newRow("far above") << QPoint(300, -2000) << true << QPoint(300, 0);
    QTest::newRow("past the bottom right") << QPoint(1590, 990) << true << inside;
    QTest::newRow("off every screen") << QPoint(-5000, -5000) << true << inside;
}

void TestWindowPlace::titleBarBroughtOnScreen()
{
    QFETCH(QPoint, storedPos);
    QFETCH(bool, frameStored);
    QFETCH(QPoint, expected);
    storeFrameCorner(storedPos, frameStored);

    QProcess program;
    uint32_t window = 0;
    VERIFY_NO_FAILURE(launch(program, window));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const auto onScreen = [&](const Placement& placement) {
        // The title bar is the top of the frame: all of it on the screen.
        return placement.frame.top() > 0 && available.contains(placement.outer())
            && (expected == QPoint(-1, -1) || placement.outer().topLeft() == expected);
    };
    Placement placement;
    VERIFY_NO_FAILURE(waitForPlacement(QStringLiteral("the title bar on the screen"), window, onScreen, placement));
    QVERIFY(quit(program));
    // The program ended with its frame where it was seen: it did not move on after.
    QCOMPARE(storedFrame(), placement.outer());
}

void TestWindowPlace::fittedWhenSizedPastTheScreen_data()
{
    QTest::addColumn<bool>("placedByProgram");  // a place stored, or the window manager's choice
    QTest::addColumn<QPoint>("sizedAt");        // where the window manager puts the frame
    QTest::addColumn<QPoint>("expected");       // the frame's corner once fitted

    QTest::newRow("title bar above the screen") << true << QPoint(349, -20) << QPoint(349, 0);
    QTest::newRow("low and to the right") << true << QPoint(499, 300) << QPoint(499, 0);
    QTest::newRow("placed by the window manager, title bar above the screen")
        << false << QPoint(299, -20) << QPoint(299, 0);
}

// The window manager sizes the window, fitted and at rest, past the screen somewhere else, as a
// request it had before or a pager does: the window is fitted again from there, title bar and all.
void TestWindowPlace::fittedWhenSizedPastTheScreen()
{
    QFETCH(bool, placedByProgram);
    QFETCH(QPoint, sizedAt);
    QFETCH(QPoint, expected);
    // A place from which the program moves the window once it is framed: seen fitted, the window
    // has arrived for the program too, and the window manager's next move is one to follow.
    if (placedByProgram)
        storeFrameCorner(QPoint(300, 0), false);

    QProcess program;
    uint32_t window = 0;
    VERIFY_NO_FAILURE(launch(program, window));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    Placement placement;
    // The form is taller than the screen: fitted, the frame is as tall as the screen.
    VERIFY_NO_FAILURE(waitForPlacement(
        QStringLiteral("the window fitted"), window,
        [&](const Placement& now) {
            return available.contains(now.outer()) && now.outer().height() == available.height();
        },
        placement));

    X11Windows::moveFrameTo(window, sizedAt, QSize(placement.window.width(), available.height() + 10));
    VERIFY_NO_FAILURE(waitForPlacement(
        QStringLiteral("the frame fitted at %1,%2").arg(expected.x()).arg(expected.y()), window,
        [&](const Placement& now) {
            return now.frame.top() > 0 && available.contains(now.outer()) && now.outer().topLeft() == expected;
        },
        placement));
    QVERIFY(quit(program));
    QCOMPARE(storedFrame(), placement.outer());
}

QTEST_MAIN(TestWindowPlace)
#include "tst_windowplace.moc"
