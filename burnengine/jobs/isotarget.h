#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The ".iso" file a job writes. It is held under an advisory lock from the job's start to its end,
// so that a second job on the same file is refused, and written as a temporary file beside it that
// is renamed over it only once whole: the target's name never shows a partial image.
class IsoTarget {
public:
    // Takes the target: makes its folder, opens the file (an empty one when there was none) and
    // locks it. Null, with the reason, when it is no writable plain file or another job holds it.
    static std::unique_ptr<IsoTarget> claim(const QString& path, QString& problem);
    // Abandons what was not put in place, then lets the target go.
    ~IsoTarget();
    IsoTarget(const IsoTarget&) = delete;
    IsoTarget& operator=(const IsoTarget&) = delete;

    QString path() const { return m_path; }
    // The reason of the last failed step.
    QString problem() const { return m_problem; }

    // Starts an empty temporary file in the target's folder.
    bool begin();
    // Writes all the bytes to the temporary file.
    bool write(const char* bytes, qint64 length);
    // Flushes the temporary file to the disk and closes it.
    bool finish();
    // Renames the finished file over the target; the target stays locked until released.
    bool commit();
    // Removes the temporary file, and the target when the claim created it and nothing was put in
    // its place.
    void abandon();

private:
    explicit IsoTarget(const QString& path);
    bool fail(const QString& what);
    void dropTemporary();

    QString m_path;
    QByteArray m_encodedPath;
    QByteArray m_tempPath;
    QString m_problem;
    // The file at the target's name, locked.
    int m_lockedFd = -1;
    int m_tempFd = -1;
    unsigned int m_mode = 0644;
    bool m_created = false;
    bool m_committed = false;
};
