/*
 * Holds the parts both backends share: the table of disc kinds, property sets, the run loop,
 * status delivery and the backend defaults. A status goes from a sending thread through
 * sendStatus(), which queues one piece of work per reachable observer on the run loop its source
 * was added to. The thread inside RunLoop::run() then calls the callback. A centre, its source and
 * its observers meet in one shared State, whose mutex guards the loop pointer and the valid flag.
 * A status sent before the source is on a loop is dropped, not kept for later.
 */
#include "discrecording.h"

#include "backends.h"
#include "discsettings.h"

namespace DiscRecording {

const std::vector<DiscKind>& discKinds()
{
    using F = DiscFamily;
    // Other must stay last, because discKind() falls back on the final entry.
    static const std::vector<DiscKind> kinds{
        {MediaType::CDROM, "CD-ROM", F::CD, false, false, 0},
        {MediaType::CDR, "CD-R", F::CD, false, true, CanWriteCDR},
        {MediaType::CDRW, "CD-RW", F::CD, true, false, CanWriteCDRW},
        {MediaType::DVDROM, "DVD-ROM", F::DVD, false, false, 0},
        {MediaType::DVDRAM, "DVD-RAM", F::DVD, true, false, CanWriteDVDRAM},
        {MediaType::DVDR, "DVD-R", F::DVD, false, true, CanWriteDVDR},
        {MediaType::DVDRW, "DVD-RW", F::DVD, true, false, CanWriteDVDRW},
        {MediaType::DVDPlusR, "DVD+R", F::DVD, false, true, CanWriteDVDPlusR},
        {MediaType::DVDPlusRW, "DVD+RW", F::DVD, true, false, CanWriteDVDPlusRW},
        {MediaType::DVDPlusRDoubleLayer, "DVD+R DL", F::DVD, false, true, CanWriteDVDPlusRDoubleLayer},
        {MediaType::BDROM, "BD-ROM", F::BD, false, false, 0},
        {MediaType::BDR, "BD-R", F::BD, false, true, CanWriteBDR},
        {MediaType::BDRE, "BD-RE", F::BD, true, false, CanWriteBDRE},
        {MediaType::Other, "Unknown", F::None, false, false, 0},
    };
    return kinds;
}

const DiscKind& discKind(MediaType type)
{
    for (const DiscKind& kind : discKinds()) {
        if (kind.type == type)
            return kind;
    }
    return discKinds().back();
}

const DiscKind* discKindWrittenWith(unsigned capability)
{
    for (const DiscKind& kind : discKinds()) {
        // Pressed discs carry 0, so without the first test a capability of 0 would find CD-ROM.
        // The match is on the whole value: CanWriteCDR | CanWriteCDRW is 3 and finds nothing.
        if (kind.writeCapability != 0 && kind.writeCapability == capability)
            return &kind;
    }
    return nullptr;
}

const char* mediaTypeName(MediaType type)
{
    return discKind(type).name;
}

MediaType mediaTypeFromName(const std::string& name)
{
    for (const DiscKind& kind : discKinds()) {
        if (kind.type != MediaType::Other && name == kind.name)
            return kind.type;
    }
    return MediaType::Other;
}

// ---- PropertySet -------------------------------------------------------------------------------

bool PropertySet::setNumber(Property key, uint32_t value)
{
    if (m_numbersFail)
        return false;
    // Replaces whatever the key held, a value of another type included.
    m_values[key] = value;
    return true;
}

void PropertySet::setBool(Property key, bool value)
{
    m_values[key] = value;
}

void PropertySet::setText(Property key, const std::string& value)
{
    m_values[key] = value;
}

std::optional<uint32_t> PropertySet::number(Property key) const
{
    const auto it = m_values.find(key);
    // A value stored under another type counts as absent: after setBool(VerifyDisc, true),
    // number(VerifyDisc) is empty although contains(VerifyDisc) is true.
    if (it == m_values.end() || !std::holds_alternative<uint32_t>(it->second))
        return std::nullopt;
    return std::get<uint32_t>(it->second);
}

std::optional<bool> PropertySet::boolean(Property key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<bool>(it->second))
        return std::nullopt;
    return std::get<bool>(it->second);
}

std::optional<std::string> PropertySet::text(Property key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<std::string>(it->second))
        return std::nullopt;
    return std::get<std::string>(it->second);
}

// ---- Run loop ----------------------------------------------------------------------------------

RunLoop& RunLoop::current()
{
    // The loop dies with its thread, and a source keeps only a plain pointer to it, so the source
    // must be invalidated before that thread ends.
    thread_local RunLoop loop;
    return loop;
}

void RunLoop::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Clears a stop left from an earlier run, so a stop() made before run() has no effect on it.
    m_stopRequested = false;
    while (!m_stopRequested) {
        if (m_work.empty()) {
            // The wait may end without a reason, so the loop tests the stop flag and the queue
            // again.
            m_wake.wait(lock);
            continue;
        }
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        // Work runs unlocked because it may call post() or stop() on this loop, which take the
        // same mutex. After a stop, work still queued stays for the next run().
        lock.unlock();
        work();
        lock.lock();
    }
}

void RunLoop::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
    m_wake.notify_all();
}

void RunLoop::post(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_work.push_back(std::move(work));
    m_wake.notify_all();
}

