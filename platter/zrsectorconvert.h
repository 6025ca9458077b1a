#pragma once

#include <functional>

#include "zrconvertbase.h"

// A reader of images stored as a run of equal sectors, each a skipped header, the delivered payload
// and a skipped trailer. Positions are absolute and every seek and read is checked, so the reader
// never depends on where the shared source was left. Raw sectors are read a block of whole sectors
// at a time: one read per block costs far less than a seek and a read per sector.
class zrSectorConvert : public zrConvertBase {
public:
    int Read(uchar* buffer, int count) override;
    qint64 GetDataSize() override { return m_dataSize; }

protected:
    // What may follow the last sector: nothing, or bytes of the format's own (a descriptor, or what
    // is left of one).
    enum class After { Nothing, Descriptor };
    // Fixes the layout from the first sector's position and the track's end (the source's size
    // unless given), and keeps the source. A partial last sector is not delivered; unless a
    // descriptor may follow, it marks the image as cut short. False when the track would end
    // before it starts.
    bool setLayout(IOrviFile* source, qint64 firstSector, int header, int payload, int trailer,
                   After after = After::Nothing, qint64 trackEnd = -1);
    // The whole file from byte 0, unchanged.
    bool setPassThrough(IOrviFile* source);
    void Rewind() override;
    // Where a sector's payload starts within it; kEmptySector delivers zeros for it. Asked once per
    // sector as reading reaches it.
    static constexpr int kEmptySector = -1;
    virtual int payloadOffset(qint64 sector);
    // Hands every whole sector of the layout to visit, in order, until visit says no; false when
    // visit said no or a read failed.
    bool visitSectors(const std::function<bool(qint64 sector, const uchar* bytes)>& visit);

    int m_headerLen = 0;
    int m_payloadLen = 0;
    int m_trailerLen = 0;
    int m_sectorSize = 0;
    qint64 m_firstSectorPos = 0;
    qint64 m_sectorCount = 0;
    qint64 m_currentSector = 0;
    qint64 m_dataSize = 0;

private:
    void keep(IOrviFile* source, qint64 firstSector, qint64 dataSize, bool contiguous);
    int readContiguous(uchar* buffer, int count);
    int readSectors(uchar* buffer, int count);
    // Makes the staging buffer hold the block of sectors that begins with this one.
    bool loadBlock(qint64 sector);

    // Without headers or trailers the payloads touch, and one read spans as many as are wanted.
    bool m_contiguous = false;
    qint64 m_delivered = 0;
    int m_withinPayload = 0;
    int m_currentPayloadOffset = 0;
    qint64 m_blockFirstSector = 0;
    qint64 m_blockSectors = 0;
    bool m_failed = false;
};

// The probe patterns: published CD sector fields and the formats' own signatures.
namespace platter {

extern const uchar kSync[12];
bool isSync(const uchar* bytes);
bool hasIsoSignature(const uchar* bytes);

} // namespace platter
