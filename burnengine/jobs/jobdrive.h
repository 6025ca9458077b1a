#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class IDeviceManager;
class OzDiscInfo;

// What a job needs of its target drive, behind one seam: the drive's name, the disc in it, an erase
// and the disc's speed list. Every call runs a tool to its end on the calling thread; a call that
// may wait long gives up when `running` falls to 0.
struct JobDisc {
    int profile = 0;       // MMC profile, 0 for a type the engine does not know
    qint64 capacity = 0;   // bytes
    bool blank = false;
    bool erasable = false;
    bool writable = false;
    QList<int> speeds;     // kB/s, as the drive lists them for this disc
};

class JobDrive {
public:
    enum class Query { Disc, NoDisc, ToolFailed };

    virtual ~JobDrive() = default;
    // The drive's name as the burn agent takes it; empty when the drive has no record.
    virtual QString name() const = 0;
    // Asks for the disc now in the drive; disc() holds it after Query::Disc, null otherwise.
    virtual Query queryDisc(const std::atomic<int>& running) = 0;
    virtual const JobDisc* disc() const = 0;
    // The device side's own record of the disc, for the front end; may be null.
    virtual OzDiscInfo* discRecord() const = 0;
    // The speed list the drive record holds from the last disc query.
    virtual QList<int> storedSpeeds() const = 0;
    // A fresh query of the disc's speed list (empty when there is none).
    virtual QList<int> freshSpeeds(const std::atomic<int>& running) = 0;
    // Erases the disc; `report` (status 1) gets 0 before and 1 after. True when the erase succeeded.
    virtual bool erase(int mode, const std::function<void(int status, int value)>& report) = 0;
};

class JobDevices {
public:
    virtual ~JobDevices() = default;
    // The drive of that name, or null when no drive has it.
    virtual std::unique_ptr<JobDrive> open(const QString& name) = 0;
};

// The drives of `manager` as the jobs use them.
std::unique_ptr<JobDevices> makeJobDevices(IDeviceManager* manager);

// Disc profiles as the jobs judge them.
namespace JobProfiles {
bool isWritable(int profile);
bool isErasable(int profile);
bool isDVD(int profile);
bool isBD(int profile);
bool isCD(int profile);
// The write rate of `x` times the disc family's 1x speed, in kB/s (0 for an unknown profile).
qint64 rateForX(int profile, double x);
int fromAgentText(const QString& discType);
} // namespace JobProfiles
