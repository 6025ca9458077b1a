#pragma once

#include <vector>

#include <zlib.h>

#include "zrconvertbase.h"

// Where a DMG reader stands: the partition tables taken from the property list, and the chunk
// being delivered.
struct zrDMGStatus {
    // Chunk entries start after each table's header.
    static constexpr int kFirstChunk = 204;

    void Clean();
    void Reset();

    z_stream stream = {};
    std::vector<std::vector<uchar>> tables;
    std::size_t partition = 0;
    quint32 chunkType = 0;
    std::size_t chunkCursor = kFirstChunk;
    // A raw or zero chunk handed out in pieces: what is left of it, and where its data go on.
    qint64 chunkLeft = 0;
    qint64 chunkDataPos = 0;
};

// Reads UDIF disk images: the partitions' chunk tables come from the base64 blocks of the property
// list at the end of the file, and their chunks are inflated, copied or zero-filled in table order.
class zrDMGConvert : public zrConvertBase {
public:
    static zrDMGConvert* GetConvert();
    ~zrDMGConvert() override;

    bool Open(IOrviFile* source) override;
    using zrConvertBase::Open;
    int Read(uchar* buffer, int count) override;
    qint64 GetDataSize() override { return m_dataSize; }

private:
    struct Chunk {
        quint32 type = 0;
        quint64 firstSector = 0;
        quint64 sectorCount = 0;
        quint64 dataOffset = 0;
        quint64 dataLength = 0;
    };
    enum class Piece { Produced, Nothing, Failed };

    bool CheckParts(const char* block, long length);
    bool CheckPart(const char* text, long length);
    // Walks a table once at opening: every entry inside its decoded length, an end entry, known
    // chunk types following each other without gaps or overlaps, raw chunks as long as their
    // sectors, data inside the file. Adds what the table delivers to the image size.
    bool validateTable(const std::vector<uchar>& table, qint64 fileSize);
    // The sector count of the trailer that ends the file.
    bool readTrailerSectors(IOrviFile* source, qint64 fileSize, quint64& sectors);
    void Rewind() override;
    static Chunk chunkAt(const std::vector<uchar>& table, std::size_t cursor);
    // Stages the next piece in the output buffer; gives its size, 0 at the end, -1 on a failure.
    int ReadOneDMGPacket();
    Piece ProcessLeftData();
    Piece startChunk(const Chunk& chunk);
    Piece inflateChunk(const Chunk& chunk);
    void finishChunk();

    zrDMGStatus m_status;
    CAutoBuf m_output;
    qint64 m_dataSize = 0;
    bool m_failed = false;
};
