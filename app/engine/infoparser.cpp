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
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(filter),
                                         QRegularExpression::CaseInsensitiveOption);
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}

// The entries of folder whose names are not valid UTF-8 and so are left out of Qt's listings,
// shown as well as they can be: each bad byte becomes a replacement character. Those matching
// nameFilters, in the order the folder gives them.
QStringList undecodableEntries(const QString& folder, const QStringList& nameFilters)
{
    QStringList paths;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(QFile::encodeName(folder).constData()), closedir);
    if (!listing)
        return paths;
    while (const dirent* entry = readdir(listing.get())) {
        const QByteArray bytes(entry->d_name);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString name = utf8(bytes);
        if (!utf8.hasError() || !matchesAny(name, nameFilters))
            continue;
        paths.append(QDir(folder).absoluteFilePath(name));
    }
    return paths;
}

} // namespace

QString importRefusal(const QString& path, const QString& readerRefusal)
{
    const QFileInfo facts(path);
    if (!facts.exists()) {
        return path.contains(QChar::ReplacementCharacter)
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
        const QFileInfoList entries = folder.entryInfoList(
            nameFilters, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& entry : entries)
            files.append(entry.absoluteFilePath());
        // Left out by the listing above, yet the user's files: they are reported, not lost.
        files.append(undecodableEntries(path, nameFilters));
    }
    return files;
}

InfoParser::InfoParser(const QStringList& files, bool images)
    : m_index(0)
    , m_images(images)
    , m_files(files)
{
}

InfoParser::~InfoParser()
{
    stop();
    wait();
}

void InfoParser::stop()
{
    m_stop.release();
}

QList<ImageInfo> InfoParser::succeededImageList()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_succeededImages, {});
}

QList<AudioInfo> InfoParser::succeededAudioList()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_succeededAudio, {});
}

QStringList InfoParser::failedFileList()
{
    QMutexLocker lock(&m_mutex);
    return m_failed;
}

QStringList InfoParser::failedReasonList()
{
    QMutexLocker lock(&m_mutex);
    return m_reasons;
}

void InfoParser::fail(const QString& path, const QString& readerRefusal)
{
    const QString refusal = importRefusal(path, readerRefusal);
    QMutexLocker lock(&m_mutex);
    m_failed.append(path);
    m_reasons.append(refusal);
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
        m_index.fetchAndAddRelease(1);
    }
}
