#pragma once

#include <QByteArray>

// CD sector fields as a drive records them, for building raw images in tests.
namespace cdsector {

constexpr int kUserData = 2048;
constexpr int kRaw = 2352;
// The pregap before the first track: sector addresses start 150 sectors (2 s) before the data.
constexpr int kPregap = 150;

enum class Mode { Mode1, Mode2Form1 };

// A 2352-byte sector: sync, header with the address of lba, and for Mode 1 the EDC and both ECC
// layers; for Mode 2 Form 1 the subheader, EDC and ECC.
QByteArray raw(Mode mode, int lba, const char* userData);
// Mode 2 Form 1 without sync and header: subheader, user data, EDC and ECC (2336 bytes).
QByteArray mode2WithoutHeader(int lba, const char* userData);

// The Q subchannel frame of a data (or audio) track 1 sector, CRC included.
QByteArray qFrame(int lba, bool audio);
// 96 subchannel bytes, one byte per symbol with P in bit 7 and Q in bit 6.
QByteArray interleavedSubchannel(int lba, bool audio);
// 96 subchannel bytes channel after channel: 12 bytes P, 12 bytes Q, then R to W empty.
QByteArray deinterleavedSubchannel(int lba);

} // namespace cdsector
