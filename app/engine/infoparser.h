#pragma once

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include "mediainfo.h"

// The paths of urls that name local files, in order. A folder contributes its entries that match
// nameFilters (shell patterns, any letter case), sorted by name, one level deep, then those whose
// names are not valid UTF-8, named with replacement characters (they fail, with that reason, in
// the parser); with expandFolders
// false the first folder ends the list. Other paths are taken unchanged, whether or not they exist:
// the parser reports those it can't read.
QStringList filesFromUrls(const QList<QUrl>& urls, const QStringList& nameFilters, bool expandFolders);

// A file an import did not add, and why: a short clause for the user.
struct ImportRefusal
{
    QString path;
    QString reason;

    bool operator==(const ImportRefusal& other) const { return path == other.path && reason == other.reason; }
};

// Why the file at path was not read: what keeps any reader from it (no such file, a folder, no
// access, empty, a name that is not UTF-8), else readerRefusal, the reader's reason.
ImportRefusal importRefusal(const QString& path, const QString& readerRefusal);

// The message that names every refused file with its reason.
QString importRefusalMessage(const QList<ImportRefusal>& refusals);

// Reads one file after another on its own thread, photos or audio clips, collecting the records
// that succeed and the paths that fail. The GUI thread polls m_index and takes the lists while the
// work goes on; because m_index grows only after a file's result is stored, lists taken after
// reading an index of N hold every result of the first N files.
class InfoParser : public QThread
{
public:
    // files is read by reference: the caller keeps it alive and unchanged until the thread ended.
    InfoParser(const QStringList& files, bool images);
    // Stops the thread and waits for it.
    ~InfoParser() override;

    // Asks the thread to stop before its next file; the caller then waits for it. A stop asked
    // before the thread runs holds as well.
    void stop();

    // The records collected since the last call, in file order.
    QList<ImageInfo> succeededImageList();
    QList<AudioInfo> succeededAudioList();
    // Every file that failed so far, with its reason, in file order.
    QList<ImportRefusal> failedFileList();

    // Files processed so far.
    QAtomicInt m_index;

protected:
    void run() override;

private:
    void fail(const QString& path, const QString& readerRefusal);

    const bool m_images;
    const QStringList& m_files;
    QList<ImageInfo> m_succeededImages;
    QList<AudioInfo> m_succeededAudio;
    QList<ImportRefusal> m_failed;
    QMutex m_mutex;
    QSemaphore m_stop;
};
