#pragma once

// Exported by the library beside the stream; nothing calls them.
class Conduit {
public:
    Conduit();
};

extern char szConduitLog[1024];
