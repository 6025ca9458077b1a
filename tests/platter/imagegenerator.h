#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Wraps a plain ISO-9660 image into every image format the disc image reader knows, the way the
// programs that write them lay them out.
namespace imagegen {

// An ISO made by genisoimage from a few files written into workDir, about three times scaleKiB in
// size, with a UDF volume beside the ISO-9660 one when asked; empty when it failed.
QByteArray makeIso(const QString& workDir, QStringList* fileNames = nullptr, int scaleKiB = 300,
                   bool withUdf = false);
// A UDF volume without ISO 9660 of that many sectors (300 at least): the recognition sequence, both
// anchors and the descriptor sequence they point at (its terminator alone); data everywhere else.
QByteArray udfOnlyDisc(int sectors);

enum class Subchannel { None, Q16, Interleaved96, Deinterleaved96 };

// Raw sectors for the ISO's sectors, addressed from firstLba; a negative firstLba first writes
// the pregap as empty Mode 1 sectors.
QByteArray rawSectors(const QByteArray& iso, int firstLba, bool mode2, Subchannel subchannel);
// The ISO as Mode 2 Form 1 sectors without sync and header (2336 bytes each).
QByteArray mode2Sectors2336(const QByteArray& iso);
// The data as audio: 2352 bytes a sector, each followed by its interleaved subchannel; the last
// sector is padded with zeros.
QByteArray audioSectors2448(const QByteArray& data);

// An NRG image: the track (after a pregap written at once, else written track at once), its chunk
// list and the footer, of version 2 unless told otherwise. A shift moves the track's start that
// the chunk list gives by that many 2048-byte sectors (after a pregap only), as a broken writer
// would.
QByteArray nrg(const QByteArray& iso, bool withPregap, bool version1 = false, int shiftSectors = 0);
// What follows an NRG's track of that many bytes (after the pregap, when there is one): its chunk
// list and the footer.
QByteArray nrgTrailer(qint64 trackBytes, bool withPregap, bool version1 = false, int shiftSectors = 0);
QByteArray pdi(const QByteArray& iso, bool raw);
// A CDI image: pregap and track in sectors of 2048, 2352, 2368 or 2448 bytes, then the descriptor.
QByteArray cdi(const QByteArray& iso, int sectorSize);
// B5I: 2352 or 2448-byte Mode 1 sectors, with or without the pregap.
QByteArray b5i(const QByteArray& iso, bool withPregap, bool subchannel);

struct DmgOptions {
    // Sectors of 512 bytes per chunk.
    int chunkSectors = 512;
    // A partition whose table holds only its end entry, before the data.
    bool emptyPartitionFirst = false;
    // An array without data blocks before the partition tables.
    bool arrayWithoutDataFirst = false;
};
// A UDIF image: zlib, raw and zero chunks (and a comment) in a data fork, the property list with
// the partition tables in base64, and the trailer.
QByteArray dmg(const QByteArray& iso, const DmgOptions& options = {});

// One 40-byte chunk entry, as the partition tables hold them.
QByteArray dmgChunkEntry(quint32 type, quint64 firstSector, quint64 sectorCount, quint64 offset,
                         quint64 length);
// A DMG around a data fork and the chunk entries of one partition, closed by an end entry unless
// told otherwise; its trailer counts the entries' sectors unless given a count.
QByteArray dmgFromChunks(const QByteArray& dataFork, const QByteArray& entries, bool endEntry = true,
                         qint64 trailerSectors = -1);

// A DMG of the ISO (whole sectors of 512 bytes) whose data break off after goodBytes: the 64
// sectors there are a compressed chunk cut in half; raw chunks hold the rest.
QByteArray dmgWithABrokenChunk(const QByteArray& iso, int goodBytes);

// The ISO's primary volume descriptor made a supplementary one.
QByteArray supplementaryDescriptor(const QByteArray& iso);
// A DMG whose data are 16 empty sectors and then supplementary descriptors without end: every one
// of its `chunks` chunk entries names one compressed chunk of 128 of them.
QByteArray dmgOfRepeatedDescriptors(const QByteArray& iso, int chunks);

// Images that no reader may take for a whole data disc, each with the words of its refusal.
struct DamagedImage {
    QByteArray name;
    QString extension;
    QByteArray bytes;
    QString problem;
};
// The discs: an ISO-9660 image, and one with UDF beside it.
QList<DamagedImage> damagedImages(const QByteArray& iso, const QByteArray& isoWithUdf);

} // namespace imagegen
