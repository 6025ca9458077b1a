#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

class IBurnerCmdCallBack;
class IDeviceManager;
class OzDiscInfo;

// A job's target drive: its name, the disc in it, an erase and the disc's speed list. Every call
// runs the burn agent to its end on the calling thread.
class JobDrive {
public:
    enum class Query { Disc, NoDisc, ToolFailed };

    virtual ~JobDrive() = default;
    // The drive's name as the burn agent takes it; empty when the drive has no record.
    virtual QString name() const = 0;
    // The drive's write-type mask.
    virtual int writeTypes() const = 0;
    // Asks for the disc now in the drive; disc() holds it after Query::Disc, null otherwise.
    virtual Query queryDisc() = 0;
    virtual OzDiscInfo* disc() const = 0;
    // The speed list (kB/s) the drive record holds from the last disc query.
    virtual QList<int> storedSpeeds() const = 0;
    // A fresh query of the disc's speed list (empty when there is none).
    virtual QList<int> freshSpeeds() = 0;
    // Erases the disc, telling `callback` of its start and end. True when the erase succeeded.
    virtual bool erase(int mode, IBurnerCmdCallBack* callback) = 0;
    // The outside recorder's bus,target,lun address of this drive; empty when it lists none.
    virtual QString recorderAddress() = 0;
    // Whether the outside recorder reports the disc at `address` as empty.
    virtual bool recorderSaysEmpty(const QString& address) = 0;
};

class JobDevices {
public:
    virtual ~JobDevices() = default;
    // The drive of that name, or null when the device manager has no such drive.
    virtual std::unique_ptr<JobDrive> open(const QString& name) = 0;
};

// The drives of `manager` as the jobs use them.
std::unique_ptr<JobDevices> makeJobDevices(IDeviceManager* manager);
