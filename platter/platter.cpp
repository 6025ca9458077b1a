/*
 * The library's exported functions: factories that open a file or an image reader, a check for an
 * ISO-9660 signature, and helpers for byte search and base64. Each factory returns an opened
 * object holding one reference for the caller, or drops that reference and returns null, so a
 * failed open leaves nothing to release. The helpers keep no state between calls.
 */
#include "idiscimage.h"

#include <cstring>
#include <memory>

#include "isofile.h"
#include "platterlog.h"
#include "zrconvertbase.h"
#include "zrsectorconvert.h"

int g_platter_module = 0;

Platter::Platter() = default;

IOrviFile* OpenOrviConvertFile(QString path, QString mode)
{
    ISOFile* file = ISOFile::GetClassObject();
    if (file->Open(path, mode))
        return file;
    platter::lowerReference(file);
    return nullptr;
}

// The reader to use follows from the path alone, while the data comes from source. No path here
// lowers the source's count, so the caller still has to let go of its own reference.
IDiscImage* OpenDiscImage2(QString path, IOrviFile* source, QString* problem)
{
    if (!source)
        return nullptr;
    zrConvertBase* reader = zrConvertBase::GetObjectByType(path);
    if (!reader)
        return nullptr;
    QString why;
    if (reader->OpenDataDisc(source, why))
        return reader;
    platter::lowerReference(reader);
    // Built from the path and the reason only, so the reader can already be gone.
    const QString message = zrConvertBase::Refusal(path, why);
    platter::logFailure("zrconvertbase", __LINE__, message);
    if (problem)
        *problem = message;
    return nullptr;
}

IDiscImage* OpenDiscImage(QString path, QString, QString mode)
{
    zrConvertBase* reader = zrConvertBase::GetClassObject(path, QString(), QString());
    if (!reader)
        return nullptr;
    if (reader->Open(path, mode))
        return reader;
    platter::lowerReference(reader);
    return nullptr;
}

bool checkIso(IOrviFile* source)
{
    // The probe covers 17 sectors of 2048 bytes: sector 16 starts at 0x8000 and ends at 0x8800.
    // Reading starts at the current position and moves it, so callers position the source before
    // and after.
    constexpr int kProbe = 0x8800;
    constexpr int kPrimaryDescriptor = 0x8000;
    auto probe = std::make_unique<uchar[]>(kProbe);
    std::memset(probe.get(), 0, kProbe);
    return source && source->Read(probe.get(), kProbe) == kProbe
        && platter::hasIsoSignature(probe.get() + kPrimaryDescriptor);
}

long findstr(const char* data, const char* pattern, unsigned long dataLength,
             unsigned long patternLength, unsigned int n)
{
    long found = 0;
    if (patternLength > 0 && patternLength <= dataLength) {
        for (unsigned long at = 0; at + patternLength <= dataLength; ++at) {
            // The search stops at the last place where the whole pattern still fits: 10 bytes of
            // data and a pattern of 3 leave 8 possible starts.
            const void* start = std::memchr(data + at, pattern[0], dataLength - patternLength + 1 - at);
            if (!start)
                break;
            at = (unsigned long)(static_cast<const char*>(start) - data);
            if (std::memcmp(data + at, pattern, patternLength) != 0)
                continue;
            // The loop moves on by one byte after a match, not by the pattern's length, so "aa" is
            // found three times in "aaaa", and n = 2 gives offset 1.
            ++found;
            if (n != 0 && found == long(n))
                return long(at);
        }
    }
    return n == 0 ? found : -1;
}

unsigned int convert_endian(unsigned int value)
{
    // Reverses the four bytes: 0x12345678 becomes 0x78563412.
    return __builtin_bswap32(value);
}

bool is_base64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
        || c == '/' || c == '=';
}

int decode_base64_char(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    // Padding adds no bits to its group; decode_base64 leaves out the bytes it stands for.
    if (c == '=')
        return 0;
    return 63;
}

bool decode_base64(const char* text, unsigned int length, char* output, unsigned int* outputLength)
{
    // One to three characters left after the last whole group are ignored. Padding shortens the
    // result: "TWFu" gives 3 bytes, "TWE=" 2 and "TQ==" 1.
    const unsigned int groups = length / 4;
    unsigned int total = groups * 3;
    if (groups > 0) {
        const char* last = text + (groups - 1) * 4;
        if (last[3] == '=') {
            --total;
            if (last[2] == '=')
                --total;
        }
    }
    // The output may be the text itself: each group is read whole before its bytes are written,
    // and writing never runs ahead of reading.
    unsigned int written = 0;
    for (unsigned int group = 0; group < groups; ++group) {
        const char* in = text + group * 4;
        // Four 6-bit values make up 24 bits: "TWFu" gives 19, 22, 5 and 46, together 0x4D616E, the
        // bytes of "Man".
        const unsigned int bits = unsigned(decode_base64_char(in[0])) << 18
            | unsigned(decode_base64_char(in[1])) << 12 | unsigned(decode_base64_char(in[2])) << 6
            | unsigned(decode_base64_char(in[3]));
        const char bytes[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
        for (int i = 0; i < 3 && written < total; ++i)
            output[written++] = bytes[i];
    }
    *outputLength = total;
    return true;
}

unsigned int cleanup_base64(char* text, unsigned int length)
{
    unsigned int kept = 0;
    for (unsigned int i = 0; i < length; ++i) {
        // kept never exceeds i, so compacting in place can't overwrite a character that is still
        // unread.
        if (is_base64(text[i]))
            text[kept++] = text[i];
    }
    // When nothing was removed, the zero byte would land one past the given length, so it is left
    // out.
    if (kept < length)
        text[kept] = 0;
    return kept;
}
