#include "infoparser.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <utility>

#include "audioreader.h"
#include "imagereader.h"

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

void InfoParser::run()
{
    // Stop permits are kept, not drained: a cancel given between start() and the first
    // instruction of this thread must still end it.
    m_index.storeRelease(0);
    while (m_index.loadAcquire() < m_files.size()) {
        if (m_stop.tryAcquire())
            return;
        const QString& path = m_files.at(m_index.loadRelaxed());
        if (m_images) {
            ImageInfo info;
            info.path = path;
            const bool parsed = ImageReader::parse(info);
            QMutexLocker lock(&m_mutex);
            if (parsed)
                m_succeededImages.append(info);
            else
                m_failed.append(path);
        } else {
            AudioInfo info;
            info.path = path;
            const bool parsed = AudioReader::parse(info);
            QMutexLocker lock(&m_mutex);
            if (parsed)
                m_succeededAudio.append(info);
            else
                m_failed.append(path);
        }
        m_index.fetchAndAddRelease(1);
    }
}
