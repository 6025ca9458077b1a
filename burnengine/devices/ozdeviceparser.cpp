/*
 * Answers questions about disc kinds from constant tables, without any state, so calls need no
 * order or lock. A profile number is looked up in kProfiles for its name, abilities and write-type
 * bit. Going the other way, a disc-type text is trimmed, upper-cased and run through kTextRules
 * until one rule holds. Speed conversions rest on the profile's family, with CD as the fallback.
 */
#include "ozdeviceparser.h"

#include <QStringList>

namespace {

struct Profile {
    int number;
    const char* name;
    bool writable;
    bool erasable;
    // A single bit, or 0 for a kind that cannot be written. The DVD and BD bits, apart from
    // DVD-RAM's, must agree with kDVDWriteTypes and kBDWriteTypes, which SupportDVD and SupportBD
    // test.
    int writeType;
};

// Every disc kind the engine knows; any other number is "Unknown", neither writable nor erasable.
// DVD-RAM's name keeps its two dashes: the text mapping compares against that very text.
constexpr Profile kProfiles[] = {
    {Profile_NoDisc, "", false, false, 0},
    {Profile_CDROM, "CD-ROM", false, false, 0},
    {Profile_CDR, "CD-R", true, false, 0x0001},
    {Profile_CDRW, "CD-RW", true, true, 0x0002},
    {Profile_DVDROM, "DVD-ROM", false, false, 0},
    {Profile_DVDR, "DVD-R", true, false, 0x0004},
    {Profile_DVDRAM, "DVD-RAM--", true, true, 0x1000},
    {Profile_DVDRWRestricted, "DVD-RW", true, true, 0x0008},
    {Profile_DVDRWSequential, "DVD-RW", true, true, 0x0010},
    {Profile_DVDRDLSequential, "DVD-R DL", true, false, 0x0100},
    {Profile_DVDRDLJump, "DVD-R DL", true, false, 0x0100},
    {Profile_DVDPlusRW, "DVD+RW", true, true, 0x0020},
    {Profile_DVDPlusR, "DVD+R", true, false, 0x0040},
    {Profile_DVDPlusRDL, "DVD+R DL", true, false, 0x0080},
    {Profile_BDROM, "BD-ROM", false, false, 0},
    {Profile_BDRSequential, "BD-R", true, false, 0x0200},
    {Profile_BDRRandom, "BD-R", true, false, 0x0400},
    {Profile_BDRE, "BD-RE", true, true, 0x0800},
};

// Null means an unlisted number, and callers turn that into false, 0 or "Unknown". Profile_NoDisc
// is listed, so its name is empty rather than "Unknown".
const Profile* profileOf(int number)
{
    for (const Profile& profile : kProfiles)
        if (profile.number == number)
            return &profile;
    return nullptr;
}

// How a prepared (trimmed, upper-cased) text is tested against a needle.
enum class Test { Equals, EqualsRaw, Holds, HoldsWithBlank, HoldsRestricted };

struct TextRule {
    Test test;
    // A needle tested with a following blank usually has an Equals rule too, because trimming
    // removes a blank at the end. The blank keeps "CD-R" from matching inside "CD-RW".
    const char* needle;
    int profile;
};

// The first rule that holds decides: dual-layer kinds before the single-layer ones they contain,
// "BD-RE" before "BD-R", the DVD-R family before the DVD-RW tests.
constexpr TextRule kTextRules[] = {
    {Test::Equals, "CD-ROM", Profile_CDROM},
    {Test::Equals, "CD-R", Profile_CDR},
    {Test::HoldsWithBlank, "CD-R", Profile_CDR},
    {Test::Equals, "CD-RW", Profile_CDRW},
    {Test::HoldsWithBlank, "CD-RW", Profile_CDRW},
    {Test::Equals, "DVD-ROM", Profile_DVDROM},
    {Test::EqualsRaw, "DVD-RAM--", Profile_DVDRAM},
    {Test::Holds, "DVD-R DL", Profile_DVDRDLSequential},
    {Test::Holds, "DVD-R/DL", Profile_DVDRDLSequential},
    {Test::Equals, "DVD-R", Profile_DVDR},
    {Test::HoldsWithBlank, "DVD-R", Profile_DVDR},
    {Test::HoldsRestricted, "DVD-RW", Profile_DVDRWRestricted},
    {Test::Holds, "DVD-RW", Profile_DVDRWSequential},
    {Test::Holds, "DVD+RW", Profile_DVDPlusRW},
    {Test::Holds, "DVD+R DL", Profile_DVDPlusRDL},
    {Test::Holds, "DVD+R/DL", Profile_DVDPlusRDL},
    {Test::Holds, "DVD+R", Profile_DVDPlusR},
    {Test::Holds, "BD-ROM", Profile_BDROM},
    {Test::Holds, "BD-RE", Profile_BDRE},
    {Test::Equals, "BD-R", Profile_BDRSequential},
    {Test::HoldsWithBlank, "BD-R", Profile_BDRSequential},
};

bool ruleHolds(const TextRule& rule, const QString& raw, const QString& prepared)
{
    const QString needle = QString::fromLatin1(rule.needle);
    switch (rule.test) {
    case Test::Equals:
        return prepared == needle;
    case Test::EqualsRaw:
        return raw == needle;
    case Test::Holds:
        return prepared.contains(needle);
    case Test::HoldsWithBlank:
        return prepared.contains(needle + QLatin1Char(' '));
    case Test::HoldsRestricted:
        return prepared.contains(needle) && prepared.contains(QLatin1String("RESTRICTED"));
    }
    return false;
}

// The position in this table is the number GetDeviceType returns, "Disk" giving 2, so inserting or
// reordering names changes results.
const char* const kDeviceTypes[] = {"CD-ROM", "Communication", "Disk", "Juke Box", "Optical Storage",
                                    "Printer", "Processor", "Scanner", "Tape", "WORM"};

} // namespace

