// The last step of a run: the DVD-Video folder is built from "author.xml" and the title VOB files.
#include "ozmdvdauthor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "appfolder.h"
#include "authoringlogging.h"
#include "descriptor.h"
#include "folderremover.h"
#include "linecutter.h"
#include "ozprocess.h"
#include "pidfolder.h"
#include "privatefolder.h"
#include "title.h"
#include "workfolder.h"

namespace {

const char DVDAuthorPath[] = "../Frameworks/dvdauthor";

constexpr qint64 kBytesPerMegabyte = 1048576;
// Larger figures are not a size the tool can have written; they would only overflow the sums.
constexpr qint64 kMaxMegabytes = qint64(1) << 30;
constexpr int kReapTimeoutMs = 5000;
// The folders of a DVD, as the tool names them.
constexpr const char* kDvdFolderNames[] = {"VIDEO_TS", "AUDIO_TS"};

// The tool adds titlesets to a DVD it finds in the output folder, so the disc would play an old
// title as well: an earlier DVD goes first, from the folder held open at `folderFd`. Empty when
// it went, else what stayed and why.
QString removeEarlierDvd(int folderFd, const QString& outputFolder)
{
    for (const char* name : kDvdFolderNames) {
        // A link is removed as a link: what it points to is never entered.
        FolderRemover remover;
        if (!remover.removeEntryAt(folderFd, name, outputFolder + QLatin1Char('/') + QLatin1String(name))) {
            remover.logProblems("an earlier DVD cannot be removed");
            return remover.problems().join(QLatin1Char(' '));
        }
    }
    return QString();
}

// Where the tool writes, all of it held by us. The tool makes and fills "VIDEO_TS" and "AUDIO_TS"
// in its output folder by name; here those two are folders we made in the held DVD folder and hold,
// and the tool's output folder is a folder of ours whose two names are links to /proc/self/fd/<n>:
// in the tool, that is the very folder we hold, whatever another user does to names in the DVD
// folder meanwhile. The links are made first, to descriptors kept for the DVD's folders, so that a
// place that takes no links ends the run before anything in the DVD folder changes.
class ToolOutput {
public:
    // The folder of links: in the private run folder, else, where that cannot be had or takes no
    // links (FAT and exFAT hold none), in the work folder. Named after this process and fresh, so
    // that runs at once never meet. Empty when made, else why in neither.
    QString makeLinks(const QString& workFolder)
    {
        const PrivateFolder::Held run = PrivateFolder::holdRunFolder();
        const QString inRun = run.folder.isValid() ? makeLinksIn(run.path) : PrivateFolder::problem();
        if (inRun.isEmpty())
            return QString();
        const QString inWork = makeLinksIn(workFolder);
        if (inWork.isEmpty())
            return QString();
        return QStringLiteral("no folder takes the tool's links: %1; %2").arg(inRun, inWork);
    }

    // The DVD's folders made in the held DVD folder, and put at the descriptors the links lead to.
    // Empty when made, else why not.
    QString makeDvdFolders(int dvdFolderFd, const QString& dvdFolder)
    {
        for (int i = 0; i < 2; ++i) {
            const QByteArray name(kDvdFolderNames[i]);
            const QByteArray path = QFile::encodeName(dvdFolder + QLatin1Char('/')) + name;
            m_dvd[i] = Descriptors::makeFolderAt(dvdFolderFd, name, path);
            if (!m_dvd[i].folder.isValid())
                return m_dvd[i].problem;
            if (::dup3(m_dvd[i].folder.fd(), m_linked[i].fd(), O_CLOEXEC) < 0)
                return QStringLiteral("'%1' cannot be held: %2").arg(QFile::decodeName(path), Descriptors::systemError(errno));
        }
        return QString();
    }

    int videoTsFd() const { return m_dvd[0].folder.fd(); }

