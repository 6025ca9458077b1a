#pragma once

#include <QSettings>

namespace PlistSettings {

// A read-only QSettings format for XML property lists whose top level is a dict of integers,
// reals, strings, true and false. A binary, malformed or otherwise shaped file reads as no keys.
QSettings::Format format();

} // namespace PlistSettings
