/*
 * Keeps the "devmonitor" tool running and turns its output lines into Notify signals about discs
 * that came or went. Lines from the ToolRunner go to processCmdLine, and the end of the tool goes
 * to on_tpFinished, which starts it again at once or through the m_restart timer. m_keepRunning
 * tells a wanted end from a death: Start sets it and Stop clears it, and the handlers do nothing
 * once it is 0. The pause between restarts grows in m_pauseMs and falls back to its first value
 * after a longer run.
 */
#include "devmonotor.h"

#include <QStringList>

#include "agentprotocol.h"
#include "appfolder.h"
#include "utils.h"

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
    // Only the first colon splits, so "key: a:b" gives "a:b".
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
    // The tool writes Latin-1 lines; a zero byte ends one too. Its diagnostics are not read.
    m_tool.setOutputHandler(
        [this](const QByteArray& bytes) {
            QString line = QString::fromLatin1(bytes);
            processCmdLine(line);
        },
        LineCutter::ZeroEndsLine);
    connect(&m_tool, &ToolRunner::finished, this, &DevMonotor::on_tpFinished);
    connect(&m_tool, &ToolRunner::errorOccurred, this, &DevMonotor::on_tpError);
    m_restart.setSingleShot(true);
    connect(&m_restart, &QTimer::timeout, this, [this] {
        // Looked at again when the pause is over: the tool is started only if it is still wanted
        // and no run is under way.
        if (m_keepRunning && !m_tool.isRunning())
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
    if (m_tool.isRunning()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("the device watcher already runs"));
        return 1;
    }
    // A restart still pending from an earlier death is dropped, since the tool starts right here,
    // and the pause begins anew.
    m_restart.stop();
    m_pauseMs = kFirstPauseMs;
    startTool();
    return 1;
}

void DevMonotor::startTool()
{
    // The clock has to start with each run, as on_tpFinished judges from it whether the run was a
    // quick death.
    m_sinceStart.start();
    m_tool.start(AppFolder::filePath(QStringLiteral("devmonitor")), QStringList());
}

void DevMonotor::Stop()
{
    // Cleared before the tool is stopped, so that on_tpFinished does not take this end for a death
    // and start the tool again.
    m_keepRunning = 0;
    m_restart.stop();
    m_tool.stop();
}

void DevMonotor::on_tpFinished()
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
    // Doubled for the next quick death: the pauses run 100, 200, 400 and so on to 6400 ms, then
    // stay at 10000.
    m_pauseMs = qMin(m_pauseMs * 2, kLongestPauseMs);
}

// Only logs; starting the tool again is left to on_tpFinished.
void DevMonotor::on_tpError(QProcess::ProcessError errnum)
{
    if (!m_keepRunning)
        return;
    LogEngineFailure(kSource, __LINE__, QStringLiteral("start monitor error:%1").arg(QLatin1String(errorName(errnum))));
}

// A removal line is tested first and tells the name as all the text after its marker. Other lines
// need the device name marker and at least four fields split by ";": the first holds the name, the
// second the disc kind and the fourth an answer, while the third is not used. Notify carries 1 for
// a disc that is there and 0 for one that is gone.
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
