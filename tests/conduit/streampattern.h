#pragma once

#include <QtGlobal>

// Test data that both ends of a stream can produce on their own: the byte at `offset` of the
// stream with `seed`, whatever block sizes each end uses.
inline void fillPattern(quint64 seed, qint64 offset, unsigned char* dst, int len)
{
    for (int i = 0; i < len; ++i) {
        const quint64 pos = quint64(offset + i);
        quint64 z = seed + (pos >> 3) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        dst[i] = static_cast<unsigned char>(z >> ((pos & 7) * 8));
    }
}
