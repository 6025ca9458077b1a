#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include "tooloutputlines.h"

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
class OzBurnCmdProcess : public QProcess {
    Q_OBJECT
public:
    // How long a query may run before its tool is killed.
    static constexpr int kQueryLimitMs = 120000;

    // The manager may be null: the disc query then fails, the drive scan stores nothing.
    explicit OzBurnCmdProcess(OzDeviceManager* manager);
    ~OzBurnCmdProcess() override;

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

protected slots:
    void on_tpStdoutReady();
    void on_tpStderrReady();

private:
    enum CmdType {
        Idle = 0,
        AgentScan = 1,
        AgentDisc = 3,
        AgentEject = 4,
        AgentLoad = 5,
        AgentErase = 6,
        RecorderScan = 11,
        RecorderDisc = 12,
    };

    bool startTool(const QString& program, const QStringList& arguments, CmdType type);
    bool startAgent(const QStringList& arguments, CmdType type);
    bool startRecorder(const QStringList& arguments, CmdType type);
    // Waits for a query's tool, collecting its output; false when it was killed (stop or limit).
    bool waitProcessCmd();
    // Waits in slices until the tool ends, however long, collecting both channels.
    void waitToTheEnd(int sliceMs);
    // The tool ended by itself with exit code 0.
    bool endedCleanly() const;
    bool stopped() const;
    bool runDriveCommand(OzBurnerInfo* drive, const char* option, CmdType type, int sliceMs);
    void finishOutput();

    int iCmdType = Idle;
    OzDeviceManager* pDeviceManager;
    int m_queryLimitMs = kQueryLimitMs;
    ToolOutputLines m_stdout;
    ToolOutputLines m_stderr;
    QStringList m_lines;
    QStringList m_errorLines;
    bool m_toolFailedToStart = false;
};
