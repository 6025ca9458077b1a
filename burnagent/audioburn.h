#pragma once

#include <string>
#include <vector>

#include "agentstate.h"

// "-audio": one audio track per WAV file, in the order given, burned in one session.
// 0 when the disc was burned, -1 when the burn failed, and kAudioFilesRefused when a file could
// not be opened or is not a WAV file of audio-CD samples (the run then ends before any drive is
// touched).
constexpr int kAudioFilesRefused = 1;
int OrviBurnAudio(const char* dev, const std::vector<std::string>& wavPaths, BurnState& state);
