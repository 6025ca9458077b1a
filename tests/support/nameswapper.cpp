#include "testsupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

NameSwapper::NameSwapper(const QString& folder, const QString& first, const QString& second)
    : m_folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      m_first(QFile::encodeName(first)),
      m_second(QFile::encodeName(second)),
      m_thread([this] { swapUntilStopped(); })
{
}

NameSwapper::~NameSwapper()
{
    m_stop = true;
    m_thread.join();
    ::close(m_folderFd);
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
        if (::renameat2(m_folderFd, m_first.constData(), m_folderFd, m_second.constData(), RENAME_EXCHANGE) == 0) {
            ++m_swaps;
            failures = 0;
        } else if (++failures == kFailuresInARow && m_swaps == 0) {
            m_gaveUp = true;
        }
    }
}

bool raceRunsOn(int runsDone, int least, bool landed)
{
    constexpr int kMoreRunsAtMost = 10;
    return runsDone < least || (!landed && runsDone < kMoreRunsAtMost * least);
}

QStringList treeSnapshot(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const QByteArray bytes = it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        entries << path + QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    }
    entries.sort();
    return entries;
}
