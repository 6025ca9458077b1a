#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

#include "ozburnerinfo.h"

class OzDiscInfo;

// Readers of the lines that the burn agent and the outside recorder print. The other side is
// another process: lines may be missing, cut or malformed, and numbers that do not read give 0.
namespace AgentParsers {

// One drive block of the agent's "-scanbus" listing.
struct ScannedDrive {
    QString name;       // the "vendor:" text, runs of blanks made one
    int writeTypes = 0; // the write-type bits of its "Does write" lines
};

// The drive blocks in listing order; lines before the first block header belong to no drive.
QVector<ScannedDrive> parseDriveList(const QStringList& lines);

// What the agent's "-minfo" lines told of a disc; a field stays unset when its line did not come.
struct DiscReport {
    std::optional<QString> discType;
    std::optional<qint64> capacity;
    std::optional<bool> blank;
    std::optional<qint64> writeSpeed;
    // The speeds of the last speed line, fastest first; empty without one.
    QVector<BurnDiscSpeed> speeds;
    bool present() const { return discType.has_value(); }
};

DiscReport parseDisc(const QStringList& lines);
// Fills the fields that the report holds; the type's profile, writable and erasable flags with it.
void applyDiscReport(const DiscReport& report, OzDiscInfo& disc);

// A measured speed of rate kB/s with its DVD and CD texts (whole x, no BD text).
BurnDiscSpeed measuredSpeed(int rate);

// The address "bus,target,lun" of the drive named `name` in the outside recorder's "-scanbus"
// lines; empty when none of its CD-ROM lines names that drive.
QString findRecorderAddress(const QStringList& lines, const QString& name);
// Whether an address is of the recorder's form (three numbers of one to three digits).
bool isRecorderAddress(const QString& address);
// Whether the first "disk status:" line of the recorder's "-minfo" lines says "empty".
bool recorderDiscIsEmpty(const QStringList& lines);

} // namespace AgentParsers
