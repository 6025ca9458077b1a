#include "ozmacsetting.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "appfolder.h"
#include "linecutter.h"
#include "utils.h"

namespace {

constexpr const char* kSource = "ozmacsetting";
constexpr int kStartTimeoutMs = 30000;
// ps lists and ends at once; a list that does not come in this time is given up.
constexpr int kListTimeoutMs = 60000;

// The settings key of the script archives' password and its built-in value. The shipped archives
// are not part of this platform's installation, so nothing is built in here.
constexpr const char* kArchivePasswordKey = "scriptarchivepassword";
constexpr const char* kBuiltInArchivePassword = "";

bool runToTheEnd(QProcess& process, const QString& program, const QStringList& arguments, int line)
{
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        LogEngineFailure(kSource, line);
        return false;
    }
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return true;
}

// The program a process runs, as it was started (its first argument), or empty when unknown.
QString programOf(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray arguments = cmdline.readAll();
    return QFile::decodeName(arguments.left(arguments.indexOf('\0')));
}

} // namespace

int OzMacSetting::GetProcessIDByName(const QString& text)
{
    QProcess ps;
    ps.setWorkingDirectory(AppFolder::path());
    // Every user's processes are listed: the owner is asked for too, and only ours are looked at.
    ps.start(QStringLiteral("ps"), {QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("pid=,uid=,args=")},
             QIODevice::ReadWrite);
    if (!ps.waitForStarted(kStartTimeoutMs)) {
        LogEngineFailure(kSource, __LINE__);
        return -1;
    }
    ps.closeWriteChannel();
    if (!ps.waitForFinished(kListTimeoutMs)) {
        ps.kill();
        ps.waitForFinished(kStartTimeoutMs);
    }
    LineCutter cutter(LineCutter::ZeroEndsLine);
    QByteArrayList lines = cutter.feed(ps.readAllStandardOutput());
    lines += cutter.finish();

    const QString ownUid = QString::number(::getuid());
    for (const QByteArray& line : lines) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (fields.size() < 3 || fields.at(1) != ownUid)
            continue;
        bool isNumber = false;
        const qint64 pid = fields.at(0).toLongLong(&isNumber);
        if (!isNumber || pid <= 0)
            continue;
        // The program's path decides, not a text anywhere in its arguments.
        if (programOf(pid).contains(text))
            return int(pid);
    }
    return -1;
}

void OzMacSetting::killProcessByID(int pid)
{
    // "kill 0" and "kill -1" would reach whole groups of processes.
    if (pid <= 0) {
        LogEngineFailure(kSource, __LINE__);
        return;
    }
    QProcess kill;
    kill.setWorkingDirectory(AppFolder::path());
    runToTheEnd(kill, QStringLiteral("kill"), {QString::number(pid)}, __LINE__);
}

QString OzMacSetting::GetScriptCmd(const QString& scriptName)
{
    return QStringLiteral("osascript ") + scriptName;
}

bool OzMacSetting::ProcessAppleScriptFile(const QString& archiveName, const char* removalKey)
{
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("osascript"));
    if (runner.isEmpty()) {
        LogEngineFailure(kSource, __LINE__);
        return false;
    }
    // A folder of our own, so that nobody can put a script of theirs in the place of ours.
    QTemporaryDir folder(OzGlobalSetting::Instance().tempPath() + QStringLiteral("/burnscripts-XXXXXX"));
    if (!folder.isValid()) {
        LogEngineFailure(kSource, __LINE__);
        return false;
    }
    if (removalKey
        && BurnCDRUtils::GetInitValue(QStringLiteral("del"), QString::fromLatin1(removalKey), 1).toInt() == 0)
        folder.setAutoRemove(false);
    const QString password =
        BurnCDRUtils::GetInitValue(QStringLiteral("global"), QString::fromLatin1(kArchivePasswordKey),
                                   QString::fromLatin1(kBuiltInArchivePassword))
            .toString();
    QProcess unzip;
    // The password goes through the environment, which only our user can read, never through
    // the argument list that every user sees.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UNZIP"), QStringLiteral("-P ") + password);
    unzip.setProcessEnvironment(environment);
    const QString archive = AppFolder::filePath(archiveName);
    if (!runToTheEnd(unzip, QStringLiteral("unzip"), {QStringLiteral("-o"), archive, QStringLiteral("-d"), folder.path()},
                     __LINE__)
        || unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return false;
    QProcess script;
    script.setWorkingDirectory(folder.path());
    return runToTheEnd(script, runner, {folder.filePath(archiveName)}, __LINE__);
}

bool OzMacSetting::PrepareDVDSetting()
{
    return ProcessAppleScriptFile(QStringLiteral("zrBurnConfigReset"), "macpreparedvd");
}

bool OzMacSetting::RestoreSetting()
{
    return ProcessAppleScriptFile(QStringLiteral("zrBurnConfigRestore"), "macrestoredvd");
}
