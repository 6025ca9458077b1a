/*
 * Drives one reusable QProcess in two ways: run() pumps it with blocking waits in slices, start()
 * leaves it to the event loop, and both go through launch(). Either way the ready-read signals
 * feed deliver(), which cuts the bytes into lines for the handlers, and onFinished() flushes what
 * is left before it emits the result. While run() is active, stop() only sets a deadline and the
 * loop does the kill; otherwise stop() waits and kills by itself. Handlers, folder and environment
 * must be set before the launch, which settles from them where each channel goes.
 */
#include "toolrunner.h"

#include <QElapsedTimer>
#include <QThread>

#include "appfolder.h"
#include "privatefolder.h"
#include "programlocale.h"

ToolRunner::ToolRunner(QObject* parent)
    : QObject(parent)
{
}

ToolRunner::~ToolRunner()
{
    if (!m_process)
        return;
    // Nobody is left to hear of the end.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kStartTimeoutMs);
    }
}

void ToolRunner::setWorkingDirectory(const QString& folder)
{
    m_workingDirectory = folder;
}

void ToolRunner::setEnvironment(const QProcessEnvironment& environment)
{
    m_environment = environment;
    m_environmentSet = true;
}

void ToolRunner::setUpChannel(Channel& channel, LineHandler handler, LineCutter::Options options)
{
    channel.handler = std::move(handler);
    channel.cutter = LineCutter(options);
}

void ToolRunner::setOutputHandler(LineHandler handler, LineCutter::Options options)
{
    setUpChannel(m_output, std::move(handler), options);
}

void ToolRunner::setErrorHandler(LineHandler handler, LineCutter::Options options)
{
    setUpChannel(m_error, std::move(handler), options);
}

void ToolRunner::makeProcess()
{
    // The process object is kept for later tools, so the connections below are made once; a second
    // set would handle each signal twice.
    if (m_process) {
        Q_ASSERT(m_process->thread() == QThread::currentThread());
        return;
    }
    m_process = std::make_unique<QProcess>();
    // The blocking waits of run() emit these too, on this thread, so both ways read alike.
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this,
            [this] { deliver(m_output, m_process->readAllStandardOutput()); });
    connect(m_process.get(), &QProcess::readyReadStandardError, this,
            [this] { deliver(m_error, m_process->readAllStandardError()); });
    connect(m_process.get(), &QProcess::finished, this, &ToolRunner::onFinished);
    connect(m_process.get(), &QProcess::errorOccurred, this, &ToolRunner::errorOccurred);
}

bool ToolRunner::launch(const QString& program, const QStringList& arguments)
{
    makeProcess();
    if (m_process->state() != QProcess::NotRunning)
        return false;
    // The process and the cutters are reused, so the last tool's state is cleared first: a stale
    // m_killed would drop this tool's unfinished tails.
    m_stopAsked = false;
    m_killed = false;
    m_output.cutter.clear();
    m_error.cutter.clear();
    m_process->setWorkingDirectory(m_workingDirectory.isNull() ? AppFolder::path() : m_workingDirectory);
    // A tool that joins this process's stream looks for it in the same folder. Its lines are read
    // by parsers that know the tools' English words and decimal points.
    m_process->setProcessEnvironment(PrivateFolder::withRunFolder(
        ProgramLocale::forTool(m_environmentSet ? m_environment : QProcessEnvironment::systemEnvironment())));
    m_process->setStandardInputFile(QProcess::nullDevice());
    // An empty file name undoes a redirection, so a channel that went to the null device in an
    // earlier launch becomes a pipe again once it has a handler.
    m_process->setStandardOutputFile(m_output.handler ? QString() : QProcess::nullDevice());
    m_process->setStandardErrorFile(m_error.handler ? QString() : QProcess::nullDevice());
    // Program and arguments apart: an argument is one argument, whatever characters it holds.
    m_process->start(program, arguments);
    return true;
}

ToolResult ToolRunner::run(const QString& program, const QStringList& arguments,
                           const std::function<void(bool ended)>& eachSlice)
{
    if (!launch(program, arguments) || !m_process->waitForStarted(kStartTimeoutMs))
        return ToolResult();
    // From here a stop() made by a handler or by eachSlice only sets the deadline. After the kill
    // the loop goes round once more, so eachSlice(true) is still called.
    m_inRun = true;
    for (bool ended = false; !ended;) {
        ended = waitForOutputOrEnd();
        if (eachSlice)
            eachSlice(ended);
        if (!ended && graceIsOver())
            killNow();
    }
    m_inRun = false;
    return result();
}

void ToolRunner::start(const QString& program, const QStringList& arguments)
{
    launch(program, arguments);
}

bool ToolRunner::waitForOutputOrEnd()
{
    QElapsedTimer waited;
    waited.start();
    if (m_process->waitForReadyRead(kSliceMs))
        return false;
    // waitForReadyRead() also returns false when the tool ended, so the state tells an end from a
    // slice that passed in silence.
    if (m_process->state() == QProcess::NotRunning)
        return true;
    // A tool that closed its output at once answers no read: it is waited for instead.
    return waited.elapsed() < kSliceMs / 2 && m_process->waitForFinished(kSliceMs);
}

void ToolRunner::deliver(Channel& channel, const QByteArray& bytes)
{
    if (!channel.handler)
        return;
    for (const QByteArray& line : channel.cutter.feed(bytes))
        channel.handler(line);
}

void ToolRunner::onFinished()
{
    // Bytes still buffered are taken before the tails, so that the last lines stay whole and in
    // order.
    deliver(m_output, m_process->readAllStandardOutput());
    deliver(m_error, m_process->readAllStandardError());
    for (Channel* channel : {&m_output, &m_error}) {
        // The cutter is emptied even when its tail is then thrown away.
        const QByteArrayList tail = channel->cutter.finish();
        if (m_killed || !channel->handler)
            continue;
        for (const QByteArray& line : tail)
            channel->handler(line);
    }
    emit finished(result());
}

void ToolRunner::stop(int graceMs)
{
    if (!isRunning())
        return;
    const QDeadlineTimer asked(qMax(graceMs, 0), Qt::PreciseTimer);
    // m_killAt may hold an earlier tool's deadline, so it counts only once this tool was asked to
    // stop. With stop(5000) and then stop(1000) one second later, the kill is due two seconds
    // after the first call.
    if (!m_stopAsked || asked < m_killAt)
        m_killAt = asked;
    m_stopAsked = true;
    // run() kills between its slices, never inside a handler that is still being given lines.
    if (m_inRun)
        return;
    if (!m_killAt.hasExpired())
        m_process->waitForFinished(int(m_killAt.remainingTime()));
    if (isRunning())
        killNow();
}

bool ToolRunner::graceIsOver() const
{
    return m_stopAsked && m_killAt.hasExpired() && isRunning();
}

void ToolRunner::killNow()
{
    // Set before the kill, because the wait below can emit finished, and onFinished() reads the
    // flag to drop the tails and fill the result.
    m_killed = true;
    m_process->kill();
    m_process->waitForFinished(kStartTimeoutMs);
}

bool ToolRunner::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString ToolRunner::errorString() const
{
    return m_process ? m_process->errorString() : QString();
}

ToolResult ToolRunner::result() const
{
    ToolResult result;
    result.started = true;
    // On Unix QProcess reports an end by signal as a crash, so a tool that died of the kill has
    // both crashed and killed set.
    result.crashed = m_process->exitStatus() != QProcess::NormalExit;
    result.killed = m_killed;
    result.exitCode = m_process->exitCode();
    return result;
}
