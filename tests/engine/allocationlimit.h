#pragma once

#include <climits>
#include <cstddef>

extern "C" {
#include <libavutil/mem.h>
}

// Makes FFmpeg's allocations larger than a size fail, as when memory runs out, until the end of
// the scope: then FFmpeg's own limit (INT_MAX) is back. It holds for every thread of the process.
class AllocationLimit
{
public:
    explicit AllocationLimit(size_t bytes) { av_max_alloc(bytes); }
    ~AllocationLimit() { av_max_alloc(INT_MAX); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};
