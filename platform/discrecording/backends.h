#pragma once

#include <memory>
#include <string>

#include "discrecording.h"

// The backends behind openBackend; nothing outside this folder calls them.
namespace DiscRecording {

struct Settings;

std::unique_ptr<Backend> openSimulatedBackend(const Settings& settings, std::string* error);
std::unique_ptr<Backend> openLibburnBackend(const Settings& settings, std::string* error);

} // namespace DiscRecording
