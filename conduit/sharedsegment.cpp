#include "sharedsegment.h"

namespace SharedSegment {

void removeIfOrphaned(QSharedMemory& segment)
{
    if (segment.attach(QSharedMemory::ReadWrite))
        segment.detach();
}

bool create(QSharedMemory& segment, qsizetype size)
{
    if (segment.create(size, QSharedMemory::ReadWrite))
        return true;
    if (segment.error() != QSharedMemory::AlreadyExists)
        return false;
    // Qt reaches a segment through a key file in the temporary folder. When a dead holder's file
    // is gone, the first attach finds nothing, yet the file the failed create just left may map
    // to the leftover's system key: clear it through that file and try once more.
    removeIfOrphaned(segment);
    return segment.create(size, QSharedMemory::ReadWrite);
}

} // namespace SharedSegment
