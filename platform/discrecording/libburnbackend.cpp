// Real drives through libburn, and libburn's "stdio:" pseudo-drives that write an image file.
#include "backends.h"

#include <libburn/libburn.h>
#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "discsettings.h"
#include "drivenames.h"

namespace DiscRecording {

namespace {

// libburn declares its C interface inside this namespace for C++ callers.
using namespace burn;

// Returned by the operations whose 0 means success.
constexpr int kRefused = -1;
// Bytes asked of a producer at a time; libburn itself reads one block per call.
constexpr uint32_t kProductionBytes = 64 * 1024;
// Also the step of copyStatus's wait for a disc to become ready.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kStatusInterval = std::chrono::seconds(1);

// Takes the profile numbers of the MMC standard. Several profiles can share one type, as 0x13 and
// 0x14 do, so profileOfType can only go back to one representative. Unlisted numbers, 0 included,
// give Other.
MediaType mediaTypeOfProfile(int profile)
{
    switch (profile) {
    case 0x08:
        return MediaType::CDROM;
    case 0x09:
        return MediaType::CDR;
    case 0x0a:
        return MediaType::CDRW;
    case 0x10:
        return MediaType::DVDROM;
    case 0x11:
    case 0x15:
    case 0x16:
        return MediaType::DVDR;
    case 0x12:
        return MediaType::DVDRAM;
    case 0x13:
    case 0x14:
        return MediaType::DVDRW;
    case 0x1a:
        return MediaType::DVDPlusRW;
    case 0x1b:
        return MediaType::DVDPlusR;
    case 0x2b:
        return MediaType::DVDPlusRDoubleLayer;
    case 0x40:
        return MediaType::BDROM;
    case 0x41:
    case 0x42:
        return MediaType::BDR;
    case 0x43:
        return MediaType::BDRE;
    default:
        return MediaType::Other;
    }
}

// The write capability a drive that handles this profile has.
unsigned capabilityOfProfile(int profile)
{
    return discKind(mediaTypeOfProfile(profile)).writeCapability;
}

Interconnect interconnectOf(const std::string& devicePath)
{
    struct stat info {};
    // udev is asked by device number, which only a block device node can supply here. A path that
    // is missing or names a regular file ends as Other.
    if (::stat(devicePath.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return Interconnect::Other;
    Interconnect bus = Interconnect::Other;
    udev* context = udev_new();
    if (!context)
        return bus;
    if (udev_device* device = udev_device_new_from_devnum(context, 'b', info.st_rdev)) {
        const char* word = udev_device_get_property_value(device, "ID_BUS");
        // The property is null when udev does not know the bus; the empty word then maps to Other.
        // The text belongs to the device object, so it is translated before the reference is
        // dropped.
        bus = busOfUdevWord(word ? word : "");
        udev_device_unref(device);
    }
    udev_unref(context);
    return bus;
}

// libburn is one per process: the backend starts it and finishes it, and every object that
// reaches into it holds the session. The list of grabbed drives is changed by the thread that
// queries drives (the agent's main or writer thread) and by the run of a burn or erase on its
// own operation thread, so it is only touched under m_grabbedMutex.
class Session {
public:
    Session() = default;
    // A copy would release the drives and finish libburn a second time in its destructor.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool start()
    {
        if (!burn_initialize())
            return false;
        // Remembered so that the destructor calls burn_finish only for a library that did start.
        m_started = true;
        // Messages are queued for the error texts of failed burns, never printed.
        burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"), const_cast<char*>("libburn: "));
        return true;
    }

    ~Session()
    {
        // Every operation thread has been joined by now: their objects hold the session.
        for (burn_drive* drive : m_grabbed)
            burn_drive_release(drive, 0);
        // The lists go after the grabbed drives are released, since those drives belong to them,
        // and before libburn itself is finished.
        if (m_scanned)
            burn_drive_info_free(m_scanned);
        if (m_stdio)
            burn_drive_info_free(m_stdio);
        if (m_started)
            burn_finish();
    }

    // Empties the queue: asking for a severity that no message reaches drops the messages below
    // it. Burn and erase call this first, so that errorText does not blame them for an older
    // error.
    void discardMessages()
    {
        char text[BURN_MSGS_MESSAGE_LEN];
        char severity[80];
        int code = 0;
        int osErrno = 0;
        burn_msgs_obtain(const_cast<char*>("NEVER"), &code, text, &osErrno, severity);
    }

    // The first queued message of severity SORRY or worse, else `fallback`.
    std::string errorText(const std::string& fallback)
    {
        char text[BURN_MSGS_MESSAGE_LEN];
        char severity[80];
        int code = 0;
        int osErrno = 0;
        std::string first;
        // The loop reads on after the first message so that the queue is empty afterwards and the
        // rest does not turn up in a later error text.
        while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osErrno, severity) > 0) {
            if (first.empty())
                first = text;
        }
        return first.empty() ? fallback : first;
    }

    // Held across libburn's grab and release too, so that two threads never grab one drive twice.
    bool grab(burn_drive* drive, bool load)
    {
        std::lock_guard<std::mutex> lock(m_grabbedMutex);
        // Grabs are not counted: a drive already held is a success, and `load` then has no effect.
        // One release therefore ends the hold for everyone who grabbed it.
        if (std::find(m_grabbed.begin(), m_grabbed.end(), drive) != m_grabbed.end())
            return true;
        if (burn_drive_grab(drive, load ? 1 : 0) != 1)
            return false;
        m_grabbed.push_back(drive);
        return true;
    }

    // For a drive that libburn has already grabbed during its scan. Without the entry, grab would
    // try to open it again and the destructor would not release it.
    void markGrabbed(burn_drive* drive)
    {
        std::lock_guard<std::mutex> lock(m_grabbedMutex);
        m_grabbed.push_back(drive);
    }

    void release(burn_drive* drive, bool eject)
    {
        std::lock_guard<std::mutex> lock(m_grabbedMutex);
        const auto it = std::find(m_grabbed.begin(), m_grabbed.end(), drive);
        // A drive that is not held is left alone, with no eject either, which is why ejectMedia
        // grabs before it releases.
        if (it == m_grabbed.end())
            return;
        burn_drive_release(drive, eject ? 1 : 0);
        m_grabbed.erase(it);
    }

    // Filled by LibburnBackend::scan. The burn_drive pointers kept in the drive records come from
    // these lists, so they stay until the session ends.
    burn_drive_info* m_scanned = nullptr;
    unsigned m_scannedCount = 0;
    burn_drive_info* m_stdio = nullptr;

private:
    bool m_started = false;
    std::mutex m_grabbedMutex;
    std::vector<burn_drive*> m_grabbed; // guarded by m_grabbedMutex
};

// What the scan told about one drive. The burn_drive pointer is borrowed and valid only while the
// Session lives, so whoever keeps a record keeps the session too.
struct DriveRecord {
    burn_drive* drive = nullptr;
    std::string vendor;
    std::string product;
    std::string address;
    bool pseudo = false; // a stdio: drive
    bool cdr = false;
    bool cdrw = false;
    bool dvdr = false;
    bool dvdram = false;
};

class LibburnDrive;

// Waits for libburn to leave its busy states, reporting them as statuses.
template<typename Report>
void followDrive(burn_drive* drive, const std::atomic<bool>& aborted, Report report)
{
    // Both start values make the first busy state count as news, so it is reported without waiting
    // out an interval. An operation that is idle at the first poll reports nothing.
    auto lastReport = std::chrono::steady_clock::now() - kStatusInterval;
    enum burn_drive_status last = BURN_DRIVE_IDLE;
    bool cancelled = false;
    for (;;) {
        const enum burn_drive_status state = burn_drive_get_status(drive, nullptr);
        if (state == BURN_DRIVE_IDLE)
            return;
        // Cancel is sent once, but the loop goes on until the drive is idle: libburn needs time to
        // stop, and callers free their objects after this returns.
        if (aborted && !cancelled) {
            burn_drive_cancel(drive);
            cancelled = true;
        }
        const auto now = std::chrono::steady_clock::now();
        // A change is reported at the next poll, an unchanged state about once a second. A write
        // of 3.5 seconds with no other state gives about four reports.
        if (state != last || now - lastReport >= kStatusInterval) {
            report(state);
            last = state;
            lastReport = now;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Folds libburn's busy states into the few that are reported. States not listed count as
// Preparing.
StatusState statusOf(enum burn_drive_status state)
{
    switch (state) {
    case BURN_DRIVE_WRITING:
    case BURN_DRIVE_WRITING_SYNC:
        return StatusState::TrackWrite;
    case BURN_DRIVE_CLOSING_TRACK:
        return StatusState::TrackClose;
    case BURN_DRIVE_CLOSING_SESSION:
    case BURN_DRIVE_WRITING_LEADOUT:
        return StatusState::SessionClose;
    case BURN_DRIVE_ERASING:
        return StatusState::Erasing;
    case BURN_DRIVE_READING:
    case BURN_DRIVE_READING_SYNC:
        return StatusState::Verifying;
    default:
        return StatusState::Preparing;
    }
}

// ---- Track data source -------------------------------------------------------------------------

// A libburn data source that asks the track's producer for its bytes in large pieces.
struct ProducerSource {
    // Borrowed: the track has to outlive the burn that reads from it.
    Track* track = nullptr;
    off_t size = 0;
    off_t fixedSize = 0;
    // Bytes taken from the producer so far, including those still staged; it reaches `size` before
    // libburn has read the last of them.
    off_t produced = 0;
    std::vector<unsigned char> staged = std::vector<unsigned char>(kProductionBytes);
    // The bytes from stagedAt up to stagedLength are still unread; equal values mean that the next
    // read has to ask the producer.
    std::size_t stagedAt = 0;
    std::size_t stagedLength = 0;

    static ProducerSource* of(burn_source* source) { return static_cast<ProducerSource*>(source->data); }

    // Returns the bytes copied, fewer than `size` at the end of the track, 0 after it, or -1 when
    // the producer fails. A read may span two productions: with 2352-byte blocks, 65536 staged
    // bytes serve 27 reads, and the 28th takes the last 2032 bytes and 320 from the next piece.
    static int read(burn_source* source, unsigned char* buffer, int size)
    {
        ProducerSource* self = of(source);
        int done = 0;
        while (done < size) {
            if (self->stagedAt == self->stagedLength) {
                const off_t remaining = self->size - self->produced;
                if (remaining <= 0)
                    break;
                ProductionRequest request;
                request.buffer = self->staged.data();
                request.requested = uint32_t(std::min<off_t>(kProductionBytes, remaining));
                // No bytes before the announced size is reached counts as a failure too; otherwise
                // this loop would ask forever.
                if (self->track->produce(TrackMessage::ProduceData, &request) != 0 || request.produced == 0)
                    return -1;
                self->stagedAt = 0;
                // A producer that claims more than was requested must not move the read position
                // past the staged buffer.
                self->stagedLength = std::min(request.produced, request.requested);
                self->produced += off_t(self->stagedLength);
            }
            const std::size_t n = std::min<std::size_t>(std::size_t(size - done), self->stagedLength - self->stagedAt);
            std::memcpy(buffer + done, self->staged.data() + self->stagedAt, n);
            self->stagedAt += n;
            done += int(n);
        }
        return done;
    }

    static off_t getSize(burn_source* source) { return of(source)->size; }

    static int setSize(burn_source* source, off_t size)
    {
        of(source)->fixedSize = size;
        return 1;
    }

    // libburn calls this when the last reference to the source is dropped, so the data must not be
    // deleted anywhere else.
    static void freeData(burn_source* source) { delete of(source); }

    static burn_source* create(Track* track)
    {
        auto* data = new ProducerSource;
        data->track = track;
        const off_t blockSize = track->properties().number(Property::BlockSize).value_or(2048);
        // Bytes are blocks times block size: 1000 blocks at the default of 2048 make 2,048,000. A
        // track without a length has size 0 and gives no bytes.
        data->size = blockSize * off_t(track->properties().number(Property::TrackLength).value_or(0));
        // libburn frees this struct with free(), so it must not come from new. The zeroing leaves
        // the callbacks not set here null.
        auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
        // This one reference belongs to the caller of create; the track adds its own when the
        // source is set on it.
        source->refcount = 1;
        source->read = &ProducerSource::read;
        source->get_size = &ProducerSource::getSize;
        source->set_size = &ProducerSource::setSize;
        source->free_data = &ProducerSource::freeData;
        source->data = data;
        return source;
    }
};

// ---- Burn and erase ----------------------------------------------------------------------------

class LibburnBurn : public Burn {
public:
    LibburnBurn(std::shared_ptr<Session> session, burn_drive* drive, MediaType pseudoDisc, bool pseudo)
        : m_session(std::move(session))
        , m_drive(drive)
        , m_pseudoDisc(pseudoDisc)
        , m_pseudo(pseudo)
    {
    }

    ~LibburnBurn() override
    {
        // The flag goes up before the join, so that a running write is cancelled rather than
        // waited out. The join has to happen here, while the members the thread uses still exist.
        m_aborted = true;
        m_run.join();
    }

    PropertySet properties() const override { return m_properties; }
    void setProperties(const PropertySet& properties) override { m_properties = properties; }

    // Returns once the burn is handed to its thread; the outcome arrives as the last status. The
    // vector is copied but the tracks are not, so they must stay alive until then.
    int writeLayout(const std::vector<Track*>& tracks) override
    {
        return m_run.start([this, tracks] { sendStatus(burn(tracks)); }) ? 0 : kRefused;
    }

    // Only raises a flag. followDrive passes it on to libburn at its next poll, so an abort raised
    // during preparation takes effect once the write has begun.
    void abort() override { m_aborted = true; }

private:
    Status failed(const std::string& fallback) { return {StatusState::Failed, m_session->errorText(fallback)}; }

    Status burn(const std::vector<Track*>& tracks)
    {
        sendStatus({StatusState::Preparing, std::nullopt});
        m_session->discardMessages();
        if (!m_session->grab(m_drive, false))
            return failed("The drive cannot be opened.");
        const enum burn_disc_status state = burn_disc_get_status(m_drive);
        // A full disc is accepted only for the pseudo-drive with a rewritable kind, whose file can
        // simply be written over. In a real drive, a written disc has to be erased first.
        if (state != BURN_DISC_BLANK && state != BURN_DISC_APPENDABLE
            && !(state == BURN_DISC_FULL && m_pseudo && discKind(m_pseudoDisc).rewritable))
            return failed("The disc in the drive cannot be written.");

        burn_disc* disc = burn_disc_create();
        burn_session* session = burn_session_create();
        burn_disc_add_session(disc, session, BURN_POS_END);
        std::vector<burn_track*> burnTracks;
        std::vector<burn_source*> sources;
        for (Track* track : tracks) {
            burn_track* burnTrack = burn_track_create();
            // The block size alone decides between audio and data.
            const bool audio = track->properties().number(Property::BlockSize).value_or(2048) == 2352;
            // No offset and no tail; the 1 lets libburn fill up a last sector that the source
            // leaves incomplete.
            burn_track_define_data(burnTrack, 0, 0, 1, audio ? BURN_AUDIO : BURN_MODE1);
            burn_source* source = ProducerSource::create(track);
            burn_track_set_source(burnTrack, source);
            burn_session_add_track(session, burnTrack, BURN_POS_END);
            burnTracks.push_back(burnTrack);
            sources.push_back(source);
        }

        // Starts as success and is replaced by a failure. From here on nothing returns early, so
        // that the objects made above are freed on each path.
        Status end{StatusState::Done, std::nullopt};
        burn_write_opts* options = burn_write_opts_new(m_drive);
        burn_write_opts_set_perform_opc(options, 0);
        // Without multi-session, the disc is closed after this burn where its kind allows closing.
        burn_write_opts_set_multi(options, 0);
        burn_write_opts_set_underrun_proof(options, 1);
        // The first 0 leaves reading at full speed. A write speed of 0, used when none is
        // requested, also means the maximum; other values are in the unit of the speed list.
        burn_drive_set_speed(m_drive, 0, int(m_properties.number(Property::RequestedSpeed).value_or(0)));
        char reasons[BURN_REASONS_LEN] = {};
        bool started = false;
        for (Track* track : tracks) {
            // Each track may prepare itself before the disc is touched; the first refusal keeps
            // the write from starting.
            if (track->produce(TrackMessage::PreBurn, nullptr) != 0) {
                end = failed("The track could not be prepared.");
                break;
            }
        }
        if (end.state == StatusState::Done) {
            // libburn chooses the write type that suits the drive, the disc and the tracks, and
            // explains in `reasons` when there is none.
            if (burn_write_opts_auto_write_type(options, disc, reasons, 0) == BURN_WRITE_NONE) {
                end = failed(std::string("No way to write this disc: ") + reasons);
            } else {
                // libburn writes on a thread of its own and this call returns at once. The
                // options, the disc and its sources must therefore live until followDrive has seen
                // the drive idle.
                burn_disc_write(options, disc);
                started = true;
                followDrive(m_drive, m_aborted, [this](enum burn_drive_status busy) {
                    sendStatus({statusOf(busy), std::nullopt});
                });
            }
        }
        // PostBurn follows each write that began, whether it succeeded, failed or was cancelled.
        if (started) {
            for (Track* track : tracks)
                track->produce(TrackMessage::PostBurn, nullptr);
            // Tested before the write result, because a cancelled burn would otherwise be reported
            // as a failed one. An abort that comes just as the write ends still counts as
            // cancelled.
            if (m_aborted)
                end = {StatusState::Failed, std::string("The burn was cancelled.")};
            else if (!burn_drive_wrote_well(m_drive))
                end = failed("The burn failed.");
        }

        // Each call drops the reference this function got on creation. libburn counts the
        // references that tracks, session and disc hold on their parts, so a part lasts until its
        // last holder is gone.
        burn_write_opts_free(options);
        for (burn_source* source : sources)
            burn_source_free(source);
        for (burn_track* burnTrack : burnTracks)
            burn_track_free(burnTrack);
        burn_session_free(session);
        burn_disc_free(disc);
        return end;
    }

    // Keeps libburn started and the drive pointer valid, even if the drive object that created
    // this burn is gone.
    std::shared_ptr<Session> m_session;
    burn_drive* m_drive;
    MediaType m_pseudoDisc;
    bool m_pseudo;
    PropertySet m_properties;
    OperationThread m_run;
    std::atomic<bool> m_aborted{false};
};

// One erase on a thread of its own. It has no abort, so destroying the object waits until the disc
// is done.
class LibburnErase : public Erase {
public:
    LibburnErase(std::shared_ptr<Session> session, burn_drive* drive)
        : m_session(std::move(session))
        , m_drive(drive)
    {
    }

    ~LibburnErase() override
    {
        m_run.join();
    }

    void setProperties(const PropertySet& properties) override { m_properties = properties; }

    int start() override
    {
        return m_run.start([this] { sendStatus(erase()); }) ? 0 : kRefused;
    }

private:
    Status erase()
    {
        sendStatus({StatusState::Erasing, std::nullopt});
        m_session->discardMessages();
        if (!m_session->grab(m_drive, false))
            return {StatusState::Failed, m_session->errorText("The drive cannot be opened.")};
        const enum burn_disc_status state = burn_disc_get_status(m_drive);
        // Nothing to do on a blank disc, which counts as success without touching it.
        if (state == BURN_DISC_BLANK)
            return {StatusState::Done, std::nullopt};
        // Only a written disc of an erasable kind goes on; an empty tray, an unreadable disc or a
        // write-once disc ends here.
        if ((state != BURN_DISC_FULL && state != BURN_DISC_APPENDABLE) || !burn_disc_erasable(m_drive))
            return {StatusState::Failed, m_session->errorText("The disc cannot be erased.")};
        // Quick is also what a missing EraseType means; any other value erases the whole disc.
        const bool quick = m_properties.number(Property::EraseType).value_or(EraseQuick) == EraseQuick;
        burn_disc_erase(m_drive, quick ? 1 : 0);
        // followDrive wants an abort flag, and this one is never raised: an erase runs to its end.
        const std::atomic<bool> never{false};
        // The state is ignored, so that the whole wait shows as Erasing, whatever libburn reports
        // in between.
        followDrive(m_drive, never, [this](enum burn_drive_status) { sendStatus({StatusState::Erasing, std::nullopt}); });
        if (!burn_drive_wrote_well(m_drive))
            return {StatusState::Failed, m_session->errorText("The erase failed.")};
        return {StatusState::Done, std::nullopt};
    }

    std::shared_ptr<Session> m_session;
    burn_drive* m_drive;
    PropertySet m_properties;
    OperationThread m_run;
};

// ---- Drive and backend -------------------------------------------------------------------------

class LibburnDrive : public Drive {
public:
    // `pseudoDisc` is handed to real drives as well, but is used only where the record is marked
    // as pseudo.
    LibburnDrive(std::shared_ptr<Session> session, DriveRecord record, MediaType pseudoDisc)
        : m_session(std::move(session))
        , m_record(std::move(record))
        , m_pseudoDisc(pseudoDisc)
    {
    }

    std::string bsdName() const override
    {
        if (m_record.pseudo)
            return "stdio";
        const std::size_t slash = m_record.address.rfind('/');
        // "/dev/sr1" becomes "sr1"; an address without a slash is used whole.
        return slash == std::string::npos ? m_record.address : m_record.address.substr(slash + 1);
    }

    std::optional<DriveInfo> copyInfo() override
    {
        DriveInfo info;
        info.vendor = m_record.vendor;
        info.product = m_record.product;
        if (m_record.pseudo) {
            info.interconnect = Interconnect::Other;
            // The configured disc kind is the only thing the pseudo-drive can write. A kind that
            // profileOfType does not know ends up as MediaType::Other.
            info.writeCapabilities = capabilityOfProfile(profileOfType(m_pseudoDisc));
            return info;
        }
        info.interconnect = interconnectOf(m_record.address);
        unsigned capabilities = 0;
        if (m_record.cdr)
            capabilities |= CanWriteCDR;
        if (m_record.cdrw)
            capabilities |= CanWriteCDRW;
        if (m_record.dvdr)
            capabilities |= CanWriteDVDR;
        if (m_record.dvdram)
            capabilities |= CanWriteDVDRAM;
        int count = 0;
        int profiles[64];
        char current[64];
        burn_drive_get_all_profiles(m_record.drive, &count, profiles, current);
        // If nothing is known about the profiles yet, the drive is opened and asked again. When it
        // cannot be grabbed, the inquiry flags alone decide.
        if (count == 0 && m_session->grab(m_record.drive, false))
            burn_drive_get_all_profiles(m_record.drive, &count, profiles, current);
        // Only the kinds the inquiry flags cannot tell come from the profiles: a drive lists the
        // profiles of discs it merely reads, too.
        const unsigned fromFlags = CanWriteCDR | CanWriteCDRW | CanWriteDVDR | CanWriteDVDRAM;
        // The mask removes the flag-backed bits: a drive that lists profile 0x0a but lacks the
        // CD-RW flag does not gain CanWriteCDRW. The bound matches the size of the array.
        for (int i = 0; i < count && i < 64; ++i)
            capabilities |= capabilityOfProfile(profiles[i]) & ~fromFlags;
        info.writeCapabilities = capabilities;
        return info;
    }

    std::optional<DriveStatus> copyStatus() override
    {
        // A drive that cannot be opened gives no status at all, and describeDrive then leaves it
        // unnamed.
        if (!m_session->grab(m_record.drive, false))
            return std::nullopt;
        enum burn_disc_status state = burn_disc_get_status(m_record.drive);
        // A disc just inserted may need time to become readable. Thirty polls of 100 ms bound the
        // wait to about three seconds.
        for (int tries = 0; state == BURN_DISC_UNREADY && tries < 30; ++tries) {
            std::this_thread::sleep_for(kPollInterval);
            state = burn_disc_get_status(m_record.drive);
        }
        DriveStatus status;
        status.maximumWriteSpeed = NumberField::of(burn_drive_get_write_speed(m_record.drive));
        // mediaPresent stays unset here, which means not known; only BURN_DISC_EMPTY makes it
        // false. The write speed is given in either case.
        if (state == BURN_DISC_UNGRABBED || state == BURN_DISC_UNREADY)
            return status;
        status.mediaPresent = state != BURN_DISC_EMPTY;
        if (!*status.mediaPresent)
            return status;

        MediaInfo media;
        int profile = 0;
        char profileName[80] = {};
        burn_disc_get_profile(m_record.drive, &profile, profileName);
        // The profile of an image file says nothing about the disc it stands for, so the
        // configured kind is used.
        const MediaType type = m_record.pseudo ? m_pseudoDisc : mediaTypeOfProfile(profile);
        media.type = type;
        media.blank = state == BURN_DISC_BLANK;
        media.appendable = state == BURN_DISC_BLANK || state == BURN_DISC_APPENDABLE;
        if (state == BURN_DISC_BLANK || state == BURN_DISC_APPENDABLE) {
            // libburn gives the space in bytes and the field counts 2048-byte blocks:
            // 4,700,372,992 bytes are 2,295,104 blocks.
            media.overwritableBlocks = NumberField::of(double(burn_disc_available_space(m_record.drive, nullptr) / 2048));
        } else if (discKind(type).rewritable) {
            int capacity = 0;
            // A written rewritable disc can be overwritten as far as it can be read. For a full
            // write-once disc the field stays unset.
            if (burn_get_read_capacity(m_record.drive, &capacity, 0) > 0)
                media.overwritableBlocks = NumberField::of(capacity);
        }
        // Takes the profile libburn reported, even for the pseudo-drive, as the speed list is
        // matched against that.
        media.burnSpeeds = speeds(profile);
        status.media = media;
        return status;
    }

    // The grab is shared with the status queries and outlasts the access, so releasing the access
    // does nothing; only ejectMedia, closeTray and the end of the session let go of the drive.
    int acquireExclusiveAccess() override { return m_session->grab(m_record.drive, false) ? 0 : kRefused; }
    void releaseExclusiveAccess() override {}
    int acquireMediaReservation() override { return 0; }
    void releaseMediaReservation() override {}

    int ejectMedia() override
    {
        if (!m_session->grab(m_record.drive, false))
            return kRefused;
        // libburn ejects as part of the release. The drive is no longer held afterwards, so the
        // next query grabs it anew, without loading the tray.
        m_session->release(m_record.drive, true);
        return 0;
    }

    int closeTray() override
    {
        // A held drive makes grab return early without loading, so the hold has to end before the
        // tray can be pulled in.
        m_session->release(m_record.drive, false);
        return m_session->grab(m_record.drive, true) ? 0 : kRefused;
    }

    std::unique_ptr<Erase> createErase() override { return std::make_unique<LibburnErase>(m_session, m_record.drive); }

    std::unique_ptr<Burn> createBurn() override
    {
        return std::make_unique<LibburnBurn>(m_session, m_record.drive, m_pseudoDisc, m_record.pseudo);
    }

private:
    static int profileOfType(MediaType type)
    {
        // One writable profile for each kind, so DVDRW gives 0x14 and not 0x13. Read-only kinds
        // are not listed and give 0.
        for (int profile : {0x09, 0x0a, 0x11, 0x12, 0x14, 0x1a, 0x1b, 0x2b, 0x41, 0x43}) {
            if (mediaTypeOfProfile(profile) == type)
                return profile;
        }
        return 0;
    }

    // The write speeds the drive gives for the loaded disc, fastest first, each once.
    std::vector<NumberField> speeds(int profile) const
    {
        std::vector<int> rates;
        burn_speed_descriptor* list = nullptr;
        if (burn_drive_get_speedlist(m_record.drive, &list) > 0) {
            for (burn_speed_descriptor* item = list; item; item = item->next) {
                // Speeds listed for another disc profile are skipped, while a negative profile
                // names no particular one and is kept.
                if (item->write_speed > 0 && (item->profile_loaded == profile || item->profile_loaded < 0))
                    rates.push_back(item->write_speed);
            }
            burn_drive_free_speedlist(&list);
        }
        // unique drops only equal neighbours, so the sort has to come first: 8468, 5540, 8468
        // becomes 8468, 5540.
        std::sort(rates.begin(), rates.end(), std::greater<int>());
        rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
        std::vector<NumberField> fields;
        for (int rate : rates)
            fields.push_back(NumberField::of(rate));
        return fields;
    }

    std::shared_ptr<Session> m_session;
    DriveRecord m_record;
    MediaType m_pseudoDisc;
};

// Scans on the first request and keeps the drives it found. Each drive shares the session, so
// libburn outlives the backend for as long as a drive, burn or erase is still in use.
class LibburnBackend : public Backend {
public:
    LibburnBackend(std::shared_ptr<Session> session, const Settings& settings)
        : m_session(std::move(session))
        , m_settings(settings)
    {
    }

    std::optional<DriveList> copyDrives() override
    {
        if (!m_listed) {
            // Set before the scan, so a failed one is not repeated either. Later calls get the
            // same answer, and copies of the list share their drive objects.
            m_listed = true;
            m_haveList = scan();
        }
        if (!m_haveList)
            return std::nullopt;
        return m_drives;
    }

private:
    static DriveRecord recordOf(const burn_drive_info& info)
    {
        DriveRecord record;
        record.drive = info.drive;
        // The field has a fixed size, and strnlen keeps the read inside it should the terminating
        // zero be absent.
        record.vendor = trimmedText(std::string(info.vendor, strnlen(info.vendor, sizeof info.vendor)));
        record.product = trimmedText(std::string(info.product, strnlen(info.product, sizeof info.product)));
        char address[BURN_DRIVE_ADR_LEN] = {};
        // If libburn gives no address, the record keeps an empty one: bsdName is then empty and
        // the bus becomes Other.
        if (burn_drive_d_get_adr(info.drive, address) > 0)
            record.address = address;
        record.cdr = info.write_cdr;
        record.cdrw = info.write_cdrw;
        record.dvdr = info.write_dvdr;
        record.dvdram = info.write_dvdram;
        return record;
    }

    // The list is made once per process: libburn forbids scanning again while drives are held.
    bool scan()
    {
        bool listed = false;
        if (m_settings.scanDrives) {
            int done = 0;
            // 0 means that the scan is still running; a negative result is a failure, after which
            // the pseudo-drive can still supply a list.
            while ((done = burn_drive_scan(&m_session->m_scanned, &m_session->m_scannedCount)) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done > 0) {
                listed = true;
                for (unsigned i = 0; i < m_session->m_scannedCount; ++i)
                    m_drives.push_back(std::make_shared<LibburnDrive>(m_session, recordOf(m_session->m_scanned[i]), m_settings.stdioDisc));
            }
        }
        if (!m_settings.stdioPath.empty()) {
            std::string address = "stdio:" + m_settings.stdioPath;
            // The address must be writable memory for the C interface, hence the local string. A
            // pseudo-drive that cannot be opened is left out of the list.
            if (burn_drive_scan_and_grab(&m_session->m_stdio, address.data(), 0) == 1) {
                listed = true;
                DriveRecord record = recordOf(m_session->m_stdio[0]);
                record.pseudo = true;
                // The scan has already grabbed this drive, so the session only has to take note of
                // it.
                m_session->markGrabbed(record.drive);
                m_drives.push_back(std::make_shared<LibburnDrive>(m_session, record, m_settings.stdioDisc));
            }
        }
        // An empty list is a valid answer when no drives were asked for, or when the system scan
        // worked and found none. If everything asked for failed, false makes copyDrives return
        // nullopt.
        return listed || (!m_settings.scanDrives && m_settings.stdioPath.empty());
    }

    std::shared_ptr<Session> m_session;
    Settings m_settings;
    bool m_listed = false;
    bool m_haveList = false;
    DriveList m_drives;
};

} // namespace

// Starts libburn but does not look for drives yet; that waits for the first copyDrives. On failure
// the result is null, and the reason is written only if `error` is given.
std::unique_ptr<Backend> openLibburnBackend(const Settings& settings, std::string* error)
{
    auto session = std::make_shared<Session>();
    if (!session->start()) {
        if (error)
            *error = "libburn could not be started";
        return nullptr;
    }
    return std::make_unique<LibburnBackend>(std::move(session), settings);
}

} // namespace DiscRecording
