#include "zrsectorreaders.h"

#include <cstring>

#include "platterlog.h"

using platter::hasIsoSignature;
using platter::isSync;
using platter::readAt;

namespace {

constexpr int kUserData = 2048;
constexpr int kRawSector = 2352;
// The 150 sectors of lead-in pregap that some formats store before the data track.
constexpr int kPregapSectors = 150;
constexpr qint64 kVolumeDescriptors = 0x8000;
constexpr int kModeByte = 15;

template <typename Reader>
Reader* counted()
{
    auto* reader = new Reader;
    reader->m_refCount = 1;
    return reader;
}

bool equals(const uchar* bytes, const uchar (&pattern)[16])
{
    return std::memcmp(bytes, pattern, sizeof pattern) == 0;
}

// The sync pattern followed by a sector header (minute, second, frame, mode).
struct SyncHeader {
    uchar bytes[16];
    SyncHeader(uchar minute, uchar second, uchar frame, uchar mode)
    {
        std::memcpy(bytes, platter::kSync, sizeof platter::kSync);
        bytes[12] = minute;
        bytes[13] = second;
        bytes[14] = frame;
        bytes[15] = mode;
    }
    bool matches(const uchar* other) const { return std::memcmp(bytes, other, sizeof bytes) == 0; }
};

// The ISO-9660 signature at the start of the volume descriptors, read at an absolute position.
bool isoSignatureAt(IOrviFile* source, qint64 position)
{
    uchar bytes[8];
    return readAt(source, position, bytes, sizeof bytes) && hasIsoSignature(bytes);
}

bool sourceHoldsIso(IOrviFile* source)
{
    return source->Seek(0, orvifileBegin) == 0 && checkIso(source);
}

} // namespace

zrCDIConvert* zrCDIConvert::GetConvert()
{
    return counted<zrCDIConvert>();
}

bool zrCDIConvert::Open(IOrviFile* source)
{
    uchar bytes[16];
    if (!readAt(source, 0, bytes, sizeof bytes))
        return false;
    int sectorSize = kUserData;
    if (isSync(bytes)) {
        if (!readAt(source, kRawSector, bytes, sizeof bytes)) {
            platter::logFailure("zrcdiconvert", __LINE__);
            return false;
        }
        if (isSync(bytes))
            sectorSize = kRawSector;
        else
            sectorSize = readAt(source, 2368, bytes, sizeof bytes) && isSync(bytes) ? 2368 : 2448;
    }
    const int header = sectorSize == kUserData ? 0 : 16;
    return setLayout(source, qint64(kPregapSectors) * sectorSize, header, kUserData,
                     sectorSize - header - kUserData);
}

zrBinConvert* zrBinConvert::GetConvert()
{
    return counted<zrBinConvert>();
}

bool zrBinConvert::Open(IOrviFile* source)
{
    uchar bytes[16];
    if (!readAt(source, 0, bytes, sizeof bytes))
        return false;
    if (!isSync(bytes))
        return setLayout(source, 0, 8, kUserData, 280);
    switch (bytes[kModeByte]) {
    case 1:
        return setLayout(source, 0, 16, kUserData, 288);
    case 2:
        return setLayout(source, 0, 24, kUserData, 280);
    default:
        source->Close();
        return false;
    }
}

zrMDFConvert* zrMDFConvert::GetConvert()
{
    return counted<zrMDFConvert>();
}

bool zrMDFConvert::Open(IOrviFile* source)
{
    if (sourceHoldsIso(source))
        return setPassThrough(source);
    if (isoSignatureAt(source, kVolumeDescriptors))
        return false;
    static const uchar kSubchannelData[12] = {0x80, 0xC0, 0x80, 0x80, 0x80, 0x80,
                                              0x80, 0xC0, 0x80, 0x80, 0x80, 0x80};
    static const uchar kSubchannelAudio[12] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                               0x80, 0xC0, 0x80, 0x80, 0x80, 0x80};
    uchar first[12];
    uchar second[12];
    if (!readAt(source, 0, first, sizeof first) || !readAt(source, kRawSector, second, sizeof second))
        return false;
    if (isSync(first)) {
        if (std::memcmp(second, kSubchannelData, sizeof second) == 0)
            return setLayout(source, 0, 16, kUserData, 384);
        if (isSync(second))
            return setLayout(source, 0, 16, kUserData, 288);
        return false;
    }
    // Audio: the whole raw sector is the payload, the subchannel is skipped.
    if (std::memcmp(second, kSubchannelAudio, sizeof second) == 0)
        return setLayout(source, 0, 0, kRawSector, 96);
    return false;
}

