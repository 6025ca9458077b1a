#include "ozmacsetting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include "appfolder.h"
#include "toolrunner.h"
#include "utils.h"
#include "workfolder.h"

namespace {

constexpr const char* kSource = "ozmacsetting";
// ps lists and ends at once; a list that does not come in this time is given up.
constexpr int kListTimeoutMs = 60000;

// The settings key of the script archives' password and its built-in value. The shipped archives
// are not part of this platform's installation, so nothing is built in here.
constexpr const char* kArchivePasswordKey = "scriptarchivepassword";
constexpr const char* kBuiltInArchivePassword = "";

// unzip reads the options in its UNZIP variable split at blanks, with its own quoting: a password
// holding a blank, a quote or a control character would turn into other options there.
bool fitsOneOption(const QString& password)
{
    for (const QChar ch : password) {
        if (ch.isSpace() || ch == QLatin1Char('"') || ch == QLatin1Char('\\') || ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Runs the tool to its end; one that did not start is logged.
ToolResult runToTheEnd(ToolRunner& runner, const QString& program, const QStringList& arguments, int line)
{
    const ToolResult result = runner.run(program, arguments);
    if (!result.started)
        LogEngineFailure(kSource, line, QStringLiteral("%1 did not start: %2").arg(program, runner.errorString()));
    return result;
}

// The executable a process runs, as the system knows it (not the first argument, which the
// process chose itself), or empty when unknown.
QString executableOf(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

// A handle on the process itself, so that a signal never reaches a later process of the same id;
// -2 where the system has none, -1 when the process is gone.
int processHandle(int pid)
{
    const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0)
        return handle;
    return errno == ENOSYS ? -2 : -1;
}

bool sendTerminate(int handle, int pid)
{
    if (handle == -2)
        return ::kill(pid, SIGTERM) == 0;
    return ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0) == 0;
}

} // namespace

int OzMacSetting::GetProcessIDByName(const QString& text)
{
    QByteArrayList lines;
    ToolRunner ps;
    ps.setOutputHandler([&lines](const QByteArray& line) { lines.append(line); }, LineCutter::ZeroEndsLine);
    QElapsedTimer listing;
    listing.start();
    // Every user's processes are listed: the owner is asked for too, and only ours are looked at.
    const ToolResult result = ps.run(QStringLiteral("ps"),
                                     {QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("pid=,uid=,args=")},
                                     [&](bool ended) {
                                         if (!ended && listing.hasExpired(kListTimeoutMs))
                                             ps.stop();
                                     });
    if (!result.started) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("ps did not start: ") + ps.errorString());
        return -1;
    }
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
        const QString executable = executableOf(pid);
        if (!executable.isEmpty() && executable.contains(text)) {
            m_foundPid = int(pid);
            m_foundExecutable = executable;
            return m_foundPid;
        }
    }
    return -1;
}

void OzMacSetting::killProcessByID(int pid)
{
    // Only the process this object found, and only while it still runs what it ran then: the id
    // may have gone to another process since.
    if (pid <= 0 || pid != m_foundPid) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("process %1 was not the one found").arg(pid));
        return;
    }
    const int handle = processHandle(pid);
    if (handle == -1) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("process %1 is gone").arg(pid));
        return;
    }
    // Checked once the handle is held: a process that ended since cannot be signalled through it.
    if (executableOf(pid) != m_foundExecutable)
        LogEngineFailure(kSource, __LINE__,
                         QStringLiteral("process %1 no longer runs %2").arg(pid).arg(m_foundExecutable));
    else if (!sendTerminate(handle, pid))
        LogEngineFailure(kSource, __LINE__,
                         QStringLiteral("process %1 not signalled: ").arg(pid) + qt_error_string(errno));
    if (handle >= 0)
        ::close(handle);
}

QString OzMacSetting::GetScriptCmd(const QString& scriptName)
{
    return QStringLiteral("osascript ") + scriptName;
}

bool OzMacSetting::ProcessAppleScriptFile(const QString& archiveName, const char* removalKey)
{
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("osascript"));
    if (runner.isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no script runner"));
        return false;
    }
    // A folder of our own, so that nobody can put a script of theirs in the place of ours.
    WorkFolder folder(OzGlobalSetting::Instance().tempPath() + QStringLiteral("/burnscripts-XXXXXX"));
    if (!folder.isValid()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no script folder: ") + folder.errorString());
        return false;
    }
    if (removalKey
        && BurnCDRUtils::GetInitValue(QStringLiteral("del"), QString::fromLatin1(removalKey), 1).toInt() == 0)
        folder.setAutoRemove(false);
    const QString password =
        BurnCDRUtils::GetInitValue(QStringLiteral("global"), QString::fromLatin1(kArchivePasswordKey),
                                   QString::fromLatin1(kBuiltInArchivePassword))
            .toString();
    if (!fitsOneOption(password)) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the archive password does not fit one option"));
        return false;
    }
    ToolRunner unzip;
    // The password goes through the environment, which only our user can read, never through
    // the argument list that every user sees. Without one, no options of the user's reach unzip.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("UNZIP"));
    if (!password.isEmpty())
        environment.insert(QStringLiteral("UNZIP"), QStringLiteral("-P ") + password);
    unzip.setEnvironment(environment);
    const QString archive = AppFolder::filePath(archiveName);
    const ToolResult unpacked = runToTheEnd(
        unzip, QStringLiteral("unzip"), {QStringLiteral("-o"), archive, QStringLiteral("-d"), folder.path()}, __LINE__);
    if (!unpacked.succeeded()) {
        if (unpacked.started)
            LogEngineFailure(kSource, __LINE__, QStringLiteral("unzip failed on %1").arg(archive));
        return false;
    }
    ToolRunner script;
    script.setWorkingDirectory(folder.path());
    // The script's own outcome is not ours to judge: it ran.
    return runToTheEnd(script, runner, {folder.filePath(archiveName)}, __LINE__).started;
}

bool OzMacSetting::PrepareDVDSetting()
{
    return ProcessAppleScriptFile(QStringLiteral("zrBurnConfigReset"), "macpreparedvd");
}

bool OzMacSetting::RestoreSetting()
{
    return ProcessAppleScriptFile(QStringLiteral("zrBurnConfigRestore"), "macrestoredvd");
}
