/*
 * Converts between seconds, frame numbers and clock text, and answers a few questions about the
 * system: processor count, default TV standard, returning freed heap memory. The conversions keep
 * no state and take the frame rate as a fraction, so 30000/1001 needs no rounding beforehand. The
 * TV standard does depend on shared state: initLocaleVector must have filled the country list
 * before defaultVideoStandard falls back on it.
 */
#include "enginehelpers.h"

#include <malloc.h>
#include <unistd.h>

#include <cmath>

#include "ozpref.h"

QVector<QLocale::Country> NtscLocaleVector;

namespace {

// The largest 32-bit count, which a double holds exactly; secondToFrame stops here.
constexpr double kMaxFrame = 4294967295.0;
// Lengths are sums of milliseconds in floating point: 40.32 s of photos and transitions come out
// as 40.3199999..., 1007.99999... frames at 25 per second. A count this close to a whole number
// is that number; at the frame rates and lengths the editor allows, a true fraction of a frame
// is never closer to one than a few thousandths.
constexpr double kWholeFrameTolerance = 1e-6;

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString timeText(qint64 hours, qint64 minutes, qint64 seconds)
{
    return QStringLiteral("%1:%2:%3").arg(twoDigits(hours), twoDigits(minutes), twoDigits(seconds));
}

} // namespace

unsigned long secondToFrame(double seconds, const AVRational& rate)
{
    double frames = rate.num * seconds / rate.den;
    const double nearest = std::round(frames);
    // Without this snap, the cast below would cut 1007.99999... down to 1007. An infinite length
    // fails the test, since its difference is NaN, and goes on to the limits below.
    if (std::fabs(frames - nearest) < kWholeFrameTolerance)
        frames = nearest;
    // Both limits must come before the cast, because converting a double outside the integer's
    // range is undefined.
    if (frames >= kMaxFrame)
        return 4294967295UL;
    // NaN falls here too.
    if (!(frames > 0.0))
        return 0;
    return static_cast<unsigned long>(static_cast<quint32>(frames));
}

double frameToSecond(unsigned long frame, const AVRational& rate)
{
    // Only the low 32 bits of the frame count. At 25/1, frame 37 gives 1.48 s.
    return static_cast<double>(rate.den) * static_cast<double>(static_cast<quint32>(frame)) / rate.num;
}

QString frameToTimeString(unsigned long frame, const AVRational& rate)
{
    const double f1 = static_cast<double>(rate.num) / rate.den;
    const double f60 = static_cast<double>(rate.num) * 60 / rate.den;
    const double f3600 = static_cast<double>(rate.num) * 3600 / rate.den;
    const double position = static_cast<double>(static_cast<quint32>(frame));

    // Each field takes the whole units and passes the remainder on. At 25 per second frame 91525
    // is 1 hour (90000), leaving 1525; 1 minute (1500), leaving 25; 1 second: "01:01:01".
    const qint64 hours = static_cast<qint64>(position / f3600);
    const qint64 r1 = static_cast<qint64>(position - f3600 * hours);
    const qint64 minutes = static_cast<qint64>(r1 / f60);
    const qint64 r2 = static_cast<qint64>(r1 - f60 * minutes);
    const qint64 seconds = static_cast<qint64>(r2 / f1);
    return timeText(hours, minutes, seconds);
}

QString secondToTimeString(int seconds)
{
    return timeText(seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

int cpuNumber()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it can't tell, which becomes 1 here.
    return count < 1 ? 1 : static_cast<int>(count);
}

void initLocaleVector()
{
    const QLocale::Country countries[] = {
        QLocale::AmericanSamoa, QLocale::AntiguaAndBarbuda, QLocale::Aruba, QLocale::Bahamas,
        QLocale::Barbados, QLocale::Belize, QLocale::Bermuda, QLocale::Bolivia,
        QLocale::BritishVirginIslands, QLocale::Canada, QLocale::CaymanIslands, QLocale::Colombia,
        QLocale::CostaRica, QLocale::Cuba, QLocale::Dominica, QLocale::DominicanRepublic,
        QLocale::Ecuador, QLocale::ElSalvador, QLocale::Grenada, QLocale::Guam, QLocale::Guatemala,
        QLocale::Guyana, QLocale::Haiti, QLocale::Honduras, QLocale::BritishIndianOceanTerritory,
        QLocale::Jamaica, QLocale::Japan, QLocale::MarshallIslands, QLocale::Mexico,
        QLocale::Micronesia, QLocale::Montserrat,
        // The Netherlands Antilles were dissolved; their successors keep its standard.
        QLocale::CuraSao, QLocale::SintMaarten, QLocale::CaribbeanNetherlands,
        QLocale::Nicaragua, QLocale::NorthernMarianaIslands, QLocale::Palau, QLocale::Panama,
        QLocale::Peru, QLocale::PuertoRico, QLocale::Taiwan, QLocale::SaintKittsAndNevis,
        QLocale::SaintLucia, QLocale::SaintVincentAndGrenadines, QLocale::Samoa,
        QLocale::SouthKorea, QLocale::Suriname, QLocale::Tonga, QLocale::TrinidadAndTobago,
        QLocale::UnitedStatesVirginIslands, QLocale::Myanmar, QLocale::UnitedStates,
        QLocale::Venezuela,
    };
    for (QLocale::Country country : countries)
        NtscLocaleVector.append(country);
}

QString defaultVideoStandard()
{
    const QString pal = QStringLiteral("PAL");
    const QString ntsc = QStringLiteral("NTSC");
    const QString stored = OzPref::instance()->value(QStringLiteral("VideoStandard"), QString()).toString();
    // The match is exact and case-sensitive; any other stored text counts as no preference and is
    // left as it is.
    if (stored == pal || stored == ntsc)
        return stored;
    // While the country list is still empty this gives PAL for every country.
    return NtscLocaleVector.contains(QLocale::system().territory()) ? ntsc : pal;
}

void giveBackFreedMemory()
{
    ::malloc_trim(0);
}
