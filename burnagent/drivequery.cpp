/*
 * Turns the recording service's drive list into text lines and resolves a DEV argument to one
 * drive. A lookup fills a DriveTable with loadDriveTable, and describeAll must follow before names
 * are read, because readDrive indexes the descriptions and names by the drive's position in the
 * list. The scan and the name lookup both go through readDrive, so looking a drive up by name
 * prints the same capability and vendor lines as scanning it. Results go to out and failure texts
 * to err, and a drive that fails to read does not stop the loop over the others.
 */
#include "drivequery.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "agentoutput.h"
#include "agentprotocol.h"
#include "agentstate.h"

using namespace DiscRecording;

namespace {

// The bit each capability has in the record's capability word, in the order the lines print.
struct CapabilityBit {
    unsigned capability;
    int bit;
};

// A drive with only CanWriteCDR and CanWriteCDRW gets the word 32 + 64 = 96. Bit 10 is left out
// because kReadCompletelyBit uses it, so a new entry must not take it.
constexpr CapabilityBit kCapabilityBits[] = {
    {CanWriteCDR, 5},       {CanWriteCDRW, 6},      {CanWriteDVDR, 7},
    {CanWriteDVDRAM, 8},    {CanTestWriteDVD, 9},   {CanWriteDVDRW, 11},
    {CanWriteDVDPlusR, 13}, {CanWriteDVDPlusRW, 14}, {CanWriteDVDPlusRDoubleLayer, 15},
    {CanWriteBDR, 16},      {CanWriteBDRE, 17},
};

// Bit 10 of the capability word marks a drive that "-scanbus" read completely.
constexpr unsigned kReadCompletelyBit = 1u << 10;

// The drive of entry `index`, or null with the index warning.
std::shared_ptr<Drive> entryAt(const DriveTable& table, int index)
{
    // The index is not checked here: the list must be present and the index within 0 to count() -
    // 1.
    std::shared_ptr<Drive> drive = (*table.list)[size_t(index)];
    if (!drive)
        err("\nwarning: call CFArrayGetValueAtIndex failed. index is %d.\n", index);
    return drive;
}

} // namespace

// Descriptions and names are rebuilt in list order, one per entry, null entries included, so one
// index serves all three vectors. The names are made from all descriptions together, so a drive
// has to be described along with the whole list to get its usual name.
void DriveTable::describeAll()
{
    descriptions.clear();
    if (list) {
        for (const std::shared_ptr<Drive>& drive : *list)
            descriptions.push_back(describeDrive(drive));
    }
    names = distinctNames(descriptions);
}

// A missing backend and a failed list call end in the same error. After true the list holds at
// least one entry, though that entry may be null.
bool loadDriveTable(DriveTable& table)
{
    Backend* backend = agentBackend();
    table.list = backend ? backend->copyDrives() : std::nullopt;
    if (!table.list) {
        err("\ncall DRCopyDeviceArray failed.\n");
        return false;
    }
    if (table.list->empty()) {
        err("\ncall CFArrayGetCount failed. maybe no cdrom device.\n");
        return false;
    }
    return true;
}

// A sign is accepted, so "+2" gives 2 and "-1" gives -1 with a true result; the range check is
// left to the caller. On false, index is left as it was.
bool parseDriveIndex(const char* dev, int& index)
{
    // Only a whole decimal integer is an index, so that a name such as "3M drive" stays a name.
    if (!dev || !*dev)
        return false;
    const char* digits = (*dev == '+' || *dev == '-') ? dev + 1 : dev;
    if (!*digits)
        return false;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    errno = 0;
    const long value = std::strtol(dev, nullptr, 10);
    // Where long has 64 bits, 3000000000 is caught by the INT_MAX comparison; where it has 32,
    // strtol reports ERANGE. Both give INT_MAX, which the caller's range check then turns down,
    // whereas a plain cast could wrap to a valid index.
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        index = value < 0 ? INT_MIN : INT_MAX; // beyond any list either way
    else
        index = int(value);
    return true;
}

