#pragma once

#include <QString>

#include <sys/types.h>

#include <memory>

// A small file system of the test's own mounted at `folder` (made when missing) through the
// kernel's FUSE device and answered on a thread of this process: folders only, ours, in memory.
// It shows what no disk file system here can: a folder that opens but cannot be listed, or folders
// whose mode the mount fixes whatever chmod asks, as FAT does. Mounting needs the right to mount
// (root in CI) and /dev/fuse; without them isValid() is false and the test skips. Unmounted when
// it goes.
class FuseFolder {
public:
    enum Kind {
        Unlistable, // its root opens, and every listing of it fails (EIO)
        FixedModes, // every folder shows mode `mode`; a chmod is taken and changes nothing
    };
    FuseFolder(const QString& folder, Kind kind, mode_t mode = 0755);
    ~FuseFolder();
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    bool isValid() const { return m_mounted; }
    // Why mounting failed, for the skip message.
    QString error() const { return m_error; }

private:
    struct Server;
    QString m_folder;
    QString m_error;
    bool m_mounted = false;
    std::unique_ptr<Server> m_server;
};
