#pragma once

// Another user who can write a folder, swapping two of its names for each other as fast as the
// kernel lets them (an atomic exchange), on a thread of its own: whatever a walk checked under one
// name may, at any moment, be the other.
#include <QFile>
#include <QString>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

class NameSwapper {
public:
    NameSwapper(const QString& folder, const QString& first, const QString& second)
        : m_folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          m_first(QFile::encodeName(first)),
          m_second(QFile::encodeName(second)),
          m_thread([this] { swapUntilStopped(); })
    {
    }
    ~NameSwapper()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_folderFd);
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    int swaps() const { return m_swaps; }
    // Waits until the names have been swapped at least once; false when they never could be.
    bool waitForFirstSwap() const
    {
        // Bounded by the attempts the thread makes, not by time: it gives up once both names are gone.
        while (m_swaps == 0 && !m_gaveUp)
            std::this_thread::yield();
        return m_swaps > 0;
    }

private:
    void swapUntilStopped()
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

    int m_folderFd;
    QByteArray m_first;
    QByteArray m_second;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gaveUp{false};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};

#include <QCryptographicHash>
#include <QDirIterator>
#include <QStringList>

// Every entry below `folder` with what it holds, to show that nothing there was touched.
inline QStringList treeSnapshot(const QString& folder)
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
