#pragma once

#include <QString>

#include <memory>

class IConduitFile;
class OzBurnerJob;
class WorkFolder;

// The jobs' toolbox: an object owns the shared ISO stream an image producer creates for its job;
// the class-level operations name the stream and the tools' temporary files and recognise the
// burn tools' output lines.
class OzBurnerJobCmd {
public:
    static constexpr int kStreamBytes = 1048576;
    static constexpr int kNameTries = 1000;

    OzBurnerJobCmd();
    ~OzBurnerJobCmd();
    OzBurnerJobCmd(const OzBurnerJobCmd&) = delete;
    OzBurnerJobCmd& operator=(const OzBurnerJobCmd&) = delete;

    // Creates a stream under a fresh name: 1 and the name in `name`, 0 (`name` unchanged) otherwise.
    int GetCanUseMem(QString& name);
    // Why the last GetCanUseMem made no stream, the system's reason included.
    QString problem() const { return m_problem; }
    // The held stream's image size (-1 until a writer stored it); 0 without a stream.
    long long GetISOSize();

    // "burn<n>.txt" with a fresh pseudo-random n on every call.
    static QString GetTempMemName();
    static QString GetConduitName(const QString& base);
    // Writes `text` (UTF-8, no line end) into a new "burn<n>.txt" in `folder`, created exclusively;
    // its path, or empty on failure.
    static QString AppendFolderByTempFile(const QString& folder, const QString& text);
    // A new, empty "burnbd<n>.xml" in `folder`, created exclusively; its path, or empty on failure.
    static QString GetBDConfigXMLFilePath(const QString& folder);

    // A job's own work folder, made in the user's private folder as PidFolder::makeIn() makes it:
    // "burnjob-<process id>-XXXXXX", marked, so that a folder left by a process that is gone can be
    // told. Null where the private folder is refused or the folder cannot be made, with `problem`
    // naming it and saying why.
    static std::unique_ptr<WorkFolder> MakeWorkFolder(QString& problem);
    // Removes the work folders left by jobs of processes that are gone (a crash, a kill): only
    // this user's folders of that name that such a job made, never through a link.
    static void ClearOrphanedWorkFolders();

    // A DVD+RW or BD-RE that the outside recorder at `address` reports as empty.
    static int NeedCheckNewDisc(OzBurnerJob* job, const QString& address);
    // A DVD+RW or BD-RE whose disc record says it is new (only the recorder's media reader says so).
    static int IsNewDVDPlusRW(OzBurnerJob* job);

    static int IsD5Type(int profile);
    static int IsD9Type(int profile);

    // Line tests: 1 when the line holds the marker (case-sensitive), else 0. The value tests fill
    // their argument with the rest of the line after the marker, trimmed, only on a match.
    static int IsWriteSize(const QString& line, long long& bytes);
    static int IsWriteSpeed(const QString& line, QString& speed);
    static int IsGetOpenTrack(const QString& line, long long& value);
    static int IsStartFixating(const QString& line);
    static int IsEndFixating(const QString& line);
    static int IsOpenDiscError(const QString& line);
    static int IsOpenDiscError2(const QString& line);
    static int IsWriteDiscError(const QString& line);
    static int IsMacWriteDiscError(const QString& line);
    static int IsMacCantOpenDevice(const QString& line);
    static int IsMacEraseStart(const QString& line);
    static int IsMacEraseEnd(const QString& line);
    static int IsBurnSucceeded(const QString& line);

private:
    IConduitFile* m_stream = nullptr;
    QString m_problem;
};
