/*
 * Makes the shared ISO stream, temporary files and work folders that burn jobs use, and turns burn
 * tool output lines into yes/no answers with values. A producer such as ReadISOFromPlatter keeps
 * an object of this class alive while the reader joins, because destroying the object releases its
 * hold on the stream. Stream and file names come from one random number helper, and a failed
 * creation leads to another draw. The line tests keep no state: handleBurnToolLine calls them one
 * after another and acts on the first match, so their order there decides what a line means.
 */
#include "ozburnerjobcmd.h"

#include <QFile>
#include <QRandomGenerator>

#include "agentprotocol.h"
#include "iconduitfile.h"
#include "idevicemanager.h"
#include "ozburnerjob.h"
#include "ozdeviceparser.h"
#include "pidfolder.h"
#include "privatefolder.h"
#include "utils.h"
#include "workfolder.h"

namespace {

const char* const kSource = "ozburnerjobcmd";

// The texts of the outside recorder's and older tools' lines; the burn agent's come from the protocol.
const QLatin1String kOpenSessionError("xxxCannot open new session.");
const QLatin1String kOpenTrackError("xxxCannot open next track.");
const QLatin1String kDiskTypeError("Cannot get disk type.");
const QLatin1String kWriteError("xxxA write error occured.");
const QLatin1String kCantOpenDevice("can't open device:");
const QLatin1String kWriteSpeed("xxxDrive current speed: ");

bool holds(const QString& line, const char* marker)
{
    return line.contains(QLatin1String(marker));
}

// The rest of the line after `marker`, trimmed, or a null text when the line lacks the marker.
QString restAfter(const QString& line, QLatin1String marker)
{
    // A marker that ends the line gives an empty but non-null text, so callers test isNull() to
    // tell "nothing follows" from "no marker".
    const qsizetype at = line.indexOf(marker);
    return at < 0 ? QString() : line.mid(at + marker.size()).trimmed();
}

int numberAfter(const QString& line, QLatin1String marker, long long& value)
{
    const QString rest = restAfter(line, marker);
    if (rest.isNull())
        return 0;
    // The whole rest has to be a number: "2048" gives 2048, while "2048 KB" gives 0 and still
    // counts as a match.
    value = rest.toLongLong();
    return 1;
}

QString freshNumber()
{
    // The bound is exclusive, so n runs from 0 to 1073741823.
    return QString::number(QRandomGenerator::global()->bounded(1u << 30));
}

// Creates `folder`/<prefix><n><suffix> exclusively, drawing n anew while the name is taken.
QString createExclusively(const QString& folder, const QString& prefix, const QString& suffix, QFile& file)
{
    if (folder.isEmpty()) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no folder for a %1 file").arg(prefix + suffix));
        return QString();
    }
    const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (int tries = 0; tries < OzBurnerJobCmd::kNameTries; ++tries) {
        file.setFileName(base + prefix + freshNumber() + suffix);
        // NewOnly makes the open fail on an existing file, so no other job's file is overwritten.
        // On success the file stays open for the caller to write.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        // A failed open with nothing at that name is no collision, and another number would not
        // help.
        if (!file.exists())
            return QString(); // the folder takes no file at all
    }
    return QString();
}

} // namespace

OzBurnerJobCmd::OzBurnerJobCmd() = default;

OzBurnerJobCmd::~OzBurnerJobCmd()
{
    if (!m_stream)
        return;
    m_stream->Flush();
    m_stream->Release();
    m_stream = nullptr;
}

int OzBurnerJobCmd::GetCanUseMem(QString& name)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("no shared ISO stream object"));
        return 0;
    }
    // Any failed Create draws a new name, whatever the reason; m_problem keeps the reason of the
    // latest failure. On success the object takes over the stream and its destructor releases it;
    // after the last try it is released here.
    for (int tries = 0; tries < kNameTries; ++tries) {
        const QString candidate = GetConduitName(GetTempMemName());
        QByteArray key = candidate.toLatin1();
        if (stream->Create(key.data(), kStreamBytes)) {
            m_stream = stream;
            name = candidate;
            return 1;
        }
        m_problem = QString::fromLocal8Bit(stream->LastProblem());
    }
    stream->Release();
    return 0;
}

long long OzBurnerJobCmd::GetISOSize()
{
    if (!m_stream) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("image size asked before the stream was made"));
        return 0;
    }
    return m_stream->GetISOSize();
}

QString OzBurnerJobCmd::GetTempMemName()
{
    return QStringLiteral("burn%1.txt").arg(freshNumber());
}

QString OzBurnerJobCmd::GetConduitName(const QString& base)
{
    // Applied to GetTempMemName's result, this gives for example "burn42.txt.xxx_mem".
    return base + QStringLiteral(".xxx_mem");
}

QString OzBurnerJobCmd::AppendFolderByTempFile(const QString& folder, const QString& text)
{
    QFile file;
    const QString path = createExclusively(folder, QStringLiteral("burn"), QStringLiteral(".txt"), file);
    if (path.isEmpty())
        return path;
    const QByteArray bytes = text.toUtf8();
    // Writes are buffered, so a full disk may show only at the flush. On either failure the file
    // is removed, so that no tool gets a cut-off text.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        return QString();
    }
    return path;
}

