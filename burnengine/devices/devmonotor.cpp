#include "devmonotor.h"

#include <QStringList>

#include "agentprotocol.h"
#include "appfolder.h"
#include "utils.h"
#include "writelog.h"

namespace {

constexpr const char* kSource = "devmonotor";

const char* errorName(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        return "### file not found, resource error";
    case QProcess::Crashed:
        return "Crashed";
    case QProcess::Timedout:
        return "Timedout";
    case QProcess::ReadError:
        return "ReadError";
    case QProcess::WriteError:
        return "WriteError";
    case QProcess::UnknownError:
        return "UnknownError";
    }
    return "Undefined";
}

QString markerText(const char* marker)
{
    // The protocol's markers carry their blanks; the watcher matches the words alone.
    return QString::fromLatin1(marker).trimmed();
}

} // namespace

QString DevMonitorGetValue(QString field)
{
    const qsizetype colon = field.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : field.mid(colon + 1).trimmed();
}

IDevMonitor* IDevMonitor::Create()
{
    return new DevMonotor;
}

void IDevMonitor::Release()
{
    delete this;
}

DevMonotor::DevMonotor()
{
    m_restart.setSingleShot(true);
    connect(&m_restart, &QTimer::timeout, this, [this] {
        if (m_keepRunning && m_process.state() == QProcess::NotRunning)
            startTool();
    });
}

DevMonotor::~DevMonotor()
{
    Stop();
}

int DevMonotor::Start()
{
    m_keepRunning = 1;
    if (m_process.state() != QProcess::NotRunning) {
        LogEngineFailure(kSource, __LINE__);
        return 1;
    }
    m_restart.stop();
    m_pauseMs = kFirstPauseMs;
    startTool();
    return 1;
}

void DevMonotor::startTool()
{
    if (!m_connected) {
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &DevMonotor::on_tpStdoutReady);
        connect(&m_process, &QProcess::finished, this, &DevMonotor::on_tpFinished);
        connect(&m_process, &QProcess::errorOccurred, this, &DevMonotor::on_tpError);
        m_connected = true;
    }
    // Its diagnostics are not read: they must not pile up in a pipe.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    const QString folder = AppFolder::path();
    m_process.setWorkingDirectory(folder);
    m_lineBuffer.clear();
    m_sinceStart.start();
    m_process.start(folder + QStringLiteral("/devmonitor"), QStringList(), QIODevice::ReadWrite);
}

void DevMonotor::Stop()
{
    m_keepRunning = 0;
    m_restart.stop();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

void DevMonotor::on_tpFinished(int, QProcess::ExitStatus)
{
    if (!m_keepRunning)
        return;
    // A tool that keeps dying at its start is not run in a tight loop.
    if (m_sinceStart.elapsed() >= kQuickDeathMs) {
        m_pauseMs = kFirstPauseMs;
        startTool();
        return;
    }
    m_restart.start(m_pauseMs);
    m_pauseMs = qMin(m_pauseMs * 2, kLongestPauseMs);
}

void DevMonotor::on_tpError(QProcess::ProcessError errnum)
{
    if (!m_keepRunning)
        return;
    LogEngineFailure(kSource, __LINE__);
    WriteLog("start monitor error:%s", errorName(errnum));
}

void DevMonotor::on_tpStdoutReady()
{
    const QByteArray bytes = m_process.readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    QString text = QString::fromLatin1(bytes);
    // A zero byte ends a line like a line end does, so that nothing after it is lost.
    text.replace(QLatin1Char('\0'), QLatin1Char('\n'));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_lineBuffer += text;
    ProcessCmd();
}

void DevMonotor::ProcessCmd()
{
    qsizetype end;
    while ((end = m_lineBuffer.indexOf(QLatin1Char('\n'))) >= 0) {
        QString line = m_lineBuffer.left(end);
        m_lineBuffer.remove(0, end + 1);
        if (!line.isEmpty())
            processCmdLine(line);
    }
}

void DevMonotor::processCmdLine(QString& line)
{
    const QString removal = markerText(AgentProtocol::kRemoveDevice);
    const qsizetype removed = line.indexOf(removal);
    if (removed >= 0) {
        emit Notify(line.mid(removed + removal.size()).trimmed(), 0);
        return;
    }
    if (!line.contains(markerText(AgentProtocol::kDeviceName)))
        return;
    const QStringList fields = line.split(QLatin1Char(';'));
    if (fields.size() < 4)
        return;
    const QString name = DevMonitorGetValue(fields.at(0));
    const QString kind = DevMonitorGetValue(fields.at(1));
    const QString answer = DevMonitorGetValue(fields.at(3));
    if (!kind.contains(QLatin1String(AgentProtocol::kNoDisc))) {
        // A BD disc is no news to the DVD side.
        if (kind.contains(QLatin1String("CD")) || kind.contains(QLatin1String("DVD")))
            emit Notify(name, 1);
    } else if (answer.contains(QLatin1String("NO"))) {
        emit Notify(name, 0);
    }
}
