#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

// A file's or folder's POSIX access list, as the file system keeps it in the extended attribute
// "system.posix_acl_access": who besides the mode bits may read, write or search it.
namespace AccessList {

enum Tag : uint16_t {
    OwnerEntry = 0x01,
    UserEntry = 0x02,
    GroupOwnerEntry = 0x04,
    GroupEntry = 0x08,
    MaskEntry = 0x10,
    OtherEntry = 0x20,
};

// The permission bits of an entry, as in the mode's "other" triple.
enum Permission : uint16_t { MaySearch = 1, MayWrite = 2, MayRead = 4 };

struct Entry {
    uint16_t tag = 0;
    uint16_t permissions = 0;
    // The user or group of a UserEntry or GroupEntry.
    uint32_t id = 0;
};

// The entries of the attribute's bytes: a little-endian version 2 header, then 8-byte entries
// {u16 tag, u16 permissions, u32 id}. Nothing when the bytes are no such list.
std::optional<std::vector<Entry>> parse(const QByteArray& attribute);

// What reading a list found.
struct Read {
    enum Outcome { Found, NoList, Unreadable };
    Outcome outcome = NoList;
    std::vector<Entry> entries;
};

// The access list of the file or folder open at `fd`, read on that descriptor: O_PATH descriptors
// too, through the process's own /proc/self/fd entry, or where /proc is not there by opening the
// descriptor's folder for reading. NoList where the file system keeps none; Unreadable when it
// could not be read or parsed.
Read readFrom(int fd);

} // namespace AccessList
