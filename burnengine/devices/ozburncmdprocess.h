#pragma once

#include <QString>
#include <QStringList>

#include "toolrunner.h"

class OzBurnerInfo;
class OzDeviceManager;
class OzDiscInfo;

// Runs one command-line tool of the burn engine (the burn agent, the outside recorder) and reads
// its output into drive and disc records. Made by its caller for one command, on the caller's
// thread; every operation blocks until the tool has ended.
//
// Queries (drive scan, disc information, recorder queries) wait a bounded time and kill the tool
// when it is over, or at once when the device manager is stopped. Erase and tray commands run to
// their end, however long the agent takes, and succeed only when the agent says so.
class OzBurnCmdProcess {
public:
    // How long a query may run before its tool is killed.
    static constexpr int kQueryLimitMs = 120000;

    // The manager may be null: the disc query then fails, the drive scan stores nothing.
    explicit OzBurnCmdProcess(OzDeviceManager* manager);
    ~OzBurnCmdProcess();

    // The agent's drive scan into the manager's records: the listed drives become present with
    // their write types. False when the agent did not start.
    bool StartScanMacCDRom();
    // The agent's disc query: true when it reported a disc. Fills `disc` (made, owned by the
    // caller, when null) and replaces the drive's speed list.
    bool GetDisc(OzBurnerInfo* drive, OzDiscInfo*& disc);
    // True only when the agent ran the erase (or tray command) and reported no failure.
    bool Erase(OzBurnerInfo* drive, int mode);
    bool CloseDevice(OzBurnerInfo* drive);
    bool EjectDevice(OzBurnerInfo* drive);
    // The last tool this process was to run could not be started.
    bool ToolFailedToStart() const { return m_toolFailedToStart; }
    int LockCDROM(OzBurnerInfo* drive, int lock);

    // The outside recorder's address ("0,1,0") of the drive the agent calls `name`, or empty.
    QString GetMacDeviceByBurnerInfoName(const QString& name);
    // Whether the recorder reports the disc at this address empty.
    bool MacGetIsNewDiskStatus(const QString& address);

    // The write-type bit of a writable disc kind's name, else 0.
    static int GetWriteType(const QString& kind);

    void SetQueryLimit(int milliseconds) { m_queryLimitMs = milliseconds; }
    // The standard output lines of the last command.
    const QStringList& ResultLines() const { return m_lines; }

private:
    enum class Wait { Bounded, ToTheEnd };

    // Runs the tool of the application folder, its output lines into m_lines and m_errorLines. A
    // bounded wait kills the tool at a stop or when the query limit is over.
    ToolResult runTool(const QString& program, const QStringList& arguments, Wait wait);
    ToolResult runAgent(const QStringList& arguments, Wait wait);
    ToolResult runRecorder(const QStringList& arguments);
    bool stopped() const;
    bool runDriveCommand(OzBurnerInfo* drive, const char* option);

    OzDeviceManager* pDeviceManager;
    int m_queryLimitMs = kQueryLimitMs;
    QStringList m_lines;
    QStringList m_errorLines;
    bool m_toolFailedToStart = false;
};
