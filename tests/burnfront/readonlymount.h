#pragma once

#include <QString>

// A small file system of the test's own at `folder` (made when missing), of `bytes` bytes and, when
// `inodes` is given, room for that many files and folders, its root among them: files put there
// while it is writable stay readable after makeReadOnly(). Mounting needs the right to
// mount (root in CI); without it isValid() is false and the test skips. Unmounted when it goes.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const QString& folder, quint64 bytes = 1 << 20, int inodes = 0);
    ~ReadOnlyMount();
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool isValid() const { return m_mounted; }
    // Why mounting failed (the system's reason), for the skip message.
    QString error() const { return m_error; }
    QString path(const QString& name) const;
    bool makeReadOnly();

private:
    QString m_folder;
    QString m_error;
    bool m_mounted = false;
};
