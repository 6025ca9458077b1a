#include "sharedfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SharedFolder {

QString whyOthersCanChangeNamesIn(const struct stat& folder)
{
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) && !(folder.st_mode & S_ISVTX))
        return QStringLiteral("can be written by other users");
    return QString();
}

QString whoCouldChangeTheWayTo(int folderFd, QString path)
{
    Descriptor at(::openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (at.isValid()) {
        struct stat here {};
        struct stat up {};
        Descriptor parent(::openat(at.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (::fstat(at.fd(), &here) != 0 || !parent.isValid() || ::fstat(parent.fd(), &up) != 0)
            break;
        const QString shown = QLatin1Char('\'') + path + QLatin1Char('\'');
        if (here.st_uid != ::geteuid() && here.st_uid != 0)
            return shown + QLatin1Char(' ') + Descriptors::belongsToAnotherUser(here.st_uid);
        const QString open = whyOthersCanChangeNamesIn(here);
        if (!open.isEmpty())
            return shown + QLatin1Char(' ') + open;
        // The root is its own parent.
        if (Descriptors::sameInode(here, up))
            return QString();
        at = std::move(parent);
        path = QFileInfo(path).path();
    }
    return QStringLiteral("the folders above '%1' cannot be looked at").arg(path);
}

Descriptors::HeldFolder holdFolderOnlyWeCanChange(const QString& path, Descriptors::MissingFolder missing)
{
    Descriptors::HeldFolder held = Descriptors::holdFolder(QFile::encodeName(QDir::cleanPath(path)), missing);
    if (held.folder.isValid())
        held.problem = whoCouldChangeTheWayTo(held.folder.fd(), QFile::decodeName(held.path));
    return held;
}

} // namespace SharedFolder
