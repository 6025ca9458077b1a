#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "appfolder.h"
#include "ozmacsetting.h"

namespace {

// A child running a copy of sleep from a bundle-like folder of the test's own. Its name is not the
// DVD player's: the burn jobs' tests, which may run beside this one, end every DVD player they find.
class PlayerStandIn {
public:
    explicit PlayerStandIn(const QString& folder)
    {
        QDir().mkpath(folder + QStringLiteral("/Stand-in Player.app/Contents"));
        program = folder + QStringLiteral("/Stand-in Player.app/Contents/Stand-in Player");
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        QFile(program).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        process.start(program, {QStringLiteral("600")});
        process.waitForStarted();
    }
    ~PlayerStandIn()
    {
        process.kill();
        process.waitForFinished();
    }
    QString program;
    QProcess process;
};

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class OzMacSettingTest : public QObject {
    Q_OBJECT
private slots:
    void findsAndEndsTheProgram();
    void argumentsDoNotCount();
    void killOnlyWhatWasFound();
    void changedExecutableIsNotSignalled();
    void scriptArchivesNeedAScriptRunner();
    void archivePasswordStaysOneOption_data();
    void archivePasswordStaysOneOption();
};

void OzMacSettingTest::findsAndEndsTheProgram()
{
    QTemporaryDir folder;
    const QString bundle = folder.path() + QStringLiteral("/Stand-in Player.app/");
    OzMacSetting helper;
    QCOMPARE(helper.GetProcessIDByName(bundle), -1);

    PlayerStandIn player(folder.path());
    QCOMPARE(player.process.state(), QProcess::Running);
    const int pid = helper.GetProcessIDByName(bundle);
    QCOMPARE(qint64(pid), player.process.processId());

    helper.killProcessByID(pid);
    QVERIFY(player.process.waitForFinished(30000));
    QCOMPARE(helper.GetProcessIDByName(bundle), -1);
}

void OzMacSettingTest::argumentsDoNotCount()
{
    // The text in a command line's arguments is not a program's path. grep waits on its open
    // standard input, so it stays running with both texts as arguments.
    QProcess decoy;
    QTemporaryDir folder;
    const QString text = folder.path() + QStringLiteral("/Decoy Player.app/");
    decoy.start(QStringLiteral("grep"), {QStringLiteral("-F"), QStringLiteral("-e"), text, QStringLiteral("-e"), QStringLiteral("600")});
    QVERIFY(decoy.waitForStarted());
    OzMacSetting helper;
    QTRY_VERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(decoy.processId())));
    QCOMPARE(helper.GetProcessIDByName(text), -1);
    QCOMPARE(helper.GetProcessIDByName(QStringLiteral("600")), -1);
    decoy.kill();
    decoy.waitForFinished();
}

void OzMacSettingTest::killOnlyWhatWasFound()
{
    QTemporaryDir folder;
    PlayerStandIn player(folder.path());
    QCOMPARE(player.process.state(), QProcess::Running);
    // A pid this object never found, although it runs the program looked for.
    OzMacSetting helper;
    helper.killProcessByID(int(player.process.processId()));
    QVERIFY(!player.process.waitForFinished(300));
    QCOMPARE(player.process.state(), QProcess::Running);
}

void OzMacSettingTest::changedExecutableIsNotSignalled()
{
    // The found process turns into another program (as a reused pid would) before the kill: a
    // stand-in under the player's name that runs sleep in its place once told to.
    QTemporaryDir folder;
    const QString contents = folder.path() + QStringLiteral("/Stand-in Player.app/Contents");
    QDir().mkpath(contents);
    const QString program = contents + QStringLiteral("/Stand-in Player");
    QVERIFY(QFile::copy(qEnvironmentVariable("TESSALY_EXEC_ON_LINE"), program));
    QVERIFY(QFile(program).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    QProcess player;
    player.start(program, {QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    QVERIFY(player.waitForStarted());
    const QString bundle = folder.path() + QStringLiteral("/Stand-in Player.app/");
    OzMacSetting helper;
    QTRY_COMPARE(qint64(helper.GetProcessIDByName(bundle)), player.processId());

    player.write("go\n");
    const QString exe = QStringLiteral("/proc/%1/exe").arg(player.processId());
    QTRY_VERIFY(!QFile::symLinkTarget(exe).contains(bundle));
    helper.killProcessByID(int(player.processId()));
    QVERIFY(!player.waitForFinished(300));
    QCOMPARE(player.state(), QProcess::Running);
    player.kill();
    player.waitForFinished();
}

void OzMacSettingTest::archivePasswordStaysOneOption_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("unzipOptions");

    QTest::newRow("one word") << "secretpw" << QByteArray("-P secretpw|");
    QTest::newRow("none") << "" << QByteArray("|");
    // Refused: unzip is not run at all.
    QTest::newRow("with a blank") << "secret -x pw" << QByteArray("(missing)");
    QTest::newRow("with a quote") << "se\"cret" << QByteArray("(missing)");
    QTest::newRow("with a tab") << "se\tcret" << QByteArray("(missing)");
}

// unzip and the script runner are small programs of the test that note what reached them.
void OzMacSettingTest::archivePasswordStaysOneOption()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, unzipOptions);

    QTemporaryDir folder;
    const QString bin = folder.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::ExeOwner;
    writeFile(bin + QStringLiteral("/unzip"),
              "#!/bin/sh\nprintf '%s|' \"$UNZIP\" > \"" + QFile::encodeName(folder.filePath(QStringLiteral("unzip.txt")))
                  + "\"\n",
              runnable);
    writeFile(bin + QStringLiteral("/osascript"), "#!/bin/sh\nexit 0\n", runnable);
    const QString plist = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>scriptarchivepassword</key><string>%1</string>\n</dict>\n</plist>\n").arg(password.toHtmlEscaped());
    writeFile(folder.filePath(QStringLiteral("test.plist")), plist.toUtf8(), QFile::ReadOwner | QFile::WriteOwner);

    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedAppFolder = qgetenv(AppFolder::kOverrideVariable);
    qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
    qputenv(AppFolder::kOverrideVariable, QFile::encodeName(folder.path()));
    qputenv("UNZIP", "-x leftover");
    OzMacSetting helper;
    helper.PrepareDVDSetting();
    qputenv("PATH", savedPath);
    qputenv(AppFolder::kOverrideVariable, savedAppFolder);
    qunsetenv("UNZIP");

    QCOMPARE(readFile(folder.filePath(QStringLiteral("unzip.txt"))), unzipOptions);
}

void OzMacSettingTest::scriptArchivesNeedAScriptRunner()
{
    if (!QStandardPaths::findExecutable(QStringLiteral("osascript")).isEmpty())
        QSKIP("a script runner is installed");
    OzMacSetting helper;
    QCOMPARE(helper.GetScriptCmd(QStringLiteral("zrBurnConfigReset")), QStringLiteral("osascript zrBurnConfigReset"));
    QVERIFY(!helper.PrepareDVDSetting());
    QVERIFY(!helper.RestoreSetting());
    // Nothing was unpacked.
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("burnscripts-*")}, QDir::AllEntries), QStringList());
}

QTEST_GUILESS_MAIN(OzMacSettingTest)
#include "tst_ozmacsetting.moc"
