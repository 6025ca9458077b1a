/*
 * Drives a run that turns a list of titles into a DVD folder. The caller sets paths and options
 * and adds a video before its audio; then start() or test() clears the last run's flags and enters
 * run(). authorTitles() takes the titles in order through multiplexing and subtitles, writes the
 * XML and hands over to dvdauthor(), with statuses and progress sent on the way. The abort flag
 * and the status are atomic and the failure details sit behind a mutex, but the title list has no
 * lock and must stay unchanged during a run.
 */
#include "ozmdvdauthor.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include "descriptor.h"
#include "linecutter.h"
#include "ozprocess.h"
#include "title.h"
#include "writeprobe.h"

OzmDVDAuthor::OzmDVDAuthor(QObject* parent)
    : QThread(parent),
      m_autoPlay(true),
      m_tvStandard(NTSC),
      m_aspectRatio(Aspect4x3),
      m_dvdauthorProcess(nullptr),
      m_totalDVDSize(0),
      m_status(TitleMplexing),
      m_abort(false),
      m_titlesSourceFileSize(0),
      m_currentWritedTitleSize(0),
      m_totalWritedSize(0),
      m_authorOutput(std::make_unique<LineCutter>(LineCutter::KeepEmptyLines))
{
    // Statuses are queued from the authoring thread to receivers on the caller's thread.
    qRegisterMetaType<OzmDVDAuthor::AuthorStatus>("OzmDVDAuthor::AuthorStatus");
}

OzmDVDAuthor::~OzmDVDAuthor()
{
    // The caller may delete us right after abort(), while the thread still sits in a tool wait.
    abort();
    if (QThread::currentThread() != this)
        wait();
    clear();
    delete m_dvdauthorProcess;
}

bool OzmDVDAuthor::addVideo(const QString& path, int index)
{
    // The index guards, it does not place: with two titles, index 1 is refused and index 2 appends
    // the third.
    if (index < titleCount() || !QFileInfo::exists(path))
        return false;
    Title* title = new Title;
    title->addVideo(path);
    m_titles.append(title);
    return true;
}

bool OzmDVDAuthor::addAudio(const QString& path, const QString& language, int index)
{
    if (index < 0 || index >= titleCount() || !QFileInfo::exists(path))
        return false;
    m_titles.at(index)->addAudio(path, language);
    return true;
}

void OzmDVDAuthor::setAspectRatio(AspectRatio aspectRatio)
{
    m_aspectRatio = aspectRatio;
}

void OzmDVDAuthor::setTempPath(const QString& path)
{
    m_tempPath = normalizedFolderPath(path);
}

void OzmDVDAuthor::setTVStandard(TVStandard standard)
{
    m_tvStandard = standard;
}

void OzmDVDAuthor::setTargetFolder(const QString& folder)
{
    m_targetFolder = folder;
}

