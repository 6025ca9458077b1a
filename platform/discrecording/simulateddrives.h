#pragma once

#include <memory>
#include <string>

#include "discrecording.h"
#include "discrecordingexport.h"

// Simulated drives: drives and their discs described in a JSON file (README.md gives the format).
// Every query reads the file afresh under a shared lock; erasing, burning and the tray rewrite it
// in place under an exclusive lock, so separate processes see one another's changes and a
// watcher of the file sees every change.
namespace DiscRecording::Simulated {

// A backend on the drives file `path`; nullptr with `error` set when the file cannot be read or
// is not a drives file.
DISCRECORDING_EXPORT std::unique_ptr<Backend> open(const std::string& path, std::string* error);

} // namespace DiscRecording::Simulated
