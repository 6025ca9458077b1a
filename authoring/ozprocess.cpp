#include "ozprocess.h"

#include <QVariant>

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <limits>

#include "programlocale.h"

QVector<OzProcess*> OzProcess::m_processList;

OzProcess::OzProcess(QObject* parent)
    : QProcess(parent),
      m_paused(false)
{
    // The tools' lines are read for their English words and decimal points.
    setProcessEnvironment(ProgramLocale::forTool());
}

OzProcess::~OzProcess()
{
    // Nobody reads the list, but a freed object must not linger in it: a later process could be
    // given the same address and be unregistered by mistake.
    m_processList.removeAll(this);
}

QString OzProcess::failureText(const QString& name) const
{
    if (error() == QProcess::FailedToStart)
        return QStringLiteral("%1 did not start: %2").arg(name, errorString());
    if (exitStatus() == QProcess::CrashExit)
        return QStringLiteral("%1 crashed").arg(name);
    return QStringLiteral("%1 ended with exit code %2").arg(name).arg(exitCode());
}

bool OzProcess::isRunning()
{
    return state() == QProcess::Running;
}

bool OzProcess::isPaused()
{
    return m_paused;
}

bool OzProcess::sendSignal(int signalNumber)
{
    const qint64 pid = processId();
    return pid > 0 && ::kill(static_cast<pid_t>(pid), signalNumber) == 0;
}

bool OzProcess::pause()
{
    if (m_paused || state() != QProcess::Running || !sendSignal(SIGSTOP))
        return false;
    m_paused = true;
    emit paused();
    return true;
}

bool OzProcess::resume()
{
    if (!m_paused || state() != QProcess::Running || !sendSignal(SIGCONT))
        return false;
    m_paused = false;
    emit resumed();
    return true;
}

bool OzProcess::setPriority(OZPROCESS_PRIORITY priority)
{
    const qint64 pid = processId();
    if (pid <= 0)
        return false;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), priority) == 0;
}

bool OzProcess::setCpuAffinity(int mask)
{
    Q_UNUSED(mask);
    return false;
}

bool OzProcess::terminate()
{
    // The mark comes first: the end handlers run inside the kill's aftermath and must see it.
    setProperty("killed", true);
    kill();
    return true;
}

bool OzProcess::terminate(unsigned long pid)
{
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

void OzProcess::registerSelf()
{
    m_processList.append(this);
}

void OzProcess::unregisterSelf()
{
    m_processList.removeOne(this);
}
