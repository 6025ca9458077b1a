#pragma once

#include <QSharedMemory>

// Making and clearing the named segments of a stream.
namespace SharedSegment {

// A holder that died never detached: attaching once more and detaching lets the last detach
// remove what it left. A segment that somebody still holds stays.
void removeIfOrphaned(QSharedMemory& segment);
// Creates the segment read-write, after clearing a leftover of the same name that nobody holds.
bool create(QSharedMemory& segment, qsizetype size);

} // namespace SharedSegment
