/*
 * Delivers only the payload of fixed-size sectors, or a whole file unchanged when there is nothing
 * to strip. setLayout or setPassThrough must run first; both go through keep, which resets the
 * position and takes the source. Read then copies straight from the file for contiguous data, and
 * otherwise through a cached block of whole sectors that visitSectors shares.
 */
#include "zrsectorconvert.h"

#include <algorithm>
#include <cstring>

namespace platter {

const uchar kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool isSync(const uchar* bytes)
{
    return std::memcmp(bytes, kSync, sizeof kSync) == 0;
}

bool hasIsoSignature(const uchar* bytes)
{
    static const uchar kIso9660[8] = {0x01, 'C', 'D', '0', '0', '1', 0x01, 0x00};
    return std::memcmp(bytes, kIso9660, sizeof kIso9660) == 0;
}

} // namespace platter

namespace {

constexpr int kBlockBytes = 256 * 1024;

} // namespace

bool zrSectorConvert::setLayout(IOrviFile* source, qint64 firstSector, int header, int payload,
                                int trailer, After after, qint64 trackEnd)
{
    const qint64 end = trackEnd < 0 ? source->GetSize() : trackEnd;
    if (end < firstSector)
        return false;
    m_headerLen = header;
    m_payloadLen = payload;
    m_trailerLen = trailer;
    m_sectorSize = header + payload + trailer;
    // With 16 + 2048 + 288 = 2352 bytes a sector, 23520 bytes hold 10 sectors and deliver 20480
    // bytes.
    m_sectorCount = (end - firstSector) / m_sectorSize;
    // Leftover bytes count as a cut only when nothing follows the track.
    m_partialLastSector = after == After::Nothing && (end - firstSector) % m_sectorSize != 0;
    keep(source, firstSector, m_sectorCount * payload, header == 0 && trailer == 0);
    // Must come after keep, which empties the buffer. It holds whole sectors only: 262144 / 2352
    // gives 111.
    if (!m_contiguous)
        m_buffer.Reset(std::max(1, kBlockBytes / m_sectorSize) * m_sectorSize);
    return true;
}

bool zrSectorConvert::setPassThrough(IOrviFile* source)
{
    const qint64 size = source->GetSize();
    if (size <= 0)
        return false;
    keep(source, 0, size, true);
    // 5000 bytes are two sectors and 904 bytes over, so checkDataDisc expects a third sector and
    // refuses.
    m_partialLastSector = size % 2048 != 0;
    return true;
}

void zrSectorConvert::keep(IOrviFile* source, qint64 firstSector, qint64 dataSize, bool contiguous)
{
    m_firstSectorPos = firstSector;
    m_dataSize = dataSize;
    m_contiguous = contiguous;
    Rewind();
    // A block cached from the former source must not match a sector of the new one.
    m_blockSectors = 0;
    m_buffer.Reset(0);
    SetIOrviFile(source);
}

void zrSectorConvert::Rewind()
{
    m_currentSector = 0;
    m_delivered = 0;
    m_withinPayload = 0;
    m_failed = false;
}

int zrSectorConvert::payloadOffset(qint64)
{
    return m_headerLen;
}

int zrSectorConvert::Read(uchar* buffer, int count)
{
    if (m_failed)
        return -1;
    if (!m_source || !buffer || count <= 0)
        return 0;
    const int delivered = m_contiguous ? readContiguous(buffer, count) : readSectors(buffer, count);
    // Bytes already delivered stand; the failure shows on the next call.
    return delivered == 0 && m_failed ? -1 : delivered;
}

int zrSectorConvert::readContiguous(uchar* buffer, int count)
{
    const int piece = int(std::min<qint64>(count, m_dataSize - m_delivered));
    if (piece <= 0)
        return 0;
    if (!platter::readAt(m_source, m_firstSectorPos + m_delivered, buffer, piece)) {
        m_failed = true;
        return 0;
    }
    m_delivered += piece;
    return piece;
}

// Needs a sector below m_sectorCount and a buffer sized by setLayout. Blocks begin at the
// requested sector and shrink at the end: of 250 sectors at 111 a block, the third holds 28.
bool zrSectorConvert::loadBlock(qint64 sector)
{
    if (sector >= m_blockFirstSector && sector < m_blockFirstSector + m_blockSectors)
        return true;
    const qint64 sectors = std::min<qint64>(m_buffer.GetLen() / m_sectorSize, m_sectorCount - sector);
    // readAt overwrites the buffer even when it fails, so the old block is given up first.
    m_blockSectors = 0;
    if (!platter::readAt(m_source, m_firstSectorPos + sector * m_sectorSize, m_buffer.GetData(),
                         int(sectors * m_sectorSize)))
        return false;
    m_blockFirstSector = sector;
    m_blockSectors = sectors;
    return true;
}

// False means either a failed read or a visitor that stopped the walk. The visitor gets the full
// sector, header included, and the pointer holds only until another block is loaded.
bool zrSectorConvert::visitSectors(const std::function<bool(qint64, const uchar*)>& visit)
{
    for (qint64 sector = 0; sector < m_sectorCount; ++sector) {
        if (!loadBlock(sector))
            return false;
        if (!visit(sector, m_buffer.GetData() + (sector - m_blockFirstSector) * m_sectorSize))
            return false;
    }
    return true;
}

int zrSectorConvert::readSectors(uchar* buffer, int count)
{
    int delivered = 0;
    while (delivered < count) {
        // The offset is looked up once a sector and kept across calls. With 2048-byte payloads, a
        // request for 3000 takes 2048 bytes and then 952; the next call goes on at 952.
        if (m_withinPayload == 0) {
            if (m_currentSector >= m_sectorCount)
                break;
            m_currentPayloadOffset = payloadOffset(m_currentSector);
        }
        const int piece = std::min(count - delivered, m_payloadLen - m_withinPayload);
        // An empty sector gives zeros without touching the file.
        if (m_currentPayloadOffset == kEmptySector) {
            std::memset(buffer + delivered, 0, size_t(piece));
        } else {
            if (!loadBlock(m_currentSector)) {
                m_failed = true;
                break;
            }
            const uchar* sector = m_buffer.GetData() + (m_currentSector - m_blockFirstSector) * m_sectorSize;
            std::memcpy(buffer + delivered, sector + m_currentPayloadOffset + m_withinPayload, size_t(piece));
        }
        delivered += piece;
        m_withinPayload += piece;
        if (m_withinPayload == m_payloadLen) {
            m_withinPayload = 0;
            ++m_currentSector;
        }
    }
    return delivered;
}