// ---- Notifications -----------------------------------------------------------------------------

struct RunLoopSource::State {
    std::mutex mutex;
    // Not owned; null until addToRunLoop() and again after invalidation.
    RunLoop* loop = nullptr;
    // Never set back to true: adding an invalidated source to a loop again does not revive it.
    bool valid = true;
};

struct StatusSender::Observer {
    // Weak, so that a sender outliving the centre does not keep its state alive.
    std::weak_ptr<RunLoopSource::State> source;
    StatusCallback callback;
};

RunLoopSource::RunLoopSource(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

void RunLoopSource::addToRunLoop(RunLoop& loop)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->loop = &loop;
}

void RunLoopSource::invalidate()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->valid = false;
    m_state->loop = nullptr;
}

NotificationCenter::NotificationCenter()
    : m_state(std::make_shared<RunLoopSource::State>())
{
}

NotificationCenter::~NotificationCenter()
{
    // Nothing may reach the observers once the centre is gone.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->valid = false;
    m_state->loop = nullptr;
}

RunLoopSource* NotificationCenter::createRunLoopSource()
{
    if (m_sourceFails)
        return nullptr;
    // Made once; later calls return the same source, even an invalidated one.
    if (!m_source)
        m_source.reset(new RunLoopSource(m_state));
    return m_source.get();
}

void NotificationCenter::addObserver(StatusSender& sender, StatusCallback callback)
{
    auto observer = std::make_shared<StatusSender::Observer>();
    observer->source = m_state;
    observer->callback = std::move(callback);
    std::lock_guard<std::mutex> lock(sender.m_observersMutex);
    sender.m_observers.push_back(std::move(observer));
}

StatusSender::~StatusSender() = default;

void StatusSender::sendStatus(const Status& status)
{
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard<std::mutex> lock(m_observersMutex);
        // Works on a copy, so the list is not locked during delivery. An observer added meanwhile
        // misses this status.
        observers = m_observers;
    }
    for (const std::shared_ptr<Observer>& observer : observers) {
        std::shared_ptr<RunLoopSource::State> source = observer->source.lock();
        if (!source)
            continue;
        // Held across the post, so that invalidate() cannot return while this thread still uses
        // the loop pointer. The order is state mutex, then loop mutex.
        std::lock_guard<std::mutex> lock(source->mutex);
        if (!source->valid || !source->loop)
            continue;
        // Checked again when the loop runs it: work left queued after an invalidation (a later
        // run of the same loop) must not reach a callback whose caller has moved on.
        std::weak_ptr<RunLoopSource::State> weakSource = source;
        StatusCallback callback = observer->callback;
        source->loop->post([weakSource, callback, status] {
            std::shared_ptr<RunLoopSource::State> state = weakSource.lock();
            if (!state)
                return;
            {
                std::lock_guard<std::mutex> stateLock(state->mutex);
                if (!state->valid)
                    return;
            }
            // Called after the state mutex is released, since the callback may itself invalidate
            // the source. An invalidation from another thread does not stop a callback already
            // past the check.
            callback(status);
        });
    }
}

// ---- Tracks and backends -----------------------------------------------------------------------

Track::Track(PropertySet properties, TrackProducer producer)
    : m_properties(std::move(properties))
    , m_producer(std::move(producer))
{
}

int Track::produce(TrackMessage message, ProductionRequest* request)
{
    // Without a producer every message counts as handled, and the request is left as it was.
    return m_producer ? m_producer(*this, message, request) : 0;
}

Drive::~Drive() = default;
Backend::~Backend() = default;

std::shared_ptr<Drive> Backend::driveForBsdName(const std::string& bsdName)
{
    const std::optional<DriveList> drives = copyDrives();
    // A drive without a device name reports an empty one, so an empty search would match it.
    if (!drives || bsdName.empty())
        return nullptr;
    for (const std::shared_ptr<Drive>& drive : *drives) {
        if (drive && drive->bsdName() == bsdName)
            return drive;
    }
    return nullptr;
}

std::unique_ptr<PropertySet> Backend::createProperties()
{
    return std::make_unique<PropertySet>();
}

std::unique_ptr<Track> Backend::createTrack(const PropertySet& properties, TrackProducer producer)
{
    // Track's constructor is private and open to Backend as a friend; std::make_unique could not
    // call it.
    return std::unique_ptr<Track>(new Track(properties, std::move(producer)));
}

std::unique_ptr<NotificationCenter> Backend::createNotificationCenter()
{
    return std::make_unique<NotificationCenter>();
}

PropertySet Backend::propertiesWithoutNumbers()
{
    PropertySet properties;
    // The flag travels with copies of the set, so setNumber() fails on those too.
    properties.m_numbersFail = true;
    return properties;
}

std::unique_ptr<NotificationCenter> Backend::notificationCenterWithoutSource()
{
    auto center = std::make_unique<NotificationCenter>();
    center->m_sourceFails = true;
    return center;
}

std::unique_ptr<Backend> openBackend(const Settings& settings, std::string* error)
{
    if (settings.kind == Settings::Kind::Simulated)
        return openSimulatedBackend(settings, error);
    return openLibburnBackend(settings, error);
}

} // namespace DiscRecording
