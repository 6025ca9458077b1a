/*
 * Turns dropped URLs into file paths, reads those files one after another on a worker thread, and
 * words a reason for each file that is refused. run() hands each path to the image or the audio
 * reader and stores the record or the refusal under m_mutex before m_index moves on. The list
 * getters take the same mutex from the polling thread: the two success getters empty their list,
 * while the failure getter returns a copy of the whole list so far.
 */
#include "infoparser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringDecoder>

#include <dirent.h>

#include <memory>
#include <utility>

#include "audioreader.h"
#include "imagereader.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("InfoParser", text);
}

bool matchesAny(const QString& name, const QStringList& nameFilters)
{
    for (const QString& filter : nameFilters) {
        // The converted wildcard is anchored at both ends, so the whole name must match: "*.jpg"
        // takes "a.JPG" but not "a.jpg.txt".
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(filter),
                                         QRegularExpression::CaseInsensitiveOption);
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}

// The names in folder that are not valid UTF-8 and so are left out of Qt's listings, shown as
// well as they can be: each bad byte becomes a replacement character. In the folder's order.
QStringList undecodableNames(const QString& folder)
{
    QStringList names;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(QFile::encodeName(folder).constData()), closedir);
    if (!listing)
        return names;
    while (const dirent* entry = readdir(listing.get())) {
        // A fresh decoder for each name keeps one name's error state out of the next.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString name = utf8(QByteArray(entry->d_name));
        if (utf8.hasError())
            names.append(name);
    }
    return names;
}

// The checks run from the broadest cause to the narrowest, and the first that holds wins. A folder
// must be caught before the open, which would give only a general error for it. The reader's own
// reason is used when none of them applies.
QString refusalReason(const QString& path, const QString& readerRefusal)
{
    const QFileInfo facts(path);
    if (!facts.exists()) {
        // Names that are not UTF-8 are listed as shown, and so can't be opened by that name.
        return undecodableNames(facts.absolutePath()).contains(facts.fileName())
                   ? tr("its name is not valid UTF-8, so it can't be opened")
                   : tr("there is no such file");
    }
    if (facts.isDir())
        return tr("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("it can't be opened: %1").arg(file.errorString());
    if (file.size() == 0)
        return tr("it is empty");
    return readerRefusal;
}

} // namespace

ImportRefusal importRefusal(const QString& path, const QString& readerRefusal)
{
    return {path, refusalReason(path, readerRefusal)};
}

QString importRefusalMessage(const QList<ImportRefusal>& refusals)
{
    QString text = tr("Some files have not been added to the list:\n");
    // Both values go in through a single arg call, so a path that itself contains "%2" is not
    // filled in a second time.
    for (const ImportRefusal& refusal : refusals)
        text += tr("%1 (%2)\t").arg(refusal.path, refusal.reason);
    return text;
}

QStringList filesFromUrls(const QList<QUrl>& urls, const QStringList& nameFilters, bool expandFolders)
{
    QStringList files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        if (!QFileInfo(path).isDir()) {
            files.append(path);
            continue;
        }
        if (!expandFolders)
            break;
        const QDir folder(path);
        // The name filters apply to subfolders too, so one called "x.jpg" is listed here and later
        // refused as a folder.
        const QFileInfoList entries = folder.entryInfoList(
            nameFilters, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& entry : entries)
            files.append(entry.absoluteFilePath());
        // Left out by the listing above, yet the user's files: they are reported, not lost.
        for (const QString& name : undecodableNames(path)) {
            if (matchesAny(name, nameFilters))
                files.append(folder.absoluteFilePath(name));
        }
    }
    return files;
}

InfoParser::InfoParser(const QStringList& files, bool images)
    : m_index(0)
    , m_images(images)
    , m_files(files)
{
}

// The thread uses this class's members, so it must have ended before they are destroyed. The wait
// returns at once if the thread was never started.
InfoParser::~InfoParser()
{
    stop();
    wait();
}

// Leaves one permit, which run() takes before its next file. A file already being read is finished
// first.
void InfoParser::stop()
{
    m_stop.release();
}

QList<ImageInfo> InfoParser::succeededImageList()
{
    QMutexLocker lock(&m_mutex);
    // Swapping the list out under the lock delivers each record once, even while the thread is
    // appending.
    return std::exchange(m_succeededImages, {});
}

QList<AudioInfo> InfoParser::succeededAudioList()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_succeededAudio, {});
}

QList<ImportRefusal> InfoParser::failedFileList()
{
    QMutexLocker lock(&m_mutex);
    return m_failed;
}

void InfoParser::fail(const QString& path, const QString& readerRefusal)
{
    // The reason is worked out before locking because it reads the disk, and a getter would
    // otherwise wait for that. The caller must not hold m_mutex, which is not recursive.
    const ImportRefusal refusal = importRefusal(path, readerRefusal);
    QMutexLocker lock(&m_mutex);
    m_failed.append(refusal);
}

void InfoParser::run()
{
    // Stop permits are kept, not drained: a cancel given between start() and the first
    // instruction of this thread must still end it.
    m_index.storeRelease(0);
    while (m_index.loadAcquire() < m_files.size()) {
        if (m_stop.tryAcquire())
            return;
        const QString& path = m_files.at(m_index.loadRelaxed());
        QString refusal;
        if (m_images) {
            ImageInfo info;
            info.path = path;
            if (ImageReader::parse(info, &refusal)) {
                QMutexLocker lock(&m_mutex);
                m_succeededImages.append(info);
            } else {
                fail(path, refusal);
            }
        } else {
            AudioInfo info;
            info.path = path;
            if (AudioReader::parse(info, &refusal)) {
                QMutexLocker lock(&m_mutex);
                m_succeededAudio.append(info);
            } else {
                fail(path, refusal);
            }
        }
        // Reached after success and failure alike, so the index ends at the file count unless the
        // thread was stopped. The release order makes the stored result visible to a thread that
        // reads the new index with acquire.
        m_index.fetchAndAddRelease(1);
    }
}
