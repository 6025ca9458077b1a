/*
 * Mounts a size-limited tmpfs on a folder and can later remount it read-only, keeping the files
 * already there. If mounting fails, makeReadOnly() returns false and the destructor leaves the
 * folder alone.
 */
#include "readonlymount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

ReadOnlyMount::ReadOnlyMount(const QString& folder, quint64 bytes, int inodes)
    : m_folder(folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot make ") + folder;
        return;
    }
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    // Without this option tmpfs applies its own default limit.
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    m_mounted = ::mount("tessaly-test", native.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    if (!m_mounted)
        m_error = QString::fromLocal8Bit(std::strerror(errno));
}

ReadOnlyMount::~ReadOnlyMount()
{
    // Detached, so that a file still open somewhere does not keep the mount in the test's folder.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

QString ReadOnlyMount::path(const QString& name) const
{
    return QDir(m_folder).filePath(name);
}

bool ReadOnlyMount::makeReadOnly()
{
    // A remount replaces the mount's flags, so MS_NOSUID and MS_NODEV are given again to keep
    // them.
    return m_mounted
        && ::mount(nullptr, QFile::encodeName(m_folder).constData(), nullptr,
                   MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}
