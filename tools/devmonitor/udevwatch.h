#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

#include "drivestates.h"

struct udev;
struct udev_monitor;

// Watches the system's optical drives through udev: every block event of a drive (a disc put in or
// taken out, a drive plugged in or removed) gives a new snapshot of all of them.
class UdevWatch : public QObject {
    Q_OBJECT

public:
    explicit UdevWatch(QObject* parent = nullptr);
    ~UdevWatch() override;

    // False with `error` set when udev cannot be reached.
    bool start(QString* error);
    // The optical drives udev knows now.
    DriveSnapshot snapshot() const;

signals:
    void changed(const DriveSnapshot& drives);

private:
    void eventArrived();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
