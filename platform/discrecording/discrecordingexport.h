#pragma once

// The library is built with hidden symbols; only what its public headers declare with this is
// visible to the programs that link it.
#define DISCRECORDING_EXPORT __attribute__((visibility("default")))
