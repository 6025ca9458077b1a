#pragma once

#include "agentstate.h"

// "-burniso", "-burnermem": 0 when the image was burned, else -1.
int DuplaBurnIsoWork(const char* isoPath, const char* dev, BurnState& state);
int DuplaBurnMemIsoWork(const char* streamName, const char* dev, BurnState& state);
// "-erase": 0 when the disc was erased, else -1.
int EraseBurner(const char* dev, BurnState& state);
