/*
 * Checks application start-up from two sides. The integrity tests run in this process: they point
 * the folder override at a tree, damaged or whole, and ask the OzApplication made in main for its
 * verdict. Command-line and single-instance behaviour is tested in child processes, because those
 * tests need separate programs that exit, are killed or run side by side. The children report in
 * lines on standard output, and an instance that serves keeps running until its standard input is
 * closed.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "appfolder.h"
#include "ozapplication.h"
#include "ozfctesting.h"

namespace {

QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ozfc_probe");
}

// Reads the probe's lines until one starts with `prefix`; returns the rest of it.
QString waitForLine(QProcess& process, const QString& prefix)
{
    QByteArray pending;
    // Up to 100 rounds of 100 ms each, so a child that stays silent costs about ten seconds before
    // the wait gives up.
    for (int round = 0; round < 100; ++round) {
        // Lines that do not match are consumed and lost, so callers must ask in the order the
        // child prints: "running=" first, then "socket=", then "message=".
        while (process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        // A timeout alone only starts the next round; the wait ends early when the child has
        // stopped and nothing more arrives.
        if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning)
            break;
    }
    // The failure comes back as text no caller expects, so the comparison in the test fails and
    // shows which line was missing.
    return QStringLiteral("<no line %1>").arg(prefix);
}

// Runs the probe to its end and returns its standard output alone. On a timeout the child is
// killed and exitCode keeps the caller's value, which is why callers start it at a value that
// cannot pass.
QString runOnce(const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(probePath(), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("<timeout>");
    }
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// QVERIFY returns only from this helper when it fails; the test is marked as failed, but its
// caller goes on.
void writeFile(const QString& path, const QByteArray& data, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    // Permissions are set explicitly after writing, so the result does not depend on the umask of
    // the user who runs the tests.
    QVERIFY(file.setPermissions(permissions));
}

const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

class OzApplicationTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every data row too, so the override of one tree cannot leak into the next check.
    void cleanup() { qunsetenv(AppFolder::kOverrideVariable); }

    // Each damage is a verb, one space and a path relative to the tree's root. A new verb needs
    // its own branch in integrality().
    void integrality_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("intact");
        QTest::newRow("complete tree") << "" << true;
        QTest::newRow("no pattern folder") << "rm bin/pattern" << false;
        QTest::newRow("no mplex") << "rm Frameworks/mplex" << false;
        QTest::newRow("dangling dvdauthor link") << "dangle Frameworks/dvdauthor" << false;
        QTest::newRow("mplex not executable") << "noexec Frameworks/mplex" << false;
        QTest::newRow("empty silence") << "empty Resources/silence.ac3" << false;
        QTest::newRow("no skin") << "rm Resources/skins/app_tessaly/tessaly.qss" << false;
    }

    // A staged tree built as the build stages it: real folders, tools reached through links.
    void integrality()
    {
        QFETCH(QString, damage);
        QFETCH(bool, intact);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir tree(root.path());
        QVERIFY(tree.mkpath(QStringLiteral("bin/pattern")));
        QVERIFY(tree.mkpath(QStringLiteral("Frameworks")));
        QVERIFY(tree.mkpath(QStringLiteral("Resources/skins/app_tessaly")));
        QVERIFY(tree.mkpath(QStringLiteral("tools")));
        writeFile(tree.filePath(QStringLiteral("tools/mplex")), "#!/bin/sh\n", kExecutable);
        writeFile(tree.filePath(QStringLiteral("tools/dvdauthor")), "#!/bin/sh\n", kExecutable);
        QVERIFY(QFile::link(tree.filePath(QStringLiteral("tools/mplex")), tree.filePath(QStringLiteral("Frameworks/mplex"))));
        QVERIFY(QFile::link(tree.filePath(QStringLiteral("tools/dvdauthor")),
                            tree.filePath(QStringLiteral("Frameworks/dvdauthor"))));
        writeFile(tree.filePath(QStringLiteral("Resources/silence.ac3")), QByteArray(1536, '\x0b'), kPlain);
        writeFile(tree.filePath(QStringLiteral("Resources/skins/app_tessaly/tessaly.qss")), "QWidget {}\n", kPlain);

        // "rm bin/pattern" splits at the first space into how = "rm" and what = the full path of
        // bin/pattern inside the temporary tree.
        const QString how = damage.section(QLatin1Char(' '), 0, 0);
        const QString what = tree.filePath(damage.section(QLatin1Char(' '), 1));
        // Removing Frameworks/mplex deletes the link and leaves its target in tools. "dangle" does
        // the reverse, and like "noexec" it acts on a fixed file in tools, whatever path the row
        // names, so a row for another tool needs more than a new string.
        if (how == QLatin1String("rm"))
            QVERIFY(QFileInfo(what).isDir() ? QDir(what).removeRecursively() : QFile::remove(what));
        else if (how == QLatin1String("dangle"))
            QVERIFY(QFile::remove(tree.filePath(QStringLiteral("tools/dvdauthor"))));
        else if (how == QLatin1String("noexec"))
            QVERIFY(QFile::setPermissions(tree.filePath(QStringLiteral("tools/mplex")), kPlain));
        else if (how == QLatin1String("empty"))
            writeFile(what, QByteArray(), kPlain);

        // The override names only bin, while several rows damage its sibling folders, so the check
        // has to find those from bin.
        qputenv(AppFolder::kOverrideVariable, tree.filePath(QStringLiteral("bin")).toLocal8Bit());
        QCOMPARE(OzApplication::instance()->checkIntegrality(), intact);
    }

    // The list above against what the build really stages.
    void stagedTreeIsIntact()
    {
        const QString bin = qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin");
        if (!QFileInfo(bin + QStringLiteral("/pattern")).isDir())
            QSKIP("the wipe patterns are not staged in this build");
        qputenv(AppFolder::kOverrideVariable, bin.toLocal8Bit());
        QVERIFY(OzApplication::instance()->checkIntegrality());
    }

    // An output that ends in a line break must match exactly; one without is only the beginning of
    // what is printed, and then "continue" must not appear at all.
    void cmdLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::newRow("no arguments") << QStringList() << "continue\n";
        QTest::newRow("a photo to open") << QStringList{"photo.jpg"} << "continue\n";
        QTest::newRow("unknown option") << QStringList{"--verbose"} << "continue\n";
        QTest::newRow("help") << QStringList{"--help"} << "Usage: tessaly [--help] [--version]";
        QTest::newRow("version") << QStringList{"--version"} << "Tessaly ";
        QTest::newRow("help wins over version") << QStringList{"--version", "--help"} << "Usage: tessaly";
        QTest::newRow("option after a file") << QStringList{"photo.jpg", "--version"} << "Tessaly ";
    }

    void cmdLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        // Starts at -1 so that a timeout, which leaves it untouched, fails the comparison with 0.
        int exitCode = -1;
        const QString printed = runOnce(QStringList{QStringLiteral("cmdline")} + arguments, &exitCode);
        QCOMPARE(exitCode, 0);
        if (output.endsWith(QLatin1Char('\n')))
            QCOMPARE(printed, output);
        else
            QVERIFY2(printed.startsWith(output) && !printed.contains(QLatin1String("continue")), qPrintable(printed));
    }

    // The child's version is compared with the one this process got from its own OzApplication, so
    // no version number has to be kept up to date here.
    void versionNamesTheRelease()
    {
        const QString printed = runOnce({QStringLiteral("cmdline"), QStringLiteral("--version")});
        QCOMPARE(printed.trimmed(), QStringLiteral("Tessaly ") + QCoreApplication::applicationVersion());
        QVERIFY(!QCoreApplication::applicationVersion().isEmpty());
    }

    void secondInstanceIsDetectedAndActivatesTheFirst()
    {
        QProcess first;
        first.start(probePath(), {QStringLiteral("instance")});
        QCOMPARE(waitForLine(first, QStringLiteral("running=")), QStringLiteral("0"));
        const QString socket = waitForLine(first, QStringLiteral("socket="));

        // Only this user may reach the socket, and it lies in the runtime folder the harness made.
        QVERIFY2(socket.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')), qPrintable(socket));
        // lstat does not follow links, so a link that points to a socket would fail the check. The
        // mask 077 picks the permission bits of group and others, which must all be clear.
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(socket).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(int(info.st_mode & 077), 0);

        // The second probe does no more than create its application object and ask isRunning(), so
        // the "activate" message the first one receives has to come from those two steps.
        QCOMPARE(runOnce({QStringLiteral("instance")}), QStringLiteral("running=1\n"));
        QCOMPARE(waitForLine(first, QStringLiteral("message=")), QStringLiteral("activate"));
        // Another id is another program.
        QProcess other;
        // Started while the first instance still serves, otherwise "running=0" would prove nothing
        // about the id.
        other.start(probePath(), {QStringLiteral("instance"), QStringLiteral("other")});
        QCOMPARE(waitForLine(other, QStringLiteral("running=")), QStringLiteral("0"));
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(10000));

        // Closing the channel gives the child end of file on standard input, where its read
        // returns 0 and it quits through its event loop. That makes this a clean exit, unlike
        // kill().
        first.closeWriteChannel();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY2(!QFile::exists(socket), "a clean exit leaves no socket behind");
    }

    void socketLeftByACrashDoesNotBlock()
    {
        QProcess crashed;
        crashed.start(probePath(), {QStringLiteral("instance")});
        QCOMPARE(waitForLine(crashed, QStringLiteral("running=")), QStringLiteral("0"));
        const QString socket = waitForLine(crashed, QStringLiteral("socket="));
        // kill() cannot be caught by the child, so no destructor gets to remove the socket file.
        crashed.kill();
        QVERIFY(crashed.waitForFinished(10000));
        QVERIFY2(QFile::exists(socket), "the killed instance should leave its socket file");

        QProcess next;
        next.start(probePath(), {QStringLiteral("instance")});
        QCOMPARE(waitForLine(next, QStringLiteral("running=")), QStringLiteral("0"));
        // Taking over the stale path is not enough: the new instance must also be found by the
        // next start.
        QCOMPARE(runOnce({QStringLiteral("instance")}), QStringLiteral("running=1\n"));
        next.closeWriteChannel();
        QVERIFY(next.waitForFinished(10000));
    }

    void simultaneousStartsLeaveOneInstance()
    {
        QList<QProcess*> starts;
        for (int i = 0; i < 4; ++i) {
            // The test object is the parent, so the processes are still freed when a failed check
            // returns before the delete below.
            auto* process = new QProcess(this);
            process->start(probePath(), {QStringLiteral("instance")});
            starts.append(process);
        }
        int serving = 0;
        // Each "0" adds one. A child that gives no answer yields the failure text and counts as
        // not serving.
        for (QProcess* process : starts)
            serving += waitForLine(*process, QStringLiteral("running=")) == QLatin1String("0");
        QCOMPARE(serving, 1);
        for (QProcess* process : starts) {
            process->closeWriteChannel();
            QVERIFY(process->waitForFinished(10000));
            delete process;
        }
    }
};

// Written out instead of using a Qt Test macro because the tests need an OzApplication as the
// application object, both for instance() and for the version.
int main(int argc, char** argv)
{
    OzApplication app(argc, argv);
    OzApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ozapplication.moc"