bool OzDeviceParser::IsWritebleDisc(int profile)
{
    const Profile* known = profileOf(profile);
    return known && known->writable;
}

bool OzDeviceParser::IsEraseableType(int profile)
{
    const Profile* known = profileOf(profile);
    return known && known->erasable;
}

bool OzDeviceParser::IsDVDType(int profile)
{
    // Goes by the name because the DVD numbers have gaps. An unlisted number is named "Unknown"
    // and so is no DVD.
    return GetDiskTypeName(profile).toUpper().contains(QLatin1String("DVD"));
}

bool OzDeviceParser::IsBDType(int profile)
{
    // A plain range works here since the BD numbers run from 0x40 to 0x43 without a gap.
    return profile >= Profile_BDROM && profile <= Profile_BDRE;
}

QString OzDeviceParser::GetDiskTypeName(int profile)
{
    const Profile* known = profileOf(profile);
    return known ? QString::fromLatin1(known->name) : QStringLiteral("Unknown");
}

int OzDeviceParser::ConvertDiscType2WriteDiscType(int profile)
{
    const Profile* known = profileOf(profile);
    return known ? known->writeType : 0;
}

// Expects one bit, not a drive's whole mask: 0x000C equals no row and gives Profile_NoDisc. The
// round trip can change the number, as 0x16 becomes 0x0100 and comes back as 0x15.
int OzDeviceParser::ConvertWriteDiscType2DiscType(int writeType)
{
    // The first profile with the bit: the two DVD-R DL profiles share one.
    if (writeType == 0)
        return Profile_NoDisc;
    for (const Profile& profile : kProfiles)
        if (profile.writeType == writeType)
            return profile.number;
    return Profile_NoDisc;
}

int OzDeviceParser::GetDiskNameByType(const QString& text)
{
    // "DVD-RW Restricted Overwrite" becomes upper case, fails the DVD-R rules because a W follows
    // the R, and stops at the restricted rule with 0x13. Without that word it would go on to 0x14.
    const QString prepared = text.trimmed().toUpper();
    for (const TextRule& rule : kTextRules)
        if (ruleHolds(rule, text, prepared))
            return rule.profile;
    return Profile_NoDisc;
}

int OzDeviceParser::GetOneXRate(int profile)
{
    if (IsDVDType(profile))
        return kDVDRate;
    // No disc and unlisted numbers get the CD rate, so the result is never 0 and GetXSpeed can
    // divide by it.
    return IsBDType(profile) ? kBDRate : kCDRate;
}

int OzDeviceParser::GetSpeedWithX(int profile, float x)
{
    // 8x on a DVD-R gives 8 * 1385 = 11080 kB/s, and GetXSpeed turns 11080 back into 8.
    return int(x * float(GetOneXRate(profile)));
}

float OzDeviceParser::GetXSpeed(int profile, int rate)
{
    return float(rate) / float(GetOneXRate(profile));
}

int OzDeviceParser::GetDeviceType(const QString& text)
{
    for (int type = 0; type < int(std::size(kDeviceTypes)); ++type)
        if (text.compare(QLatin1String(kDeviceTypes[type]), Qt::CaseInsensitive) == 0)
            return type;
    return -1;
}

QString OzDeviceParser::ExtractDVDMinusRW(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The search heeds letter case. "Disc DVD-RW(SEQ) 4x" gives "DVD-RW(SEQ)", and a text without
    // the word comes back trimmed.
    const qsizetype begin = trimmed.indexOf(QLatin1String("DVD-RW"));
    if (begin < 0)
        return trimmed;
    const qsizetype blank = trimmed.indexOf(QLatin1Char(' '), begin);
    return blank < 0 ? trimmed : trimmed.mid(begin, blank - begin);
}
