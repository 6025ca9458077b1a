// The burn engine's readers of its tools' output, fed what a broken or hostile tool could print.
// The first byte picks the reader, the second where the output is cut into two reads; the rest is
// the output. Whatever it holds, the readers must stay inside their buffers and give results in
// their ranges.
//   0 the agent's drive list    1 the agent's disc lines    2 the recorder's bus listing
//   3 the recorder's disc state  4 the device watcher's lines  5 the settings file
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agentparsers.h"
#include "appfolder.h"
#include "devmonotor.h"
#include "idevicemanager.h"
#include "linecutter.h"
#include "utils.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QStringList linesOf(const QByteArray& output, int cut)
{
    LineCutter cutter(LineCutter::ZeroEndsLine);
    const qsizetype at = output.isEmpty() ? 0 : cut % (output.size() + 1);
    QByteArrayList bytes = cutter.feed(output.left(at));
    bytes += cutter.feed(output.mid(at));
    bytes += cutter.finish();
    QStringList lines;
    for (const QByteArray& line : bytes)
        lines.append(QString::fromLatin1(line));
    return lines;
}

void readDriveList(const QStringList& lines)
{
    for (const AgentParsers::ScannedDrive& drive : AgentParsers::parseDriveList(lines)) {
        require(!drive.name.isEmpty() && !drive.name.contains(QLatin1String("  ")));
        require((drive.writeTypes & ~0x1FFF) == 0);
    }
}

void readDisc(const QStringList& lines)
{
    const AgentParsers::DiscReport report = AgentParsers::parseDisc(lines);
    OzDiscInfo disc;
    AgentParsers::applyDiscReport(report, disc);
    require(disc.llCapacity >= 0 && disc.llWriteSpeed >= 0 && disc.llFreeSize == disc.llCapacity);
    for (int i = 0; i < report.speeds.size(); ++i) {
        require(report.speeds.at(i).iRate >= 0);
        require(i == 0 || report.speeds.at(i - 1).iRate >= report.speeds.at(i).iRate);
    }
}

void readRecorder(const QStringList& lines)
{
    const QString address = AgentParsers::findRecorderAddress(lines, QStringLiteral("ACME Writer via usb"));
    require(address.isEmpty() || AgentParsers::isRecorderAddress(address));
    AgentParsers::recorderDiscIsEmpty(lines);
}

void readWatcherLines(const QByteArray& output)
{
    DevMonotor watcher;
    for (QString line : QString::fromLatin1(output).split(QLatin1Char('\n')))
        watcher.processCmdLine(line);
}

void readSettings(const QByteArray& file)
{
    static QTemporaryDir folder;
    qputenv(AppFolder::kOverrideVariable, folder.path().toLocal8Bit());
    QFile plist(folder.filePath(QStringLiteral("test.plist")));
    require(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
    plist.write(file);
    plist.close();
    BurnCDRUtils::GetInitValue(QStringLiteral("global"), QStringLiteral("log"), 0).toInt();
    BurnCDRUtils::GetInitValue(QStringLiteral("del"), QStringLiteral("bsisoxml"), 1).toInt();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_tooloutput";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size < 2)
        return 0;
    const QByteArray output(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    switch (data[0] % 6) {
    case 0:
        readDriveList(linesOf(output, data[1]));
        break;
    case 1:
        readDisc(linesOf(output, data[1]));
        break;
    case 2:
    case 3:
        readRecorder(linesOf(output, data[1]));
        break;
    case 4:
        readWatcherLines(output);
        break;
    case 5:
        readSettings(output);
        break;
    }
    return 0;
}
