// devmonitor: prints a line for each drive event the burn engine's device watcher reads: a disc put
// in or taken out, a drive plugged in ("Device Name: ...") or removed ("remove device: ..."). Events
// only, never the state at start; one line at a time, flushed.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <unistd.h>

#include "appfolder.h"
#include "discsettings.h"
#include "drivestates.h"
#include "programlocale.h"
#include "simulatedwatch.h"
#include "udevwatch.h"

namespace {

// How often to look whether the program that started us is still there.
constexpr int kParentCheckMs = 1000;

class EventPrinter {
public:
    explicit EventPrinter(DriveSnapshot start)
        : m_drives(std::move(start))
    {
    }

    void update(const DriveSnapshot& drives)
    {
        for (const std::string& line : DriveEvents::lines(m_drives, drives)) {
            std::fputs(line.c_str(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        m_drives = drives;
    }

private:
    DriveSnapshot m_drives;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ProgramLocale::keepCNumbers();
    const auto settings = DiscRecording::Settings::load(AppFolder::path().toStdString());

    // The drives the burn agent lists are the ones watched: simulated drives in their file, or the
    // system's drives through udev.
    std::unique_ptr<EventPrinter> printer;
    std::unique_ptr<SimulatedWatch> simulated;
    std::unique_ptr<UdevWatch> system;
    QString error;
    if (settings.kind == DiscRecording::Settings::Kind::Simulated) {
        const QString file = QString::fromStdString(settings.simulatedDrivesFile);
        simulated = std::make_unique<SimulatedWatch>(file);
        // The engine starts the watcher again at once whenever it ends: it stays and waits instead.
        if (!simulated->start(&error))
            std::fprintf(stderr, "devmonitor: %s\n", qPrintable(error));
        printer = std::make_unique<EventPrinter>(simulated->snapshot().value_or(DriveSnapshot()));
        QObject::connect(simulated.get(), &SimulatedWatch::changed,
                         [&printer](const DriveSnapshot& drives) { printer->update(drives); });
        std::fprintf(stderr, "devmonitor: watching the simulated drives in %s\n", qPrintable(file));
    } else {
        system = std::make_unique<UdevWatch>();
        const bool listening = system->start(&error);
        if (!listening)
            std::fprintf(stderr, "devmonitor: %s; no events will come\n", qPrintable(error));
        printer = std::make_unique<EventPrinter>(listening ? system->snapshot() : DriveSnapshot());
        QObject::connect(system.get(), &UdevWatch::changed,
                         [&printer](const DriveSnapshot& drives) { printer->update(drives); });
        std::fprintf(stderr, "devmonitor: watching the system's optical drives\n");
    }

    // The engine restarts the watcher whenever it ends, but nobody ends one left behind by an
    // engine that went away: it ends itself once its parent is gone.
    const pid_t parent = ::getppid();
    QTimer parentCheck;
    QObject::connect(&parentCheck, &QTimer::timeout, [parent] {
        if (::getppid() != parent)
            QCoreApplication::exit(0);
    });
    parentCheck.start(kParentCheckMs);
    return app.exec();
}
