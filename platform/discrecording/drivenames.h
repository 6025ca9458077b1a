#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discrecording.h"
#include "discrecordingexport.h"

// How drives are named: the text "vendor product via bus" that the burn agent prints after
// "vendor:" and takes back as a drive argument, and that the device watcher prints too.
namespace DiscRecording {

// The longest name text, in bytes.
inline constexpr std::size_t kNameTextLimit = 511;

// UTF-8 text as printable ASCII on one line: "." for each control character (line ends and tabs
// included), each character outside ASCII and each byte that is not part of a well-formed
// sequence.
DISCRECORDING_EXPORT std::string asciiText(const std::string& utf8);

// asciiText with ";" made ",": a text that can stand in a drive name, whose readers split lines
// into fields at ";".
DISCRECORDING_EXPORT std::string nameFieldText(const std::string& utf8);

// The text without the blanks (space, tab, CR, LF, VT, FF) at its start and end.
DISCRECORDING_EXPORT std::string trimmedText(const std::string& text);

// "fire wire", "usb", "atapi", "scsi", "fibre channel" or "unknown".
DISCRECORDING_EXPORT const char* busWord(Interconnect bus);
// The bus of such a word, whatever its case and surrounding blanks ("firewire" too); Other for
// any other text.
DISCRECORDING_EXPORT Interconnect interconnectOfBusWord(const std::string& word);
// 6, 2, 4, 5, 7, or 0 for any other bus.
DISCRECORDING_EXPORT int busCode(Interconnect bus);
// The bus of udev's ID_BUS word ("ata", "usb", "scsi", "ieee1394"), so that the burn agent and the
// device watcher name a real drive alike.
DISCRECORDING_EXPORT Interconnect busOfUdevWord(const std::string& word);

// Vendor and product (UTF-8) trimmed, then "%s %s via %s" as nameFieldText, cut to
// kNameTextLimit bytes, every run of blanks made one blank.
DISCRECORDING_EXPORT std::string nameText(const std::string& vendor, const std::string& product, Interconnect bus);

// The step at which naming a drive stopped.
enum class NameStep {
    Named,
    MissingEntry,     // the list entry is null
    Info,             // no drive information
    Status,           // no drive status
    Capabilities,     // the information holds no write capabilities
    Interconnect,     // ... no interconnect
    Text,             // ... no vendor or product
};

struct DriveDescription {
    NameStep step = NameStep::MissingEntry;
    std::optional<DriveInfo> info;
    std::optional<DriveStatus> status;
    std::string bsdName;
    std::string baseName; // nameText of the drive, "" unless step is Named
};

// Reads a list entry's information and status as naming needs them.
DISCRECORDING_EXPORT DriveDescription describeDrive(const std::shared_ptr<Drive>& drive);

// The name texts of a whole list, in list order: drives whose texts are equal get their device
// name added in brackets (" [sr1]"), or their place among the equal ones (" #2") where device
// names do not tell them apart. "" for a drive that could not be named.
DISCRECORDING_EXPORT std::vector<std::string> distinctNames(const std::vector<DriveDescription>& drives);

// describeDrive for each entry, then distinctNames.
DISCRECORDING_EXPORT std::vector<std::string> driveNames(const DriveList& drives);

} // namespace DiscRecording
