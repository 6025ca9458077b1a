/*
 * Two independent helpers that work through descriptors: one turns a path into an O_PATH handle on
 * its folder, the other makes a new file in a folder already held, so the first one's descriptor
 * can be passed to the second.
 */
#include "folderplace.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>

namespace Descriptors {

Descriptor reachFolderPlace(const QString& path, QString& why)
{
    constexpr int kPlaceFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // The root is no name in a folder.
    if (path == QLatin1String("/"))
        return Descriptor(::open("/", kPlaceFlags));
    const LinkEnd end = followLinks(QFile::encodeName(path), MissingFolder::Stops);
    if (end.stop != LinkEnd::Reached) {
        why = end.stop == LinkEnd::NoFolder ? systemError(ENOENT) : whyNotReached(end);
        return Descriptor();
    }
    Descriptor place(::openat(end.folder.fd(), end.name.constData(), kPlaceFlags));
    if (!place.isValid())
        why = errno == ELOOP ? QStringLiteral("'%1' is a link").arg(path) : systemError(errno);
    return place;
}

int makeFreshFileIn(int folderFd, const QByteArray& prefix, QByteArray& name)
{
    constexpr int kNameTries = 16;
    for (int tries = 0; tries < kNameTries; ++tries) {
        name = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        const int fd = ::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name (EEXIST) is worth another try: other errors, such as a full disk,
        // return at once with their errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace Descriptors
