#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <sys/types.h>

// The simulated drives file as tests change it: every change goes in place under the exclusive
// lock the burn agent takes, and follows the file's rule that whoever changes a drive's `disc`,
// or moves its tray over a disc, adds 1 to its `discChanges`, so that a device watcher sees
// every swap however fast it comes.
class DiscRig {
public:
    explicit DiscRig(const QString& drivesFile);

    QString file() const { return m_file; }

    // Writes the whole list. An entry that gives no `discChanges`, or the count of the entry in
    // its place, counts on from that entry: 1 more when its disc or, over a disc, its tray
    // differs. A drive that comes where none was counts on from the highest count this rig saw,
    // so that a watcher never sees an old count again. `fail` is the top-level failure list.
    bool setDrives(const QJsonArray& drives, const QJsonArray& fail = QJsonArray());
    // The entry of drive `index` as the file holds it now; empty when it cannot be read.
    QJsonObject drive(int index) const;

    // One drive at a time, as a user does it: the tray closes over `disc`; the disc goes (the
    // tray stays as it is); the tray opens or closes.
    bool insertDisc(int index, const QJsonValue& disc);
    bool removeDisc(int index);
    bool openTray(int index);
    bool closeTray(int index);
    // The disc in the drive changes as a burn or an erase leaves it (`fields` put into it): no disc
    // went in or out, so nothing is counted.
    bool changeDisc(int index, const QJsonObject& fields);

private:
    bool change(int index, const std::function<void(QJsonObject&)>& edit);
    bool rewrite(const std::function<bool(QJsonObject& root)>& edit);

    QString m_file;
    double m_highest = 0;
};

// Holds the device watcher's looks at the drives file: the watcher process is stopped at a moment
// it does not read the file, so that changes made meanwhile reach it together, as one look, when
// the hold ends (at release or destruction).
class WatcherHold {
public:
    WatcherHold(pid_t watcher, const QString& drivesFile);
    ~WatcherHold();
    bool isHeld() const { return m_held; }
    QString error() const { return m_error; }
    void release();

private:
    pid_t m_pid;
    bool m_held = false;
    QString m_error;
};

// When the next disc of a run of copies goes into drive 0, against the device watcher (the one
// "devmonitor" child of this process): `Held`, its looks are held from a copy's burn until the next
// disc is in, so that the eject and the new disc reach it as one change; `Apart`, the next disc
// goes in only once a watcher of the same file (the staged tool, run here) has reported the
// disc's going.
class SwapTiming {
public:
    enum Kind { Held, Apart };
    SwapTiming(Kind kind, DiscRig& discs, const QString& driveName);
    ~SwapTiming();
    // Empty once the timing is set up; else why not.
    QString error() const { return m_error; }
    // Call when a copy's burn shows progress (before the eject that ends it).
    void burning();
    // Puts `disc` in at the timing's moment: empty, or what went wrong.
    QString insertNext(const QJsonValue& disc);

private:
    Kind m_kind;
    DiscRig& m_discs;
    QString m_goneLine;
    pid_t m_watcher = 0;
    std::unique_ptr<WatcherHold> m_hold;
    QProcess m_observer;
    int m_swaps = 0;
    int m_goneSeen = 0;
    QString m_error;
};
