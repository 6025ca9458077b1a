// The access list reader, fed what a file system could hand back as "system.posix_acl_access" (a
// FUSE file system's daemon says what it likes). Read from the exact bytes, so that a sanitizer
// sees a byte read too far: a list is read only when it is whole, and then it is its bytes again.
#include <cstdint>
#include <cstdlib>

#include "accesslist.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray encoded(const std::vector<AccessList::Entry>& entries)
{
    QByteArray bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    };
    put(2, 4);
    for (const AccessList::Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray attribute = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<std::vector<AccessList::Entry>> entries = AccessList::parse(attribute);
    const bool whole = size >= 4 && (size - 4) % 8 == 0 && data[0] == 2 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    require(entries.has_value() == whole);
    if (entries)
        require(encoded(*entries) == attribute);
    return 0;
}
