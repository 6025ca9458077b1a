#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discrecording.h"
#include "drivenames.h"

// One drive as "-scanbus" and the name lookup read it.
struct CDROMINFOMINI {
    int tag = 0;             // set for a drive read completely
    std::string index;       // the drive's index as three digits
    unsigned capability = 0; // the capability word
    int busCode = 0;
    std::string nameText;
};

// The drive list of one lookup. Entries are described (information and status read, names made)
// only when a lookup needs names.
struct DriveTable {
    std::optional<DiscRecording::DriveList> list;
    std::vector<DiscRecording::DriveDescription> descriptions;
    std::vector<std::string> names;

    int count() const { return list ? int(list->size()) : 0; }
    void describeAll();
};

// Fetches the drive list; prints the list errors and returns false when it is missing or empty.
bool loadDriveTable(DriveTable& table);

// True when `dev` is a drive index: the whole argument a decimal integer.
bool parseDriveIndex(const char* dev, int& index);

// Resolves DEV by index or by name (printing a block for every drive a name lookup tries); sets
// `index`, -1 when no drive is found.
std::shared_ptr<DiscRecording::Drive> StaticGetDev(const char* dev, DriveTable& table, int& index);
std::shared_ptr<DiscRecording::Drive> StaticGetDevRetain(const char* dev);
int GetDevIndex(const char* dev);

// Prints a described drive's capability and vendor lines, or the error of the step that failed;
// returns the name text, "" after a failure.
std::string StaticGetDevInfoName(const DriveTable& table, int index);

int StaticGetMachineKind(CDROMINFOMINI& record, const DiscRecording::DriveInfo& info);
int StaticGetBusType(CDROMINFOMINI& record, const DiscRecording::DriveInfo& info, const char** busWord);
int StaticGetVendorString(CDROMINFOMINI& record, const DiscRecording::DriveDescription& description,
                          const std::string& nameText);

// "-scanbus": 0, or -1 when the drive list is missing or empty.
int OrviBurnerGetCdromsInfo_New(std::vector<CDROMINFOMINI>& records);
// "-minfo".
void OrviGetDiscInfo_New(const char* dev);
// "-eject" (how 2) and "-load" (how 3).
int OrviBurnerEject(const char* dev, unsigned how);
// "-bsdname": 1 when a drive has that device name.
int GetBSDNameDevice(const char* bsdName);
