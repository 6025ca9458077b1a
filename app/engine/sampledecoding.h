#pragma once

#include <QMutex>

// PCM hand-off buffer between the sound-track thread and its consumers: interleaved signed
// 16-bit samples in the output format. The bytes from readPos to writePos are unread; the
// mutex guards the positions and the bytes.
struct SampleDecoding
{
    // Room allocated beyond capacity, so that one decoding step may carry writePos past it.
    static constexpr int kMargin = 192000;

    unsigned char* buffer = nullptr;
    int capacity = 0;       // fill goal in bytes
    int writePos = 0;
    int readPos = 0;
    QMutex mutex;

    // Bytes a writer may use from writePos on without passing the allocation.
    int room() const { return buffer ? capacity + kMargin - writePos : 0; }
};
