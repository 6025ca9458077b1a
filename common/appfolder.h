#pragma once

#include <QString>

namespace AppFolder {

// The environment variable that points the application folder elsewhere (tests use it).
inline constexpr const char* kOverrideVariable = "TESSALY_APP_DIR";

// The application folder: where the programs, our libraries, pattern/ and test.plist lie, with
// Frameworks/ and Resources/ beside it. Without an application object and without the override
// it is empty.
QString path();

// A path relative to the application folder ("../Resources/silence.ac3", "pattern/").
QString filePath(const QString& relative);

} // namespace AppFolder
