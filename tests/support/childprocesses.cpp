/*
 * Finds this process's children and their states by reading /proc. The lists are built from one
 * scan that parses each process's stat line and keeps those whose parent is this process. A scan
 * is a snapshot: a process may start or end while it runs.
 */
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <optional>

#include <unistd.h>

namespace {

// The fields of /proc/<pid>/stat that say what a process is: "pid (command) state ppid ...". The
// command may hold spaces and parentheses, so it ends at the last ')'.
struct ProcessStat {
    QString command;
    char state = 0;
    qint64 parent = 0;
};

std::optional<ProcessStat> statOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that ended since its folder was listed fails here and is left out.
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const int open = line.indexOf('(');
    const int close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // For "42 (a) b) S 7 1", skipping the last ')' and the space leaves "S 7 1": state S, parent
    // 7.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields.at(0).size() != 1)
        return std::nullopt;
    return ProcessStat{QString::fromLocal8Bit(line.mid(open + 1, close - open - 1)), fields.at(0).at(0),
                       fields.at(1).toLongLong()};
}

} // namespace

QList<ChildProcess> childrenOfThisProcess()
{
    QList<ChildProcess> children;
    const qint64 self = ::getpid();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Names that are not numbers, such as "self", convert to 0 and are skipped.
        const qint64 pid = name.toLongLong();
        if (pid <= 0)
            continue;
        const std::optional<ProcessStat> stat = statOf(pid);
        if (stat && stat->parent == self)
            children.append({pid_t(pid), stat->command, stat->state});
    }
    return children;
}

QStringList described(const QList<ChildProcess>& children)
{
    QStringList texts;
    for (const ChildProcess& child : children)
        texts << QStringLiteral("%1 %2").arg(child.pid).arg(child.command);
    return texts;
}

QStringList childProcesses()
{
    return described(childrenOfThisProcess());
}

QList<pid_t> childrenNamed(const QString& command)
{
    QList<pid_t> found;
    for (const ChildProcess& child : childrenOfThisProcess()) {
        // A zombie keeps its entry until it is reaped, but no longer runs. The kernel cuts the
        // command to 15 bytes, so a longer name finds nothing.
        if (child.state != 'Z' && child.command == command)
            found.append(child.pid);
    }
    return found;
}

char processState(qint64 pid)
{
    const std::optional<ProcessStat> stat = statOf(pid);
    return stat ? stat->state : 0;
}

qint64 endedProcessId()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    // Read before the wait for the end, after which QProcess reports 0. Once the child is reaped,
    // the number names no process until the kernel uses it again.
    const qint64 pid = gone.waitForStarted() ? gone.processId() : 0;
    return gone.waitForFinished() ? pid : 0;
}