    // Between fork and exec: system calls only. The folders the links lead to stay open in the
    // tool, which starts in the folder of links; one it cannot enter ends the tool at once.
    std::function<void()> childSetUp() const
    {
        const int video = m_linked[0].fd();
        const int audio = m_linked[1].fd();
        const int links = m_linksFd.fd();
        return [video, audio, links] {
            if (::fcntl(video, F_SETFD, 0) != 0 || ::fcntl(audio, F_SETFD, 0) != 0 || ::fchdir(links) != 0)
                ::_exit(127);
        };
    }

private:
    // The folder of links made in `parent`, with links to two descriptors of ours that stand for
    // the DVD's folders until they are made. Empty when made, else why not, naming the folder.
    QString makeLinksIn(const QString& parent)
    {
        for (const QString& left : PidFolder::removeOrphans(parent, kLinksPrefix))
            qCWarning(lcAuthoring).noquote() << "What a killed run left stays:" << left;
        QString problem;
        Descriptor folder;
        std::unique_ptr<WorkFolder> made = PidFolder::makeIn(parent, kLinksPrefix, problem, &folder);
        if (!made)
            return problem;
        Descriptor linked[2];
        for (int i = 0; i < 2; ++i) {
            linked[i] = Descriptor(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
            const QByteArray text = "/proc/self/fd/" + QByteArray::number(linked[i].fd());
            if (!linked[i].isValid() || ::symlinkat(text.constData(), folder.fd(), kDvdFolderNames[i]) != 0)
                return QStringLiteral("'%1/%2' cannot be made: %3")
                    .arg(made->path(), QLatin1String(kDvdFolderNames[i]), Descriptors::systemError(errno));
        }
        m_links = std::move(made);
        m_linksFd = std::move(folder);
        for (int i = 0; i < 2; ++i)
            m_linked[i] = std::move(linked[i]);
        return QString();
    }

    static constexpr char kLinksPrefix[] = "dvdauthor-";

    Descriptors::HeldFolder m_dvd[2];
    // Removed, links and all, when the tool has ended.
    std::unique_ptr<WorkFolder> m_links;
    Descriptor m_linksFd;
    Descriptor m_linked[2];
};

} // namespace

QString OzmDVDAuthor::whyToolOutputCannotBeMade(const QString& workFolder)
{
    ToolOutput trial;
    return trial.makeLinks(workFolder);
}

quint64 OzmDVDAuthor::calcTotalDVDSize()
{
    m_totalDVDSize = 0;
    for (const Title* title : qAsConst(m_titles))
        m_totalDVDSize += QFileInfo(title->vobPath()).size();
    return m_totalDVDSize;
}

quint64 OzmDVDAuthor::totalDVDSize() const
{
    return m_totalDVDSize;
}

QString OzmDVDAuthor::outputFolder() const
{
    // The tool runs in its own folder, so relative folders of ours would point elsewhere there.
    return QFileInfo(targetFolder()).absoluteFilePath();
}

Descriptor OzmDVDAuthor::openOutputFolder(QString& problem) const
{
    if (m_targetFolderHeld && m_targetFolderHeld->isValid())
        return Descriptor(::fcntl(m_targetFolderHeld->fd(), F_DUPFD_CLOEXEC, 0));
    Descriptors::HeldFolder held =
        Descriptors::holdFolder(QFile::encodeName(outputFolder()), Descriptors::MissingFolder::IsMade);
    problem = held.problem;
    return std::move(held.folder);
}

QString OzmDVDAuthor::dvdauthorFailure() const
{
    if (m_lastAuthorError.isEmpty())
        return m_dvdauthorProcess->failureText(QStringLiteral("dvdauthor"));
    // The tool names its files from its working folder, the DVD folder: that is said here.
    return QStringLiteral("%1, writing the DVD folder %2").arg(m_lastAuthorError, outputFolder());
}

bool OzmDVDAuthor::dvdauthor()
{
    delete m_dvdauthorProcess;
    m_dvdauthorProcess = new OzProcess;
    m_dvdauthorProcess->disconnect();
    m_dvdauthorProcess->registerSelf();
    connect(m_dvdauthorProcess, &QProcess::readyReadStandardOutput, this,
            &OzmDVDAuthor::on_authorpStdoutReady, Qt::DirectConnection);
    connect(m_dvdauthorProcess, &QProcess::readyReadStandardError, this,
            &OzmDVDAuthor::on_authorpStderrReady, Qt::DirectConnection);
    connect(m_dvdauthorProcess, &QProcess::started, this, &OzmDVDAuthor::on_authorpStarted,
            Qt::DirectConnection);
    connect(m_dvdauthorProcess, &QProcess::finished, this, &OzmDVDAuthor::on_authorpFinished,
            Qt::DirectConnection);
    connect(m_dvdauthorProcess, &QProcess::errorOccurred, this, &OzmDVDAuthor::on_authorpError,
            Qt::DirectConnection);

    const QString program = AppFolder::filePath(QString::fromLatin1(DVDAuthorPath));
    const QString output = outputFolder();
    // The tool writes into the folders we hold, reached from its working folder (ToolOutput).
    const QStringList arguments{QStringLiteral("-o"), QStringLiteral("."), QStringLiteral("-x"),
                                QFileInfo(authorXmlFilePath()).absoluteFilePath()};

    calcTotalDVDSize();
    m_currentWritedTitleSize = 0;
    m_totalWritedSize = 0;
    m_authorOutput->clear();
    m_lastAuthorError.clear();

    // Without a default TV standard the tool refuses to build the video manager.
    QProcessEnvironment environment = m_dvdauthorProcess->processEnvironment();
    environment.insert(QStringLiteral("VIDEO_FORMAT"),
                       m_tvStandard == NTSC ? QStringLiteral("NTSC") : QStringLiteral("PAL"));
    m_dvdauthorProcess->setProcessEnvironment(environment);

    if (m_abort) {
        m_dvdauthorProcess->unregisterSelf();
        m_abort = false;
        processStatusChanged(AuthorAborted, 0);
        return false;
    }
    QString unreachable;
    const Descriptor outputFolderFd = openOutputFolder(unreachable);
    if (!outputFolderFd.isValid())
        return failBeforeTool(QStringLiteral("the DVD folder %1 cannot be written: %2").arg(output, unreachable));
    ToolOutput toolOutput;
    const QString notLinked = toolOutput.makeLinks(m_tempPath);
    if (!notLinked.isEmpty())
        return failBeforeTool(QStringLiteral("the DVD folder %1 cannot be written: %2").arg(output, notLinked));
    const QString earlierStays = removeEarlierDvd(outputFolderFd.fd(), output);
    if (!earlierStays.isEmpty())
        return failBeforeTool(QStringLiteral("the earlier DVD in %1 cannot be removed: %2").arg(output, earlierStays));
    const QString notMade = toolOutput.makeDvdFolders(outputFolderFd.fd(), output);
    if (!notMade.isEmpty())
        return failBeforeTool(QStringLiteral("the DVD folder %1 cannot be written: %2").arg(output, notMade));
    keepWrittenFolders(outputFolderFd.fd(), toolOutput.videoTsFd());
    m_dvdauthorProcess->setChildProcessModifier(toolOutput.childSetUp());
    m_dvdauthorProcess->start(program, arguments, QIODevice::ReadWrite);
    for (;;) {
        if (m_abort) {
            stopDvdauthor();
            m_abort = false;
            processStatusChanged(AuthorAborted, 0);
            return false;
        }
        if (m_dvdauthorProcess->waitForFinished(1000))
            return m_status == AuthorSucceeded;
        if (m_status != AuthorStarted) {
            stopDvdauthor();
            // The error handler has reported a failed start; a tool that never came up has not.
            if (m_status != AuthorFailed) {
                keepFailure(dvdauthorFailure(), output);
                processStatusChanged(AuthorFailed, 0);
            }
            return false;
        }
    }
}

bool OzmDVDAuthor::failBeforeTool(const QString& why)
{
    m_dvdauthorProcess->unregisterSelf();
    keepFailure(why, outputFolder());
    processStatusChanged(AuthorFailed, 0);
    return false;
}

void OzmDVDAuthor::stopDvdauthor()
{
    // Our own kill is reported by the caller, once; the handlers must not see its aftermath.
    m_dvdauthorProcess->disconnect(this);
    if (m_dvdauthorProcess->state() != QProcess::NotRunning) {
        m_dvdauthorProcess->terminate();
        m_dvdauthorProcess->waitForFinished(kReapTimeoutMs);
    }
    m_dvdauthorProcess->unregisterSelf();
}

void OzmDVDAuthor::on_authorpStarted()
{
    processStatusChanged(AuthorStarted, 0);
}

void OzmDVDAuthor::on_authorpStdoutReady()
{
    // Nothing on standard output is used; drop it so it does not pile up.
    m_dvdauthorProcess->readAllStandardOutput();
}

void OzmDVDAuthor::on_authorpStderrReady()
{
    applyOutputLines(m_authorOutput->feed(m_dvdauthorProcess->readAllStandardError()));
}

void OzmDVDAuthor::applyOutputLines(const QByteArrayList& pieces)
{
    static const QString StatStart = QStringLiteral("STAT: VOBU");
    static const QString ErrorStart = QStringLiteral("ERR:");
    for (const QByteArray& text : pieces) {
        const QString piece = QString::fromUtf8(text);
        if (piece.startsWith(ErrorStart))
            m_lastAuthorError = piece.trimmed();
        if (!piece.startsWith(StatStart))
            continue;
        const QStringList fields = piece.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 5)
            continue;
        QString figure = fields.at(4);
        const qsizetype unit = figure.indexOf(QLatin1String("MB"));
        if (unit >= 0)
            figure.truncate(unit);
        bool isNumber = false;
        qint64 megabytes = figure.toLongLong(&isNumber, 10);
        if (!isNumber || megabytes < 0 || megabytes > kMaxMegabytes)
            megabytes = 0;
        const qint64 bytes = megabytes * kBytesPerMegabyte;

        if (bytes > m_currentWritedTitleSize) {
            m_currentWritedTitleSize = bytes;
            // Without VOB bytes there is nothing to measure against.
            if (m_totalDVDSize > 0) {
                const qint64 percent = (m_totalWritedSize + bytes) * 100 / qint64(m_totalDVDSize);
                makeProgressChange(int(qBound(qint64(0), percent, qint64(100))), AuthorProgress);
            }
        } else if (bytes < m_currentWritedTitleSize) {
            // A smaller figure: the tool has begun the next title.
            m_totalWritedSize += m_currentWritedTitleSize;
            m_currentWritedTitleSize = bytes;
        }
    }
}

void OzmDVDAuthor::on_authorpFinished(int exitCode)
{
    applyOutputLines(m_authorOutput->feed(m_dvdauthorProcess->readAllStandardError()));
    applyOutputLines(m_authorOutput->finish());

    if (m_dvdauthorProcess->property("killed").toBool()) {
        processStatusChanged(AuthorAborted, 0);
    } else if (m_dvdauthorProcess->exitStatus() == QProcess::NormalExit && exitCode == 0) {
        removeTitleVobs();
        processStatusChanged(AuthorSucceeded, 0);
        makeProgressChange(100, AuthorProgress);
    } else {
        // A crash is the tool's failure, reported once; it is no abort of ours.
        keepFailure(dvdauthorFailure(), outputFolder());
        processStatusChanged(AuthorFailed, 0);
    }
    m_dvdauthorProcess->unregisterSelf();
}

void OzmDVDAuthor::on_authorpError()
{
    // A crash is followed by the end, which reports it; a timed-out wait is our own.
    if (m_dvdauthorProcess->error() != QProcess::FailedToStart)
        return;
    keepFailure(dvdauthorFailure(), outputFolder());
    processStatusChanged(AuthorFailed, 0);
    m_dvdauthorProcess->unregisterSelf();
}
