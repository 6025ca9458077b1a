#include "zrsectorreaders.h"

#include <cstring>
#include <vector>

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

quint64 bigEndian(const uchar* bytes, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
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
            platter::logFailure("zrcdiconvert", __LINE__,
                                QStringLiteral("a CDI image that begins with a raw sector ends before its second"));
            return false;
        }
        if (isSync(bytes))
            sectorSize = kRawSector;
        else
            sectorSize = readAt(source, 2368, bytes, sizeof bytes) && isSync(bytes) ? 2368 : 2448;
    }
    const int header = sectorSize == kUserData ? 0 : 16;
    // The session descriptor follows the last sector.
    return setLayout(source, qint64(kPregapSectors) * sectorSize, header, kUserData,
                     sectorSize - header - kUserData, After::Descriptor);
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
    const qint64 size = source->GetSize();
    // The data start at 0, or after the pregap when they are no ISO 9660 image from 0; a footer's
    // track chunk may say otherwise.
    qint64 start = sourceHoldsIso(source) ? 0 : qint64(kPregapSectors) * kUserData;
    qint64 chunks = 0;
    qint64 footer = 0;
    if (!readFooter(source, size, chunks, footer)) {
        // A plain image named .nrg, or an NRG whose footer was cut off: the data run to the end,
        // where the remains of a chunk list may lie.
        if (source->Seek(start, orvifileBegin) != start)
            return false;
        return setLayout(source, start, 0, kUserData, 0, After::Descriptor);
    }
    if (chunks < 0 || chunks >= footer) {
        refuse(QStringLiteral("has an NRG footer that points outside the file"));
        return false;
    }
    qint64 end = chunks;
    if (!firstTrack(source, chunks, footer, start, end))
        return false;
    if (start < 0 || start > end || end > chunks) {
        refuse(QStringLiteral("has an NRG footer that places its track outside the file"));
        return false;
    }
    if (source->Seek(start, orvifileBegin) != start)
        return false;
    return setLayout(source, start, 0, kUserData, 0, After::Nothing, end);
}

bool zrNRGConvert::readFooter(IOrviFile* source, qint64 size, qint64& chunks, qint64& footer)
{
    // Version 2 ends in "NER5" and a 64-bit offset of the chunk list, version 1 in "NERO" and a
    // 32-bit one; both big-endian.
    uchar bytes[12];
    if (size >= 12 && readAt(source, size - 12, bytes, 12) && std::memcmp(bytes, "NER5", 4) == 0) {
        chunks = qint64(bigEndian(bytes + 4, 8) & 0x7FFFFFFFFFFFFFFF);
        footer = size - 12;
        return true;
    }
    if (size >= 8 && readAt(source, size - 8, bytes, 8) && std::memcmp(bytes, "NERO", 4) == 0) {
        chunks = qint64(bigEndian(bytes + 4, 4));
        footer = size - 8;
        return true;
    }
    return false;
}

bool zrNRGConvert::firstTrack(IOrviFile* source, qint64 chunks, qint64 footer, qint64& start, qint64& end)
{
    // The chunk list is small; anything larger is not one.
    constexpr qint64 kMaxChunkList = 1024 * 1024;
    const qint64 length = footer - chunks;
    if (length < 8 || length > kMaxChunkList) {
        refuse(QStringLiteral("has a broken NRG chunk list"));
        return false;
    }
    std::vector<uchar> list(static_cast<std::size_t>(length));
    if (!readAt(source, chunks, list.data(), int(length)))
        return false;
    for (std::size_t at = 0; at + 8 <= list.size();) {
        const uchar* id = list.data() + at;
        const quint64 bodyLength = bigEndian(id + 4, 4);
        const uchar* body = id + 8;
        if (bodyLength > list.size() - at - 8) {
            refuse(QStringLiteral("has a broken NRG chunk list"));
            return false;
        }
        if (std::memcmp(id, "END!", 4) == 0)
            return true;
        // Disc at once: a 22-byte header, then per track ISRC, sector size, mode and 2 unknown
        // bytes (18 in all), then the offsets of index 0, index 1 and the end.
        const bool daox = std::memcmp(id, "DAOX", 4) == 0;
        const bool daoi = std::memcmp(id, "DAOI", 4) == 0;
        if (daox || daoi) {
            const int width = daox ? 8 : 4;
            if (bodyLength < quint64(22 + 18 + 3 * width))
                break;
            start = qint64(bigEndian(body + 22 + 18 + width, width));
            end = qint64(bigEndian(body + 22 + 18 + 2 * width, width));
            return true;
        }
        // Track at once: per track its offset and length, then mode and start address.
        const bool etn2 = std::memcmp(id, "ETN2", 4) == 0;
        const bool etnf = std::memcmp(id, "ETNF", 4) == 0;
        if (etn2 || etnf) {
            const int width = etn2 ? 8 : 4;
            if (bodyLength < quint64(2 * width))
                break;
            start = qint64(bigEndian(body, width));
            end = start + qint64(bigEndian(body + width, width));
            return true;
        }
        at += 8 + std::size_t(bodyLength);
    }
    refuse(QStringLiteral("has a broken NRG chunk list"));
    return false;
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
    qint64 unknownAt = -1;
    const bool raw = m_sectorCount > 0 && visitSectors([&](qint64 sector, const uchar* bytes) {
        const uchar mode = bytes[kModeByte];
        if (mode > 2 && unknownAt < 0)
            unknownAt = sector;
        modes.push_back(mode);
        return isSync(bytes);
    });
    if (raw && unknownAt >= 0) {
        const QString problem =
            QStringLiteral("has sector %1 of unknown mode %2").arg(unknownAt).arg(modes[size_t(unknownAt)]);
        platter::logFailure("zrimgconvert", __LINE__, QStringLiteral("an IMG image ") + problem);
        refuse(problem);
    }
    if (!raw || unknownAt >= 0) {
        // A refused image leaves no reference behind.
        ResetFile();
        return false;
    }
    m_modes.swap(modes);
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
        // Mode 0: an empty sector, all zeros.
        return kEmptySector;
    }
}
