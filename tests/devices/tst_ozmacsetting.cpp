#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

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

} // namespace

class OzMacSettingTest : public QObject {
    Q_OBJECT
private slots:
    void findsAndEndsTheProgram();
    void argumentsDoNotCount();
    void scriptArchivesNeedAScriptRunner();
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
