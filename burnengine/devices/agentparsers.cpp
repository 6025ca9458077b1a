/*
 * Turns the printed lines of the burn agent and of the outside recorder into drive, disc and
 * address values. The functions keep no state between calls; each takes the lines of one finished
 * command. Most of them look for a marker anywhere in a line through valueAfter, while drive
 * capabilities and recorder addresses are matched by regular expressions. Lines that match nothing
 * are passed over, so extra output does no harm. Disc data take two steps: parseDisc collects what
 * was said, and applyDiscReport then writes only that into a disc record.
 */
#include "agentparsers.h"

#include <QRegularExpression>

#include <algorithm>

#include "agentprotocol.h"
#include "idevicemanager.h"
#include "ozburncmdprocess.h"
#include "ozdeviceparser.h"
#include "utils.h"

namespace AgentParsers {
namespace {

// The value after a marker found anywhere in the line, trimmed.
std::optional<QString> valueAfter(const QString& line, const char* marker)
{
    const QLatin1String needle(marker);
    const qsizetype at = line.indexOf(needle);
    if (at < 0)
        return std::nullopt;
    return line.mid(at + needle.size()).trimmed();
}

// A decimal count of bytes or kB/s; 0 when it does not read or does not fit.
qint64 countOf(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // A value above the qint64 range becomes 0 here, as the cast could otherwise turn it negative.
    return ok && value <= qulonglong(std::numeric_limits<qint64>::max()) ? qint64(value) : 0;
}

QString collapsedBlanks(QString text)
{
    BurnCDRUtils::ReplaceString(text, QStringLiteral("  "), QStringLiteral(" "));
    return text;
}

// A piece that is not a positive number is kept as a speed of rate 0, not dropped: "7056,x" gives
// two entries, 7056 and 0. Only empty pieces are skipped.
QVector<BurnDiscSpeed> speedsOf(const QString& value)
{
    QVector<BurnDiscSpeed> speeds;
    for (const QString& piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int rate = piece.trimmed().toInt(&ok);
        speeds.append(measuredSpeed(ok && rate > 0 ? rate : 0));
    }
    std::sort(speeds.begin(), speeds.end(), speedItemCmp());
    return speeds;
}

} // namespace

QVector<ScannedDrive> parseDriveList(const QStringList& lines)
{
    // "  Does write CD-R media": a kind whose name holds a blank ("DVD+R DL") adds no bit.
    static const QRegularExpression capability(QStringLiteral("[ \t]{1,3}Does (write) ([^ ]{1,128}) media"));
    const QString header = QString::fromLatin1(AgentProtocol::kDriveBlock).trimmed();
    QVector<ScannedDrive> drives;
    // The block being read. It joins the list when the next header comes, and the last one after
    // the loop, as no line marks the end of a block.
    std::optional<ScannedDrive> open;
    for (const QString& line : lines) {
        if (line.contains(header)) {
            if (open)
                drives.append(*open);
            open = ScannedDrive();
            continue;
        }
        if (!open)
            continue;
        const QRegularExpressionMatch match = capability.match(line);
        if (match.hasMatch()) {
            // Each matching line adds its bit to those found before; a kind that is not writable
            // gives 0 and changes nothing.
            open->writeTypes |= OzBurnCmdProcess::GetWriteType(match.captured(2).trimmed());
            continue;
        }
        if (const std::optional<QString> vendor = valueAfter(line, AgentProtocol::kVendor))
            open->name = collapsedBlanks(*vendor);
    }
    if (open)
        drives.append(*open);
    // A block without a name is a drive the agent could not describe: no command can address it.
    drives.erase(std::remove_if(drives.begin(), drives.end(), [](const ScannedDrive& drive) { return drive.name.isEmpty(); }),
                 drives.end());
    return drives;
}

BurnDiscSpeed measuredSpeed(int rate)
{
    BurnDiscSpeed speed;
    speed.iRate = rate;
    speed.strDVDSpeed = GetDVDSSpeedConvertFloat2Int(float(rate / OzDeviceParser::kDVDRate));
    speed.strCDSpeed = QString::number(rate / OzDeviceParser::kCDRate);
    return speed;
}

// Each line feeds at most one field, that of the first marker in this chain that it holds, so the
// order of the tests matters if one marker's text can occur within another's line. When a marker
// comes twice, the later line wins. A number that does not read still sets its field, to 0.
DiscReport parseDisc(const QStringList& lines)
{
    DiscReport report;
    for (const QString& line : lines) {
        if (const std::optional<QString> type = valueAfter(line, AgentProtocol::kDiscType))
            report.discType = *type;
        else if (const std::optional<QString> capacity = valueAfter(line, AgentProtocol::kCapacity))
            report.capacity = countOf(*capacity);
        else if (const std::optional<QString> blank = valueAfter(line, AgentProtocol::kBlankStatus))
            report.blank = *blank == QLatin1String("1");
        else if (const std::optional<QString> speed = valueAfter(line, AgentProtocol::kWriteSpeed))
            report.writeSpeed = countOf(*speed);
        else if (const std::optional<QString> speeds = valueAfter(line, AgentProtocol::kWriteSpeeds))
            report.speeds = speedsOf(*speeds);
    }
    return report;
}

// Fields missing from the report keep the value the disc had before. The speeds are not handled
// here, because they belong to the drive and not to the disc.
void applyDiscReport(const DiscReport& report, OzDiscInfo& disc)
{
    if (report.discType) {
        disc.strDiscType = *report.discType;
        disc.iDiscType = OzDeviceParser::GetDiskNameByType(*report.discType);
        disc.bWritable = OzDeviceParser::IsWritebleDisc(disc.iDiscType);
        disc.bErasable = OzDeviceParser::IsEraseableType(disc.iDiscType);
    }
    if (report.capacity) {
        // The one reported number serves as both the total and the free size.
        disc.llCapacity = *report.capacity;
        disc.llFreeSize = *report.capacity;
    }
    if (report.blank)
        disc.bBlank = *report.blank;
    if (report.writeSpeed)
        disc.llWriteSpeed = *report.writeSpeed;
}

QString findRecorderAddress(const QStringList& lines, const QString& name)
{
    // "\t0,12,0\t  12) 'VENDOR  ' 'PRODUCT         ' '1.0 ' Removable CD-ROM"
    static const QRegularExpression address(QStringLiteral("\t(\\d{1,3}),(\\d{1,3}),(\\d{1,3})[\t ]{1,5}"));
    // Matched only against the text after the address, so the address's own digits cannot be taken
    // for the number before the bracket. In the sample line it captures VENDOR, PRODUCT, 1.0 and
    // the word Removable, each still padded with its blanks.
    static const QRegularExpression device(
        QStringLiteral("\\d{1,3}\\) '([^']{1,128})' '([^']{1,128})' '([^']{1,128})' ([^ ]{1,128})"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch where = address.match(line);
        if (!where.hasMatch())
            continue;
        const QString rest = line.mid(where.capturedEnd());
        const QRegularExpressionMatch what = device.match(rest);
        if (!what.hasMatch())
            continue;
        // The capture stops at a blank, so "Removable CD-ROM" yields just "Removable"; the kind is
        // then the rest of the line, "CD-ROM".
        QString kind = what.captured(4).trimmed();
        if (kind == QLatin1String("Removable"))
            kind = rest.mid(what.capturedEnd()).trimmed();
        if (OzDeviceParser::GetDeviceType(kind) != 0)
            continue;
        // The quoted fields are padded with blanks; trimmed and joined they give "VENDOR PRODUCT"
        // in the sample, which is compared with the agent's name for the drive.
        const QString candidate =
            (what.captured(1).trimmed() + QLatin1Char(' ') + what.captured(2).trimmed()).trimmed();
        // The first drive that fits is taken, and the sample line would return "0,12,0".
        if (OzBurnerInfo::isSameDVDDevice(name, candidate))
            return QStringList{where.captured(1), where.captured(2), where.captured(3)}.join(QLatin1Char(','));
    }
    return QString();
}

// The anchors make the form cover the whole text: "0,1,0" passes, "1000,1,0" and "dev=0,1,0" do
// not.
bool isRecorderAddress(const QString& address)
{
    static const QRegularExpression form(QStringLiteral("^\\d{1,3},\\d{1,3},\\d{1,3}$"));
    return form.match(address).hasMatch();
}

bool recorderDiscIsEmpty(const QStringList& lines)
{
    // The first status line decides alone, and the match is case-sensitive. Without such a line
    // the disc does not count as empty.
    for (const QString& line : lines)
        if (const std::optional<QString> status = valueAfter(line, AgentProtocol::kDiskStatus))
            return status->contains(QLatin1String("empty"));
    return false;
}

} // namespace AgentParsers
