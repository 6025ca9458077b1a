/*
 * Builds CD sectors and their subchannel bytes from a sector address and 2048 bytes of user data.
 * A sector is filled from front to back, because each check field covers bytes written before it:
 * sync, header and data come first, then the EDC, then the two ECC layers. The Q frame is built
 * once and then either spread over the bits of 96 symbols or copied as a block. Nothing is kept
 * between calls except lookup tables that are filled on first use and then only read.
 */
#include "cdsector.h"

#include <array>
#include <cstring>

namespace cdsector {

namespace {

using Byte = unsigned char;

// Puts the tens in the high four bits and the units in the low four, so 42 becomes 0x42. This
// holds for 0 to 99.
Byte bcd(int value)
{
    return Byte((value / 10) << 4 | value % 10);
}

// Minutes, seconds and frames of the absolute address, 75 frames a second.
void putAddress(Byte* out, int lba)
{
    // Sector 0 gives 150, written as 00:02:00, and sector -150 gives 00:00:00. Lower addresses
    // would turn negative and have no valid digits.
    const int address = lba + kPregap;
    out[0] = bcd(address / (60 * 75));
    out[1] = bcd(address / 75 % 60);
    out[2] = bcd(address % 75);
}

quint32 edc(const Byte* data, int length)
{
    static const auto table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 value = i;
            // The bits are taken lowest first, so the register shifts right and the polynomial is
            // in its reversed form.
            for (int bit = 0; bit < 8; ++bit)
                value = value & 1 ? value >> 1 ^ 0xD8018001u : value >> 1;
            entries[i] = value;
        }
        return entries;
    }();
    quint32 crc = 0;
    for (int i = 0; i < length; ++i)
        crc = crc >> 8 ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

void putLittleEndian(Byte* out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = Byte(value >> (8 * i));
}

struct GaloisTables {
    Byte forward[256];
    Byte backward[256];
    GaloisTables()
    {
        for (int i = 0; i < 256; ++i) {
            // Doubling in the field of 256 elements: a carry out of bit 7 is folded back with
            // 0x11D, so 0x80 becomes 0x1D.
            const int doubled = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
            forward[i] = Byte(doubled);
            // The inverse of x ^ 2x, which is a division by 3 in this field. For 0x80 the entry is
            // backward[0x9D].
            backward[i ^ doubled] = Byte(i);
        }
    }
};

// One Reed-Solomon product code layer over the sector from its header on (ECMA-130 annex A).
void eccLayer(const Byte* source, int majorCount, int minorCount, int majorMult, int minorInc,
              Byte* parity)
{
    static const GaloisTables gf;
    const int size = majorCount * minorCount;
    for (int major = 0; major < majorCount; ++major) {
        // Codewords start in pairs on neighbouring bytes: number 3 starts at byte 3 in the first
        // layer and at byte 87 in the second.
        int index = (major >> 1) * majorMult + (major & 1);
        Byte a = 0;
        Byte b = 0;
        for (int minor = 0; minor < minorCount; ++minor) {
            const Byte value = source[index];
            index += minorInc;
            // The second layer runs diagonally and passes the end of the block, where it continues
            // from the front.
            if (index >= size)
                index -= size;
            a ^= value;
            b ^= value;
            a = gf.forward[a];
        }
        // The two parity bytes are the solution of two equations over the codeword: the division
        // by 3 yields the first, and the plain sum the second.
        a = gf.backward[gf.forward[a] ^ b];
        parity[major] = a;
        parity[major + majorCount] = a ^ b;
    }
}

void putEcc(Byte* sector)
{
    // The order matters. The first layer writes its 172 bytes at 2076 to 2247, and the second
    // reads up to 2247, so it protects that parity too.
    eccLayer(sector + 12, 86, 24, 2, 86, sector + 2076);
    eccLayer(sector + 12, 52, 43, 86, 88, sector + 2248);
}

const Byte kSubheaderForm1[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};

quint16 crc16(const Byte* data, int length)
{
    quint16 crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= quint16(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x8000 ? quint16(crc << 1 ^ 0x1021) : quint16(crc << 1);
    }
    // The Q channel stores its CRC inverted.
    return quint16(~crc);
}

// P marks the pause before the track and its first two seconds.
bool pFlag(int lba)
{
    return lba < kPregap;
}

} // namespace

QByteArray raw(Mode mode, int lba, const char* userData)
{
    QByteArray sector(kRaw, '\0');
    auto* out = reinterpret_cast<Byte*>(sector.data());
    // The sync pattern is ten bytes of 0xFF between two zeros, which the zero-filled array already
    // holds at 0 and 11.
    std::memset(out + 1, 0xFF, 10);
    putAddress(out + 12, lba);
    if (mode == Mode::Mode1) {
        out[15] = 1;
        std::memcpy(out + 16, userData, kUserData);
        // Covers everything before it, sync included. The 8 bytes after it stay zero but are still
        // read by the ECC.
        putLittleEndian(out + 2064, edc(out, 2064));
        putEcc(out);
        return sector;
    }
    out[15] = 2;
    std::memcpy(out + 16, kSubheaderForm1, sizeof kSubheaderForm1);
    std::memcpy(out + 24, userData, kUserData);
    // Here the sum covers only the 8 subheader bytes and the 2048 data bytes, not the sync and
    // header.
    putLittleEndian(out + 2072, edc(out + 16, 2056));
    // Mode 2 parity is computed as though the header were zero.
    Byte header[4];
    std::memcpy(header, out + 12, 4);
    std::memset(out + 12, 0, 4);
    putEcc(out);
    std::memcpy(out + 12, header, 4);
    return sector;
}

QByteArray mode2WithoutHeader(int lba, const char* userData)
{
    // Cutting 16 of 2352 bytes leaves 2336. As neither EDC nor ECC takes in the header here, the
    // result is the same for any lba.
    return raw(Mode::Mode2Form1, lba, userData).mid(16);
}

QByteArray qFrame(int lba, bool audio)
{
    QByteArray frame(12, '\0');
    auto* q = reinterpret_cast<Byte*>(frame.data());
    q[0] = audio ? 0x01 : 0x41;
    q[1] = 0x01;
    // In the pregap the index is 0 and the track time counts down to the track's start.
    const bool inPregap = lba < 0;
    q[2] = inPregap ? 0x00 : 0x01;
    // Sector -75 gives a track time of 00:01:00, one second before the start, and sector 75 gives
    // the same time after it.
    const int relative = inPregap ? -lba : lba;
    q[3] = bcd(relative / (60 * 75));
    q[4] = bcd(relative / 75 % 60);
    q[5] = bcd(relative % 75);
    putAddress(q + 7, lba);
    const quint16 crc = crc16(q, 10);
    q[10] = Byte(crc >> 8);
    q[11] = Byte(crc);
    return frame;
}

QByteArray interleavedSubchannel(int lba, bool audio)
{
    const QByteArray q = qFrame(lba, audio);
    QByteArray sub(96, '\0');
    for (int symbol = 0; symbol < 96; ++symbol) {
        // The highest bit of each byte goes first: symbol 9 carries bit 6 of the second Q byte.
        const bool qBit = (Byte(q[symbol / 8]) >> (7 - symbol % 8)) & 1;
        sub[symbol] = char((pFlag(lba) ? 0x80 : 0) | (qBit ? 0x40 : 0));
    }
    return sub;
}

QByteArray deinterleavedSubchannel(int lba)
{
    QByteArray sub(96, '\0');
    if (pFlag(lba))
        std::memset(sub.data(), 0xFF, 12);
    sub.replace(12, 12, qFrame(lba, false));
    return sub;
}

} // namespace cdsector
