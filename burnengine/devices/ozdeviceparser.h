#pragma once

#include <QString>

// The MMC profile numbers of the disc kinds the engine knows.
enum DiscProfile : int {
    Profile_NoDisc = 0x00,
    Profile_CDROM = 0x08,
    Profile_CDR = 0x09,
    Profile_CDRW = 0x0A,
    Profile_DVDROM = 0x10,
    Profile_DVDR = 0x11,
    Profile_DVDRAM = 0x12,
    Profile_DVDRWRestricted = 0x13,
    Profile_DVDRWSequential = 0x14,
    Profile_DVDRDLSequential = 0x15,
    Profile_DVDRDLJump = 0x16,
    Profile_DVDPlusRW = 0x1A,
    Profile_DVDPlusR = 0x1B,
    Profile_DVDPlusRDL = 0x2B,
    Profile_BDROM = 0x40,
    Profile_BDRSequential = 0x41,
    Profile_BDRRandom = 0x42,
    Profile_BDRE = 0x43,
};

// What the engine knows of disc kinds, named by their MMC profile numbers (0x09 CD-R, 0x11 DVD-R,
// 0x41 BD-R, ...; 0 is no disc): names, writable, erasable and DVD kinds, the write-type bit of
// each writable kind, the burn agent's disc-type texts, x speeds, and SCSI device types.
class OzDeviceParser {
public:
    // One x of a disc family in kB/s.
    static constexpr int kCDRate = 176;
    static constexpr int kDVDRate = 1385;
    static constexpr int kBDRate = 4495;
    // The write-type bits of the DVD kinds but DVD-RAM, and of the BD kinds.
    static constexpr int kDVDWriteTypes = 0x01FC;
    static constexpr int kBDWriteTypes = 0x0E00;

    static bool IsWritebleDisc(int profile);
    static bool IsEraseableType(int profile);
    static bool IsDVDType(int profile);
    static bool IsBDType(int profile);
    static QString GetDiskTypeName(int profile);
    static int ConvertDiscType2WriteDiscType(int profile);
    static int ConvertWriteDiscType2DiscType(int writeType);
    // The profile of a disc-type text as the burn agent or a drive prints it; 0 when unknown.
    static int GetDiskNameByType(const QString& text);
    // kB/s of one x for the profile's disc family.
    static int GetOneXRate(int profile);
    // x times the family's rate, truncated.
    static int GetSpeedWithX(int profile, float x);
    static float GetXSpeed(int profile, int rate);
    // The SCSI peripheral device type of its name (any letter case), -1 for an unknown name.
    static int GetDeviceType(const QString& text);
    // The "DVD-RW..." word of a media text, up to the next blank.
    static QString ExtractDVDMinusRW(const QString& text);
};
