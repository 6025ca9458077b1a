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

#include "x11windows.h"

namespace {

const QByteArray kSplashLine = "command:close splash screen";

QString programPath()
{
    return qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin/tessaly");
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
    while ((asked = X11Windows::closeWindowsOf(first.processId())) == 0 && !deadline.hasExpired())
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
