/*
 * Fetches a raw access list by up to three routes, tried in order, and decodes it into entries.
 * The helpers report through errno: a missing attribute ends the search as NoList, while another
 * failure moves on to the next route. Bytes that were fetched but do not parse end it as
 * Unreadable, with no further route tried.
 */
#include "accesslist.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "descriptor.h"

namespace AccessList {

namespace {

constexpr char kAttribute[] = "system.posix_acl_access";
constexpr uint32_t kVersion = 2;
constexpr int kHeaderBytes = 4;
constexpr int kEntryBytes = 8;

uint32_t littleEndian(const QByteArray& bytes, int at, int size)
{
    uint32_t value = 0;
    // From the highest byte down: 02 00 00 00 gives 2. The uint8_t cast keeps a byte of 0x80 or
    // more from being sign-extended over the others.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + i]);
    return value;
}

// One way of reading the attribute into a buffer, as getxattr() answers.
using Getter = std::function<ssize_t(void* buffer, size_t size)>;

// The attribute through `get`: the bytes, or nothing with errno set.
std::optional<QByteArray> attributeThrough(const Getter& get)
{
    QByteArray bytes(4096, Qt::Uninitialized);
    for (int tries = 0; tries < 3; ++tries) {
        const ssize_t length = get(bytes.data(), size_t(bytes.size()));
        if (length >= 0) {
            bytes.truncate(int(length));
            return bytes;
        }
        if (errno != ERANGE)
            return std::nullopt;
        // It grew since it was asked for: ask its size anew.
        const ssize_t needed = get(nullptr, 0);
        if (needed < 0)
            return std::nullopt;
        // One spare entry lets the list grow by 8 bytes before the next try: a needed 4100 gives
        // 4108.
        bytes.resize(int(needed) + kEntryBytes);
    }
    errno = ERANGE;
    return std::nullopt;
}

bool meansNoList(int error)
{
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

} // namespace

std::optional<std::vector<Entry>> parse(const QByteArray& attribute)
{
    const int size = int(attribute.size());
    // The size is checked before the version is read from the first 4 bytes. 28 bytes make 3
    // entries, 30 are refused, and a bare header gives an empty list.
    if (size < kHeaderBytes || (size - kHeaderBytes) % kEntryBytes != 0
        || littleEndian(attribute, 0, 4) != kVersion)
        return std::nullopt;
    std::vector<Entry> entries;
    for (int at = kHeaderBytes; at < size; at += kEntryBytes) {
        Entry entry;
        entry.tag = uint16_t(littleEndian(attribute, at, 2));
        entry.permissions = uint16_t(littleEndian(attribute, at + 2, 2));
        entry.id = littleEndian(attribute, at + 4, 4);
        entries.push_back(entry);
    }
    return entries;
}

Read readFrom(int fd)
{
    // An O_PATH descriptor takes no fgetxattr(); its /proc entry leads to the very same file.
    const QByteArray procEntry = "/proc/self/fd/" + QByteArray::number(fd);
    const Getter getters[] = {
        [fd](void* buffer, size_t size) { return ::fgetxattr(fd, kAttribute, buffer, size); },
        [&procEntry](void* buffer, size_t size) { return ::getxattr(procEntry.constData(), kAttribute, buffer, size); },
        [fd](void* buffer, size_t size) {
            // A plain file fails here with ENOTDIR, so this route serves folders alone.
            const Descriptor folder(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return folder.isValid() ? ::fgetxattr(folder.fd(), kAttribute, buffer, size) : ssize_t(-1);
        },
    };
    Read read;
    // Read starts as NoList, so without this a failure on all routes would pass for having no
    // list.
    read.outcome = Read::Unreadable;
    for (const Getter& get : getters) {
        const std::optional<QByteArray> attribute = attributeThrough(get);
        if (!attribute && meansNoList(errno)) {
            read.outcome = Read::NoList;
            return read;
        }
        if (!attribute)
            continue;
        std::optional<std::vector<Entry>> entries = parse(*attribute);
        if (entries) {
            read.outcome = Read::Found;
            read.entries = std::move(*entries);
        }
        return read;
    }
    return read;
}

} // namespace AccessList
