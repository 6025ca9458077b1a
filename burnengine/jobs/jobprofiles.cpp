#include "jobdrive.h"

namespace JobProfiles {

bool isWritable(int profile)
{
    switch (profile) {
    case 9: case 10: case 17: case 18: case 19: case 20: case 21: case 22:
    case 26: case 27: case 43: case 65: case 66: case 67:
        return true;
    default:
        return false;
    }
}

bool isErasable(int profile)
{
    switch (profile) {
    case 10: case 18: case 19: case 20: case 26: case 67:
        return true;
    default:
        return false;
    }
}

bool isDVD(int profile)
{
    return (profile >= 16 && profile <= 22) || profile == 26 || profile == 27 || profile == 43;
}

bool isBD(int profile)
{
    return profile >= 64 && profile <= 67;
}

bool isCD(int profile)
{
    return profile >= 8 && profile <= 10;
}

qint64 rateForX(int profile, double x)
{
    // One x of each family: CD 176 kB/s, DVD 1385 kB/s, BD 4495 kB/s.
    if (isDVD(profile))
        return qint64(x * 1385.0);
    if (isBD(profile))
        return qint64(x * 4495.0);
    if (isCD(profile))
        return qint64(x * 176.0);
    return 0;
}

int fromAgentText(const QString& discType)
{
    static const struct { const char* text; int profile; } kTypes[] = {
        {"CD-ROM", 8}, {"CD-R", 9}, {"CD-RW", 10}, {"DVD-ROM", 16}, {"DVD-R", 17}, {"DVD-RAM", 18},
        {"DVD-RW", 19}, {"DVD+RW", 26}, {"DVD+R", 27}, {"DVD+R DL", 43}, {"BD-ROM", 64}, {"BD-R", 65},
        {"BD-RE", 67},
    };
    const QString text = discType.trimmed();
    for (const auto& type : kTypes) {
        if (text == QLatin1String(type.text))
            return type.profile;
    }
    return 0;
}

} // namespace JobProfiles
