// The jobs' drives through the burn agent itself, until the device manager's handles take over.
#include "jobdrive.h"

#include <QDeadlineTimer>
#include <QProcess>

#include "agentprotocol.h"
#include "appfolder.h"
#include "joblog.h"

namespace {

constexpr int kStartMs = 30000;
constexpr int kQueryMs = 60000;
constexpr int kPollMs = 100;

// `started` separates an agent that never ran from one that ran and failed. After a kill,
// `started` is true, `succeeded` false and `output` empty.
struct AgentRun {
    bool started = false;
    bool succeeded = false; // ended normally with exit code 0
    QString output;
};

// Runs the burn agent to its end; a query (`bounded`) is killed after kQueryMs or when `running`
// falls, an erase runs as long as it takes.
AgentRun runAgent(const QStringList& arguments, const std::atomic<int>* running)
{
    AgentRun run;
    QProcess agent;
    agent.setWorkingDirectory(AppFolder::path());
    agent.start(AppFolder::filePath(QStringLiteral("burnagent")), arguments);
    if (!agent.waitForStarted(kStartMs)) {
        JobLog::error("ozburner", __LINE__);
        return run;
    }
    run.started = true;
    // The agent gets no input, so one that reads its standard input sees the end at once instead
    // of waiting.
    agent.closeWriteChannel();
    QByteArray output;
    const QDeadlineTimer deadline(kQueryMs);
    while (!agent.waitForFinished(kPollMs)) {
        output += agent.readAllStandardOutput();
        // A null `running` switches off both the stop and the deadline. Otherwise a fallen flag is
        // noticed within about one poll of kPollMs.
        if (running && (!*running || deadline.hasExpired())) {
            agent.kill();
            agent.waitForFinished(-1);
            return run;
        }
    }
    output += agent.readAllStandardOutput();
    // Decoded only when whole, since a chunk may end inside a multi-byte UTF-8 character.
    run.output = QString::fromUtf8(output);
    run.succeeded = agent.exitStatus() == QProcess::NormalExit && agent.exitCode() == 0;
    return run;
}

// The trimmed rest of the first line that starts with the prefix. Empty stands both for a missing
// line and for a line without a value.
QString valueAfter(const QString& output, const char* prefix)
{
    const QString marker = QString::fromLatin1(prefix);
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(marker))
            return line.mid(marker.size()).trimmed();
    }
    return QString();
}

// Entries that are not whole numbers are dropped: "16, 8,x" gives 16 and 8. Without a speeds line
// the list is empty.
QList<int> speedsOf(const QString& output)
{
    QList<int> speeds;
    const QString text = valueAfter(output, AgentProtocol::kWriteSpeeds);
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int speed = item.trimmed().toInt(&ok);
        if (ok)
            speeds << speed;
    }
    return speeds;
}

class AgentDrive : public JobDrive {
public:
    explicit AgentDrive(const QString& name) : m_name(name) {}

    QString name() const override { return m_name; }
    const JobDisc* disc() const override { return m_disc.get(); }
    OzDiscInfo* discRecord() const override { return nullptr; }
    QList<int> storedSpeeds() const override { return m_speeds; }

    Query queryDisc(const std::atomic<int>& running) override
    {
        // Dropped before the agent runs, so a failed query leaves no earlier disc behind. m_speeds
        // stays until the next disc is found.
        m_disc.reset();
        const AgentRun run = runAgent({QStringLiteral("-minfo"), m_name}, &running);
        if (!run.started)
            return Query::ToolFailed;
        const QString type = valueAfter(run.output, AgentProtocol::kDiscType);
        // Either line is enough for a disc. A query that was stopped or timed out has no output
        // and so also ends here as NoDisc.
        if (!run.output.contains(QLatin1String(AgentProtocol::kBlankStatus)) && type.isEmpty())
            return Query::NoDisc;
        auto disc = std::make_unique<JobDisc>();
        disc->profile = JobProfiles::fromAgentText(type);
        // A missing or unreadable number gives capacity 0.
        disc->capacity = valueAfter(run.output, AgentProtocol::kCapacity).toLongLong();
        disc->blank = valueAfter(run.output, AgentProtocol::kBlankStatus) == QLatin1String("1");
        disc->erasable = JobProfiles::isErasable(disc->profile);
        disc->writable = JobProfiles::isWritable(disc->profile);
        disc->speeds = speedsOf(run.output);
        m_speeds = disc->speeds;
        m_disc = std::move(disc);
        return Query::Disc;
    }

    // Asks the agent anew but leaves the stored disc and speeds as they are. The list is empty
    // when the agent fails or is stopped.
    QList<int> freshSpeeds(const std::atomic<int>& running) override
    {
        const AgentRun run = runAgent({QStringLiteral("-minfo"), m_name}, &running);
        return speedsOf(run.output);
    }

    // Needs an earlier queryDisc that found an erasable disc. The mode is ignored, and progress is
    // reported only as 0 of 1 before the run and 1 of 1 after it, even when the erase failed.
    bool erase(int, const std::function<void(int, int)>& report) override
    {
        if (!m_disc || !m_disc->erasable) {
            JobLog::error("ozburner", __LINE__);
            return false;
        }
        report(1, 0);
        const AgentRun run = runAgent({QStringLiteral("-erase"), m_name}, nullptr);
        report(1, 1);
        // Exit code 0 alone is not enough: the failure text in the output also makes the erase
        // fail.
        return run.succeeded && !run.output.contains(QLatin1String(AgentProtocol::kBurnFailed));
    }

private:
    QString m_name;
    std::unique_ptr<JobDisc> m_disc;
    QList<int> m_speeds;
};

class AgentDevices : public JobDevices {
public:
    std::unique_ptr<JobDrive> open(const QString& name) override
    {
        if (name.isEmpty())
            return nullptr;
        // The name must match a whole line of the scan, so a name that is only the start of a
        // longer one opens nothing.
        const AgentRun scan = runAgent({QStringLiteral("-scanbus")}, nullptr);
        const QString vendorLine = QString::fromLatin1(AgentProtocol::kVendor) + name;
        if (!scan.output.split(QLatin1Char('\n')).contains(vendorLine))
            return nullptr;
        return std::make_unique<AgentDrive>(name);
    }
};

} // namespace

std::unique_ptr<JobDevices> makeJobDevices(IDeviceManager*)
{
    return std::make_unique<AgentDevices>();
}
