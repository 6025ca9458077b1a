/*
 * Turns one drive's write abilities and speeds into texts to show, and matches drive names.
 * GetShowSpeedList picks a disc family from the write-type mask and the disc type, then collects
 * that family's speed texts without repeats. When the given speeds yield no text, it falls back on
 * a DVD speed table that GetVirtualSpeeds fills on first use and shares between threads under a
 * lock.
 */
#include "ozburnerinfo.h"

#include <QMutex>

#include <algorithm>

#include "ozdeviceparser.h"
#include "utils.h"

QVector<BurnDiscSpeed> g_virtualSpeeds;
const QString g_strSpeedBD[3] = {QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("1")};
// Fastest first, which is also the order of the fallback list. The empty last entry ends the loop
// in GetVirtualSpeeds, so a new speed goes before it.
const QString g_strSpeedDVD[10] = {QStringLiteral("16"), QStringLiteral("12"), QStringLiteral("10"),
                                   QStringLiteral("8"),  QStringLiteral("6"),  QStringLiteral("4"),
                                   QStringLiteral("2.4"), QStringLiteral("2"), QStringLiteral("1"),
                                   QString()};
const QString g_strValidDVDFloatSpeeds[2] = {QStringLiteral("2.4"), QString()};

BurnDiscSpeed::BurnDiscSpeed()
    : iRate(0)
{
}

BurnDiscSpeed::BurnDiscSpeed(const BurnDiscSpeed& other) = default;
BurnDiscSpeed& BurnDiscSpeed::operator=(const BurnDiscSpeed& other) = default;
BurnDiscSpeed::~BurnDiscSpeed() = default;

// A listed fractional speed keeps its text and any other is cut to a whole number: 2.4 gives
// "2.4", 8.0 gives "8", 3.9 gives "3".
QString GetDVDSSpeedConvertFloat2Int(float x)
{
    for (const QString* name = g_strValidDVDFloatSpeeds; !name->isEmpty(); ++name)
        if (qFuzzyCompare(name->toFloat(), x))
            return *name;
    return QString::number(int(x));
}

OzBurnerInfo::OzBurnerInfo()
    : bExist(false)
    , iWriteType(0)
{
}

// Copies five fields and leaves target, LUN and speeds out, as the assignment does.
// OzDeviceManager::GetBurnerInfoCopy carries those over itself.
OzBurnerInfo::OzBurnerInfo(const OzBurnerInfo& other)
    : strDevice(other.strDevice)
    , strName(other.strName)
    , strBus(other.strBus)
    , bExist(other.bExist)
    , iWriteType(other.iWriteType)
{
}

OzBurnerInfo& OzBurnerInfo::operator=(const OzBurnerInfo& other)
{
    strDevice = other.strDevice;
    strName = other.strName;
    strBus = other.strBus;
    bExist = other.bExist;
    iWriteType = other.iWriteType;
    return *this;
}

OzBurnerInfo::~OzBurnerInfo() = default;

bool OzBurnerInfo::SupportDVD(int writeTypeMask)
{
    return (writeTypeMask & OzDeviceParser::kDVDWriteTypes) != 0;
}

bool OzBurnerInfo::SupportBD(int writeTypeMask)
{
    return (writeTypeMask & OzDeviceParser::kBDWriteTypes) != 0;
}

namespace {

BurnDiscSpeed virtualSpeed(const QString& name)
{
    BurnDiscSpeed speed;
    // "16" gives 16 * 1385 = 22160 kB/s and the CD text 22160 / 176 + 1 = 126. "2.4" takes the
    // double path, since toInt would read it as 0.
    speed.iRate = name.contains(QLatin1Char('.')) ? int(name.toDouble() * double(OzDeviceParser::kDVDRate))
                                                  : name.toInt() * OzDeviceParser::kDVDRate;
    speed.strDVDSpeed = name;
    // One above the quotient: the CD text of a virtual speed never undersells it.
    speed.strCDSpeed = QString::number(speed.iRate / OzDeviceParser::kCDRate + 1);
    speed.strBDSpeed = QStringLiteral("0");
    return speed;
}

// Appends the text unless it is "0", empty or there already.
void offer(QVector<QString>& texts, const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("0") || texts.contains(text))
        return;
    texts.append(text);
}

} // namespace

QVector<BurnDiscSpeed> OzBurnerInfo::GetVirtualSpeeds()
{
    static QMutex fill;
    // Held across both the fill and the return, so no thread copies a half-filled table. Callers
    // get their own list.
    const QMutexLocker lock(&fill);
    if (g_virtualSpeeds.isEmpty())
        for (const QString* name = g_strSpeedDVD; !name->isEmpty(); ++name)
            g_virtualSpeeds.append(virtualSpeed(*name));
    return g_virtualSpeeds;
}

QVector<QString> OzBurnerInfo::GetShowSpeedList(int writeTypeMask, QVector<BurnDiscSpeed>& speeds, int discType)
{
    bool dvd = SupportDVD(writeTypeMask);
    bool bd = SupportBD(writeTypeMask);
    if (OzDeviceParser::IsBDType(discType))
        bd = true;
    else if (OzDeviceParser::IsDVDType(discType))
        dvd = true;
    else if (discType > 0)
        dvd = false;

    QVector<QString> texts;
    for (const BurnDiscSpeed& speed : speeds)
        offer(texts, bd ? speed.strBDSpeed : dvd ? speed.strDVDSpeed : speed.strCDSpeed);
    // Virtual speeds carry "0" as their BD text, which offer drops, so the choice here is between
    // DVD and CD texts.
    if (texts.isEmpty())
        for (const BurnDiscSpeed& speed : GetVirtualSpeeds())
            offer(texts, dvd ? speed.strDVDSpeed : speed.strCDSpeed);
    return texts;
}

bool OzBurnerInfo::isSameDVDDevice(QString a, QString b)
{
    if (a.isEmpty()) {
        LogEngineFailure("ozburnerinfo", __LINE__, QStringLiteral("no drive name to compare"));
        return false;
    }
    if (a == b)
        return true;
    // Both names came by value, so squeezing their blanks leaves the caller's strings alone.
    const QString blanks = QStringLiteral("  ");
    const QString blank = QStringLiteral(" ");
    BurnCDRUtils::ReplaceString(a, blanks, blank);
    BurnCDRUtils::ReplaceString(b, blanks, blank);
    if (a == b)
        return true;
    // Only the bus suffix may follow: b, one blank, then the word "via" on its own. A longer
    // model name ("Writer 9000" against "Writer 90") or a glued word ("Bvia") is another drive.
    if (b.isEmpty() || !a.startsWith(b + blank))
        return false;
    // For "Writer 90 via USB" against "Writer 90" the rest is "via USB", a match. The test is
    // one-sided: the suffix may stand in a, not in b.
    const QString rest = a.mid(b.size()).trimmed();
    return rest == QLatin1String("via") || rest.startsWith(QLatin1String("via "));
}

void OzBurnerInfo::AddSpeed(BurnDiscSpeed& speed)
{
    vecSpeeds.append(speed);
}

void OzBurnerInfo::ClearSpeeds()
{
    vecSpeeds.clear();
}
