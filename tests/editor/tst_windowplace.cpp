// The staged program under a real window manager (openbox, started by the test on its own
// display): the main window comes back where it was, frame and all, launch after launch, and a
// stored place that would put its title bar off the screen brings it back onto the screen.
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <functional>
#include <memory>

#include "ozpref.h"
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

QString describe(const Placement& placement)
{
    const QRect outer = placement.outer();
    return QStringLiteral("frame at %1,%2 (%3x%4), window at %5,%6")
        .arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())
        .arg(placement.window.x()).arg(placement.window.y());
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

private:
    // Starts the program and waits until the window manager has framed its window and the
    // window has come to rest.
    bool launch(QProcess& program, uint32_t& window, Placement& placement);
    // Waits until `window` stays where it is; false when it has gone.
    static bool settle(uint32_t window, Placement& placement);
    // Settles again until `wanted` holds of the placement or `seconds` pass: the program moves its
    // window once the window manager has framed it, which on a loaded machine can come after the
    // frame first stood still.
    static bool settleUntil(uint32_t window, Placement& placement, const std::function<bool(const Placement&)>& wanted,
                            int seconds = 20);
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

bool TestWindowPlace::settle(uint32_t window, Placement& placement)
{
    QDeadlineTimer deadline(20000);
    std::optional<Placement> last;
    int steady = 0;
    while (!deadline.hasExpired()) {
        const std::optional<Placement> now = X11Windows::placementOf(window);
        if (!now)
            return false;
        // Framed, and in the same place for half a second.
        if (!now->frame.isNull() && last && now->window == last->window && now->frame == last->frame) {
            if (++steady == 5) {
                placement = *now;
                return true;
            }
        } else {
            steady = 0;
        }
        last = now;
        QTest::qWait(100);
    }
    return false;
}

bool TestWindowPlace::settleUntil(uint32_t window, Placement& placement,
                                  const std::function<bool(const Placement&)>& wanted, int seconds)
{
    const QDeadlineTimer deadline(seconds * 1000);
    while (!wanted(placement) && !deadline.hasExpired()) {
        if (!settle(window, placement))
            return false;
    }
    return wanted(placement);
}

bool TestWindowPlace::launch(QProcess& program, uint32_t& window, Placement& placement)
{
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(programPath(), {});
    if (!program.waitForStarted())
        return false;
    QDeadlineTimer deadline(30000);
    QList<uint32_t> windows;
    while ((windows = X11Windows::windowsOf(program.processId())).isEmpty() && !deadline.hasExpired())
        QTest::qWait(100);
    if (windows.size() != 1)
        return false;
    window = windows.first();
    return settle(window, placement);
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

    // First launch: where the window manager puts it, then where the user drags it.
    QProcess first;
    uint32_t window = 0;
    Placement placement;
    QVERIFY(launch(first, window, placement));
    QVERIFY2(available.contains(placement.outer()), qPrintable(describe(placement)));
    const QPoint dragged(170, 0);
    X11Windows::moveFrameTo(window, dragged);
    QTRY_COMPARE_WITH_TIMEOUT(X11Windows::placementOf(window).value_or(Placement()).outer().topLeft(), dragged,
                              10000);
    QVERIFY(settle(window, placement));
    const Placement left = placement;
    QVERIFY(quit(first));

    // The next launches, each where the one before was left.
    for (int again = 0; again < 2; ++again) {
        QProcess next;
        QVERIFY(launch(next, window, placement));
        settleUntil(window, placement, [&left](const Placement& now) { return now.outer() == left.outer(); });
        QVERIFY2(placement.outer() == left.outer(),
                 qPrintable(QStringLiteral("launch %1: %2, left with %3")
                                .arg(again + 2).arg(describe(placement), describe(left))));
        QVERIFY(quit(next));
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
    {
        auto store = programStore();
        store->setValue(kGeometryKey + QStringLiteral("/pos"), storedPos);
        // As openbox's default theme draws it.
        if (frameStored)
            store->setValue(kGeometryKey + QStringLiteral("/margins"), QVariantList{1, 20, 1, 5});
        store->sync();
    }

    QProcess program;
    uint32_t window = 0;
    Placement placement;
    QVERIFY(launch(program, window, placement));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    settleUntil(window, placement, [&](const Placement& now) {
        return now.frame.top() > 0 && available.contains(now.outer())
               && (expected == QPoint(-1, -1) || now.outer().topLeft() == expected);
    });
    // The title bar is the top of the frame: all of it on the screen.
    QVERIFY(placement.frame.top() > 0);
    QVERIFY2(available.contains(placement.outer()), qPrintable(describe(placement)));
    if (expected != QPoint(-1, -1))
        QCOMPARE(placement.outer().topLeft(), expected);
    QVERIFY(quit(program));
}

QTEST_MAIN(TestWindowPlace)
#include "tst_windowplace.moc"
