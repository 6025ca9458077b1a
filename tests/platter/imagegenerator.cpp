/*
 * Builds disc images in several container formats for tests, both valid ones and ones damaged in a
 * known way. makeIso and udfOnlyDisc supply plain 2048-byte sectors; the format functions wrap
 * these with headers, trailers or chunk tables, using cdsector where raw sectors are needed.
 * damagedImages then cuts, overwrites or misdescribes such images and pairs each with the message
 * expected for it. Random content comes from fixed seeds, so it repeats from run to run. Sizes are
 * counted in 2048-byte sectors for discs but in 512-byte sectors throughout the DMG code.
 */
#include "imagegenerator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <zlib.h>

#include <cstdlib>
#include <tuple>

#include "cdsector.h"

namespace imagegen {

namespace {

constexpr int kUserData = cdsector::kUserData;

void putBigEndian(QByteArray& out, int at, quint64 value, int width)
{
    // The highest byte goes first, so 0x1234 in a width of 4 becomes 00 00 12 34. The field must
    // already lie within the array.
    for (int i = 0; i < width; ++i)
        out[at + i] = char(value >> (8 * (width - 1 - i)));
}

void putLittleEndian(QByteArray& out, int at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        out[at + i] = char(value >> (8 * i));
}

// The CRC of UDF descriptor tags: CCITT polynomial 0x1021, initial value 0.
quint16 crcItu(const QByteArray& bytes)
{
    quint16 crc = 0;
    for (char byte : bytes) {
        // The cast to quint8 comes first because char may be signed: a byte such as 0xFF would
        // otherwise spread ones over the whole register.
        crc ^= quint16(quint8(byte)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? quint16(crc << 1 ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    putBigEndian(out, 0, value, width);
    return out;
}

QByteArray subchannelBytes(Subchannel kind, int lba)
{
    switch (kind) {
    case Subchannel::None:
        return {};
    case Subchannel::Q16:
        // The 12-byte Q frame is filled up with 4 zeros to the 16 bytes that this layout adds to
        // each sector.
        return cdsector::qFrame(lba, false) + QByteArray(4, '\0');
    case Subchannel::Interleaved96:
        return cdsector::interleavedSubchannel(lba, false);
    case Subchannel::Deinterleaved96:
        return cdsector::deinterleavedSubchannel(lba);
    }
    return {};
}

QByteArray zlibCompressed(const QByteArray& data)
{
    // compressBound gives the worst case, which can be larger than the input. compress2 then
    // replaces length with the real size, and the array is cut to it.
    uLongf length = compressBound(uLong(data.size()));
    QByteArray compressed(int(length), '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &length,
              reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), 6);
    compressed.truncate(int(length));
    return compressed;
}

QByteArray dmgPlist(const QList<QByteArray>& tables, bool arrayWithoutDataFirst)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>resource-fork</key>\n\t<dict>\n";
    // Puts an array without any data element in front of the real one, so a reader that simply
    // takes the first array finds no chunk table.
    if (arrayWithoutDataFirst)
        xml += "\t\t<key>cSum</key>\n\t\t<array>\n\t\t\t<string>none</string>\n\t\t</array>\n";
    xml += "\t\t<key>blkx</key>\n\t\t<array>\n";
    // The first table gets ID -1, the next one 0 and so on.
    int id = -1;
    for (const QByteArray& table : tables) {
        // Property lists wrap their base64 in short indented lines.
        const QByteArray encoded = table.toBase64();
        QByteArray wrapped;
        // 52 base64 characters stand for 39 bytes. As 52 is a multiple of 4, no group of four is
        // split between two lines.
        for (int at = 0; at < encoded.size(); at += 52)
            wrapped += "\t\t\t\t" + encoded.mid(at, 52) + "\n";
        xml += "\t\t\t<dict>\n\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
               "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n"
            + wrapped + "\t\t\t\t</data>\n\t\t\t\t<key>ID</key>\n\t\t\t\t<string>"
            + QByteArray::number(id++) + "</string>\n\t\t\t</dict>\n";
    }
    xml += "\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
    return xml;
}

QByteArray dmgTable(quint64 sectorCount, const QByteArray& entries, bool endEntry = true)
{
    // The header takes 204 bytes and is followed by entries of 40 bytes each. Fields that aren't
    // set below stay zero.
    QByteArray table(204, '\0');
    table.replace(0, 4, "mish");
    putBigEndian(table, 4, 1, 4);
    putBigEndian(table, 16, sectorCount, 8);
    // The count includes the end entry: 3 chunks give 4.
    putBigEndian(table, 200, quint64(entries.size() / 40 + 1), 4);
    table += entries;
    // The end entry sits at the sector after the last one and covers none itself.
    return endEntry ? table + dmgChunkEntry(0xFFFFFFFF, sectorCount, 0, 0, 0) : table;
}

QByteArray dmgTrailer(qint64 dataForkLength, qint64 xmlOffset, qint64 xmlLength, quint64 sectors)
{
    // The trailer has a fixed size of 512 bytes and closes the file, so a reader can find it from
    // the end without knowing anything else.
    QByteArray koly(512, '\0');
    koly.replace(0, 4, "koly");
    putBigEndian(koly, 4, 4, 4);
    putBigEndian(koly, 8, 512, 4);
    putBigEndian(koly, 12, 1, 4);
    putBigEndian(koly, 32, quint64(dataForkLength), 8);
    putBigEndian(koly, 216, quint64(xmlOffset), 8);
    putBigEndian(koly, 224, quint64(xmlLength), 8);
    putBigEndian(koly, 492, sectors, 8);
    return koly;
}

QByteArray assembleDmg(const QByteArray& dataFork, const QList<QByteArray>& tables,
                       quint64 sectors, bool arrayWithoutDataFirst)
{
    // The property list is built first because the trailer needs its length. The data fork starts
    // at byte 0, so its size is also the offset of the list.
    const QByteArray xml = dmgPlist(tables, arrayWithoutDataFirst);
    return dataFork + xml + dmgTrailer(dataFork.size(), dataFork.size(), xml.size(), sectors);
}

} // namespace

QByteArray makeIso(const QString& workDir, QStringList* fileNames, int scaleKiB, bool withUdf)
{
    const QString tree = workDir + "/tree";
    QDir().mkpath(tree + "/photos");
    // Varied content: text, incompressible bytes and a long run of zeros.
    QRandomGenerator random(2026);
    // For a scale of 100 the files hold 10800 bytes of text, 100 KiB of noise and 200 KiB of
    // zeros. Between them they give a DMG writer pieces that shrink, pieces that don't and pieces
    // to leave out.
    QByteArray noise(scaleKiB * 1024, '\0');
    for (char& byte : noise)
        byte = char(random.bounded(256));
    const QList<QPair<QString, QByteArray>> files = {
        {"README.TXT", QByteArray("Tessaly test disc\n").repeated(scaleKiB * 6)},
        {"photos/NOISE.BIN", noise},
        {"photos/ZEROS.BIN", QByteArray(scaleKiB * 2048, '\0')},
    };
    for (const auto& [name, bytes] : files) {
        QFile file(tree + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        // Names are added as soon as their file is written, so the list can be partly filled when
        // an empty result reports a failure.
        if (fileNames)
            fileNames->append(name);
    }
    const QString iso = workDir + "/source.iso";
    QProcess genisoimage;
    genisoimage.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{"-quiet", "-R", "-V", "TESSALY", "-o", iso, tree};
    // Options have to stand before the tree, hence the prepend.
    if (withUdf)
        arguments.prepend("-udf");
    genisoimage.start("genisoimage", arguments);
    // Also covers a missing program: the wait then returns false at once instead of using up its
    // 60 seconds.
    if (!genisoimage.waitForFinished(60000) || genisoimage.exitCode() != 0)
        return {};
    QFile file(iso);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lays out a disc that only UDF readers recognise: the recognition sequence at sectors 16 to 18,
// two descriptor sequences from sector 32 and anchors at sector 256 and in the last sector. It
// needs more than 257 sectors for the two anchors to be separate.
QByteArray udfOnlyDisc(int sectors)
{
    constexpr int kFirstDescriptor = 16;
    constexpr int kAnchor = 256;
    constexpr int kSequence = 32;
    constexpr int kSequenceSectors = 16;
    QByteArray disc(sectors * kUserData, '\0');
    QRandomGenerator random(256);
    // Everything from sector 48 on is noise, while the sectors before it stay zero, so no stray
    // descriptor turns up next to the ones written below.
    for (int sector = kSequence + kSequenceSectors; sector < sectors; ++sector) {
        for (int at = 0; at < kUserData; at += 4)
            putBigEndian(disc, sector * kUserData + at, random.generate(), 4);
    }
    // Volume structure descriptors: type 0, the identifier, version 1.
    const char* const recognition[] = {"BEA01", "NSR03", "TEA01"};
    // Each descriptor starts with 7 bytes: the type, five letters and the version. The rest of its
    // sector stays zero.
    for (int i = 0; i < 3; ++i)
        disc.replace((kFirstDescriptor + i) * kUserData, 7, QByteArray(1, '\0') + recognition[i] + '\x01');
    // Writes the 16-byte tag in front of a descriptor body. The body must be complete by then,
    // because its CRC goes into the tag.
    auto tag = [&](int sector, quint16 identifier, int bodyLength) {
        QByteArray header(16, '\0');
        putLittleEndian(header, 0, identifier, 2);
        putLittleEndian(header, 2, 3, 2);
        putLittleEndian(header, 8, crcItu(disc.mid(sector * kUserData + 16, bodyLength)), 2);
        putLittleEndian(header, 10, quint64(bodyLength), 2);
        putLittleEndian(header, 12, quint64(sector), 4);
        quint8 checksum = 0;
        // The sum leaves out byte 4, which is the checksum's own place, and wraps at 256.
        for (int i = 0; i < 16; ++i)
            checksum += i == 4 ? 0 : quint8(header[i]);
        header[4] = char(checksum);
        disc.replace(sector * kUserData, 16, header);
    };
    // The terminating descriptor of the main and the reserve sequence.
    tag(kSequence, 8, 496);
    // The reserve sequence starts 8 sectors after the main one, at sector 40. The 496 bytes are a
    // 512-byte descriptor less its tag.
    tag(kSequence + kSequenceSectors / 2, 8, 496);
    for (int anchor : {kAnchor, sectors - 1}) {
        // Two pairs of length and first sector: 16384 bytes at sector 32 for the main sequence and
        // as many at sector 40 for the reserve.
        QByteArray extents(16, '\0');
        putLittleEndian(extents, 0, kSequenceSectors / 2 * kUserData, 4);
        putLittleEndian(extents, 4, kSequence, 4);
        putLittleEndian(extents, 8, kSequenceSectors / 2 * kUserData, 4);
        putLittleEndian(extents, 12, kSequence + kSequenceSectors / 2, 4);
        // Clears the noise first, or it would remain in the body around the extents.
        disc.replace(anchor * kUserData, kUserData, QByteArray(kUserData, '\0'));
        disc.replace(anchor * kUserData + 16, 16, extents);
        tag(anchor, 2, 496);
    }
    return disc;
}

// Whole user-data sectors: a partial last one is filled up with zeros.
static QByteArray wholeSectors(const QByteArray& data)
{
    // 5000 bytes leave 904 in the last sector, so 1144 zeros bring them to 6144. The outer
    // remainder turns a full 2048 into 0 when nothing is missing.
    return data + QByteArray((kUserData - data.size() % kUserData) % kUserData, '\0');
}

QByteArray rawSectors(const QByteArray& data, int firstLba, bool mode2, Subchannel subchannel)
{
    const QByteArray iso = wholeSectors(data);
    const auto mode = mode2 ? cdsector::Mode::Mode2Form1 : cdsector::Mode::Mode1;
    // Only a negative firstLba adds sectors: zero-filled Mode 1 ones up to address -1, whatever
    // mode the data use. The data themselves start at address 0 in either case.
    const QByteArray empty(kUserData, '\0');
    QByteArray image;
    for (int lba = firstLba; lba < 0; ++lba)
        image += cdsector::raw(cdsector::Mode::Mode1, lba, empty.constData())
            + subchannelBytes(subchannel, lba);
    for (int lba = 0; lba * kUserData < iso.size(); ++lba)
        image += cdsector::raw(mode, lba, iso.constData() + lba * kUserData)
            + subchannelBytes(subchannel, lba);
    return image;
}

QByteArray mode2Sectors2336(const QByteArray& data)
{
    const QByteArray iso = wholeSectors(data);
    QByteArray image;
    for (int lba = 0; lba * kUserData < iso.size(); ++lba)
        image += cdsector::mode2WithoutHeader(lba, iso.constData() + lba * kUserData);
    return image;
}

QByteArray audioSectors2448(const QByteArray& data)
{
    QByteArray padded = data;
    // Audio sectors have no header or check bytes, so all 2352 bytes hold samples and the padding
    // works in that unit. With 96 subchannel bytes each comes to 2448.
    padded.append(QByteArray((cdsector::kRaw - data.size() % cdsector::kRaw) % cdsector::kRaw, '\0'));
    QByteArray image;
    for (int lba = 0; lba * cdsector::kRaw < padded.size(); ++lba)
        image += padded.mid(lba * cdsector::kRaw, cdsector::kRaw)
            + cdsector::interleavedSubchannel(lba, true);
    return image;
}

QByteArray nrgTrailer(qint64 trackBytes, bool withPregap, bool version1, int shiftSectors)
{
    // The older layout stores offsets in 4 bytes and the newer one in 8; the chunk names and the
    // footer change along with it.
    const int width = version1 ? 4 : 8;
    const quint64 pregap = withPregap ? quint64(cdsector::kPregap) * kUserData : 0;
    // The chunk list that follows the track, and the footer that points at it. A disc written at
    // once describes its track by index offsets, one written track at once by offset and length.
    const quint64 chunks = pregap + quint64(trackBytes);
    QByteArray track;
    if (withPregap) {
        // These fields make up the first 22 bytes of the body. The DAOX case in damagedImages
        // relies on that length.
        QByteArray body = bigEndian(0, 4) + QByteArray(14, '\0') + bigEndian(0, 2) + bigEndian(1, 1)
            + bigEndian(1, 1);
        // After 18 more bytes come three offsets: start of the pregap, start of the data and end
        // of the track. Only the middle one moves with shiftSectors: a shift of -1 turns 307200
        // into 305152. The sum is done signed, so that a negative shift works before the cast.
        body += QByteArray(12, '\0') + bigEndian(kUserData, 2) + bigEndian(3, 2) + bigEndian(0, 2)
            + bigEndian(0, width) + bigEndian(quint64(qint64(pregap) + qint64(shiftSectors) * kUserData), width)
            + bigEndian(chunks, width);
        track = (version1 ? "DAOI" : "DAOX") + bigEndian(quint64(body.size()), 4) + body;
    } else {
        // This form names only the track's offset and length. It has no data start to move, so
        // shiftSectors has no effect here.
        const QByteArray body = bigEndian(0, width) + bigEndian(quint64(trackBytes), width) + bigEndian(3, 4)
            + bigEndian(0, 4) + QByteArray(width, '\0');
        track = (version1 ? "ETNF" : "ETN2") + bigEndian(quint64(body.size()), 4) + body;
    }
    // The last bytes of the file give the place where the chunk list begins, which equals the end
    // of the track. A reader starts from there and walks the list up to END!.
    return track + "SINF" + bigEndian(4, 4) + bigEndian(1, 4) + "MTYP" + bigEndian(4, 4) + bigEndian(1, 4) + "END!"
        + bigEndian(0, 4) + (version1 ? "NERO" : "NER5") + bigEndian(chunks, width);
}

QByteArray nrg(const QByteArray& iso, bool withPregap, bool version1, int shiftSectors)
{
    // The pregap is written as zeros in plain 2048-byte sectors, 307200 bytes in all, and must
    // match the value that nrgTrailer works out.
    const int pregap = withPregap ? cdsector::kPregap * kUserData : 0;
    return QByteArray(pregap, '\0') + iso + nrgTrailer(iso.size(), withPregap, version1, shiftSectors);
}

QByteArray pdi(const QByteArray& iso, bool raw)
{
    QByteArray header(304, '\0');
    // The length is passed explicitly because the signature ends in a zero byte, at which a plain
    // C string would stop.
    header.replace(0, 16, QByteArray("TTAFMPVOBCDIMG\x01\x00", 16));
    return header + (raw ? rawSectors(iso, 0, false, Subchannel::None) : iso);
}

QByteArray cdi(const QByteArray& iso, int sectorSize)
{
    QByteArray track;
    if (sectorSize == kUserData) {
        // Plain sectors carry no address, so the pregap is just zeros here. The raw sizes get
        // theirs from rawSectors, with proper headers.
        track = QByteArray(cdsector::kPregap * kUserData, '\0') + iso;
    } else {
        // The size tells what follows the 2352 raw bytes: 2368 leaves 16 for a Q frame and 2448
        // leaves 96 for interleaved symbols.
        const Subchannel subchannel = sectorSize == 2368 ? Subchannel::Q16
            : sectorSize == 2448                         ? Subchannel::Interleaved96
                                                         : Subchannel::None;
        track = rawSectors(iso, -cdsector::kPregap, false, subchannel);
    }
    // The session descriptor at the end is shorter than a sector.
    QByteArray descriptor(1000, '\x5A');
    // The last 4 bytes hold the length of the descriptor, so 1004 bytes follow the track. The case
    // of the CDI cut short counts on that number.
    return track + descriptor + bigEndian(quint64(descriptor.size()), 4);
}

QByteArray b5i(const QByteArray& iso, bool withPregap, bool subchannel)
{
    return rawSectors(iso, withPregap ? -cdsector::kPregap : 0, false,
                      subchannel ? Subchannel::Deinterleaved96 : Subchannel::None);
}

QByteArray dmgChunkEntry(quint32 type, quint64 firstSector, quint64 sectorCount, quint64 offset,
                         quint64 length)
{
    // Sector numbers and counts are in units of 512 bytes, while offset and length are bytes
    // within the data fork. Bytes 4 to 7 stay zero.
    QByteArray entry(40, '\0');
    putBigEndian(entry, 0, type, 4);
    putBigEndian(entry, 8, firstSector, 8);
    putBigEndian(entry, 16, sectorCount, 8);
    putBigEndian(entry, 24, offset, 8);
    putBigEndian(entry, 32, length, 8);
    return entry;
}

// Splits the disc into pieces and makes one chunk entry for each, mixing zero, compressed and raw
// chunks so that a reader meets all three.
QByteArray dmg(const QByteArray& iso, const DmgOptions& options)
{
    const int pieceBytes = options.chunkSectors * 512;
    QByteArray dataFork;
    QByteArray entries;
    quint64 sector = 0;
    int dataPieces = 0;
    int zeroPieces = 0;
    for (int at = 0; at < iso.size(); at += pieceBytes) {
        const QByteArray piece = iso.mid(at, pieceBytes);
        // The input should be a multiple of 512 bytes, as an ISO is; a remainder in the last piece
        // would not be counted.
        const quint64 sectors = quint64(piece.size() / 512);
        // The offset is taken before the piece is appended, so it points at the piece's first
        // byte.
        const quint64 offset = quint64(dataFork.size());
        // Pieces of zeros are never compressed and, as the condition stops early, don't raise the
        // counter. Of the others, the first, third and so on are compressed and those between are
        // stored raw.
        const QByteArray compressed = piece.count('\0') == piece.size() || dataPieces++ % 2
            ? QByteArray()
            : zlibCompressed(piece);
        if (piece.count('\0') == piece.size()) {
            // Both kinds of zero fill: type 2 (free space) and type 0.
            entries += dmgChunkEntry(zeroPieces++ % 2 ? 0x00000000 : 0x00000002, sector, sectors,
                                     offset, 0);
        } else if (!compressed.isEmpty() && compressed.size() < piece.size()) {
            entries += dmgChunkEntry(0x80000005, sector, sectors, offset, quint64(compressed.size()));
            dataFork += compressed;
        } else {
            // Data that do not shrink are stored raw, as image writers do.
            entries += dmgChunkEntry(0x00000001, sector, sectors, offset, quint64(piece.size()));
            dataFork += piece;
        }
        // Adds an entry without sectors after the first piece. It must not move a reader's
        // position, so the next chunk still follows directly on the first.
        if (at == 0)
            entries += dmgChunkEntry(0x7FFFFFFE, sector, 0, 0, 0);
        sector += sectors;
    }
    QList<QByteArray> tables;
    // A table of 0 sectors that holds just its end entry comes first, so a reader has to go on to
    // the second table for the data.
    if (options.emptyPartitionFirst)
        tables.append(dmgTable(0, {}));
    tables.append(dmgTable(sector, entries));
    return assembleDmg(dataFork, tables, sector, options.arrayWithoutDataFirst);
}

// Wraps chunk entries made by the caller without checking them, which lets tests describe chunks
// that overlap, leave gaps or claim too much.
QByteArray dmgFromChunks(const QByteArray& dataFork, const QByteArray& entries, bool endEntry,
                         qint64 trailerSectors)
{
    quint64 sectors = 0;
    for (int at = 0; at + 40 <= entries.size(); at += 40) {
        const auto* entry = reinterpret_cast<const uchar*>(entries.constData() + at);
        quint64 count = 0;
        // Reads the sector count back from bytes 16 to 23 of the entry, highest byte first.
        for (int i = 16; i < 24; ++i)
            count = count << 8 | entry[i];
        sectors += count;
    }
    // A negative trailerSectors means the sum of the chunks. Any other value goes into the trailer
    // as given, so that trailer and table can disagree.
    return assembleDmg(dataFork, {dmgTable(sectors, entries, endEntry)},
                       trailerSectors < 0 ? sectors : quint64(trailerSectors), false);
}

// Each entry holds a label, the file extension, the bytes and a part of the message expected for
// them. Both inputs must be whole discs of full sectors, since the expected counts are worked out
// from their sizes.
QList<DamagedImage> damagedImages(const QByteArray& iso, const QByteArray& isoWithUdf)
{
    QList<DamagedImage> images;
    const int sectors = iso.size() / 2048;
    const QString cut = QStringLiteral("is cut short: %1 of %2 sectors");
    const QString notData = QStringLiteral("is not a data disc image");
    const QByteArray raw = rawSectors(iso, 0, false, Subchannel::None);
    const QByteArray half = iso.left(iso.size() / 2);
    // Rounds down: for a disc of 101 sectors half is 50, and the odd part of a sector doesn't
    // count as present.
    const int halfSectors = half.size() / 2048;

    // Cut short: half, one sector short, and inside the last sector.
    images.append({"bin, half", "bin", raw.left(halfSectors * 2352), cut.arg(halfSectors).arg(sectors)});
    images.append({"bin, one sector short", "bin", raw.left(raw.size() - 2352), cut.arg(sectors - 1).arg(sectors)});
    images.append({"bin, partial last sector", "bin", raw.left(raw.size() - 1000), cut.arg(sectors - 1).arg(sectors)});
    images.append({"img, half", "img", raw.left(halfSectors * 2352), cut.arg(halfSectors).arg(sectors)});
    images.append({"img, partial last sector", "img", raw.left(raw.size() - 7), cut.arg(sectors - 1).arg(sectors)});
    images.append({"mdf, plain ISO one sector short", "mdf", iso.left(iso.size() - 2048), cut.arg(sectors - 1).arg(sectors)});
    // One byte too many starts another sector, so the file is measured against sectors + 1 and
    // found one short.
    images.append({"mdf, plain ISO with a partial sector", "mdf", iso + "x", cut.arg(sectors).arg(sectors + 1)});
    const QByteArray mdf = rawSectors(iso, 0, false, Subchannel::Interleaved96);
    images.append({"mdf 2448, partial last sector", "mdf", mdf.left(mdf.size() - 100), cut.arg(sectors - 1).arg(sectors)});
    const QByteArray b5iImage = b5i(iso, true, true);
    // The pregap is in the file but not in the message: both counts refer to data sectors.
    images.append({"b5i, one sector short", "b5i", b5iImage.left(b5iImage.size() - 2448), cut.arg(sectors - 1).arg(sectors)});
    const QByteArray pdiImage = pdi(iso, true);
    images.append({"pdi, half", "pdi", pdiImage.left(304 + halfSectors * 2352), cut.arg(halfSectors).arg(sectors)});
    // The trailer is built for the half track and agrees with it, so the shortage shows only
    // against the size the ISO states for itself.
    images.append({"nrg, half a track", "nrg", nrg(half, true), cut.arg(halfSectors).arg(sectors)});
    images.append({"nrg, partial last sector", "nrg", nrg(iso.left(iso.size() - 1), false), cut.arg(sectors - 1).arg(sectors)});
    const QByteArray cdiImage = cdi(iso, 2352);
    // Cuts off the descriptor and its length (1004 bytes) and then the last raw sector.
    images.append({"cdi, one sector short", "cdi", cdiImage.left(cdiImage.size() - 2352 - 1004), cut.arg(sectors - 1).arg(sectors)});

    // Not a disc image at all, or one that lost its sync.
    QByteArray noise(600 * 1024, '\0');
    QRandomGenerator random(5);
    for (char& byte : noise)
        byte = char(random.bounded(256));
    images.append({"noise named bin", "bin", noise, notData});
    images.append({"zeros named bin", "bin", QByteArray(noise.size(), '\0'), notData});
    images.append({"noise named cdi", "cdi", noise, notData});
    images.append({"zeros named cdi", "cdi", QByteArray(noise.size(), '\0'), notData});
    images.append({"zeros named nrg", "nrg", QByteArray(noise.size(), '\0'), notData});
    // The NRG structure is intact here, so it has to be refused for its content and not for its
    // trailer.
    images.append({"nrg around zeros", "nrg", nrg(QByteArray(noise.size(), '\0'), false), notData});
    QByteArray flipped = raw;
    // A single changed bit in the first sector's sync, 0xFE in place of 0xFF, is enough for this
    // case.
    flipped[3] = char(0xFE);
    images.append({"bin with a flipped sync byte", "bin", flipped, notData});
    images.append({"dmg without ISO data", "dmg", dmg(noise), notData});

    // NRG footers.
    const QByteArray nrgImage = nrg(iso, true);
    QByteArray pastTheEnd = nrgImage;
    // Overwrites just the footer's 8-byte offset with 0x7F000000, about 2 GiB, far beyond the end
    // of the file.
    pastTheEnd.replace(pastTheEnd.size() - 8, 8, QByteArray("\0\0\0\0\x7f\0\0\0", 8));
    images.append({"nrg footer pointing past the end", "nrg", pastTheEnd, "footer that points outside the file"});
    QByteArray broken = nrgImage;
    // The chunk list starts after the pregap and the ISO. Its first chunk loses its name and gets
    // a size of 0x7F000000.
    broken.replace(iso.size() + 150 * 2048, 4, "XXXX");
    broken.replace(iso.size() + 150 * 2048 + 4, 4, QByteArray("\x7f\0\0\0", 4));
    images.append({"nrg chunk list broken", "nrg", broken, "broken NRG chunk list"});
    QByteArray trackBeyond = nrgImage;
    // The DAOX end offset: after the chunk's id, size, 22-byte header, 18 bytes and two offsets.
    const int endOffset = iso.size() + 150 * 2048 + 8 + 22 + 18 + 16;
    // Puts the end of the track at 4 GiB while the chunk list keeps its real place.
    trackBeyond.replace(endOffset, 8, QByteArray("\0\0\0\x01\0\0\0\0", 8));
    images.append({"nrg track beyond its chunk list", "nrg", trackBeyond, "places its track outside the file"});

    // Sector 16 holds the set's terminator or a UDF descriptor once the data start a sector or two
    // late: the image lost its first sectors, or its footer places the track wrongly.
    static const char* const kNoVolume = "is not a data disc image: no volume descriptor at sector 16";
    static const char* const kNoPrimary = "is not a data disc image: no ISO 9660 primary volume descriptor";
    static const char* const kNoAnchor = "is not a data disc image: no UDF recognition sequence";
    for (int cut = 1; cut <= 2; ++cut) {
        // Dropping whole sectors moves sector 17 or 18 of the disc to the place of sector 16,
        // depending on cut.
        const QByteArray late = isoWithUdf.mid(cut * kUserData);
        const QString problem = cut == 1 ? kNoPrimary : kNoAnchor;
        const QByteArray lateRaw = rawSectors(late, cut, false, Subchannel::None);
        // Takes problem and cut by reference from this pass of the loop, so the formats below
        // share one label pattern and one expected message.
        const auto add = [&](const char* format, const QString& extension, const QByteArray& bytes) {
            images.append({QStringLiteral("%1 cut at the front by %2").arg(format).arg(cut).toUtf8(), extension,
                           bytes, problem});
        };
        add("bin", "bin", lateRaw);
        add("img", "img", lateRaw);
        add("mdf 2448", "mdf", rawSectors(late, cut, false, Subchannel::Interleaved96));
        add("pdi 2048", "pdi", pdi(late, false));
        add("cdi 2048", "cdi", cdi(late, 2048));
        add("nrg", "nrg", nrg(late, false));
    }
    // With 320 sectors the second anchor lies in sector 319, clear of the one at 256.
    const QByteArray udf = udfOnlyDisc(320);
    for (const auto& [disc, name, withIso] :
         {std::tuple(isoWithUdf, "ISO 9660 and UDF", true), std::tuple(udf, "UDF", false)}) {
        // With a shift of 1 a reader that looks for sector 16 gets sector 17 of the disc, and with
        // -1 it gets sector 15. The track itself is unchanged; only the trailer points elsewhere.
        for (int shift : {-1, 1, 2, 3}) {
            // A sector late, the ISO set's terminator comes first; two late, UDF's sequence with
            // its anchor two sectors off; otherwise no descriptor at all.
            const QString problem = withIso && shift == 1 ? kNoPrimary
                : withIso && shift == 2                   ? kNoAnchor
                                                          : kNoVolume;
            images.append({QStringLiteral("nrg of %1, track %2 sector%3 %4")
                               .arg(name)
                               .arg(std::abs(shift))
                               .arg(std::abs(shift) == 1 ? "" : "s")
                               .arg(shift < 0 ? "early" : "late")
                               .toUtf8(),
                           "nrg", nrg(disc, true, false, shift), problem});
        }
    }
    // UDF recognised but not anchored where it says.
    QByteArray unanchored = udf;
    // Wipes the anchor at sector 256 only. The one in the last sector stays, and the image is
    // still expected to be refused.
    unanchored.replace(256 * kUserData, kUserData, QByteArray(kUserData, '\0'));
    images.append({"bin of UDF without its anchor", "bin", rawSectors(unanchored, 0, false, Subchannel::None),
                   kNoAnchor});
    QByteArray elsewhere = udf;
    // Bytes 12 to 15 of a tag hold its own sector, lowest byte first. 256 is stored as 00 01 00
    // 00, so a 2 in byte 13 makes it 512.
    elsewhere[256 * kUserData + 13] = 0x02;
    images.append({"bin of UDF whose anchor says it lies at 512", "bin",
                   rawSectors(elsewhere, 0, false, Subchannel::None), kNoAnchor});

    // IMG: a sector of a mode that does not exist.
    QByteArray unknownMode = raw;
    // Byte 15 of a raw sector is its mode. Sector 20 is damaged and not the first one, so a check
    // of the first sector alone would miss it.
    unknownMode[20 * 2352 + 15] = 5;
    images.append({"img sector of mode 5", "img", unknownMode, "has sector 20 of unknown mode 5"});

    // DMG chunk tables.
    const QByteArray head = iso.left(64 * 512);
    // The disc is split at 512-byte sector 64, which is 32768 bytes in. The cases below describe
    // these two parts in different wrong ways.
    const QByteArray tail = iso.mid(64 * 512);
    const quint64 tailSectors = quint64(tail.size() / 512);
    // Both entries point at the right bytes, but the one for sector 64 comes first, while chunks
    // are expected in ascending order.
    images.append({"dmg with swapped chunks", "dmg", dmgFromChunks(head + tail, dmgChunkEntry(1, 64, tailSectors, head.size(), tail.size())
                                                    + dmgChunkEntry(1, 0, 64, 0, head.size())), "has a chunk at sector 64 where sector 0 was due"});
    images.append({"dmg with a gap", "dmg", dmgFromChunks(head + tail, dmgChunkEntry(1, 0, 64, 0, head.size())
                                                    + dmgChunkEntry(1, 65, tailSectors, head.size(), tail.size())), "has a chunk at sector 65 where sector 64 was due"});
    // The second entry claims 8 sectors more than it has bytes for, which is 4096 bytes short.
    images.append({"dmg raw chunk short of its sectors", "dmg", dmgFromChunks(head + tail, dmgChunkEntry(1, 0, 64, 0, head.size())
                                                    + dmgChunkEntry(1, 64, tailSectors + 8, head.size(), tail.size())), QStringLiteral("has a raw chunk of %1 bytes for %2 sectors").arg(tail.size()).arg(tailSectors + 8)});
    // A zero chunk of 2^30 sectors in a file of a few hundred KiB.
    constexpr qint64 kZeroSectors = qint64(1) << 30;
    // The trailer gets the real size on purpose. Left to the sum of the chunks it would agree with
    // the table, and the case would lose its contradiction.
    images.append({"dmg zero chunk of 2^30 sectors", "dmg", dmgFromChunks(iso, dmgChunkEntry(1, 0, quint64(iso.size() / 512), 0, iso.size())
                                            + dmgChunkEntry(2, quint64(iso.size() / 512), quint64(kZeroSectors), 0, 0),
                                   true, iso.size() / 512), QStringLiteral("has chunks of %1 sectors where its trailer counts %2")
               .arg(iso.size() / 512 + kZeroSectors)
               .arg(iso.size() / 512)});
    // 1 GiB of descriptors in a file of a few hundred KiB.
    const QString notInTheFirst32 = QStringLiteral("%1 in the first 32 sectors of the set").arg(kNoPrimary);
    images.append({"dmg of endlessly repeated descriptors", "dmg", dmgOfRepeatedDescriptors(iso, 4096),
                   notInTheFirst32});
    // The walk stops after 32 descriptors, even when the primary one would follow.
    QByteArray primaryLate = iso;
    // The 32 copies take sectors 16 to 47 and push the primary descriptor to sector 48, just past
    // the last one looked at.
    primaryLate.insert(16 * 2048, supplementaryDescriptor(iso).repeated(32));
    images.append({"bin whose primary descriptor follows 32 others", "bin",
                   rawSectors(primaryLate, 0, false, Subchannel::None), notInTheFirst32});
    QByteArray withoutTrailer = dmg(iso);
    withoutTrailer.chop(512);
    images.append({"dmg without trailer", "dmg", withoutTrailer, "has no UDIF trailer"});
    return images;
}

QByteArray supplementaryDescriptor(const QByteArray& iso)
{
    // Copies sector 16, the primary descriptor, and changes only its type byte to 2. The input
    // must therefore reach past that sector.
    QByteArray descriptor = iso.mid(16 * 2048, 2048);
    descriptor[0] = 2;
    return descriptor;
}

QByteArray dmgOfRepeatedDescriptors(const QByteArray& iso, int chunks)
{
    // 128 descriptors: as large as a chunk may be; they compress to a few KiB.
    constexpr int kChunkDescriptors = 128;
    // 128 descriptors of 2048 bytes are 256 KiB, or 512 sectors of 512 bytes.
    constexpr quint64 kChunkSectors = kChunkDescriptors * 2048 / 512;
    const QByteArray descriptors = zlibCompressed(supplementaryDescriptor(iso).repeated(kChunkDescriptors));
    // The first 64 sectors of 512 bytes are zeros. They stand for disc sectors 0 to 15, so the
    // descriptors begin at disc sector 16.
    QByteArray entries = dmgChunkEntry(0, 0, 64, 0, 0);
    // The entries cover consecutive sectors but all point at offset 0, the same compressed bytes.
    // So the disc grows with chunks while the file gains only 40 bytes of table for each.
    for (quint64 chunk = 0; chunk < quint64(chunks); ++chunk)
        entries += dmgChunkEntry(0x80000005, 64 + chunk * kChunkSectors, kChunkSectors, 0, quint64(descriptors.size()));
    return dmgFromChunks(descriptors, entries);
}

QByteArray dmgWithABrokenChunk(const QByteArray& iso, int goodBytes)
{
    // The broken chunk covers 64 sectors, 32768 bytes. goodBytes should be a multiple of 512, and
    // the disc must reach beyond the broken part.
    constexpr int kBrokenSectors = 64;
    const QByteArray good = iso.left(goodBytes);
    const QByteArray rest = iso.mid(goodBytes + kBrokenSectors * 512);
    const QByteArray compressed = zlibCompressed(iso.mid(goodBytes, kBrokenSectors * 512));
    // Half a zlib stream starts normally and then ends too early. The entry below gives this
    // shorter length, so the table is consistent and the damage shows only when the chunk is
    // unpacked.
    const QByteArray damaged = compressed.left(compressed.size() / 2);
    const quint64 goodSectors = quint64(good.size() / 512);
    // The last part is placed by two different measures: its sector follows the full 64 sectors of
    // the broken chunk, but its offset follows the shortened bytes.
    return dmgFromChunks(
        good + damaged + rest,
        dmgChunkEntry(1, 0, goodSectors, 0, quint64(good.size()))
            + dmgChunkEntry(0x80000005, goodSectors, kBrokenSectors, quint64(good.size()), quint64(damaged.size()))
            + dmgChunkEntry(1, goodSectors + kBrokenSectors, quint64(rest.size() / 512),
                            quint64(good.size() + damaged.size()), quint64(rest.size())));
}

} // namespace imagegen