QString OzBurnerJobCmd::GetBDConfigXMLFilePath(const QString& folder)
{
    QFile file;
    return createExclusively(folder, QStringLiteral("burnbd"), QStringLiteral(".xml"), file);
}

namespace {

// Shared by making and clearing: the cleanup finds only folders that carry the prefix they were
// made with.
const QLatin1String kWorkFolderPrefix("burnjob-");

} // namespace

std::unique_ptr<WorkFolder> OzBurnerJobCmd::MakeWorkFolder(QString& problem)
{
    // No other folder stands in for a refused private folder: in any other, someone else could
    // rename the job's folder away and put a folder of theirs, with lists of theirs, at its name.
    const QString folder = PrivateFolder::userTempFolder();
    if (folder.isEmpty()) {
        problem = PrivateFolder::problem();
        return nullptr;
    }
    return PidFolder::makeIn(folder, kWorkFolderPrefix, problem);
}

void OzBurnerJobCmd::ClearOrphanedWorkFolders()
{
    for (const QString& left : PidFolder::removeOrphans(PrivateFolder::userTempFolder(), kWorkFolderPrefix))
        LogEngineFailure(kSource, __LINE__, QStringLiteral("what killed jobs left stays: ") + left);
}

namespace {

// The job's current disc when it is a DVD+RW or BD-RE; null (an error-log entry without a drive or
// disc) otherwise.
const OzDiscInfo* rewritableDisc(OzBurnerJob* job)
{
    JobDrive* drive = job ? job->drive() : nullptr;
    const OzDiscInfo* disc = drive ? drive->disc() : nullptr;
    if (!disc) {
        LogEngineFailure(kSource, __LINE__, QStringLiteral("rewritable check without a drive or disc"));
        return nullptr;
    }
    return disc->iDiscType == Profile_DVDPlusRW || disc->iDiscType == Profile_BDRE ? disc : nullptr;
}

} // namespace

int OzBurnerJobCmd::NeedCheckNewDisc(OzBurnerJob* job, const QString& address)
{
    // The order matters: a non-null rewritableDisc proves that job and drive exist before they are
    // used, and the recorder is asked only about a rewritable disc.
    return rewritableDisc(job) && job->drive()->recorderSaysEmpty(address) ? 1 : 0;
}

int OzBurnerJobCmd::IsNewDVDPlusRW(OzBurnerJob* job)
{
    const OzDiscInfo* disc = rewritableDisc(job);
    // recorderDriveArguments adds the format options only when both this and NeedCheckNewDisc say
    // yes.
    return disc && disc->iNewDisc ? 1 : 0;
}

int OzBurnerJobCmd::IsD5Type(int profile)
{
    // The range takes in every profile numbered between its two ends, so a value added there
    // changes the answer.
    return (profile >= Profile_DVDROM && profile <= Profile_DVDRWSequential) || profile == Profile_DVDPlusRW
        || profile == Profile_DVDPlusR;
}

int OzBurnerJobCmd::IsD9Type(int profile)
{
    return profile == Profile_DVDRDLSequential || profile == Profile_DVDRDLJump || profile == Profile_DVDPlusRDL;
}

int OzBurnerJobCmd::IsWriteSize(const QString& line, long long& bytes)
{
    return numberAfter(line, QLatin1String(AgentProtocol::kWrittenSize), bytes);
}

int OzBurnerJobCmd::IsWriteSpeed(const QString& line, QString& speed)
{
    const QString rest = restAfter(line, kWriteSpeed);
    if (rest.isNull())
        return 0;
    speed = rest;
    return 1;
}

int OzBurnerJobCmd::IsGetOpenTrack(const QString& line, long long& value)
{
    return numberAfter(line, QLatin1String(AgentProtocol::kOpenTrack), value);
}

// Tested before IsEndFixating in handleBurnToolLine, so a line holding both markers would count as
// the start.
int OzBurnerJobCmd::IsStartFixating(const QString& line) { return holds(line, AgentProtocol::kFixating); }
int OzBurnerJobCmd::IsEndFixating(const QString& line) { return holds(line, AgentProtocol::kFixatingTime); }
int OzBurnerJobCmd::IsOpenDiscError(const QString& line)
{
    return line.contains(kOpenSessionError) || line.contains(kOpenTrackError);
}
int OzBurnerJobCmd::IsOpenDiscError2(const QString& line) { return line.contains(kDiskTypeError); }
int OzBurnerJobCmd::IsWriteDiscError(const QString& line) { return line.contains(kWriteError); }
// Ends the burn with the same failure code as IsWriteDiscError, but the caller also stops the
// erase estimate.
int OzBurnerJobCmd::IsMacWriteDiscError(const QString& line) { return holds(line, AgentProtocol::kBurnFailed); }
int OzBurnerJobCmd::IsMacCantOpenDevice(const QString& line) { return line.contains(kCantOpenDevice); }
int OzBurnerJobCmd::IsMacEraseStart(const QString& line) { return holds(line, AgentProtocol::kBeginErasing); }
int OzBurnerJobCmd::IsMacEraseEnd(const QString& line) { return holds(line, AgentProtocol::kFinishedErase); }
// The agent's exit code 0 is not enough: without this line driveBurnTool reports a write failure.
// The outside recorder is exempt.
int OzBurnerJobCmd::IsBurnSucceeded(const QString& line) { return holds(line, AgentProtocol::kBurnSuccessfully); }
