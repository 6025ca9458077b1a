/*
 * Builds the one-line text that names a drive and converts buses to and from their words and
 * codes. describeDrive reads one drive and records where it stopped; distinctNames then compares
 * the base names of the whole list and adds a suffix where they collide, so a drive's final name
 * depends on the others listed with it. The functions share no state.
 */
#include "drivenames.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace DiscRecording {

std::string trimmedText(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string asciiText(const std::string& text)
{
    std::string ascii;
    ascii.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ascii += lead < 0x20 || lead == 0x7f ? '.' : static_cast<char>(lead);
            ++i;
            continue;
        }
        // The lead byte tells the sequence length; a stray continuation byte keeps length 1 and
        // becomes one dot by itself.
        std::size_t length = 1;
        if ((lead & 0xe0) == 0xc0)
            length = 2;
        else if ((lead & 0xf0) == 0xe0)
            length = 3;
        else if ((lead & 0xf8) == 0xf0)
            length = 4;
        std::size_t end = i + 1;
        while (end < i + length && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            ++end;
        ascii += '.';
        // A complete sequence is skipped whole, so C3 A9 gives one dot. A broken one advances a
        // single byte and the rest is looked at afresh: C3 followed by "A" gives ".A", and E2 82
        // at the end of the text gives "..".
        i = end == i + length ? end : i + 1;
    }
    return ascii;
}

std::string nameFieldText(const std::string& utf8)
{
    std::string text = asciiText(utf8);
    std::replace(text.begin(), text.end(), ';', ',');
    return text;
}

namespace {

// Every run of blanks becomes one blank.
void collapseBlanks(std::string& text)
{
    // The position stays put after an erase, so a run of three blanks shrinks in place until one
    // is left. Tabs need no care here, as asciiText has already made them dots.
    std::string::size_type at = 0;
    while ((at = text.find("  ", at)) != std::string::npos)
        text.erase(at, 1);
}

} // namespace

const char* busWord(Interconnect bus)
{
    switch (bus) {
    case Interconnect::FireWire:
        return "fire wire";
    case Interconnect::USB:
        return "usb";
    case Interconnect::ATAPI:
        return "atapi";
    case Interconnect::SCSI:
        return "scsi";
    case Interconnect::FibreChannel:
        return "fibre channel";
    case Interconnect::Other:
        break;
    }
    return "unknown";
}

Interconnect interconnectOfBusWord(const std::string& word)
{
    std::string lower = trimmedText(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // busWord writes this bus as two words, so the joined spelling needs its own test.
    if (lower == "firewire")
        return Interconnect::FireWire;
    for (Interconnect bus : {Interconnect::FireWire, Interconnect::USB, Interconnect::ATAPI, Interconnect::SCSI,
                             Interconnect::FibreChannel}) {
        if (lower == busWord(bus))
            return bus;
    }
    return Interconnect::Other;
}

int busCode(Interconnect bus)
{
    switch (bus) {
    case Interconnect::FireWire:
        return 6;
    case Interconnect::USB:
        return 2;
    case Interconnect::ATAPI:
        return 4;
    case Interconnect::SCSI:
        return 5;
    case Interconnect::FibreChannel:
        return 7;
    case Interconnect::Other:
        break;
    }
    return 0;
}

std::string nameText(const std::string& vendor, const std::string& product, Interconnect bus)
{
    // Drives pad their inquiry texts with blanks; untrimmed, a leading blank would survive into
    // the name while readers of the "vendor:" line trim it away, and the names would differ.
    std::string text = nameFieldText(trimmedText(vendor) + " " + trimmedText(product) + " via " + busWord(bus));
    // The cut comes before the blanks are collapsed, so a text with runs of blanks can end up
    // shorter than the limit.
    if (text.size() > kNameTextLimit)
        text.resize(kNameTextLimit);
    collapseBlanks(text);
    return text;
}

DriveDescription describeDrive(const std::shared_ptr<Drive>& drive)
{
    DriveDescription description;
    if (!drive)
        return description;
    // Set before the first step that can fail, because distinctNames counts the device names of
    // unnamed drives too.
    description.bsdName = drive->bsdName();
    description.info = drive->copyInfo();
    if (!description.info) {
        description.step = NameStep::Info;
        return description;
    }
    // The status adds nothing to the name, yet a drive that gives none stays unnamed. What was
    // read up to the failing step remains in the description.
    description.status = drive->copyStatus();
    if (!description.status) {
        description.step = NameStep::Status;
        return description;
    }
    const DriveInfo& info = *description.info;
    if (!info.writeCapabilities) {
        description.step = NameStep::Capabilities;
        return description;
    }
    if (!info.interconnect) {
        description.step = NameStep::Interconnect;
        return description;
    }
    if (!info.vendor || !info.product) {
        description.step = NameStep::Text;
        return description;
    }
    description.step = NameStep::Named;
    description.baseName = nameText(*info.vendor, *info.product, *info.interconnect);
    return description;
}

std::vector<std::string> distinctNames(const std::vector<DriveDescription>& drives)
{
    std::map<std::string, std::vector<std::size_t>> byName;
    // Counted over the whole list, so a device name shared with an unnamed drive is not used to
    // tell drives apart either.
    std::map<std::string, int> bsdNameUses;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        if (drives[i].step == NameStep::Named)
            byName[drives[i].baseName].push_back(i);
        if (!drives[i].bsdName.empty())
            ++bsdNameUses[drives[i].bsdName];
    }

    std::vector<std::string> names(drives.size());
    for (const auto& [base, members] : byName) {
        if (members.size() == 1) {
            names[members.front()] = base;
            continue;
        }
        // The place counts each drive of the group, bracketed ones included. Two equal drives that
        // both report "stdio" become " #1" and " #2".
        int place = 0;
        for (std::size_t index : members) {
            ++place;
            const std::string& bsdName = drives[index].bsdName;
            const std::string suffix = !bsdName.empty() && bsdNameUses[bsdName] == 1
                ? " [" + nameFieldText(bsdName) + "]"
                : " #" + std::to_string(place);
            std::string name = base;
            // The base gives way so that the suffix stays whole: a 511-byte base with " [sr1]" is
            // cut to 505 bytes. The min keeps the unsigned subtraction from wrapping when the
            // suffix alone exceeds the limit.
            if (name.size() + suffix.size() > kNameTextLimit)
                name.resize(kNameTextLimit - std::min(suffix.size(), kNameTextLimit));
            names[index] = name + suffix;
        }
    }
    return names;
}

std::vector<std::string> driveNames(const DriveList& drives)
{
    std::vector<DriveDescription> descriptions;
    descriptions.reserve(drives.size());
    for (const std::shared_ptr<Drive>& drive : drives)
        descriptions.push_back(describeDrive(drive));
    return distinctNames(descriptions);
}

Interconnect busOfUdevWord(const std::string& word)
{
    if (word == "ata")
        return Interconnect::ATAPI;
    if (word == "usb")
        return Interconnect::USB;
    if (word == "scsi")
        return Interconnect::SCSI;
    if (word == "ieee1394")
        return Interconnect::FireWire;
    return Interconnect::Other;
}

} // namespace DiscRecording
