#include "pidfolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folderremover.h"

namespace {

// Whether the process `pid` is gone; one that exists but is not ours to signal is not.
bool processGone(qint64 pid)
{
    return pid > 0 && pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Another user's folder of such a name, or a link, is none of ours and is passed over without a
// word; the remover checks again on its own descriptor.
bool looksOwnPlainFolder(const QString& path)
{
    struct stat entry {};
    return ::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISDIR(entry.st_mode)
        && entry.st_uid == ::geteuid();
}

} // namespace

namespace PidFolder {

QString templateIn(const QString& parent, const QString& prefix)
{
    return QDir(parent).filePath(prefix + QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
}

QStringList removeOrphans(const QString& parent, const QString& prefix)
{
    if (parent.isEmpty())
        return {};
    const QRegularExpression ownName(QLatin1Char('^') + QRegularExpression::escape(prefix)
                                     + QStringLiteral("([0-9]{1,10})-[^/]+$"));
    const QDir folder(parent);
    const QDir::Filters plainFolders = QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    const QStringList candidates = folder.entryList({prefix + QLatin1Char('*')}, plainFolders);
    QStringList kept;
    for (const QString& name : candidates) {
        const QRegularExpressionMatch match = ownName.match(name);
        const QString path = folder.filePath(name);
        if (!match.hasMatch() || !looksOwnPlainFolder(path) || !processGone(match.captured(1).toLongLong()))
            continue;
        FolderRemover remover;
        if (!remover.removeFolder(path))
            kept << remover.problems();
    }
    return kept;
}

} // namespace PidFolder
