/*
 * Turns a UDIF image into a plain stream of disc bytes. Opening collects the chunk tables from the
 * property list, checks them and compares their total with the trailer before the source is kept.
 * Reading then walks the tables by partition and entry: one piece at a time is staged in m_output,
 * and Read copies from there. The position lives in m_status, shared by the staging methods; they
 * do no bounds checks of their own, so reading depends on the tables having passed validateTable.
 */
#include "zrdmgconvert.h"

#include <algorithm>
#include <cstring>

#include "platterlog.h"

namespace {

// A table with any other type before its end entry is refused at opening, so the reading code has
// no branch for unknown types.
constexpr quint32 kChunkZero = 0x00000000;
constexpr quint32 kChunkRaw = 0x00000001;
constexpr quint32 kChunkIgnored = 0x00000002;
constexpr quint32 kChunkComment = 0x7FFFFFFE;
constexpr quint32 kChunkZlib = 0x80000005;
constexpr quint32 kChunkEnd = 0xFFFFFFFF;

constexpr int kEntrySize = 40;
constexpr int kSectorBytes = 512;
constexpr int kTailBytes = 2 * 1024 * 1024;
// The size of both the compressed input buffer and the output buffer, and so the limit for a zlib
// chunk, which is inflated in one go. Raw chunks may be longer and are split.
constexpr int kPieceBytes = 256 * 1024;
constexpr int kZeroPieceBytes = 4096;
// Far beyond any disc, and small enough that sizes in bytes cannot overflow.
constexpr quint64 kMaxSectors = quint64(1) << 40;

quint64 bigEndian(const uchar* bytes, int width)
{
    // The most significant byte comes first: 00 00 02 00 builds up as 0, 0, 2 and 2 * 256 + 0 =
    // 512.
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool deliversZeros(quint32 type)
{
    return type == kChunkZero || type == kChunkIgnored;
}

// Positions are relative to data, and a negative one means no match. CheckParts passes 0 for n to
// get the number of matches instead of a position.
long find(const char* data, long length, const char* pattern, unsigned int n = 1)
{
    return findstr(data, pattern, (unsigned long)std::max(0L, length),
                   (unsigned long)std::strlen(pattern), n);
}

} // namespace

void zrDMGStatus::Clean()
{
    tables.clear();
}

// Leaves the tables in place, so Rewind can start over without parsing the property list again.
void zrDMGStatus::Reset()
{
    partition = 0;
    chunkType = 0;
    chunkCursor = kFirstChunk;
    chunkLeft = 0;
    chunkDataPos = 0;
}

zrDMGConvert* zrDMGConvert::GetConvert()
{
    auto* reader = new zrDMGConvert;
    reader->m_refCount = 1;
    return reader;
}

zrDMGConvert::~zrDMGConvert() = default;

void zrDMGConvert::Rewind()
{
    m_status.Reset();
    m_output.Reset(m_output.GetLen());
    m_failed = false;
}

bool zrDMGConvert::Open(IOrviFile* source)
{
    m_status.Clean();
    m_status.Reset();
    m_dataSize = 0;
    m_failed = false;

    const qint64 fileSize = source->GetSize();
    if (fileSize <= 0)
        return false;
    // A file shorter than 2 MiB is read whole. The cap keeps the length within an int, and the
    // tail must reach back to the opening plist tag or the image is refused.
    const qint64 tailStart = std::max<qint64>(0, fileSize - kTailBytes);
    const int tailLength = int(fileSize - tailStart);
    std::vector<char> tail(size_t(tailLength) + 1, 0);
    if (!platter::readAt(source, tailStart, reinterpret_cast<uchar*>(tail.data()), tailLength))
        return false;

    const char* text = tail.data();
    const long plist = find(text, tailLength, "<plist version=\"1.0\">");
    if (plist < 0)
        return false;
    // The first array that holds any data blocks: the partition tables.
    long searchFrom = plist;
    for (;;) {
        const long arrayStart = find(text + searchFrom, tailLength - searchFrom, "<array>");
        if (arrayStart < 0)
            return false;
        const char* block = text + searchFrom + arrayStart;
        const long blockRoom = tailLength - (searchFrom + arrayStart);
        const long arrayEnd = find(block, blockRoom, "</array>");
        if (arrayEnd < 0)
            return false;
        const long blockLength = arrayEnd + long(std::strlen("</array>"));
        if (find(block, blockLength, "<data>") >= 0) {
            if (!CheckParts(block, blockLength))
                return false;
            break;
        }
        // Moves past this array's closing tag: from 100, with the opening tag 20 further on and
        // the closing tag 50 into the block, the next search starts at 100 + 20 + 58 = 178.
        searchFrom += arrayStart + blockLength;
    }
    quint64 trailerSectors = 0;
    if (!readTrailerSectors(source, fileSize, trailerSectors))
        return false;
    for (const std::vector<uchar>& table : m_status.tables) {
        if (!validateTable(table, fileSize))
            return false;
    }
    // Tables of 100 and 60 sectors need a trailer count of 160. This catches a table that is
    // missing altogether, which the checks on single tables cannot see.
    if (quint64(m_dataSize / kSectorBytes) != trailerSectors) {
        refuse(QStringLiteral("has chunks of %1 sectors where its trailer counts %2")
                   .arg(m_dataSize / kSectorBytes)
                   .arg(trailerSectors));
        return false;
    }
    m_buffer.Reset(kPieceBytes);
    m_output.Reset(kPieceBytes);
    // The source is taken only now, so a refusal above adds no reference to it.
    SetIOrviFile(source);
    return true;
}

bool zrDMGConvert::CheckParts(const char* block, long length)
{
    const long partitions = find(block, length, "<data>", 0);
    for (long i = 1; i <= partitions; ++i) {
        // Skips the 6 characters of the opening tag. A missing closing tag gives a negative end,
        // which the comparison below turns into a refusal.
        const long start = find(block, length, "<data>", (unsigned int)i) + 6;
        const long end = find(block, length, "</data>", (unsigned int)i);
        if (end < start)
            return false;
        if (!CheckPart(block + start, end - start))
            return false;
    }
    return partitions > 0;
}

bool zrDMGConvert::CheckPart(const char* text, long length)
{
    std::vector<char> decoded(text, text + length);
    decoded.push_back(0);
    const unsigned int cleaned = cleanup_base64(decoded.data(), (unsigned int)length);
    unsigned int decodedLength = 0;
    if (!decode_base64(decoded.data(), cleaned, decoded.data(), &decodedLength))
        return false;
    m_status.tables.emplace_back(decoded.begin(), decoded.begin() + decodedLength);
    return true;
}

zrDMGConvert::Chunk zrDMGConvert::chunkAt(const std::vector<uchar>& table, std::size_t cursor)
{
    // Bytes 4 to 7 of an entry are passed over. The caller must ensure that 40 bytes follow the
    // cursor; validateTable tests this, and reading later stops at the end entry it found.
    const uchar* entry = table.data() + cursor;
    Chunk chunk;
    chunk.type = quint32(bigEndian(entry, 4));
    chunk.firstSector = bigEndian(entry + 8, 8);
    chunk.sectorCount = bigEndian(entry + 16, 8);
    chunk.dataOffset = bigEndian(entry + 24, 8);
    chunk.dataLength = bigEndian(entry + 32, 8);
    return chunk;
}

bool zrDMGConvert::validateTable(const std::vector<uchar>& table, qint64 fileSize)
{
    // Chunks count their sectors from the partition's start, each where the one before ended.
    quint64 nextSector = 0;
    // A table of 284 bytes has room for two entries, at 204 and 244; running out of room before an
    // end entry refuses the image.
    for (std::size_t cursor = zrDMGStatus::kFirstChunk; cursor + kEntrySize <= table.size();
         cursor += kEntrySize) {
        const Chunk chunk = chunkAt(table, cursor);
        if (chunk.type == kChunkEnd) {
            m_dataSize += qint64(nextSector) * kSectorBytes;
            return true;
        }
        if (chunk.type == kChunkComment)
            continue;
        if (chunk.sectorCount > kMaxSectors) {
            refuse(QStringLiteral("has a chunk of %1 sectors").arg(chunk.sectorCount));
            return false;
        }
        if (chunk.firstSector != nextSector) {
            refuse(QStringLiteral("has a chunk at sector %1 where sector %2 was due")
                       .arg(chunk.firstSector)
                       .arg(nextSector));
            return false;
        }
        nextSector += chunk.sectorCount;
        // Zero-filled chunks take nothing from the file, so their offset and length are not
        // checked.
        if (deliversZeros(chunk.type))
            continue;
        if (chunk.type != kChunkRaw && chunk.type != kChunkZlib) {
            refuse(QStringLiteral("has a chunk of unknown type %1").arg(chunk.type, 8, 16, QLatin1Char('0')));
            return false;
        }
        // The data must lie inside the file: a cut-off image fails now, not halfway through.
        if (chunk.dataOffset > quint64(fileSize) || chunk.dataLength > quint64(fileSize) - chunk.dataOffset) {
            // Subtracting avoids a sum that could wrap: in a file of 1024 bytes, offset 1000
            // leaves room for 24, so a length of 25 is refused.
            refuse(QStringLiteral("is cut short: a chunk's data lie beyond the end of the file"));
            return false;
        }
        const quint64 outputBytes = chunk.sectorCount * kSectorBytes;
        // Both sides must fit the buffers inflateChunk uses: at most 262144 compressed bytes, and
        // at most 512 sectors once inflated.
        if (chunk.type == kChunkZlib && (chunk.dataLength > quint64(kPieceBytes) || outputBytes > kPieceBytes)) {
            std::puts("ERROR: too large zlib block!");
            refuse(QStringLiteral("has a compressed chunk larger than 256 KiB"));
            return false;
        }
        if (chunk.type == kChunkRaw && chunk.dataLength != outputBytes) {
            const QString problem = QStringLiteral("has a raw chunk of %1 bytes for %2 sectors")
                                        .arg(chunk.dataLength)
                                        .arg(chunk.sectorCount);
            platter::logFailure("zrdmgconvert", __LINE__, QStringLiteral("a DMG image ") + problem);
            refuse(problem);
            return false;
        }
    }
    refuse(QStringLiteral("has a chunk table without its end"));
    return false;
}

bool zrDMGConvert::readTrailerSectors(IOrviFile* source, qint64 fileSize, quint64& sectors)
{
    // The last 512 bytes: "koly", and at 492 the disk's sector count, big-endian.
    constexpr int kTrailerBytes = 512;
    constexpr int kSectorCountAt = 492;
    uchar trailer[kTrailerBytes];
    if (fileSize < kTrailerBytes || !platter::readAt(source, fileSize - kTrailerBytes, trailer, kTrailerBytes)
        || std::memcmp(trailer, "koly", 4) != 0) {
        refuse(QStringLiteral("has no UDIF trailer"));
        return false;
    }
    sectors = bigEndian(trailer + kSectorCountAt, 8);
    return true;
}

// Bytes left from an earlier call go first; new pieces are staged only once m_output has run out.
// A 2048-byte request met by a zero piece of 4096 bytes leaves 2048 for the next call.
int zrDMGConvert::Read(uchar* buffer, int count)
{
    if (m_failed)
        return -1;
    if (!m_source || !buffer || count <= 0)
        return 0;
    int delivered = m_output.ReadData(buffer, count);
    while (delivered < count) {
        const int produced = ReadOneDMGPacket();
        if (produced < 0)
            m_failed = true;
        if (produced <= 0)
            break;
        delivered += m_output.ReadData(buffer + delivered, count - delivered);
    }
    // Bytes copied before a failure are still returned; m_failed stays set, so the next call gives
    // -1.
    return delivered == 0 && m_failed ? -1 : delivered;
}

int zrDMGConvert::ReadOneDMGPacket()
{
    while (m_status.partition < m_status.tables.size()) {
        // A chunk handed out in part still has the cursor on its entry, so it must go on here;
        // startChunk would begin it again.
        Piece piece = ProcessLeftData();
        if (piece != Piece::Nothing)
            return piece == Piece::Failed ? -1 : m_output.GetLeftData();

        const std::vector<uchar>& table = m_status.tables[m_status.partition];
        bool tableEnded = false;
        while (piece == Piece::Nothing) {
            const Chunk chunk = chunkAt(table, m_status.chunkCursor);
            if (chunk.type == kChunkEnd) {
                tableEnded = true;
                break;
            }
            piece = startChunk(chunk);
        }
        if (tableEnded) {
            // One line per partition: a line per packet would crowd the failures out of the log.
            platter::logNote("zrdmgconvert", __LINE__,
                             QStringLiteral("partition %1...ok").arg(m_status.partition));
            ++m_status.partition;
            m_status.chunkType = 0;
            m_status.chunkCursor = zrDMGStatus::kFirstChunk;
        }
        if (piece != Piece::Nothing)
            return piece == Piece::Failed ? -1 : m_output.GetLeftData();
    }
    return 0;
}

zrDMGConvert::Piece zrDMGConvert::startChunk(const Chunk& chunk)
{
    if (chunk.type == kChunkZlib)
        return inflateChunk(chunk);
    m_status.chunkType = chunk.type;
    if (chunk.type == kChunkRaw) {
        m_status.chunkLeft = qint64(chunk.dataLength);
        m_status.chunkDataPos = qint64(chunk.dataOffset);
    } else if (deliversZeros(chunk.type)) {
        m_status.chunkLeft = qint64(chunk.sectorCount) * kSectorBytes;
    } else {
        m_status.chunkLeft = 0;
    }
    if (m_status.chunkLeft == 0) {
        finishChunk();
        return Piece::Nothing;
    }
    return ProcessLeftData();
}

zrDMGConvert::Piece zrDMGConvert::ProcessLeftData()
{
    if (m_status.chunkLeft <= 0)
        return Piece::Nothing;
    // Each piece overwrites the buffer from its front, which is right only because Read has
    // drained it first. A raw chunk of 600 KiB goes out as 256, 256 and 88 KiB; zeros for 10
    // sectors go out as 4096 and 1024 bytes.
    uchar* output = m_output.GetData();
    int piece = 0;
    if (m_status.chunkType == kChunkRaw) {
        piece = int(std::min<qint64>(m_status.chunkLeft, kPieceBytes));
        if (!platter::readAt(m_source, m_status.chunkDataPos, output, piece))
            return Piece::Failed;
        m_status.chunkDataPos += piece;
    } else {
        piece = int(std::min<qint64>(m_status.chunkLeft, kZeroPieceBytes));
        std::memset(output, 0, size_t(piece));
    }
    m_output.WriteDataFromHeader(output, piece);
    m_status.chunkLeft -= piece;
    if (m_status.chunkLeft == 0)
        finishChunk();
    return Piece::Produced;
}

zrDMGConvert::Piece zrDMGConvert::inflateChunk(const Chunk& chunk)
{
    // Moves the cursor on before the work; chunk is the caller's copy of the entry, so its fields
    // stay usable.
    finishChunk();
    const int outputBytes = int(chunk.sectorCount) * kSectorBytes;
    if (outputBytes == 0)
        return Piece::Nothing;
    const int inputBytes = int(chunk.dataLength);
    uchar* input = m_buffer.GetData();
    if (!platter::readAt(m_source, qint64(chunk.dataOffset), input, inputBytes))
        return Piece::Failed;

    z_stream& stream = m_status.stream;
    stream = z_stream();
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    if (inflateInit(&stream) != Z_OK) {
        std::puts("ERROR: Can't initialize inflate stream");
        return Piece::Failed;
    }
    stream.next_in = input;
    stream.avail_in = uInt(inputBytes);
    stream.next_out = m_output.GetData();
    stream.avail_out = uInt(outputBytes);
    // The chunk must inflate to exactly its sectors: less is a cut-off chunk, more a broken table.
    const int result = inflate(&stream, Z_FINISH);
    const bool complete = result == Z_STREAM_END && stream.avail_out == 0;
    if (!complete)
        std::puts("ERROR: Inflation failed");
    // Called before the result is judged, so that zlib's memory is released after a failed
    // inflation too.
    if (inflateEnd(&stream) != Z_OK) {
        std::puts("ERROR:");
        return Piece::Failed;
    }
    if (!complete)
        return Piece::Failed;
    m_output.WriteDataFromHeader(m_output.GetData(), outputBytes);
    return Piece::Produced;
}

void zrDMGConvert::finishChunk()
{
    // Entries are 40 bytes apart: 204, 244, 284. With chunkLeft at 0, ProcessLeftData has nothing
    // more to give and the next entry is read.
    m_status.chunkCursor += kEntrySize;
    m_status.chunkType = 0;
    m_status.chunkLeft = 0;
}
