#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include "descriptor.h"

// One named System V shared-memory segment of a stream, with the semaphore that locks it. The
// name maps to two random keys, the segment's and the semaphore's, through a key file in this
// run's private folder, so that nobody else can make the file or learn a key before its object is
// ours: the creator makes both exclusively, the semaphore first. A segment or semaphore found under
// a key is used only when it is ours alone (owner and creator our effective user, nothing for group
// or others). The last holder to let go removes the segment, its semaphore and its key file; what
// a killed holder left is cleared by the next stream creation.
class SharedSegment {
public:
    // The system keys of a segment name; -1 for none.
    struct Keys {
        key_t segment = -1;
        key_t semaphore = -1;
    };

    SharedSegment() = default;
    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    // Names the segment; an attached one is let go first.
    void setKey(const QString& key);
    QString key() const { return m_key; }

    // Makes a new segment of `size` bytes under the name and attaches it; false when the name is
    // in use (by a stream of ours, or by anything under its key that is not ours).
    bool create(qsizetype size);
    // Attaches the existing segment of that name; false when there is none of ours.
    bool attach();
    // Lets go; the last holder removes the segment with its semaphore and key file.
    void detach();

    bool isAttached() const { return m_memory != nullptr; }
    void* data() const { return m_memory; }
    qsizetype size() const { return m_size; }

    // The lock shared by every process that holds the segment; released when a holder dies.
    bool lock();
    bool unlock();

    // What the last failed step was and why, the system's reason included.
    QString problem() const { return m_problem; }

    // The folder of the key files, made when missing; empty when it cannot be had.
    static QString keyFolder();
    // The key file of a segment name in that folder; empty without the folder.
    static QString keyFilePath(const QString& key);
    // The key file's name in its folder, for a segment name.
    static QByteArray keyFileName(const QString& key);
    // The system keys a segment name maps to, its key file made when missing; none when it cannot be.
    static Keys systemKeys(const QString& key);
    // Removes the segments, semaphores and key files that crashed or killed processes of ours
    // left: no process attached, and neither the creator nor the last user alive.
    static void clearOrphans();

private:
    // Attaches the segment and keeps it only when it is ours alone.
    bool attachId(int id, const Keys& keys);
    // Whether the semaphore is ours alone.
    bool ownSemaphore(int semaphore);
    // Sets a new semaphore free.
    bool initialised(int semaphore);
    // Records the problem, with the system's reason when asked; false.
    bool fail(const QString& what, bool withSystemReason = true);
    bool noFolder();

    QString m_key;
    // The key folder as it was held at the attach: the key file goes from there.
    Descriptor m_folder;
    Keys m_keys;
    QString m_problem;
    int m_id = -1;
    int m_semaphore = -1;
    void* m_memory = nullptr;
    qsizetype m_size = 0;
};
