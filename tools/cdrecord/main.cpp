// cdrecord: the burn engine's outside recorder. "-scanbus" lists the drives and "-minfo" answers
// with the disc's state ("disk status:"); a data burn is refused (wodim can neither read the
// engine's stream by its name nor take its "autoreload=0"); every other command goes to the
// system's wodim as it is.
//
// With simulated drives (the burn agent's disc-recording settings) the listing is of those drives,
// drive N at the address 0,N,0; with the system's drives it is wodim's, and a disc's state comes from
// the drive whose vendor and product stand at the address in wodim's listing.

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "agentprotocol.h"
#include "appfolder.h"
#include "discsettings.h"
#include "drivenames.h"
#include "programlocale.h"

namespace {

using namespace DiscRecording;

constexpr const char* kWodim = "wodim";
constexpr int kFailure = 1;

int fail(const QString& problem)
{
    std::fprintf(stderr, "cdrecord: %s\n", qPrintable(problem));
    return kFailure;
}

// Runs wodim with our own standard channels; its exit code, or kFailure when it does not run.
int runWodim(const QStringList& args)
{
    QProcess wodim;
    // Its lines go to the engine's parsers as they are.
    wodim.setProcessEnvironment(ProgramLocale::forTool());
    wodim.setProcessChannelMode(QProcess::ForwardedChannels);
    wodim.setInputChannelMode(QProcess::ForwardedInputChannel);
    wodim.start(QString::fromLatin1(kWodim), args);
    if (!wodim.waitForStarted(30000))
        return fail(QStringLiteral("cannot start wodim: %1").arg(wodim.errorString()));
    wodim.waitForFinished(-1);
    return wodim.exitStatus() == QProcess::NormalExit ? wodim.exitCode() : kFailure;
}

// A burn names its data in an argument of its own, neither an option nor a setting.
bool namesData(const QStringList& args)
{
    return std::any_of(args.begin(), args.end(), [](const QString& arg) {
        return !arg.startsWith(QLatin1Char('-')) && !arg.contains(QLatin1Char('='));
    });
}

std::optional<QString> wodimScanbus()
{
    QProcess wodim;
    wodim.setProcessEnvironment(ProgramLocale::forTool());
    wodim.start(QString::fromLatin1(kWodim), {QStringLiteral("-scanbus")});
    if (!wodim.waitForStarted(30000) || !wodim.waitForFinished(-1))
        return std::nullopt;
    return QString::fromLocal8Bit(wodim.readAllStandardOutput());
}

// A listing line in wodim's layout: the address, the number, the quoted texts and the kind.
QString scanbusLine(int target, const std::string& vendor, const std::string& product)
{
    return QStringLiteral("\t0,%1,0\t  %2) '%3' '%4' '%5' Removable CD-ROM")
        .arg(target)
        .arg(target)
        .arg(QString::fromStdString(vendor), -8)
        .arg(QString::fromStdString(product), -16)
        .arg(QStringLiteral("1.0"), -4);
}

int scanSimulated(Backend& backend)
{
    const std::optional<DriveList> drives = backend.copyDrives();
    if (!drives)
        return fail(QStringLiteral("the drive list cannot be had"));
    std::printf("%s\n", AgentProtocol::kScanbusHeader);
    for (std::size_t i = 0; i < drives->size(); ++i) {
        const DriveDescription drive = describeDrive((*drives)[i]);
        // Three digits per address number are all the engine reads.
        if (drive.step != NameStep::Named || i > 999)
            continue;
        // The texts as the agent's drive names carry them, so that no text forges a line or a field.
        std::printf("%s\n", qPrintable(scanbusLine(int(i), nameFieldText(trimmedText(*drive.info->vendor)),
                                                   nameFieldText(trimmedText(*drive.info->product)))));
    }
    return 0;
}

struct Address {
    int bus = -1;
    int target = -1;
    int lun = -1;
};

// The address of the first "dev=" argument of three numbers; nothing when there is none or a
// number does not fit.
std::optional<Address> addressOf(const QStringList& args)
{
    static const QRegularExpression form(QStringLiteral("^dev=(\\d+),(\\d+),(\\d+)$"));
    for (const QString& arg : args) {
        const QRegularExpressionMatch match = form.match(arg);
        if (!match.hasMatch())
            continue;
        bool ok[3] = {};
        const Address address{match.captured(1).toInt(&ok[0]), match.captured(2).toInt(&ok[1]),
                              match.captured(3).toInt(&ok[2])};
        if (!ok[0] || !ok[1] || !ok[2])
            return std::nullopt;
        return address;
    }
    return std::nullopt;
}

// The drive at an address of wodim's listing: the one whose vendor and product stand there.
std::shared_ptr<Drive> systemDriveAt(Backend& backend, const Address& address)
{
    const std::optional<QString> listing = wodimScanbus();
    if (!listing)
        return nullptr;
    const QRegularExpression line(
        QStringLiteral("^\\s*%1,%2,%3\\s+\\d+\\) '([^']*)' '([^']*)'")
            .arg(address.bus)
            .arg(address.target)
            .arg(address.lun),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(*listing);
    const std::optional<DriveList> drives = backend.copyDrives();
    if (!match.hasMatch() || !drives)
        return nullptr;
    for (const std::shared_ptr<Drive>& drive : *drives) {
        const std::optional<DriveInfo> info = drive ? drive->copyInfo() : std::nullopt;
        if (info && info->vendor && info->product
            && trimmedText(*info->vendor) == trimmedText(match.captured(1).toStdString())
            && trimmedText(*info->product) == trimmedText(match.captured(2).toStdString()))
            return drive;
    }
    return nullptr;
}

std::shared_ptr<Drive> simulatedDriveAt(Backend& backend, const Address& address)
{
    const std::optional<DriveList> drives = backend.copyDrives();
    if (!drives || address.bus != 0 || address.lun != 0 || address.target >= int(drives->size()))
        return nullptr;
    return (*drives)[std::size_t(address.target)];
}

int mediaInfo(Backend& backend, bool simulated, const QStringList& args)
{
    const std::optional<Address> address = addressOf(args);
    if (!address)
        return fail(QStringLiteral("-minfo needs dev=bus,target,lun"));
    const std::shared_ptr<Drive> drive =
        simulated ? simulatedDriveAt(backend, *address) : systemDriveAt(backend, *address);
    if (!drive)
        return fail(QStringLiteral("no drive at %1,%2,%3").arg(address->bus).arg(address->target).arg(address->lun));
    const std::optional<DriveStatus> status = drive->copyStatus();
    if (!status)
        return fail(QStringLiteral("the drive gives no status"));
    if (!status->mediaPresent.value_or(false))
        return fail(QStringLiteral("no disc in the drive"));

    // The engine reads the word after the marker at the start of the line.
    const char* state = "unknown";
    if (status->media && status->media->blank.value_or(false))
        state = "empty";
    else if (status->media && status->media->appendable.value_or(false))
        state = "incomplete";
    else if (status->media && (status->media->blank || status->media->appendable))
        state = "complete";
    if (status->media && status->media->type)
        std::printf("%s%s\n", AgentProtocol::kMountedMediaType, mediaTypeName(*status->media->type));
    std::printf("%s              %s\n", AgentProtocol::kDiskStatus, state);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ProgramLocale::keepCNumbers();
    const QStringList args = app.arguments().mid(1);
    const bool scanbus = args.contains(QStringLiteral("-scanbus"));
    const bool minfo = args.contains(QStringLiteral("-minfo"));
    const Settings settings = Settings::load(AppFolder::path().toStdString());
    const bool simulated = settings.kind == Settings::Kind::Simulated;
    if (!minfo && !scanbus && namesData(args))
        return fail(QStringLiteral("data burns through the outside recorder are not done; the burn agent burns data"));
    if (!minfo && (!scanbus || !simulated))
        return runWodim(args);

    std::string error;
    const std::unique_ptr<Backend> backend = openBackend(settings, &error);
    if (!backend)
        return fail(QString::fromStdString(error));
    backend->setProblemReporter([](const std::string& problem) { std::fprintf(stderr, "%s\n", problem.c_str()); });
    return scanbus ? scanSimulated(*backend) : mediaInfo(*backend, simulated, args);
}
