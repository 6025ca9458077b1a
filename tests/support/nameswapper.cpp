/*
 * Exchanges two names in a folder while a test runs, decides how often such a race repeats, and
 * records a folder's contents for comparison. The free thread and direct swapNow() calls share one
 * descriptor and one atomic counter, which waitForFirstSwap() polls. Race moves between free and
 * stepped runs by its clock, and expects runsOn() before a run and stepped() within it.
 */
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

NameSwapper::NameSwapper(const QString& folder, const QString& first, const QString& second, Pace pace)
    : m_folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      m_first(QFile::encodeName(first)),
      m_second(QFile::encodeName(second))
{
    if (pace == Pace::Free)
        m_thread = std::thread([this] { swapUntilStopped(); });
}

NameSwapper::~NameSwapper()
{
    // The order matters: the flag ends the loop, the join waits for its last rename, and only then
    // is the descriptor closed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_folderFd);
}

bool NameSwapper::swapNow()
{
    if (::renameat2(m_folderFd, m_first.constData(), m_folderFd, m_second.constData(), RENAME_EXCHANGE) != 0)
        return false;
    ++m_swaps;
    return true;
}

bool NameSwapper::waitForFirstSwap() const
{
    // Bounded by the attempts the thread makes, not by time: it gives up once both names are gone.
    while (m_swaps == 0 && !m_gaveUp)
        std::this_thread::yield();
    return m_swaps > 0;
}

void NameSwapper::swapUntilStopped()
{
    constexpr int kFailuresInARow = 100000;
    int failures = 0;
    while (!m_stop) {
        // A success resets the count, so waitForFirstSwap() is released only by 100000 failures in
        // a row with no swap ever made; the loop itself goes on until stopped.
        if (swapNow())
            failures = 0;
        else if (++failures == kFailuresInARow && m_swaps == 0)
            m_gaveUp = true;
    }
}

bool raceRunsOn(int runsDone, int least, bool landed)
{
    // One race at a time on a thread; its first run starts the clock.
    thread_local QElapsedTimer clock;
    if (runsDone == 0)
        clock.start();
    return clock.elapsed() < kRaceSeconds * 1000 && (runsDone < least || !landed);
}

int processorsOfThisProcess()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    return ::sched_getaffinity(0, sizeof processors, &processors) == 0 ? std::max(CPU_COUNT(&processors), 1) : 1;
}

Race::Race(int leastRuns)
    : m_least(leastRuns),
      m_freeMs(processorsOfThisProcess() > 1 ? kFreeRaceSeconds * 1000 : 0)
{
    m_clock.start();
}

bool Race::runsOn(bool landed)
{
    const qint64 elapsed = m_clock.elapsed();
    // A stepped run is counted by the call after it, so the last one enters summary() through the
    // call that ends the loop.
    m_steppedRuns += m_thisRunStepped;
    m_thisRunStepped = false;
    // With one processor m_freeMs is 0, so runs are stepped from the first until the event lands.
    m_stepping = !landed && elapsed >= m_freeMs;
    const bool more = elapsed < kRaceSeconds * 1000 && (m_runs < m_least || !landed);
    m_runs += more;
    return more;
}

bool Race::stepped()
{
    m_thisRunStepped = m_thisRunStepped || m_stepping;
    return m_stepping;
}

QString Race::summary() const
{
    return QStringLiteral("%1 runs (%2 stepped)").arg(m_runs).arg(m_steppedRuns);
}

QStringList treeSnapshot(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A folder is hashed as no bytes, so its entry changes only with its path.
        const QByteArray bytes = it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        entries << path + QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    }
    entries.sort();
    return entries;
}