// Builds the capability word from zero and prints a line for each capability that has a disc kind.
// Any bit set in the word before this call is lost.
int StaticGetMachineKind(CDROMINFOMINI& record, const DriveInfo& info)
{
    if (!info.writeCapabilities) {
        err("\ncall CFDictionaryGetValue for kDRDeviceWriteCapabilitiesKey failed.\n");
        return -1;
    }
    record.capability = 0;
    for (const CapabilityBit& entry : kCapabilityBits) {
        if (!(*info.writeCapabilities & entry.capability))
            continue;
        record.capability |= 1u << entry.bit;
        // The test write is kept in the word but has no line.
        if (const DiscKind* kind = discKindWrittenWith(entry.capability))
            out("%s%s%s\n", AgentProtocol::kDoesWrite, kind->name, AgentProtocol::kDoesWriteEnd);
    }
    return 0;
}

// The record and busWordOut are written only on success, so the caller gives the word a starting
// value.
int StaticGetBusType(CDROMINFOMINI& record, const DriveInfo& info, const char** busWordOut)
{
    if (!info.interconnect) {
        err("\ncall CFDictionaryGetValue for bus failed.\n");
        return -1;
    }
    record.busCode = busCode(*info.interconnect);
    *busWordOut = busWord(*info.interconnect);
    return 0;
}

// The name was already made by describeAll; this step only checks that naming succeeded, then
// stores and prints it. It runs after the capability lines, so a drive without a name has those
// printed before its error.
int StaticGetVendorString(CDROMINFOMINI& record, const DriveDescription& description, const std::string& nameText)
{
    if (description.step != NameStep::Named) {
        err("\ncall CFStringCreateWithFormat for get pchVendorString failed.\n");
        return -1;
    }
    record.nameText = nameText;
    out("%s%s\n", AgentProtocol::kVendor, record.nameText.c_str());
    return 0;
}

namespace {

// A speed in kB/s as "-minfo" prints it: read as a single-precision number and truncated, clamped
// to the range of the printed int (a drive's absurd number must not become a negative speed).
int printedSpeed(double kbps)
{
    constexpr double kLargestExact = 2147483520.0; // the largest single-precision value below 2^31
    // Values from here up would reach 2^31 or lie too close to it, so they are clamped before the
    // cast.
    if (kbps >= kLargestExact)
        return INT_MAX;
    // Negated so that a NaN, which fails every ordered comparison, returns here and does not reach
    // the cast to int, where it would be undefined.
    if (!(kbps > double(INT_MIN)))
        return INT_MIN;
    // 1411.2 gives 1411. The step through float rounds first, so 16777217 gives 16777216.
    return int(float(kbps));
}

// The steps of reading one listed drive, printing as they go; false after the first that fails.
bool readDrive(const DriveTable& table, int index, CDROMINFOMINI& record)
{
    // Clears values left from an earlier read. The caller must have ruled out a null entry,
    // because that step is not handled below and info is dereferenced.
    record = CDROMINFOMINI();
    const DriveDescription& description = table.descriptions[size_t(index)];
    if (description.step == NameStep::Info) {
        err("\ncall DRDeviceCopyInfo failed.\n");
        return false;
    }
    if (description.step == NameStep::Status) {
        err("\ncall DRDeviceCopyStatus failed.\n");
        return false;
    }
    const DriveInfo& info = *description.info;
    if (StaticGetMachineKind(record, info) != 0) {
        err("\nGetMachineKind error\n");
        return false;
    }
    const char* bus = nullptr;
    if (StaticGetBusType(record, info, &bus) != 0) {
        err("\nGetBusType error\n");
        return false;
    }
    if (StaticGetVendorString(record, description, table.names[size_t(index)]) != 0) {
        err("\nGetVendorString error\n");
        return false;
    }
    return true;
}

} // namespace

