#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "descriptor.h"

// The ".iso" file a job writes. It is held under an advisory lock (on a lock file beside it) from
// the job's start to its end, so that a second job on the same file is refused, and written as a
// temporary file beside it that is renamed over it only once whole: the target's name never shows
// a partial image, not even after a crash.
class IsoTarget {
public:
    // Takes the target: makes its folder, locks the target and removes the temporary files a
    // killed job of it left. The links on its way are followed only when they are ours or root's.
    // With `outside`, the target may neither be that file or folder nor lie in it, and nothing is
    // made, locked or removed before that is known. Null, with the reason, when it cannot be
    // written there, is no plain file, is a link, folder, file or lock file of another user, or
    // another job holds it.
    static std::unique_ptr<IsoTarget> claim(const QByteArray& path, QString& problem,
                                            const struct stat* outside = nullptr);
    // Abandons what was not put in place, then lets the target go.
    ~IsoTarget();
    IsoTarget(const IsoTarget&) = delete;
    IsoTarget& operator=(const IsoTarget&) = delete;

    // The target as the file system names it.
    QByteArray path() const { return m_path; }
    // The reason of the last failed step.
    QString problem() const { return m_problem; }

    // Starts an empty temporary file in the target's folder.
    bool begin();
    // Writes all the bytes to the temporary file.
    bool write(const char* bytes, qint64 length);
    // Flushes the temporary file to the disk.
    bool finish();
    // Gives the finished file its final permissions (the old image's, or a new file's) and
    // renames it over the target; the target stays locked until released. Fails when, just before
    // the rename or just after it, the names no longer stand for the file written, or when the file
    // system cannot hold those permissions and others could reach the image: then no image is left
    // at the name.
    bool commit();
    // Removes the temporary file.
    void abandon();

private:
    IsoTarget(const QByteArray& path, const QByteArray& name, Descriptor folder);
    QString shown() const;
    // ", a file that belongs to another user (<login name>)" when one stands at the target's name.
    QString ownerOfName() const;
    bool fail(const QString& what);
    // Gives the temporary file the image's final permissions: false, with the reason, when it
    // cannot have them and others could reach it.
    bool giveFinalMode();

    QByteArray m_path;
    // The target's, the lock file's and the temporary file's names in the folder held at m_folder.
    QByteArray m_name;
    QByteArray m_lockName;
    QByteArray m_tempName;
    QString m_problem;
    Descriptor m_folder;
    Descriptor m_lock;
    Descriptor m_temp;
    unsigned int m_mode = 0600;
    bool m_finished = false;
};
