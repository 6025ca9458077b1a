#pragma once

#include "iconduitfile.h"

// Exported by the library beside the stream; nothing calls them.
class CONDUIT_EXPORT Conduit {
public:
    Conduit();
};

extern CONDUIT_EXPORT char szConduitLog[1024];