// The empty result stands for any failed step, with the error already printed. The lines are
// printed on each call, even if the caller needs only the name.
std::string StaticGetDevInfoName(const DriveTable& table, int index)
{
    CDROMINFOMINI record;
    return readDrive(table, index, record) ? record.nameText : std::string();
}

// An argument that parses as an index is settled by index alone and never tried as a name, so a
// drive named "2" can't be reached that way. The index path describes nothing and prints no drive
// blocks.
std::shared_ptr<Drive> StaticGetDev(const char* dev, DriveTable& table, int& index)
{
    index = -1;
    if (!loadDriveTable(table))
        return nullptr;
    const int count = table.count();

    int wanted = -1;
    if (parseDriveIndex(dev, wanted)) {
        index = wanted;
        // With two drives, "0" and "1" pass; "2" and "-1" give null and index -1.
        if (wanted < 0 || wanted >= count) {
            index = -1;
            return nullptr;
        }
        std::shared_ptr<Drive> drive = entryAt(table, wanted);
        if (!drive)
            index = -1;
        return drive;
    }

    table.describeAll();
    for (int i = 0; i < count; ++i) {
        out("%s%d\n", AgentProtocol::kDriveBlock, i);
        std::shared_ptr<Drive> drive = entryAt(table, i);
        if (!drive)
            continue;
        // A drive that could not be named has the empty text; an empty argument names no drive.
        if (StaticGetDevInfoName(table, i) == dev && *dev) {
            index = i;
            return drive;
        }
    }
    return nullptr;
}

// The table ends with this call; the returned shared pointer keeps the drive alive.
std::shared_ptr<Drive> StaticGetDevRetain(const char* dev)
{
    DriveTable table;
    int index = -1;
    return StaticGetDev(dev, table, index);
}

int GetDevIndex(const char* dev)
{
    DriveTable table;
    int index = -1;
    StaticGetDev(dev, table, index);
    return index;
}

// Gives one record per list position, so a drive that fails keeps its place with tag 0. Unreadable
// drives do not change the result of 0, and records is left alone when the list can't be loaded.
int OrviBurnerGetCdromsInfo_New(std::vector<CDROMINFOMINI>& records)
{
    DriveTable table;
    if (!loadDriveTable(table))
        return -1;
    table.describeAll();
    records.assign(size_t(table.count()), CDROMINFOMINI());
    for (int i = 0; i < table.count(); ++i) {
        out("%s%d\n", AgentProtocol::kDriveBlock, i);
        if (!entryAt(table, i))
            continue;
        CDROMINFOMINI& record = records[size_t(i)];
        if (!readDrive(table, i, record)) {
            err("\nwarning: call StaticGetDevInfoCore failed. index is %d.\n", i);
            continue;
        }
        record.tag = 1;
        // Added after readDrive because StaticGetMachineKind restarts the word from zero.
        record.capability |= kReadCompletelyBit;
        char digits[16];
        // Pads with zeros to three digits: 7 becomes "007".
        std::snprintf(digits, sizeof digits, "%3.3u", unsigned(i));
        record.index = digits;
    }
    return 0;
}

