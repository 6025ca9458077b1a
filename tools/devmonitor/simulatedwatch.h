#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

#include "discrecording.h"
#include "drivestates.h"

// Watches the simulated drives file: every change of the file (the burn agent's tray, erase and
// burn steps, or an edit that puts a disc in) gives a new snapshot of the drives.
class SimulatedWatch : public QObject {
    Q_OBJECT

public:
    explicit SimulatedWatch(const QString& drivesFile, QObject* parent = nullptr);
    ~SimulatedWatch() override;

    // Starts watching the drives file; false with `error` set when it cannot be read yet (it is
    // watched all the same, and read once it can be).
    bool start(QString* error);
    // The drives as the file holds them now; nothing when the file cannot be read.
    std::optional<DriveSnapshot> snapshot();

signals:
    void changed(const DriveSnapshot& drives);

private:
    void watch();
    void lookSoon();
    bool openBackend(QString* error);
    void rescan();

    QString m_path;
    std::unique_ptr<DiscRecording::Backend> m_backend;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

// The snapshot of any backend's drives: the burn agent's names, each drive's disc from its status.
// Unnamed drives are left out. Nothing when the drive list cannot be had.
std::optional<DriveSnapshot> snapshotOf(DiscRecording::Backend& backend);
