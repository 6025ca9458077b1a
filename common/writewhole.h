#pragma once

#include <cstddef>

// Writes all `size` bytes to `fd`, going on after interrupted and short writes. 0 when all were
// written, else the system's error of the write that did not go on (ENOSPC for one that wrote
// nothing without an error).
int writeWhole(int fd, const void* bytes, std::size_t size);
