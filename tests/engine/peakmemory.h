#pragma once

#include <QByteArray>
#include <QFile>

// The test process's own peak resident memory, as Linux counts it (VmHWM): reset it, run the code
// under test, then read how far the peak rose above the memory resident at the reset.
namespace PeakMemory {

inline qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak to what is resident now and returns that, in KiB; -1 when it can't.
inline qint64 reset()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        return -1;
    refs.close();
    return statusKiB("VmRSS:");
}

// How far the peak rose above base (from reset), in MiB.
inline double growthMiB(qint64 base)
{
    return double(statusKiB("VmHWM:") - base) / 1024;
}

} // namespace PeakMemory