void OrviGetDiscInfo_New(const char* dev)
{
    DriveTable table;
    int index = -1;
    const std::shared_ptr<Drive> drive = StaticGetDev(dev, table, index);
    if (!drive) {
        err("\ncan't get device\n");
        return;
    }
    const std::optional<DriveStatus> status = drive->copyStatus();
    if (!status) {
        err("\nDRDeviceCopyStatus error\n");
        return;
    }
    // An unknown media state is an error, while a known absence of media ends the call without any
    // text.
    if (!status->mediaPresent) {
        err("\ncall DRDeviceCopyStatus failed.\n");
        return;
    }
    if (!*status->mediaPresent)
        return;
    if (!status->media) {
        err("\ncall CFDictionaryGetValue for kDRDeviceMediaInfoKey failed.\n");
        return;
    }
    const MediaInfo& media = *status->media;

    std::string speeds = AgentProtocol::kWriteSpeeds;
    if (media.burnSpeeds.empty()) {
        speeds += AgentProtocol::kWriteSpeedsUnknown;
    } else {
        for (size_t i = 0; i < media.burnSpeeds.size(); ++i) {
            if (!media.burnSpeeds[i].valid())
                continue;
            if (i > 0)
                speeds += ", ";
            speeds += std::to_string(printedSpeed(media.burnSpeeds[i].value));
        }
    }
    out("%s\n", speeds.c_str());

    // Both flags must be present and true; an unknown one makes the disc count as not blank.
    const bool blank = media.blank.value_or(false) && media.appendable.value_or(false);
    out("%s%s\n", AgentProtocol::kBlankStatus, blank ? "1" : "0");

    if (media.type)
        out("%s%s\n", AgentProtocol::kDiscType, mediaTypeName(*media.type));
    else
        err("\ncall CFDictionaryGetValue for kDRDeviceMediaTypeKey failed.\n");

    switch (status->maximumWriteSpeed.state) {
    case NumberField::Missing:
        err("\ncall CFDictionaryGetValue for kDRDeviceMaximumWriteSpeedKey failed.\n");
        break;
    case NumberField::Unreadable:
        err("\ncall CFNumberGetValue failed.\n");
        break;
    case NumberField::Valid:
        out("%s%d\n", AgentProtocol::kWriteSpeed, printedSpeed(status->maximumWriteSpeed.value));
        break;
    }

    // Block counts of large discs do not fit a single-precision number exactly; read them whole.
    uint64_t capacity = 0;
    // The upper limit keeps the product within 64 bits: 4.0e15 * 2048 is about 8.2e18. A count of
    // 2295104 blocks gives 4700372992 bytes, and a missing or rejected count prints 0.
    if (media.overwritableBlocks.valid() && media.overwritableBlocks.value > 0
        && media.overwritableBlocks.value < 4.0e15)
        capacity = uint64_t(media.overwritableBlocks.value) * 2048;
    out("%s%" PRIu64 "\n", AgentProtocol::kCapacity, capacity);
}

// The result is 0 on every path, so failures show only in the printed text. Any value of how but 2
// closes the tray.
int OrviBurnerEject(const char* dev, unsigned how)
{
    const std::shared_ptr<Drive> drive = StaticGetDevRetain(dev);
    if (!drive) {
        err("\ncan't get device.\n");
        return 0;
    }
    const int result = how == 2 ? drive->ejectMedia() : drive->closeTray();
    if (result != 0)
        err("\ncall DRDeviceEjectMedia failed. return value: %d.\n", result);
    return 0;
}

int GetBSDNameDevice(const char* bsdName)
{
    Backend* backend = agentBackend();
    const std::shared_ptr<Drive> drive = backend ? backend->driveForBsdName(bsdName) : nullptr;
    if (!drive) {
        out("%s\n", AgentProtocol::kNoMatchDevice);
        return 0;
    }
    // The name is the one the drive has in the whole list, so that it matches "-scanbus".
    DriveTable table;
    // Fetched directly, not with loadDriveTable, so a failed list prints no error and falls
    // through to the single-drive table below.
    table.list = backend->copyDrives();
    int index = -1;
    if (table.list) {
        table.describeAll();
        for (int i = 0; i < table.count(); ++i) {
            if (table.descriptions[size_t(i)].step != NameStep::MissingEntry
                && table.descriptions[size_t(i)].bsdName == bsdName) {
                index = i;
                break;
            }
        }
    }
    // The drive was found by its device name but not in the list, so it is named from a table of
    // its own.
    if (index < 0) {
        table.list = DriveList{drive};
        table.describeAll();
        index = 0;
    }
    // Prints the drive's capability and vendor lines ahead of the device line. If a step fails,
    // the name is empty and the result is still 1.
    const std::string name = StaticGetDevInfoName(table, index);
    out("%s%s\n", AgentProtocol::kDeviceIs, name.c_str());
    return 1;
}
