#pragma once

#include <QString>

// The one job of a job file: <root><BDJOB Index=".." Type="BD-DISC" Mode="BDMV" InputFolder=".."
// OutputName=".." VOL=".."/></root>.
struct BdJob {
    int index = 0;
    QString inputFolder; // the Blu-ray folder to image
    QString outputName;  // the shared ISO stream to write into
    QString volume;      // the volume label
};

// Reads a job file. Anything but the one job above (other elements, attributes or values, text, a
// document type) is refused with a reason; outputName is filled as soon as it is known, so that a
// refused job can still stop its stream.
bool readBdJob(const QString& path, BdJob& job, QString& error);
