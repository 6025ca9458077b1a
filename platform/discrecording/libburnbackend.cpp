#include "backends.h"

#include "discsettings.h"

namespace DiscRecording {

std::unique_ptr<Backend> openLibburnBackend(const Settings&, std::string* error)
{
    if (error)
        *error = "real drives are not available in this build";
    return nullptr;
}

} // namespace DiscRecording
