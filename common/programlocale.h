#pragma once

#include <QProcessEnvironment>

// One number format inside our programs, and one language between them and the tools whose output
// they read, whatever the user's desktop is set to. What the user sees and types goes through
// QLocale and keeps the user's own format.
namespace ProgramLocale {

// The environment variable, and its value, that every tool we read is started with: the C number
// format and English messages, with UTF-8 file names kept.
inline constexpr const char* kToolLocaleVariable = "LC_ALL";
inline constexpr const char* kToolLocale = "C.UTF-8";

// Puts the C library's number format back to "C". Called by each program right after its Qt
// application object is made, which sets the C library's locale from the environment: conversions
// through the C library (ours, and FFmpeg's reading of option values) then take and print a
// decimal point under every desktop locale.
void keepCNumbers();

// `environment` for a tool whose output we read. LANGUAGE goes too: gettext takes the messages'
// language from it under C.UTF-8 as well.
QProcessEnvironment forTool(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

} // namespace ProgramLocale
