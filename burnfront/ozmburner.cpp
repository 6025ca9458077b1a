#include "ozmburner.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "fileutils.h"
#include "folderremover.h"
#include "oz.h"
#include "ozmessagebox.h"
#include "qdevthreadmgr.h"
#include "sharedfolder.h"
#include "waitingdiskdialog.h"
#include "writeprobe.h"

namespace {

// How long a next copy or a retry waits for a refresh or an eject of the device thread, whose
// burn agent would otherwise meet the job's agent on the same drive.
constexpr int kDeviceIdleWaitMs = 15000;
constexpr int kDeviceStopWaitMs = 5000;
constexpr int kCodeStopped = -996;
constexpr int kCodeWithText = -997;
constexpr int kCodeCheckGivenUp = -998;
constexpr int kCodeEraseFailed = -999;
constexpr int kCodeNoReason = -1;

// The longest path, in bytes, of a file the authoring tool makes whole, and the longest name it
// gives a file inside a DVD folder.
constexpr int kAuthoringPathBytes = 999;
const QLatin1String kLongestDvdFile("/VIDEO_TS/VIDEO_TS.BUP");

// The work folder's sub-folders that a run fills and clean-up empties.
const QStringList kWorkSubFolders = {QStringLiteral("dvd"), QStringLiteral("temp")};

QString quotedNative(const QString& path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

QStringList visibleEntryNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

// Whether the folder open at `folderFd` lists a name that is not hidden; true as well when it
// cannot be listed.
bool holdsVisibleEntries(int folderFd)
{
    int error = 0;
    const std::vector<QByteArray> names = Descriptors::namesInFolder(folderFd, &error);
    return error != 0
        || std::any_of(names.cbegin(), names.cend(), [](const QByteArray& name) { return !name.startsWith('.'); });
}

// Removes, whole, the topmost folder that `held`'s own walk made, if any; `what` heads the log.
void removeMadeFolders(const Descriptors::HeldFolder& held, const char* what)
{
    FolderRemover remover;
    if (!remover.removeMadeFolder(held))
        remover.logProblems(what);
}

// ", a folder that belongs to another user (name)" when `found` is another user's, else empty.
QString anotherUsers(const struct stat& found)
{
    if (found.st_uid == ::geteuid())
        return QString();
    const QLatin1String kind(S_ISLNK(found.st_mode) ? "a link" : S_ISDIR(found.st_mode) ? "a folder" : "a file");
    return QStringLiteral(", %1 that ").arg(kind) + Descriptors::belongsToAnotherUser(found.st_uid);
}

// Why the folder open at `folderFd` no longer holds the VIDEO_TS `written`; empty when it does.
QString whyVideoTsReplaced(int folderFd, const struct stat& written)
{
    struct stat found {};
    if (::fstatat(folderFd, "VIDEO_TS", &found, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QStringLiteral("its VIDEO_TS is gone")
                               : QStringLiteral("its VIDEO_TS cannot be looked at: ") + Descriptors::systemError(errno);
    return Descriptors::sameInode(found, written) ? QString()
                                                  : QStringLiteral("another VIDEO_TS took its place") + anotherUsers(found);
}

// Why `path`, reached as the destination test reaches it, no longer leads to the folder `written`
// or (when given) its VIDEO_TS to `videoTs`: what stands there now. Empty when both are there.
QString whyNotWhereWritten(const QString& path, const struct stat& written, const struct stat* videoTs)
{
    const Descriptors::HeldFolder there =
        Descriptors::holdFolder(QFile::encodeName(path), Descriptors::MissingFolder::Stops);
    struct stat found {};
    QString what;
    if (!there.folder.isValid())
        what = there.problem.isEmpty() ? QStringLiteral("nothing is there") : there.problem;
    else if (::fstat(there.folder.fd(), &found) != 0)
        what = QStringLiteral("it cannot be looked at: ") + Descriptors::systemError(errno);
    else if (!Descriptors::sameInode(found, written))
        what = QStringLiteral("another folder took its place") + anotherUsers(found);
    else if (videoTs)
        what = whyVideoTsReplaced(there.folder.fd(), *videoTs);
    return what.isEmpty() ? QString()
                          : QStringLiteral("'%1' is no longer the DVD folder this run wrote: %2").arg(path, what);
}

// Why the run could not make its DVD's folders in the DVD folder `held` (shown as `shown`): tried
// before anything there is cleared, with the very call the authoring makes them with, on a hidden
// folder of this run's own that goes again at once. Empty when they can be made.
QString whyDvdFoldersCannotBeMade(const Descriptors::HeldFolder& held, const QString& shown)
{
    const QByteArray trialName = ".tessaly-trial-" + QByteArray::number(QCoreApplication::applicationPid()) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const Descriptors::HeldFolder trial =
        Descriptors::makeFolderAt(held.folder.fd(), trialName, QFile::encodeName(shown + QStringLiteral("/VIDEO_TS")));
    removeMadeFolders(trial, "the folder made to try a DVD folder cannot be removed");
    return trial.problem;
}

QString sizeWithMegabytes(quint64 bytes)
{
    return OzmBurner::convertSizeToStr(bytes, QStringLiteral("G")) + QLatin1Char('(')
        + OzmBurner::convertSizeToStr(bytes, QStringLiteral("M")) + QLatin1Char(')');
}

} // namespace

struct OzmBurner::WrittenDvd {
    struct stat folder;
    struct stat videoTs;
};

OzmBurner::OzmBurner()
    : OzDialog(nullptr, Qt::WindowFlags())
    , m_devThread(std::make_unique<QDevThreadMgr>())
    , m_dvdFolder(std::make_unique<Descriptors::HeldFolder>())
{
}

OzmBurner::~OzmBurner()
{
    DVDBurner::Instance()->StopBeforeExit();
    m_devThread->StopThread(kDeviceStopWaitMs);
    if (m_devMonitor)
        m_devMonitor->Release();
}

void OzmBurner::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    setFreeSpaceQuery(std::move(probe));
}

void OzmBurner::initBurner(OzTargetComboBox* chooser, QWidget* mainWindow, QWidget* settingsDialog,
                           QWidget* progressDialog)
{
    m_chooser = chooser;
    m_settingsDialog = settingsDialog;
    m_progressDialog = progressDialog;

    m_burnPrompt = new WaitingDiskDialog(mainWindow ? mainWindow : this, Qt::MSWindowsFixedSizeDialogHint);
    m_burnPrompt->setIsCheck(false);
    m_checkPrompt = new WaitingDiskDialog(settingsDialog ? settingsDialog : this, Qt::MSWindowsFixedSizeDialogHint);
    m_checkPrompt->setIsCheck(true);

    DVDBurner::Instance();

    connect(m_devThread.get(), &QDevThreadMgr::renderedUpdateDevice, chooser, &OzTargetComboBox::on_updateDevice,
            Qt::BlockingQueuedConnection);
    connect(m_devThread.get(), &QDevThreadMgr::renderedUpdateDiscs, chooser, &OzTargetComboBox::on_updateDiscs,
            Qt::BlockingQueuedConnection);
    m_devThread->start();
    m_devThread->AddTask(new DeviceCmdTask(DeviceCmdTask::Refresh));

    m_devMonitor = IDevMonitor::Create();
    if (m_devMonitor) {
        connect(m_devMonitor, &IDevMonitor::Notify, this, &OzmBurner::on_deviceChange);
        m_devMonitor->Start();
    }
}

// --- Destination test -------------------------------------------------------------------------

void OzmBurner::takeRunTarget()
{
    m_run = RunTarget();
    if (m_chooser) {
        m_run.type = m_chooser->targetType();
        m_run.value = m_chooser->targetValue();
        m_run.volume = m_chooser->getVolumeName();
    }
    m_afterActionGiven = false;
    m_aborted = false;
    m_copiesBurned = 0;
    *m_dvdFolder = Descriptors::HeldFolder();
    m_written.reset();
    // A prompt of an earlier run does not make this run's failure open the tray.
    m_promptShown = false;
    m_discArrivedUnprompted = false;
}

void OzmBurner::rememberWorkFolderContents()
{
    m_workFolderBefore.clear();
    if (m_tempPath.isEmpty())
        return;
    for (const QString& sub : kWorkSubFolders) {
        const QString folder = m_tempPath + QLatin1Char('/') + sub;
        if (QFileInfo(folder).isDir())
            m_workFolderBefore.insert(sub, visibleEntryNames(folder));
    }
}

void OzmBurner::checkBurnerCondition()
{
    takeRunTarget();
    rememberWorkFolderContents();
    const QString& kind = m_run.type;
    const QString& value = m_run.value;

    if ((kind == DATA_SFOLDER || kind == DATA_SISO) && !value.isEmpty()) {
        if (!IsDriverValid(value)) {
            OzMessageBox::alert(tr("The output folder does not exist, please set the output folder and try again."),
                                QString(), m_settingsDialog, true);
            return;
        }
        if (!IsDriverValid(m_tempPath)) {
            OzMessageBox::alert(tr("The temporary folder does not exist, please set the temporary folder and try again."),
                                QString(), m_settingsDialog, true);
            return;
        }
        // Every check comes before anything at the destination is touched.
        if (!checkAuthoringPath(m_source) || (kind == DATA_SFOLDER && !checkAuthoringPath(fillDVDFolderFullPath()))
            || !checkWorkFolderSpace() || (kind == DATA_SISO && !checkIsoFolderWritable(value, m_settingsDialog))
            || !checkTargetSpace())
            return;
        const bool ready = kind == DATA_SFOLDER ? checkFolderTarget(fillDVDFolderFullPath()) : checkIsoTarget(value);
        if (!ready)
            return;
        m_savedTargetType = kind;
        emit beginGenerate();
        return;
    }
    if (kind == DATA_SBURNER) {
        if (!IsDriverValid(m_tempPath)) {
            OzMessageBox::alert(tr("The temporary folder does not exist, please set the temporary folder and try again."),
                                QString(), m_settingsDialog, true);
            return;
        }
        if (!checkAuthoringPath(m_source) || !checkWorkFolderSpace())
            return;
        DVDBurner* burner = DVDBurner::Instance();
        burner->SetXSpeed(m_speed);
        // The check job's end message decides; see PostOrSendMessage.
        if (!burner->StartCheckBurnDVDFirst(this, m_size, value))
            OzMessageBox::alert(tr("The disc check could not be started. Please try again."), QString(),
                                m_settingsDialog, true);
        return;
    }
    OzMessageBox::alert(tr("Please select the destination."), QString(), m_settingsDialog, true);
}

bool OzmBurner::checkIsoFolderWritable(const QString& isoPath, QWidget* parent)
{
    const QString folder = nearestExistingFolder(isoPath);
    const QString reason = WriteProbe::folderWriteError(folder);
    if (reason.isEmpty())
        return true;
    OzMessageBox::alert(tr("Cannot write in the folder %1: %2.").arg(QDir::toNativeSeparators(folder), reason),
                        QString(), parent, true);
    return false;
}

bool OzmBurner::checkTargetSpace()
{
    // An image being overwritten stays until the new one is whole, so it gives no room back.
    return checkSpace(nearestExistingFolder(m_run.value), m_size,
                      tr("Not enough free space available in the disk which the output folder is located in. "
                         "At least %1 disk space is needed in disk %2."));
}

bool OzmBurner::checkSpace(const QString& folder, quint64 needed, const QString& shortage)
{
    if (checkHardDiskCapacity(folder, needed))
        return true;
    OzMessageBox::alert(shortage.arg(convertSizeToStr(needed, QStringLiteral("M")), GetDriver(folder)), QString(),
                        m_settingsDialog, true);
    return false;
}

bool OzmBurner::checkFolderTarget(const QString& folder)
{
    // Looked at and held in one walk, made when missing: what is refused, asked about, cleared and
    // written into is one folder, whatever happens to its name meanwhile.
    Descriptors::HeldFolder held =
        Descriptors::holdFolder(QFile::encodeName(folder), Descriptors::MissingFolder::IsMade);
    // Named as it was found: through a link or "..", that is not the path typed.
    const QString shown = held.path.isEmpty() ? folder : QFile::decodeName(held.path);
    const bool made = held.madeParent.isValid();
    const bool notMade = !held.folder.isValid() && held.wasMissing;
    QString refusal = held.folder.isValid() ? whyDvdFolderRefused(held) : held.problem;
    if (refusal.isEmpty() && !made)
        refusal = whyDvdFolderNotCleared(held);
    // A failure that can be known now comes before the question: clearing first would lose the
    // earlier DVD for nothing.
    if (refusal.isEmpty())
        refusal = whyDvdFoldersCannotBeMade(held, shown);
    if (!refusal.isEmpty()) {
        // A refused target keeps nothing this check made.
        removeMadeFolders(held, "the folder made for a refused DVD folder cannot be removed");
        if (notMade)
            OzMessageBox::alert(tr("Failed to create folder %1.").arg(QLatin1Char('"') + shown + QLatin1Char('"'))
                                    + QLatin1Char(' ') + refusal,
                                QString(), m_settingsDialog, true);
        else
            refuseFolderTarget(shown, refusal, m_settingsDialog);
        return false;
    }
    if (!made) {
        const QMessageBox::StandardButton answer = OzMessageBox::question(
            tr("The folder %1 will be cleared. Do you want to continue?").arg(quotedNative(shown)), QString(),
            QMessageBox::Yes | QMessageBox::No, m_settingsDialog, QMessageBox::No, true);
        if (answer != QMessageBox::Yes)
            return false;
        // Cleared through what was checked: a name swapped since leads nowhere else.
        QStringList problems;
        if (!ClearDirContents(held.folder.fd(), shown, true, true, QString(), QString(), &problems)) {
            refuseFolderTarget(shown, problems.join(QLatin1Char(' ')), m_settingsDialog);
            return false;
        }
    }
    *m_dvdFolder = std::move(held);
    return true;
}

QString OzmBurner::whyDvdFolderNotCleared(const Descriptors::HeldFolder& held)
{
    if (!held.folder.isValid() || !holdsVisibleEntries(held.folder.fd()))
        return QString();
    // Held, the folder is the one looked at; yet whoever can rename folders on its way could have
    // put another folder of the user's at its name before: that one must not be emptied.
    const QString way = SharedFolder::whoCouldChangeTheWayTo(held.folder.fd(), QFile::decodeName(held.path));
    if (way.isEmpty())
        return QString();
    // The way's reason ends with what the user can do about it.
    return tr("it holds files, and another folder of yours could have been put at its name and would be cleared: "
              "%1.")
        .arg(way);
}

QString OzmBurner::whyDvdFolderRefused(const Descriptors::HeldFolder& held)
{
    if (!held.folder.isValid())
        return held.problem;
    // The tool writes into folders held open; yet another user who owns the DVD folder, or can
    // rename or replace names in it, could once the run is over put anything in place of the DVD.
    const QString open = SharedFolder::whoElseCanChangeNamesIn(held.folder.fd());
    return open.isEmpty() ? QString()
                          : QLatin1Char('\'') + QFile::decodeName(held.path) + QStringLiteral("' ") + open;
}

void OzmBurner::refuseFolderTarget(const QString& folder, const QString& reason, QWidget* parent)
{
    OzMessageBox::alert(tr("The folder %1 cannot be used: %2").arg(quotedNative(folder), reason), QString(), parent,
                        true);
}

int OzmBurner::dvdFolderDescriptor() const
{
    return m_dvdFolder->folder.fd();
}

void OzmBurner::setWrittenDvd(const struct stat& folder, const struct stat& videoTs)
{
    m_written = std::make_unique<WrittenDvd>(WrittenDvd{folder, videoTs});
}

QString OzmBurner::whyDvdNotAtItsName() const
{
    const struct stat* videoTs = m_written ? &m_written->videoTs : nullptr;
    if (m_run.type != DATA_SFOLDER)
        return m_written ? whyNotWhereWritten(m_source, m_written->folder, videoTs) : QString();
    struct stat held {};
    if (!m_dvdFolder->folder.isValid() || ::fstat(m_dvdFolder->folder.fd(), &held) != 0)
        return tr("no DVD folder is held for this run");
    return whyNotWhereWritten(fillDVDFolderFullPath(), held, videoTs);
}

bool OzmBurner::checkIsoTarget(const QString& isoPath)
{
    // Looked at as the image job takes it: what it would refuse is refused here, before anything
    // is asked, and only a file of ours that it may replace is asked about.
    const Descriptors::LinkEnd end =
        Descriptors::followLinks(QFile::encodeName(isoPath), Descriptors::MissingFolder::Stops);
    QString refusal;
    bool exists = false;
    if (end.stop == Descriptors::LinkEnd::Reached) {
        struct stat existing {};
        refusal =
            Descriptors::whyNotReplaced(end.folder.fd(), end.name, QFile::decodeName(end.path), existing, exists);
        // A folder of ours there is what cannot be opened for writing: said below, as in use.
        if (exists && S_ISDIR(existing.st_mode) && Descriptors::ownedByUsOrRoot(existing))
            refusal.clear();
    } else if (end.stop != Descriptors::LinkEnd::NoFolder) {
        // A missing folder on the way is made by the job, which names what keeps it from that.
        refusal = Descriptors::whyNotReached(end);
    }
    if (!refusal.isEmpty()) {
        OzMessageBox::alert(tr("The ISO image %1 cannot be written: %2.").arg(quotedNative(isoPath), refusal),
                            QString(), m_settingsDialog, true);
        return false;
    }
    if (!exists)
        return true;
    if (!isFileOpenableForWriting(isoPath)) {
        OzMessageBox::alert(
            tr("'%1' is being used by another program, please close the program and try again.").arg(isoPath),
            QString(), m_settingsDialog, true);
        return false;
    }
    const QMessageBox::StandardButton answer = OzMessageBox::question(
        tr("The file %1 will be overwritten. Do you want to continue?").arg(quotedNative(isoPath)), QString(),
        QMessageBox::Yes | QMessageBox::No, m_settingsDialog, QMessageBox::No, true);
    return answer == QMessageBox::Yes;
}

bool OzmBurner::workFolderHoldsAllFiles() const
{
    // A DVD folder target is authored in place, never in the work folder.
    return !m_deleteTempFiles && m_run.type != DATA_SFOLDER;
}

quint64 OzmBurner::workFolderNeed() const
{
    // A run that removes each file once the next step has what it needs holds two of them at a
    // time; one that keeps them holds the streams, the title and a DVD folder authored there.
    return m_size * (workFolderHoldsAllFiles() ? 3 : 2);
}

bool OzmBurner::checkWorkFolderSpace()
{
    QString shortage = tr("Not enough free space available in the disk which the temporary folder is located in. "
                          "At least %1 disk space is needed in disk %2.");
    if (workFolderHoldsAllFiles())
        shortage += QLatin1Char(' ')
            + tr("Temporary files are kept after burning, so the video, the title and the DVD folder are all "
                 "held there at once.");
    return checkSpace(m_tempPath, workFolderNeed(), shortage);
}

QString OzmBurner::workDiskFullText(const QString& folder) const
{
    return tr("The disk which the temporary folder %1 is located in is full. At least %2 disk space is needed in "
              "disk %3.")
        .arg(QDir::toNativeSeparators(folder), convertSizeToStr(workFolderNeed(), QStringLiteral("M")),
             GetDriver(folder));
}

bool OzmBurner::checkAuthoringPath(const QString& dvdFolder)
{
    if (dvdFolder.isEmpty())
        return true;
    const QString absolute = QDir::cleanPath(QDir(dvdFolder).absolutePath());
    const qsizetype longest = QFile::encodeName(absolute + kLongestDvdFile).size();
    if (longest <= kAuthoringPathBytes)
        return true;
    OzMessageBox::alert(tr("The path of the DVD folder %1 is too long: the files in it would have paths of %2 "
                           "bytes, and at most %3 can be written. Please choose a folder with a shorter path.")
                            .arg(QDir::toNativeSeparators(absolute))
                            .arg(longest)
                            .arg(kAuthoringPathBytes),
                        QString(), m_settingsDialog, true);
    return false;
}

QString OzmBurner::fillDVDFolderFullPath() const
{
    if (m_run.type != DATA_SFOLDER)
        return QString();
    QString name = m_run.volume;
    if (!IsFileNameValid(name)) {
        const QDate today = QDate::currentDate();
        name = QStringLiteral("%1%2%3")
                   .arg(today.year())
                   .arg(today.month(), 2, 10, QLatin1Char('0'))
                   .arg(today.day(), 2, 10, QLatin1Char('0'));
    }
    return QDir::cleanPath(m_run.value + QDir::separator() + name);
}

bool OzmBurner::checkHardDiskCapacity(const QString& path, quint64 need) const
{
    unsigned long long total = 0;
    unsigned long long free = 0;
    return CheckDiscSizeInfo(path, need, total, free);
}

QString OzmBurner::convertSizeToStr(quint64 bytes, const QString& unit)
{
    double size = static_cast<double>(bytes);
    const QString upper = unit.toUpper();
    const int divisions = upper == QLatin1String("G") ? 3 : upper == QLatin1String("M") ? 2 : upper == QLatin1String("K") ? 1 : 0;
    for (int i = 0; i < divisions; ++i)
        size /= 1024.0;
    return QStringLiteral("%1 %2%3").arg(size, 0, 'f', 2).arg(upper, QStringLiteral("B"));
}

// --- Work ---------------------------------------------------------------------------------------

void OzmBurner::startBurnWork()
{
    m_aborted = false;
    emit setIsAbort(false);
    emit setCanAbort(true);
    m_phase = 0;
    m_erased = false;

    DVDBurner* burner = DVDBurner::Instance();
    if (m_run.type == DATA_SFOLDER) {
        emit setCanAbort(true);
        emitStatus(QString(), WorkStateCreatingFolder, tr("Creating DVD Folder"), false, tr("Abort"), true);
    } else if (m_run.type == DATA_SISO) {
        emit setCanAbort(true);
        emitStatus(QString(), WorkStateCreatingISO, tr("Creating ISO"), false, tr("Abort"), true);
    } else if (m_run.type == DATA_SBURNER) {
        emit setCanAbort(false);
        emitStatus(QString(), WorkStateCheckingDisc, tr("Checking disc"), false, tr("Abort"), false);
    } else {
        return;
    }
    if (m_run.type == DATA_SBURNER)
        waitForDeviceThread();
    // Authoring wrote into folders it held; their names may lead elsewhere by now, and what the
    // names lead to is what the user gets, or what the job reads.
    const QString moved = whyDvdNotAtItsName();
    if (!moved.isEmpty()) {
        afterBurn(false, kCodeWithText, failedText(moved));
        return;
    }
    if (m_run.type == DATA_SFOLDER) {
        afterBurn(true, 0, QString());
    } else if (m_run.type == DATA_SISO) {
        // A refused start has the job's reason, such as another user's link at the target.
        if (!burner->MakeISOFromFolder(this, m_source, m_run.volume, m_run.value))
            afterBurn(false, kCodeWithText, imageFailedText(kCodeNoReason));
    } else if (!burner->BurnDiscFromFolder(this, m_source, m_run.value, m_run.volume)) {
        afterBurn(false, kCodeNoReason, QString());
    }
}

void OzmBurner::waitForDeviceThread()
{
    m_devThread->waitTaskRunningTime(kDeviceIdleWaitMs);
}

void OzmBurner::makeTempFolderClean()
{
    if (m_tempPath.isEmpty())
        return;
    for (const QString& sub : kWorkSubFolders) {
        const QString folder = m_tempPath + QLatin1Char('/') + sub;
        const QFileInfo info(folder);
        if (!info.isDir() || info.isSymLink())
            continue;
        const auto before = m_workFolderBefore.constFind(sub);
        if (before == m_workFolderBefore.constEnd()) {
            // Made by the run: emptied, and "dvd" itself goes too.
            ClearDirContents(folder, true, true, QString(), QString());
            if (sub == QLatin1String("dvd"))
                QDir().rmdir(folder);
            continue;
        }
        // There before the run: only what the run added goes, its folders cleared as the run's own.
        const auto keep = [&before](const QString& name, bool isFolder, int depth) {
            return depth == 0 ? name.startsWith(QLatin1Char('.')) || before->contains(name)
                              : keptByClearing(name, isFolder, depth, true, true, QString(), QString());
        };
        FolderRemover remover;
        if (!remover.clearFolder(folder, keep))
            remover.logProblems("what the run added to a work folder cannot be removed");
    }
}

void OzmBurner::removeRunOutput()
{
    // An image job puts its file at the target only when it is whole, and removes what it wrote
    // when it fails: a file there is never this run's.
    const Descriptors::HeldFolder& dvd = *m_dvdFolder;
    if (m_run.type == DATA_SFOLDER && dvd.folder.isValid()) {
        // A folder the run made goes whole; one it was allowed to clear is emptied again. Both
        // through what the destination test held, never through the names again.
        if (dvd.madeParent.isValid()) {
            removeMadeFolders(dvd, "the folder the run made cannot be removed");
        } else {
            ClearDirContents(dvd.folder.fd(), fillDVDFolderFullPath(), true, true, QString(), QString());
        }
    }
    *m_dvdFolder = Descriptors::HeldFolder();
}

void OzmBurner::ejectCurDevice()
{
    if (m_run.type == DATA_SBURNER)
        m_devThread->AddTask(new DeviceCmdTask(DeviceCmdTask::Eject, m_run.value));
}

void OzmBurner::on_deviceChange(QString strDrive, int iArrive)
{
    DVDBurner* burner = DVDBurner::Instance();
    if (!burner->IsRunning())
        m_devThread->AddTask(new DeviceCmdTask(DeviceCmdTask::Refresh));
    if (m_run.type != DATA_SBURNER || !OzBurnerInfo::isSameDVDDevice(m_run.value, strDrive))
        return;
    // The consent to erase was given for the disc that was there.
    burner->SetDirectErase(0);
    const bool prompting = (m_burnPrompt && m_burnPrompt->isVisible()) || (m_checkPrompt && m_checkPrompt->isVisible());
    m_discArrivedUnprompted = iArrive != 0 && !prompting && burner->IsRunning();
    if (iArrive == 0 || !prompting)
        return;
    burner->SetReturn(1);
    if (m_burnPrompt)
        m_burnPrompt->closeWindow(true);
    if (m_checkPrompt)
        m_checkPrompt->closeWindow(true);
}

// --- Job messages -------------------------------------------------------------------------------

int OzmBurner::postMessage(int msgId, int kind, int value)
{
    return PostOrSendMessage(msgId, kind, value, 1);
}

int OzmBurner::sendMessage(int msgId, int kind, int value)
{
    return PostOrSendMessage(msgId, kind, value, 0);
}

int OzmBurner::PostOrSendMessage(int, int kind, int value, int)
{
    DVDBurner* burner = DVDBurner::Instance();
    switch (kind) {
    case BurnMsg_Percent:
        show_burn_process(value);
        break;
    case BurnMsg_Done:
        afterBurn(true, 0, QString());
        break;
    case BurnMsg_Failed:
        onBurnFailed(value);
        break;
    case BurnMsg_Sealing:
        show_close_cd(value);
        break;
    case BurnMsg_Question:
        show_zr_burn_notified_check(value);
        break;
    case BurnMsg_Erased:
        if (value == 0)
            afterBurn(false, kCodeEraseFailed, QString());
        break;
    case BurnMsg_ErasePercent:
        show_erase_process(value);
        break;
    case BurnMsg_DiscChanged:
        burner->UpdateDiscInfo(m_run.value);
        break;
    case BurnMsg_CheckEnd:
        burner->SetOnlyCheck(0);
        if (value != 0) {
            afterBurn(false, kCodeCheckGivenUp, QString());
        } else {
            m_savedTargetType = m_run.type;
            emit beginGenerate();
        }
        break;
    case BurnMsg_Stopped:
        afterBurn(false, kCodeStopped, QString());
        break;
    default:
        break;
    }
    return 0;
}

void OzmBurner::onBurnFailed(int code)
{
    if (m_run.type == DATA_SBURNER && !m_aborted) {
        const QMessageBox::StandardButton answer =
            OzMessageBox::question(tr("Burn process failed. Do you want to try again."), QString(),
                                   QMessageBox::Yes | QMessageBox::No, m_progressDialog, QMessageBox::No, true);
        if (answer == QMessageBox::Yes) {
            DVDBurner* burner = DVDBurner::Instance();
            burner->SetDirectErase(0);
            burner->SetOnlyCheck(0);
            queueBurnNext();
            return;
        }
    }
    afterBurn(false, code, QString());
}

void OzmBurner::queueBurnNext()
{
    // The next job replaces the one whose message is being delivered now.
    QMetaObject::invokeMethod(this, [this] { emit doBurnNext(); }, Qt::QueuedConnection);
}

void OzmBurner::emitStatus(const QString& title, generateWorkingState state, const QString& label, bool nextButton,
                           const QString& finishLabel, bool finishEnabled)
{
    emit setDlgStatus(title, state, label, QString(), nextButton, finishLabel, finishEnabled);
}

void OzmBurner::show_burn_process(int percent)
{
    if (m_phase != 2) {
        m_phase = 2;
        emit setCanAbort(true);
        m_bandLow = 51;
        m_bandHigh = 100;
        if (m_savedTargetType == DATA_SBURNER) {
            emitStatus(QString(), WorkStateBurning, tr("Burning disc"), false, tr("Abort"), true);
            m_bandLow = m_erased ? 61 : 51;
            m_bandHigh = 90;
        } else if (m_savedTargetType == DATA_SFOLDER) {
            emitStatus(QString(), WorkStateCreatingFolder, tr("Creating DVD Folder"), false, tr("Abort"), true);
        } else if (m_savedTargetType == DATA_SISO) {
            emitStatus(QString(), WorkStateCreatingISO, tr("Creating ISO"), false, tr("Abort"), true);
        }
        emit setProcess(m_bandLow, 0);
    }
    const int step = qMin(percent, 99);
    emit setProcess(m_bandLow + step * (m_bandHigh - m_bandLow) / 100, step);
}

void OzmBurner::show_erase_process(int percent)
{
    if (m_phase != 3) {
        m_phase = 3;
        m_erased = true;
        emit setCanAbort(false);
        emitStatus(QString(), WorkStateErasing, tr("Erasing"), false, tr("Abort"), false);
        emit setProcess(51, 0);
    }
    emit setProcess(51 + percent * 9 / 100, percent);
    if (percent > 99) {
        emit setCanAbort(false);
        emitStatus(QString(), WorkStateErasing, tr("Checking disc"), false, tr("Abort"), false);
    }
}

void OzmBurner::show_close_cd(int value)
{
    if (value != 0)
        return;
    emit setCanAbort(false);
    emitStatus(QString(), WorkStateBurning, tr("Finalizing disc"), false, tr("Abort"), false);
    emit setProcess(99, 99);
}

int OzmBurner::show_zr_burn_notified_check(int question)
{
    DVDBurner* burner = DVDBurner::Instance();
    const bool check = burner->onlyCheck();
    switch (question) {
    case BurnAsk_NoDisc:
        askForDisc(tr("Please insert a blank disc."), check);
        break;
    case BurnAsk_NotWritable:
    case BurnAsk_NotBlankNotErasable:
    case BurnAsk_NeedDVD:
        askForDisc(tr("Please insert a blank and recordable disc."), check);
        break;
    case BurnAsk_TooSmall:
        askForDisc(tr("Not enough free space in the disc, please insert another disc."), check);
        break;
    case BurnAsk_EraseDisc: {
        const QMessageBox::StandardButton answer = OzMessageBox::question(
            tr("The disc in the drive is not blank. Writing to this disc will erase all the data on the disc. \n"
               "Do you want to continue?"),
            QString(), QMessageBox::Yes | QMessageBox::No, check ? m_settingsDialog : m_progressDialog,
            QMessageBox::No, true);
        if (answer == QMessageBox::Yes) {
            burner->SetReturn(1);
            // The burn job of this run then erases without asking again.
            if (check)
                burner->SetDirectErase(1);
        } else {
            burner->DuplaToolsEject(m_run.value);
            burner->SetReturn(0);
            burner->SetContinueWork(1);
        }
        break;
    }
    default:
        // Not asked of the DVD class; the job keeps the answer it holds.
        break;
    }
    return 0;
}

void OzmBurner::askForDisc(const QString& reason, bool check)
{
    m_burnPrompt->setWaitDiscReason(reason);
    m_checkPrompt->setWaitDiscReason(reason);
    showWaitDlg(check);
}

void OzmBurner::showWaitDlg(bool check)
{
    m_promptShown = true;
    DVDBurner* burner = DVDBurner::Instance();
    // The watcher's news came before the question it answers: the job looks at the disc again
    // rather than wait for an arrival that was already announced.
    if (m_discArrivedUnprompted) {
        m_discArrivedUnprompted = false;
        burner->SetReturn(1);
        return;
    }
    const QString& drive = m_run.value;
    const QString title = drive + QStringLiteral(": ") + tr("Waiting for Disc");
    const QString required = QStringLiteral("DVD-R/RW,DVD+R/RW");
    const QString needed = sizeWithMegabytes(m_size);
    QString discType = QStringLiteral("N/A");
    QString free = QStringLiteral("N/A");
    if (const std::optional<BSDiscInfo> disc = burner->GetDiscInfo(drive)) {
        const QString type = disc->strDiscType.trimmed().toUpper();
        if (!type.isEmpty() && type != QLatin1String("N/A")) {
            discType = type;
            free = sizeWithMegabytes(disc->llCapacity);
        }
    }
    if (discType == QLatin1String("N/A"))
        discType = tr("Empty");

    if (check) {
        m_checkPrompt->setWaitDiscInfo(
            required, discType, needed, free,
            tr("To skip disc checking, please click \"Ignore\", but it will show again when starting burning."));
        m_checkPrompt->showIgnoreBtn(true);
        m_checkPrompt->setMyTitle(title);
        Oz::moveCenter(m_checkPrompt);
        m_checkPrompt->exec();
        if (m_checkPrompt->closedByDeviceChange())
            return;
        if (m_checkPrompt->ignore()) {
            // The check passes; the burn job tests the disc again.
            burner->SetIgnore(1);
            burner->SetReturn(1);
            burner->SetOnlyCheck(0);
            burner->SetDirectErase(0);
        } else {
            burner->SetReturn(0);
        }
        return;
    }

    burner->DuplaToolsEject(drive);
    m_burnPrompt->setWaitDiscInfo(required, discType, needed, free, QString());
    m_burnPrompt->showIgnoreBtn(false);
    m_burnPrompt->setMyTitle(title);
    Oz::moveCenter(m_burnPrompt);
    m_burnPrompt->exec();
    if (m_burnPrompt->closedByDeviceChange() && !m_burnPrompt->manualCancel())
        return;
    m_aborted = true;
    emit setIsAbort(true);
    burner->SetReturn(0);
    m_promptShown = false;
}

// --- End of a job -------------------------------------------------------------------------------

void OzmBurner::afterBurn(bool ok, int code, const QString& text)
{
    if (ok)
        emit setProcess(100, 100);
    emit timeStop();
    DVDBurner* burner = DVDBurner::Instance();
    burner->SetDirectErase(0);
    burner->SetOnlyCheck(0);

    if (ok) {
        const bool toWriter = m_run.type == DATA_SBURNER;
        if (toWriter) {
            burner->DuplaToolsEject(m_run.value);
            ++m_copiesBurned;
            if (--m_copiesLeft > 0) {
                queueBurnNext();
                return;
            }
        }
        // The DVD is whole in its folder: the folder, and the disk it lies on, are let go.
        *m_dvdFolder = Descriptors::HeldFolder();
        emit setCanAbort(true);
        emitStatus(tr("Created Successfully!"), WorkStateSucceeded, tr("Finished"), toWriter, tr("Finished"), true);
        finishRun(true, true);
        return;
    }

    QString endText;
    bool afterDone = true;
    switch (code) {
    case kCodeStopped:
        endText = abortedText();
        afterDone = false;
        break;
    case kCodeWithText:
        endText = text;
        break;
    case kCodeCheckGivenUp:
        endText = tr("Disc checking stopped");
        afterDone = false;
        break;
    case kCodeEraseFailed:
        endText = tr("Failed to erase!");
        break;
    case kCodeNoReason:
        endText = tr("Failed to create DVD!");
        break;
    default:
        endText = m_run.type == DATA_SISO ? imageFailedText(code) : burnFailedText(code);
        break;
    }
    // Giving up at a disc prompt is the user's own cancel, as Abort is: the user is at the machine.
    if (m_aborted) {
        endText = abortedText();
        afterDone = false;
    }
    if (m_run.type == DATA_SBURNER && code != kCodeCheckGivenUp && code != kCodeWithText && m_promptShown)
        ejectCurDevice();
    emit setCanAbort(true);
    emitStatus(endText, WorkStateFailed, tr("Finished"), false, tr("Close"), true);
    finishRun(false, afterDone);
}

QString OzmBurner::imageFailedText(int code) const
{
    const QString reason = DVDBurner::Instance()->lastFailureReason();
    if (!reason.isEmpty())
        return failedText(reason);
    if (code == kCodeNoReason)
        return tr("Failed to create ISO!");
    return tr("Failed to create ISO! %1").arg(show_zr_burn_failed(code));
}

QString OzmBurner::failedText(const QString& reason) const
{
    if (m_run.type == DATA_SISO)
        return tr("Failed to create ISO! %1.").arg(reason);
    if (m_run.type == DATA_SFOLDER)
        return tr("Failed to create DVD folder! %1.").arg(reason);
    return tr("Failed to create DVD! %1.").arg(reason);
}

QString OzmBurner::burnFailedText(int code) const
{
    // The code alone names no file and no folder: what the image tool or the job refused says why.
    const QString text = show_zr_burn_failed(code);
    const QString reason = DVDBurner::Instance()->lastFailureReason();
    return reason.isEmpty() ? text : text + QLatin1Char(' ') + reason;
}

QString OzmBurner::abortedText() const
{
    if (m_run.type == DATA_SISO)
        return tr("Creating ISO aborted!");
    if (m_run.type == DATA_SFOLDER)
        return tr("Creating DVD folder aborted!");
    if (m_copiesBurned == 1)
        return tr("Burning aborted! 1 copy was burned.");
    return tr("Burning aborted! %1 copies were burned.").arg(m_copiesBurned);
}

void OzmBurner::finishRun(bool ok, bool afterDone)
{
    // The power action follows a run once at most, also when Burn Next adds copies to it.
    const bool offerAction = afterDone && !m_afterActionGiven;
    if (offerAction)
        m_afterActionGiven = true;
    emit burnFinished(ok, offerAction);
}

QString OzmBurner::show_zr_burn_failed(int code) const
{
    switch (code) {
    case BurnFail_GaveUp:
        return QString();
    case BurnFail_Drive:
    case BurnFail_ToolExit:
        return tr("Burning failed! %1We recommend you burn again.").arg(QString());
    case BurnFail_ImageOpen:
        return tr("Burn failed! Open ISO failed, we suggest you burn again.");
    case BurnFail_Session:
        return tr("Failed to open disc, please retry.");
    case BurnFail_Write:
        return tr("Failed to write to disc, please retry.");
    case BurnFail_SourceOpen:
        return QStringLiteral("failed! open file failed(mkiso).");
    case BurnFail_SourceRead:
        return tr("Failed to read DVD data.");
    default:
        return tr("Burning failed!");
    }
}