void OzmDVDAuthor::setTargetFolderDescriptor(int folderFd)
{
    // The copy lets the caller close its own descriptor, and close-on-exec keeps it out of the
    // tools. A negative descriptor or a failed copy leaves an invalid one, and openOutputFolder()
    // then goes by the path.
    m_targetFolderHeld = std::make_unique<Descriptor>(folderFd < 0 ? -1 : ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
}

void OzmDVDAuthor::resetAbort()
{
    // Cleared before the thread begins, so an abort that follows start() at once is not lost.
    m_abort = false;
    for (Title* title : qAsConst(m_titles))
        title->clearAbort();
    const QMutexLocker lock(&m_failureLock);
    m_failureReason.clear();
    m_writtenKnown = false;
}

void OzmDVDAuthor::start()
{
    // Checked before resetAbort(), which would otherwise take back an abort meant for the run
    // still going.
    if (isRunning())
        return;
    resetAbort();
    // Qt lets an object be pushed only from the thread it lives in, so the caller does this, not
    // run().
    for (Title* title : qAsConst(m_titles))
        title->moveToThread(this);
    QThread::start(QThread::InheritPriority);
}

void OzmDVDAuthor::test()
{
    resetAbort();
    run();
}

void OzmDVDAuthor::abort()
{
    // The flag stops the loop between titles and the wait in dvdauthor(); a title at work is told
    // through its own abort().
    m_abort = true;
    for (Title* title : qAsConst(m_titles))
        title->abort();
}

int OzmDVDAuthor::titleCount() const
{
    return m_titles.size();
}

QString OzmDVDAuthor::tempFolder() const
{
    return m_tempPath;
}

QString OzmDVDAuthor::tempDVDFolder() const
{
    return m_tempPath + QStringLiteral("/dvd");
}

QString OzmDVDAuthor::targetFolder() const
{
    return m_targetFolder.isEmpty() ? tempDVDFolder() : m_targetFolder;
}

QString OzmDVDAuthor::TVStandardStr() const
{
    return m_tvStandard == NTSC ? QStringLiteral("ntsc") : QStringLiteral("pal");
}

QString OzmDVDAuthor::aspectRatioStr() const
{
    return m_aspectRatio == Aspect4x3 ? QStringLiteral("4:3") : QStringLiteral("16:9");
}

quint64 OzmDVDAuthor::calcTitlesSourceFileSize()
{
    m_titlesSourceFileSize = 0;
    for (const Title* title : qAsConst(m_titles))
        m_titlesSourceFileSize += title->sourceFilesSize();
    return m_titlesSourceFileSize;
}

quint64 OzmDVDAuthor::titlesSourceFileSize() const
{
    return m_titlesSourceFileSize;
}

OzmDVDAuthor::AuthorStatus OzmDVDAuthor::processStatus() const
{
    return m_status;
}

QString OzmDVDAuthor::failureReason() const
{
    const QMutexLocker lock(&m_failureLock);
    return m_failureReason;
}

void OzmDVDAuthor::keepFailure(const QString& what, const QString& folder)
{
    // Asked before the lock is taken, so that a reader of failureReason() does not wait for the
    // disk.
    const QString system = WriteProbe::folderWriteError(folder);
    const QMutexLocker lock(&m_failureLock);
    // Some tools name the system's reason themselves.
    m_failureReason = system.isEmpty() || what.contains(system) ? what : QStringLiteral("%1 (%2)").arg(what, system);
}

void OzmDVDAuthor::keepWrittenFolders(int dvdFolderFd, int videoTsFd)
{
    struct stat folder {};
    struct stat videoTs {};
    const bool known = ::fstat(dvdFolderFd, &folder) == 0 && ::fstat(videoTsFd, &videoTs) == 0;
    const QMutexLocker lock(&m_failureLock);
    m_writtenKnown = known;
    m_writtenFolder = folder;
    m_writtenVideoTs = videoTs;
}

bool OzmDVDAuthor::writtenDvd(struct stat& folder, struct stat& videoTs) const
{
    const QMutexLocker lock(&m_failureLock);
    // The folders are recorded before the tool starts, so knowing them proves nothing until the
    // run has succeeded. On false the caller's structures stay untouched.
    if (!m_writtenKnown || m_status != AuthorSucceeded)
        return false;
    folder = m_writtenFolder;
    videoTs = m_writtenVideoTs;
    return true;
}

void OzmDVDAuthor::processStatusChanged(AuthorStatus status, int index)
{
    // Stored before the signal goes out: a receiver that asks processStatus() finds this status or
    // a later one, and dvdauthor() steers its wait by it.
    m_status = status;
    emit statusChanged(status, index);
}

void OzmDVDAuthor::makeProgressChange(int percent, ProgressType type)
{
    int value = 0;
    // Each phase fills half the bar: multiplexing at 100 shows 50, authoring at 50 shows 75.
    if (type == MplexProgress)
        value = percent / 2;
    else if (type == AuthorProgress)
        value = 50 + percent / 2;
    emit progressChanged(value);
}

void OzmDVDAuthor::clear()
{
    qDeleteAll(m_titles);
    m_titles.clear();
}

void OzmDVDAuthor::removeTitleSources(const Title* title) const
{
    if (!m_deleteTempFiles)
        return;
    QFile::remove(title->videoPath());
    for (const QString& audio : title->audioPaths())
        QFile::remove(audio);
}

void OzmDVDAuthor::removeTitleVobs() const
{
    if (!m_deleteTempFiles)
        return;
    for (const Title* title : qAsConst(m_titles))
        QFile::remove(title->vobPath());
}

void OzmDVDAuthor::run()
{
    authorTitles();
    // The run's end lets the DVD folder go: its disk can be taken away, whatever the run's outcome.
    m_targetFolderHeld.reset();
}

void OzmDVDAuthor::authorTitles()
{
    if (m_titles.isEmpty())
        return;

    // Measured before the loop, which may delete sources as it goes; this total is what the
    // progress is weighed against.
    calcTitlesSourceFileSize();
    quint64 multiplexedSize = 0;
    for (int i = 0; i < m_titles.size(); ++i) {
        // Leaves the loop instead of returning, so that the check after it reports the abort,
        // including one that arrives during the last title.
        if (m_abort)
            break;
        Title* title = m_titles.at(i);
        processStatusChanged(TitleMplexing, i);
        title->setTempPath(m_tempPath);
        if (!title->mplex(i)) {
            // A killed title is an abort, so no reason is kept for it.
            if (title->processStatus() != Title::MplexKilled)
                keepFailure(title->mplexFailure(), m_tempPath);
            processStatusChanged(title->processStatus() == Title::MplexKilled ? TitleMplexAborted
                                                                               : TitleMplexFailed,
                                 i);
            return;
        }
        processStatusChanged(TitleMplexOk, i);
        processStatusChanged(TitleSpumuxing, i);
        // The result is only acted on at the end of the pass: the VOB is multiplexed by now, so
        // the sources can go and the progress is sent even when this step fails.
        const bool subtitlesDone = title->spumux();
        if (subtitlesDone) {
            processStatusChanged(TitleSpumuxOk, i);
        } else {
            processStatusChanged(title->processStatus() == Title::SpumuxKilled ? TitleSpumuxAborted
                                                                                : TitleSpumuxFailed,
                                 i);
        }
        // Added before the sources may be removed. With 300 of 400 bytes done the percentage below
        // is 75, shown as 37.
        multiplexedSize += title->sourceFilesSize();
        removeTitleSources(title);
        // Empty sources leave nothing to weigh by; count titles instead of dividing by zero.
        const qint64 percent = m_titlesSourceFileSize > 0
            ? qint64(multiplexedSize) * 100 / qint64(m_titlesSourceFileSize)
            : qint64(i + 1) * 100 / m_titles.size();
        // Capped because a source that grew since the total was taken would push the figure past
        // 100.
        makeProgressChange(int(qMin<qint64>(percent, 100)), MplexProgress);
        if (!subtitlesDone)
            return;
    }

    // An abort between titles ends the run here: nothing is built from a partial set of titles.
    if (m_abort) {
        processStatusChanged(AuthorAborted, 0);
        return;
    }
    if (!createAuthorXml()) {
        keepFailure(QStringLiteral("%1 cannot be written").arg(authorXmlFilePath()), m_tempPath);
        processStatusChanged(AuthorFailed, 0);
        return;
    }
    // The result is not needed here, since each outcome has already gone out as a status.
    dvdauthor();
}
