#pragma once

#include <QString>

#include <sys/types.h>

// One named System V shared-memory segment of a stream, with the semaphore that locks it. The
// name maps to a key through a key file in this user's private temporary folder, so that nobody
// else can make the file, learn its key or plant a segment under it ahead of us; and a segment or
// semaphore found under a key is used only when it is ours alone (owner and creator our effective
// user, nothing for group or others). The last holder to let go removes the segment, its
// semaphore and its key file; what a killed holder left is cleared by the next stream creation.
class SharedSegment {
public:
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

    // The folder of the key files, made when missing; empty when it cannot be had.
    static QString keyFolder();
    // The key file of a segment name in that folder.
    static QString keyFilePath(const QString& key);
    // The system key a segment name maps to, its key file made when missing; -1 when it cannot be.
    static key_t systemKey(const QString& key);
    // Removes the segments, semaphores and key files that crashed or killed processes of ours
    // left: no process attached, and neither the creator nor the last user alive.
    static void clearOrphans();

private:
    // Attaches the segment and keeps it only when it is ours alone.
    bool attachId(int id, key_t key);
    // Opens the segment's semaphore, made on first use by whichever holder needs it first.
    bool openSemaphore();

    QString m_key;
    key_t m_systemKey = -1;
    int m_id = -1;
    int m_semaphore = -1;
    void* m_memory = nullptr;
    qsizetype m_size = 0;
};
