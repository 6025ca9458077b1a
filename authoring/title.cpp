/*
 * Holds the streams of one title and runs the external multiplexer that joins them into a VOB
 * file. mplex() blocks its caller: it starts the tool, then waits in slices, and the process
 * signals call the handlers directly during those waits. The handlers report through m_status,
 * which the loop reads after each slice, while m_abort carries a stop request in from other
 * threads. Error output goes through m_mplexErrors to applyErrorLines, and on_mplexFinished gives
 * the verdict on a tool that ended by itself. Streams and work folder must be set before mplex()
 * is called.
 */
#include "title.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "appfolder.h"
#include "authoringlogging.h"
#include "dvdsupportlanguages.h"
#include "ozprocess.h"

namespace {

const char MplexPath[] = "../Frameworks/mplex";
const char ResourcesPath[] = "../Resources";

// The multiplexer reads its output name as a printf pattern ("%d" counts segments), so a '%' of a
// folder name must reach it doubled to name the file we expect.
QString mplexOutputPattern(const QString& path)
{
    // The replacement works in place, hence the copy. "/tmp/50%/title_1.vob" becomes
    // "/tmp/50%%/title_1.vob"; only the tool gets this form, while our own file calls use the
    // plain path.
    QString pattern = path;
    return pattern.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// How long a killed tool may take to be reaped before we give up waiting for it.
constexpr int kReapTimeoutMs = 5000;

} // namespace

QString normalizedFolderPath(const QString& path)
{
    QString folder = QDir::fromNativeSeparators(path);
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

Title::Title(QObject* parent)
    : QObject(parent),
      m_video(nullptr),
      m_mplexProcess(nullptr),
      m_spumuxProcess(nullptr),
      m_abort(false),
      m_status(ConvertIdle),
      m_index(0)
{
}

// The title owns its streams and both process objects. The processes are created without a parent,
// so nothing else would delete them.
Title::~Title()
{
    delete m_video;
    qDeleteAll(m_audios);
    qDeleteAll(m_subtitles);
    delete m_mplexProcess;
    delete m_spumuxProcess;
}

void Title::addVideo(const QString& path)
{
    // A title has at most one video; a second call just replaces the path.
    if (!m_video)
        m_video = new Video;
    m_video->setPath(path);
}

void Title::addAudio(const QString& path, const QString& language)
{
    Audio* audio = new Audio;
    audio->setPath(path);
    audio->setLanguage(language);
    m_audios.append(audio);
}

void Title::addSubtitle(const QString& path, const QString& language)
{
    Subtitle* subtitle = new Subtitle;
    subtitle->setPath(path);
    subtitle->setLanguage(language);
    m_subtitles.append(subtitle);
}

void Title::setTempPath(const QString& path)
{
    m_tempPath = normalizedFolderPath(path);
}

void Title::abort()
{
    m_abort = true;
}

QString Title::vobPath() const
{
    // The index is 0 until mplex() stores its argument, so the name is final only after that call.
    return QStringLiteral("%1/title_%2.vob").arg(m_tempPath).arg(m_index);
}

QString Title::videoPath() const
{
    return m_video ? m_video->path() : QString();
}

QStringList Title::audioPaths() const
{
    QStringList paths;
    for (const Audio* audio : m_audios)
        paths.append(audio->path());
    return paths;
}

qint64 Title::sourceFilesSize() const
{
    // Subtitles are not counted, and a file that does not exist adds 0.
    qint64 size = m_video ? QFileInfo(m_video->path()).size() : 0;
    for (const Audio* audio : m_audios)
        size += QFileInfo(audio->path()).size();
    return size;
}

QStringList Title::audioLanguageList() const
{
    // Keeps the order of audioPaths(), so the code at a position belongs to the track at the same
    // position.
    QStringList codes;
    for (const Audio* audio : m_audios)
        codes.append(g_DVDLanguages.languageCode(audio->language()));
    return codes;
}

QStringList Title::subtitleLanguageList() const
{
    QStringList codes;
    for (const Subtitle* subtitle : m_subtitles)
        codes.append(g_DVDLanguages.languageCode(subtitle->language()));
    return codes;
}

// Returns true only when the status ends as MplexDone. After false, the status tells a kill from
// an error, and mplexFailure() gives the reason for an error.
bool Title::mplex(int index)
{
    m_index = index;
    m_status = ConvertIdle;
    m_mplexErrors.clear();
    m_lastMplexError.clear();
    // A new process object for each run also drops the "killed" and "ignore error" marks of the
    // previous one, which would otherwise falsify the new verdict.
    if (m_mplexProcess) {
        stopMplex();
        delete m_mplexProcess;
    }
    m_mplexProcess = new OzProcess;
    m_mplexProcess->disconnect();
    // Direct connections run the handlers on the waiting thread. If the title lived in another
    // thread, automatic ones would queue the calls, and the loop below would miss the status
    // changes.
    connect(m_mplexProcess, &QProcess::readyReadStandardOutput, this, &Title::on_mplexStdoutReady,
            Qt::DirectConnection);
    connect(m_mplexProcess, &QProcess::readyReadStandardError, this, &Title::on_mplexStderrReady,
            Qt::DirectConnection);
    connect(m_mplexProcess, &QProcess::started, this, &Title::on_mplexStarted, Qt::DirectConnection);
    connect(m_mplexProcess, &QProcess::errorOccurred, this, &Title::on_mplexError, Qt::DirectConnection);
    m_mplexProcess->registerSelf();

    const QString program = AppFolder::filePath(QString::fromLatin1(MplexPath));
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("1"), QStringLiteral("-f"),
                          QStringLiteral("8"), QStringLiteral("-o"), mplexOutputPattern(vobPath()),
                          videoPath()};
    // A title without audio is multiplexed with a silent track in its place.
    if (m_audios.isEmpty())
        arguments.append(AppFolder::filePath(QString::fromLatin1(ResourcesPath) + QStringLiteral("/silence.ac3")));
    else
        arguments.append(audioPaths());
    qCDebug(lcAuthoring) << program << arguments;

    // An abort that came before the start ends the run here, with the earlier VOB untouched. The
    // flag is cleared once obeyed, so that it does not stop the next run too.
    if (m_abort) {
        m_abort = false;
        m_mplexProcess->unregisterSelf();
        m_status = MplexKilled;
        return false;
    }

    // A stale VOB of an earlier run (or a link in its place) must not be written through.
    QFile::remove(vobPath());
    m_mplexProcess->start(program, arguments, QIODevice::ReadWrite);

    for (;;) {
        if (m_abort) {
            stopMplex();
            m_abort = false;
            m_status = MplexKilled;
            return false;
        }
        // The slice of one second bounds how long an abort goes unnoticed. The finished signal is
        // not connected for this process, so the end is judged by the direct call below.
        if (m_mplexProcess->waitForFinished(1000)) {
            on_mplexFinished();
            return m_status == MplexDone;
        }
        if (m_status != MplexRunning) {
            // Never started, or an error line: the title has failed, and the tool goes with it.
            stopMplex();
            m_status = MplexError;
            return false;
        }
    }
}

// Ends the tool if it still runs and takes it off the process list. Callers set m_status
// afterwards, because error lines read during the wait can still change it.
void Title::stopMplex()
{
    if (m_mplexProcess->state() != QProcess::NotRunning) {
        m_mplexProcess->terminate();
        // The kill does not wait for the process to end, so the wait collects it before the object
        // is deleted or the VOB is written again.
        m_mplexProcess->waitForFinished(kReapTimeoutMs);
    }
    m_mplexProcess->unregisterSelf();
}

void Title::applyErrorLines(const QByteArrayList& pieces)
{
    static const QString error_prefix = QStringLiteral("**ERROR:");
    static const QString error_ignore = QStringLiteral("MUX STATUS: Frame data under-runs detected!");
    for (const QByteArray& text : pieces) {
        const QString piece = QString::fromUtf8(text);
        if (!piece.startsWith(error_prefix))
            continue;
        // An under-run line does not fail the title: it leaves m_status alone and makes
        // on_mplexFinished accept a nonzero exit code. Any other error line sets MplexError, and
        // the last one is kept for mplexFailure().
        if (piece.contains(error_ignore)) {
            m_mplexProcess->setProperty("ignore error", true);
        } else {
            m_status = MplexError;
            m_lastMplexError = piece.trimmed();
        }
    }
}

QString Title::mplexFailure() const
{
    // The tool's own words come first, then the way it ended; before the first mplex() there is no
    // process and the answer is empty.
    if (!m_lastMplexError.isEmpty())
        return m_lastMplexError;
    return m_mplexProcess ? m_mplexProcess->failureText(QStringLiteral("mplex")) : QString();
}

void Title::on_mplexStarted()
{
    m_status = MplexRunning;
}

void Title::on_mplexStdoutReady()
{
    // Standard output carries nothing we use; drop it so it does not pile up.
    m_mplexProcess->readAllStandardOutput();
}

void Title::on_mplexStderrReady()
{
    applyErrorLines(m_mplexErrors.feed(m_mplexProcess->readAllStandardError()));
}

void Title::on_mplexError()
{
    // A timed-out wait is ours, not the tool's; a crash is judged by the end rule.
    if (m_mplexProcess->error() == QProcess::Timedout)
        return;
    // After our own kill the status is left to whoever ordered it.
    if (m_mplexProcess->property("killed").toBool())
        return;
    // A tool that failed to start sends no finished signal, so it is unregistered here. Doing so
    // twice does no harm.
    m_mplexProcess->unregisterSelf();
    m_status = MplexError;
}

void Title::on_mplexFinished()
{
    // The last output must be read before the verdict: an under-run line in it sets the "ignore
    // error" mark tested below.
    applyErrorLines(m_mplexErrors.feed(m_mplexProcess->readAllStandardError()));
    applyErrorLines(m_mplexErrors.finish());
    m_mplexProcess->unregisterSelf();

    const int exitCode = m_mplexProcess->exitCode();
    const QProcess::ExitStatus exitStatus = m_mplexProcess->exitStatus();
    const bool ignoreError = m_mplexProcess->property("ignore error").toBool();
    // The kill mark is tested first because a killed process also counts as crashed. With the
    // ignore mark, exit code 1 still gives MplexDone, but a crash never does.
    if (m_mplexProcess->property("killed").toBool())
        m_status = MplexKilled;
    else if (exitStatus == QProcess::NormalExit && (exitCode == 0 || ignoreError))
        m_status = MplexDone;
    else
        m_status = MplexError;
}

bool Title::spumux()
{
    delete m_spumuxProcess;
    m_spumuxProcess = new OzProcess;
    m_spumuxProcess->disconnect();
    connect(m_spumuxProcess, &QProcess::finished, this, &Title::on_spumuxFinished, Qt::DirectConnection);
    connect(m_spumuxProcess, &QProcess::errorOccurred, this, &Title::on_spumuxError, Qt::DirectConnection);
    return true;
}

void Title::on_spumuxFinished(int exitCode)
{
    // As with mplex, the mark goes first, or our own kill would be reported as SpumuxError.
    if (m_spumuxProcess->property("killed").toBool())
        m_status = SpumuxKilled;
    else if (m_spumuxProcess->exitStatus() == QProcess::NormalExit && exitCode == 0)
        m_status = SpumuxDone;
    else
        m_status = SpumuxError;
    m_spumuxProcess->unregisterSelf();
}

void Title::on_spumuxError()
{
    // A kill is left to on_spumuxFinished, which sets SpumuxKilled.
    if (m_spumuxProcess->property("killed").toBool())
        return;
    m_spumuxProcess->unregisterSelf();
    m_status = SpumuxError;
}
