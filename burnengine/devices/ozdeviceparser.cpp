#include "ozdeviceparser.h"

#include <QStringList>

namespace {

struct Profile {
    int number;
    const char* name;
    bool writable;
    bool erasable;
    int writeType;
};

// Every disc kind the engine knows; any other number is "Unknown", neither writable nor erasable.
// Profile 18's name keeps its two dashes: the text mapping compares against that very text.
constexpr Profile kProfiles[] = {
    {0x00, "", false, false, 0},
    {0x08, "CD-ROM", false, false, 0},
    {0x09, "CD-R", true, false, 0x0001},
    {0x0A, "CD-RW", true, true, 0x0002},
    {0x10, "DVD-ROM", false, false, 0},
    {0x11, "DVD-R", true, false, 0x0004},
    {0x12, "DVD-RAM--", true, true, 0x1000},
    {0x13, "DVD-RW", true, true, 0x0008},
    {0x14, "DVD-RW", true, true, 0x0010},
    {0x15, "DVD-R DL", true, false, 0x0100},
    {0x16, "DVD-R DL", true, false, 0x0100},
    {0x1A, "DVD+RW", true, true, 0x0020},
    {0x1B, "DVD+R", true, false, 0x0040},
    {0x2B, "DVD+R DL", true, false, 0x0080},
    {0x40, "BD-ROM", false, false, 0},
    {0x41, "BD-R", true, false, 0x0200},
    {0x42, "BD-R", true, false, 0x0400},
    {0x43, "BD-RE", true, true, 0x0800},
};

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
    const char* needle;
    int profile;
};

// The first rule that holds decides: dual-layer kinds before the single-layer ones they contain,
// "BD-RE" before "BD-R", the DVD-R family before the DVD-RW tests.
constexpr TextRule kTextRules[] = {
    {Test::Equals, "CD-ROM", 0x08},
    {Test::Equals, "CD-R", 0x09},
    {Test::HoldsWithBlank, "CD-R", 0x09},
    {Test::Equals, "CD-RW", 0x0A},
    {Test::HoldsWithBlank, "CD-RW", 0x0A},
    {Test::Equals, "DVD-ROM", 0x10},
    {Test::EqualsRaw, "DVD-RAM--", 0x12},
    {Test::Holds, "DVD-R DL", 0x15},
    {Test::Holds, "DVD-R/DL", 0x15},
    {Test::Equals, "DVD-R", 0x11},
    {Test::HoldsWithBlank, "DVD-R", 0x11},
    {Test::HoldsRestricted, "DVD-RW", 0x13},
    {Test::Holds, "DVD-RW", 0x14},
    {Test::Holds, "DVD+RW", 0x1A},
    {Test::Holds, "DVD+R DL", 0x2B},
    {Test::Holds, "DVD+R/DL", 0x2B},
    {Test::Holds, "DVD+R", 0x1B},
    {Test::Holds, "BD-ROM", 0x40},
    {Test::Holds, "BD-RE", 0x43},
    {Test::Equals, "BD-R", 0x41},
    {Test::HoldsWithBlank, "BD-R", 0x41},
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
    return GetDiskTypeName(profile).toUpper().contains(QLatin1String("DVD"));
}

bool OzDeviceParser::IsBDType(int profile)
{
    return profile >= 0x40 && profile <= 0x43;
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

int OzDeviceParser::ConvertWriteDiscType2DiscType(int writeType)
{
    // The first profile with the bit: the two DVD-R DL profiles share one.
    if (writeType == 0)
        return 0;
    for (const Profile& profile : kProfiles)
        if (profile.writeType == writeType)
            return profile.number;
    return 0;
}

int OzDeviceParser::GetDiskNameByType(const QString& text)
{
    const QString prepared = text.trimmed().toUpper();
    for (const TextRule& rule : kTextRules)
        if (ruleHolds(rule, text, prepared))
            return rule.profile;
    return 0;
}

int OzDeviceParser::GetOneXRate(int profile)
{
    if (IsDVDType(profile))
        return kDVDRate;
    return IsBDType(profile) ? kBDRate : kCDRate;
}

int OzDeviceParser::GetSpeedWithX(int profile, float x)
{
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
    const qsizetype begin = trimmed.indexOf(QLatin1String("DVD-RW"));
    if (begin < 0)
        return trimmed;
    const qsizetype blank = trimmed.indexOf(QLatin1Char(' '), begin);
    return blank < 0 ? trimmed : trimmed.mid(begin, blank - begin);
}
