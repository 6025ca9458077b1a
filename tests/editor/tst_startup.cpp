// The staged program as the launcher starts it: the splash lines on standard output, one instance
// per user, and the installation check. Runs on a real X display (xcb), which it also uses to
// close the program's window as a window manager would.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const QByteArray kSplashLine = "command:close splash screen";

QString programPath()
{
    return qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin/tessaly");
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Asks every mapped top-level window of process `pid` to close (WM_DELETE_WINDOW), as a window
// manager's close button does. Returns how many were asked.
int closeWindowsOf(qint64 pid)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 0;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int asked = 0;
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = children[i];
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
            &std::free);
        if (!property || xcb_get_property_value_length(property.get()) != 4
            || *static_cast<const uint32_t*>(xcb_get_property_value(property.get())) != uint32_t(pid))
            continue;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
            &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        ++asked;
    }
    xcb_flush(connection);
    return asked;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void splashLinesAndSingleInstance();
    void failedInstallationCheck();
};

void TestStartup::initTestCase()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    QVERIFY(qGuiApp->nativeInterface<QNativeInterface::QX11Application>());
}

void TestStartup::splashLinesAndSingleInstance()
{
    QProcess first;
    first.start(programPath(), {});
    QVERIFY(first.waitForStarted());
    // The first line comes once the window is shown.
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += first.readAllStandardOutput()).size() >= kSplashLine.size(), 30000);
    QCOMPARE(output, kSplashLine);

    QProcess second;
    second.start(programPath(), {});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    // Once asked, the window goes: ask until it is there, and only once.
    QDeadlineTimer deadline(20000);
    int asked = 0;
    while ((asked = closeWindowsOf(first.processId())) == 0 && !deadline.hasExpired())
        QTest::qWait(100);
    QVERIFY(asked > 0);
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    // The second line after the event loop, and nothing else.
    output += first.readAllStandardOutput();
    QCOMPARE(output, kSplashLine + kSplashLine);
}

void TestStartup::failedInstallationCheck()
{
    QTemporaryDir incomplete;
    QVERIFY(incomplete.isValid());
    QVERIFY(QDir(incomplete.path()).mkdir(QStringLiteral("pattern")));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TESSALY_APP_DIR"), incomplete.path());
    program.setProcessEnvironment(environment);
    // With an argument the program ends without its message box.
    program.start(programPath(), {QStringLiteral("--check")});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
