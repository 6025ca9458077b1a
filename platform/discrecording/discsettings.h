#pragma once

#include <string>

#include "discrecording.h"
#include "discrecordingexport.h"

namespace DiscRecording {

// Which backend runs and how it is set up. Read from the settings file named by the environment
// variable TESSALY_DISCRECORDING, else from "discrecording.ini" in the application folder; with
// neither, the system's drives through libburn. README.md describes the keys.
struct DISCRECORDING_EXPORT Settings {
    enum class Kind { Libburn, Simulated };

    Kind kind = Kind::Libburn;
    std::string simulatedDrivesFile; // absolute path of the simulated drives file
    bool scanDrives = true;          // libburn: list the system's drives
    std::string stdioPath;           // libburn: a pseudo-drive writing to this file ("" for none)
    MediaType stdioDisc = MediaType::DVDPlusR; // the disc the pseudo-drive pretends to hold
    std::string sourceFile;          // the settings file that was read, "" for none

    // The settings for a program whose application folder is `appFolder`.
    static Settings load(const std::string& appFolder);
    // The settings of one file; relative paths in it are taken from the file's folder.
    static Settings fromFile(const std::string& path);
};

inline constexpr const char* kSettingsVariable = "TESSALY_DISCRECORDING";
inline constexpr const char* kSettingsFileName = "discrecording.ini";

} // namespace DiscRecording
