#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "ozmacsetting.h"

namespace {

// A child running a copy of sleep from a folder whose path holds the player's text.
class PlayerStandIn {
public:
    explicit PlayerStandIn(const QString& folder)
    {
        QDir().mkpath(folder + QStringLiteral("/DVD Player.app/Contents"));
        program = folder + QStringLiteral("/DVD Player.app/Contents/DVD Player");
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
    OzMacSetting helper;
    QCOMPARE(helper.GetProcessIDByName(QString::fromLatin1(OzMacSetting::kDvdPlayerPath)), -1);

    QTemporaryDir folder;
    PlayerStandIn player(folder.path());
    QCOMPARE(player.process.state(), QProcess::Running);
    const int pid = helper.GetProcessIDByName(QString::fromLatin1(OzMacSetting::kDvdPlayerPath));
    QCOMPARE(qint64(pid), player.process.processId());

    helper.killProcessByID(pid);
    QVERIFY(player.process.waitForFinished(30000));
    QCOMPARE(helper.GetProcessIDByName(QString::fromLatin1(OzMacSetting::kDvdPlayerPath)), -1);
}

void OzMacSettingTest::argumentsDoNotCount()
{
    // The text in a command line's arguments (sh's $0 here) is not a program's path.
    QProcess decoy;
    decoy.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 600"),
                                             QStringLiteral("/tmp/DVD Player.app/decoy")});
    QVERIFY(decoy.waitForStarted());
    OzMacSetting helper;
    QTRY_VERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(decoy.processId())));
    QCOMPARE(helper.GetProcessIDByName(QString::fromLatin1(OzMacSetting::kDvdPlayerPath)), -1);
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