zrPDIConvert* zrPDIConvert::GetConvert()
{
    return counted<zrPDIConvert>();
}

bool zrPDIConvert::Open(IOrviFile* source)
{
    static const uchar kPdiSignature[16] = {'T', 'T', 'A', 'F', 'M', 'P', 'V', 'O',
                                            'B', 'C', 'D', 'I', 'M', 'G', 0x01, 0x00};
    constexpr int kFirstSector = 304;
    if (isoSignatureAt(source, kVolumeDescriptors))
        return false;
    uchar bytes[16];
    if (!readAt(source, 0, bytes, sizeof bytes) || !equals(bytes, kPdiSignature))
        return false;
    if (!readAt(source, kFirstSector, bytes, sizeof bytes))
        return false;
    if (SyncHeader(0x01, 0x82, 0x00, 0x61).matches(bytes))
        return false;
    if (SyncHeader(0x00, 0x02, 0x00, 0x01).matches(bytes))
        return setLayout(source, kFirstSector, 16, kUserData, 288);
    return setLayout(source, kFirstSector, 0, kUserData, 0);
}

zrB5IConvert* zrB5IConvert::GetConvert()
{
    return counted<zrB5IConvert>();
}

bool zrB5IConvert::Open(IOrviFile* source)
{
    // The last bytes of the first sector's error correction: they tell whether the image starts
    // with the pregap (time 00:00:00) or with the data track (00:02:00).
    static const uchar kPregapParity[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0x90, 0x00, 0x48, 0x00, 0xD8};
    static const uchar kTrackParity[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0x90, 0x00, 0xC1, 0x00, 0x12};
    // Deinterleaved subchannel of the first sector: P all set, Q of a data track's pregap.
    static const uchar kSubchannel[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x01, 0x00, 0x00};
    uchar bytes[16];
    if (!readAt(source, kVolumeDescriptors, bytes, 8) || hasIsoSignature(bytes))
        return false;
    if (!readAt(source, 2336, bytes, sizeof bytes))
        return false;
    int pregap = 0;
    if (equals(bytes, kPregapParity))
        pregap = kPregapSectors;
    else if (!equals(bytes, kTrackParity))
        return false;
    if (!readAt(source, kRawSector, bytes, sizeof bytes))
        return false;
    int trailer = 0;
    if (equals(bytes, kSubchannel))
        trailer = 384;
    else if (SyncHeader(0x00, 0x02, 0x01, 0x01).matches(bytes)
             || SyncHeader(0x00, 0x00, 0x01, 0x01).matches(bytes))
        trailer = 288;
    else
        return false;
    const int sectorSize = 16 + kUserData + trailer;
    return setLayout(source, qint64(pregap) * sectorSize, 16, kUserData, trailer);
}

zrNRGConvert* zrNRGConvert::GetConvert()
{
    return counted<zrNRGConvert>();
}

bool zrNRGConvert::Open(IOrviFile* source)
{
    const qint64 start = sourceHoldsIso(source) ? 0 : qint64(kPregapSectors) * kUserData;
    if (source->Seek(start, orvifileBegin) != start)
        return false;
    // Whole 2048-byte units up to the end of the file; the trailing chunk table is shorter.
    return setLayout(source, start, 0, kUserData, 0);
}

zrImgConvert* zrImgConvert::GetConvert()
{
    return counted<zrImgConvert>();
}

bool zrImgConvert::Open(IOrviFile* source)
{
    if (sourceHoldsIso(source)) {
        m_modes.clear();
        return setPassThrough(source);
    }
    if (!setLayout(source, 0, 16, kUserData, kRawSector - 16 - kUserData))
        return false;
    // Every sector must carry the sync pattern: anything else is not a raw image, and its bytes
    // would be delivered as garbage.
    std::vector<uchar> modes;
    modes.reserve(size_t(m_sectorCount));
    const bool raw = m_sectorCount > 0 && visitSectors([&modes](qint64, const uchar* bytes) {
        modes.push_back(bytes[kModeByte]);
        return isSync(bytes);
    });
    if (!raw) {
        // A refused image leaves no reference behind.
        ResetFile();
        return false;
    }
    m_modes.swap(modes);
    qint64 delivering = 0;
    for (uchar mode : m_modes)
        delivering += mode == 1 || mode == 2;
    m_dataSize = delivering * kUserData;
    return true;
}

int zrImgConvert::payloadOffset(qint64 sector)
{
    switch (m_modes[size_t(sector)]) {
    case 1:
        return 16;
    case 2:
        return 24;
    default:
        platter::logFailure("zrimgconvert", __LINE__);
        return -1;
    }
}
