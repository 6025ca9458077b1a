#include "simulatedwatch.h"

#include <QFileInfo>

#include <cstdio>

#include "drivenames.h"
#include "simulateddrives.h"

namespace {

// Changes come as bursts of writes (truncate, then the new text); one look once a burst had time
// to end. Counted from the first change, so that a file that keeps changing is still looked at.
constexpr int kSettleMs = 50;

std::string statusOf(const DiscRecording::MediaInfo& media)
{
    if (media.blank.value_or(false))
        return "blank";
    if (media.appendable.value_or(false))
        return "appendable";
    if (media.blank || media.appendable)
        return "complete";
    return "unknown";
}

} // namespace

std::optional<DriveSnapshot> snapshotOf(DiscRecording::Backend& backend)
{
    using namespace DiscRecording;
    const std::optional<DriveList> drives = backend.copyDrives();
    if (!drives)
        return std::nullopt;
    std::vector<DriveDescription> descriptions;
    for (const std::shared_ptr<Drive>& drive : *drives)
        descriptions.push_back(describeDrive(drive));
    const std::vector<std::string> names = distinctNames(descriptions);

    DriveSnapshot snapshot;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (names[i].empty())
            continue;
        DriveState state;
        state.name = names[i];
        const DriveStatus& status = *descriptions[i].status;
        state.discPresent = status.mediaPresent.value_or(false);
        state.discChanges = status.discChanges.value_or(0);
        if (state.discPresent) {
            state.discType = status.media && status.media->type ? mediaTypeName(*status.media->type)
                                                                : mediaTypeName(MediaType::Other);
            state.discStatus = status.media ? statusOf(*status.media) : "unknown";
        }
        snapshot.push_back(state);
    }
    return snapshot;
}

SimulatedWatch::SimulatedWatch(const QString& drivesFile, QObject* parent)
    : QObject(parent)
    , m_path(QFileInfo(drivesFile).absoluteFilePath())
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &SimulatedWatch::rescan);
    // The folder too: a file replaced by another (an editor's save) drops out of the watch.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &SimulatedWatch::lookSoon);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SimulatedWatch::lookSoon);
}

SimulatedWatch::~SimulatedWatch() = default;

bool SimulatedWatch::start(QString* error)
{
    watch();
    return openBackend(error);
}

bool SimulatedWatch::openBackend(QString* error)
{
    std::string why;
    m_backend = DiscRecording::Simulated::open(m_path.toStdString(), &why);
    if (!m_backend && error)
        *error = QString::fromStdString(why);
    if (m_backend)
        m_backend->setProblemReporter([](const std::string& problem) { std::fprintf(stderr, "%s\n", problem.c_str()); });
    return m_backend != nullptr;
}

std::optional<DriveSnapshot> SimulatedWatch::snapshot()
{
    return m_backend ? snapshotOf(*m_backend) : std::nullopt;
}

void SimulatedWatch::watch()
{
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
}

void SimulatedWatch::lookSoon()
{
    if (!m_settle.isActive())
        m_settle.start();
}

void SimulatedWatch::rescan()
{
    watch();
    if (!m_backend && !openBackend(nullptr))
        return;
    // A file caught half written does not read; the write that completes it comes as a change too.
    if (const std::optional<DriveSnapshot> drives = snapshot())
        emit changed(*drives);
}
