#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// What the WAV check gives besides a data size: the file's status cannot be read (-1), it is not a
// readable RIFF/WAVE file (-2), or its samples are not 2-channel 44100 Hz 16-bit, or its data come
// before its format (-3).
enum WavCheckFailure : int64_t {
    kWavUnreadable = -1,
    kWavMalformed = -2,
    kWavWrongFormat = -3,
};

// The sample data of a WAV file of audio-CD samples; the size of the data in bytes (> 0), or a
// failure of the check, or 0 for a data chunk without samples. `dataOffset` gets where the samples
// begin in the file. The file position is left at the start.
int64_t wavsize(int fd, off_t* dataOffset);

// One WAV file as an audio track: where its samples lie, and the descriptor the track reads them
// through while it is being burned.
struct WavRecord {
    int fd = -1;
    int64_t dataSize = 0;
    off_t dataOffset = 0;
    int64_t produced = 0; // sample bytes handed to the burn
};

// Why a file is not a WAV file of audio-CD samples, for a failure line.
std::string wavRefusal(const std::string& path, int64_t check);
