/*
 * Defines an exported, zero-filled character buffer and a constructor that does nothing.
 */
#include "conduit.h"

char szConduitLog[1024] = {};

Conduit::Conduit() = default;
