#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "discrecordingexport.h"

// The disc-recording service the burn agent runs on: drives, their discs, exclusive access, the
// tray, quick erase and burning tracks fed by a producer callback, with status notifications
// delivered on a run loop. Every operation can fail, and a caller is told each way it fails.
// Two backends sit behind it: simulated drives described in a file, and real drives through
// libburn (see README.md for how one is chosen).
namespace DiscRecording {

enum class MediaType {
    CDROM,
    CDR,
    CDRW,
    DVDROM,
    DVDRAM,
    DVDR,
    DVDRW,
    DVDPlusR,
    DVDPlusRW,
    DVDPlusRDoubleLayer,
    BDROM,
    BDR,
    BDRE,
    Other, // a disc the service reports under a type of no name above
};

enum class Interconnect { FireWire, USB, ATAPI, SCSI, FibreChannel, Other };

// Write capabilities of a drive, one bit each.
enum Capability : unsigned {
    CanWriteCDR = 1u << 0,
    CanWriteCDRW = 1u << 1,
    CanWriteDVDR = 1u << 2,
    CanWriteDVDRAM = 1u << 3,
    CanTestWriteDVD = 1u << 4,
    CanWriteDVDRW = 1u << 5,
    CanWriteDVDPlusR = 1u << 6,
    CanWriteDVDPlusRW = 1u << 7,
    CanWriteDVDPlusRDoubleLayer = 1u << 8,
    CanWriteBDR = 1u << 9,
    CanWriteBDRE = 1u << 10,
};

enum class DiscFamily { CD, DVD, BD, None };

// What a kind of disc is: every backend and the agent read these facts from this one table.
struct DiscKind {
    MediaType type;
    const char* name;         // "CD-R", "DVD+R DL", ...; "Unknown" for Other
    DiscFamily family;
    bool rewritable;          // can be erased and written again
    bool writeOnce;           // written once, appended to while appendable
    unsigned writeCapability; // the drive capability that writes it; 0 for pressed discs
};

// The kinds, Other last.
DISCRECORDING_EXPORT const std::vector<DiscKind>& discKinds();
DISCRECORDING_EXPORT const DiscKind& discKind(MediaType type);
// The kind a drive with this capability bit writes, or null (CanTestWriteDVD).
DISCRECORDING_EXPORT const DiscKind* discKindWrittenWith(unsigned capability);

// "CD-R", "DVD+R DL", ...; "Unknown" for Other.
DISCRECORDING_EXPORT const char* mediaTypeName(MediaType type);
// The type of such a name, or Other for any other text.
DISCRECORDING_EXPORT MediaType mediaTypeFromName(const std::string& name);

// A number the service may leave out or give in a form that does not read as a number.
struct NumberField {
    enum State { Missing, Unreadable, Valid };
    State state = Missing;
    double value = 0;

    static NumberField of(double v) { return {Valid, v}; }
    bool valid() const { return state == Valid; }
};

struct DriveInfo {
    std::optional<unsigned> writeCapabilities; // Capability bits; missing when the drive gives none
    std::optional<Interconnect> interconnect;
    std::optional<std::string> vendor;  // UTF-8
    std::optional<std::string> product; // UTF-8
};

struct MediaInfo {
    std::vector<NumberField> burnSpeeds; // kB/s, in the service's order
    std::optional<bool> blank;
    std::optional<bool> appendable;
    std::optional<MediaType> type;
    NumberField overwritableBlocks; // 2048-byte blocks
};

struct DriveStatus {
    std::optional<bool> mediaPresent; // missing when the drive reports no media state
    NumberField maximumWriteSpeed;    // kB/s
    std::optional<MediaInfo> media;   // missing when a disc is in but gives no information
    // How many times a disc went in or out, for drives that count it: two swaps between two looks
    // leave the media state as it was, but not this.
    std::optional<uint64_t> discChanges;
};

// Keys of property sets: track layout, burn and erase settings.
enum class Property {
    BlockSize,
    BlockType,
    DataForm,
    SessionFormat,
    TrackMode,
    TrackLength, // in blocks
    VerifyDisc,
    RequestedSpeed, // kB/s
    EraseType,
    TrackSourceFilePath,
};

enum EraseType : uint32_t { EraseQuick = 0, EraseComplete = 1 };

class DISCRECORDING_EXPORT PropertySet {
public:
    using Value = std::variant<uint32_t, bool, std::string>;

    PropertySet() = default;

    // False when the number cannot be made; the key is then left out.
    bool setNumber(Property key, uint32_t value);
    void setBool(Property key, bool value);
    void setText(Property key, const std::string& value);

    std::optional<uint32_t> number(Property key) const;
    std::optional<bool> boolean(Property key) const;
    std::optional<std::string> text(Property key) const;
    bool contains(Property key) const { return m_values.count(key) != 0; }

private:
    friend class Backend;
    std::map<Property, Value> m_values;
    bool m_numbersFail = false; // a backend that cannot make numbers
};

// ---- Run loop and status notifications --------------------------------------------------------

// A queue of work run by the thread that calls run(); other threads post into it.
class DISCRECORDING_EXPORT RunLoop {
public:
    // The loop of the calling thread.
    static RunLoop& current();

    // Runs posted work until stop() is called from it (or from another thread).
    void run();
    void stop();
    void post(std::function<void()> work);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopRequested = false;
};

enum class StatusState {
    Preparing,
    TrackWrite,
    TrackClose,
    SessionClose,
    Verifying,
    Erasing,
    Done,
    Failed,
};

struct Status {
    StatusState state = StatusState::Preparing;
    std::optional<std::string> errorText; // UTF-8; only with Failed, and not always then
};

using StatusCallback = std::function<void(const Status&)>;

class NotificationCenter;

// Something that sends status notifications: a burn or an erase.
class DISCRECORDING_EXPORT StatusSender {
public:
    virtual ~StatusSender();

protected:
    // Delivers the status to every observer, on the run loop its centre's source was added to.
    void sendStatus(const Status& status);

private:
    friend class NotificationCenter;
    struct Observer;
    std::mutex m_observersMutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
};

// Binds a notification centre to a run loop; notifications reach observers only while the
// source is on a loop and valid.
class DISCRECORDING_EXPORT RunLoopSource {
public:
    void addToRunLoop(RunLoop& loop);
    void invalidate();

private:
    friend class NotificationCenter;
    friend class StatusSender;
    struct State;
    explicit RunLoopSource(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

class DISCRECORDING_EXPORT NotificationCenter {
public:
    NotificationCenter();
    ~NotificationCenter();

    // The centre's run-loop source, owned by the centre; nullptr when it cannot be made.
    RunLoopSource* createRunLoopSource();
    // Calls `callback` on the source's run loop for every status `sender` sends from now on.
    void addObserver(StatusSender& sender, StatusCallback callback);

private:
    friend class Backend;
    bool m_sourceFails = false;
    std::shared_ptr<RunLoopSource::State> m_state;
    std::unique_ptr<RunLoopSource> m_source;
};

// ---- Tracks, burns, erases ---------------------------------------------------------------------

enum class TrackMessage { PreBurn, ProduceData, PostBurn, EstimateLength, ProducePreGap, Other };

struct ProductionRequest {
    unsigned char* buffer = nullptr;
    uint32_t requested = 0; // bytes wanted
    uint32_t produced = 0;  // bytes the producer put into the buffer
};

class Track;
// Answers the service's messages for a track: 0 when handled, anything else fails the burn.
using TrackProducer = std::function<int(Track& track, TrackMessage message, ProductionRequest* request)>;

class DISCRECORDING_EXPORT Track {
public:
    const PropertySet& properties() const { return m_properties; }
    void setRefCon(void* reference) { m_refCon = reference; }
    void* refCon() const { return m_refCon; }
    // Hands a message to the producer (the service's side of a burn).
    int produce(TrackMessage message, ProductionRequest* request);

private:
    friend class Backend;
    Track(PropertySet properties, TrackProducer producer);
    PropertySet m_properties;
    TrackProducer m_producer;
    void* m_refCon = nullptr;
};

class DISCRECORDING_EXPORT Burn : public StatusSender {
public:
    virtual PropertySet properties() const = 0;
    virtual void setProperties(const PropertySet& properties) = 0;
    // Starts writing the tracks as one session and returns at once; the producers are called on
    // a thread of the service. Every started burn ends with a Done or a Failed status, also when
    // this returns an error.
    virtual int writeLayout(const std::vector<Track*>& tracks) = 0;
    // Ends a running burn; it reports Failed.
    virtual void abort() = 0;
};

class DISCRECORDING_EXPORT Erase : public StatusSender {
public:
    virtual void setProperties(const PropertySet& properties) = 0;
    // Starts the erase and returns at once; it ends with a Done or a Failed status.
    virtual int start() = 0;
};

class DISCRECORDING_EXPORT Drive {
public:
    virtual ~Drive();

    // The system's device name ("sr0"); "" when it has none.
    virtual std::string bsdName() const = 0;
    virtual std::optional<DriveInfo> copyInfo() = 0;
    virtual std::optional<DriveStatus> copyStatus() = 0;

    // 0 on success, else an error code.
    virtual int acquireExclusiveAccess() = 0;
    virtual void releaseExclusiveAccess() = 0;
    virtual int acquireMediaReservation() = 0;
    virtual void releaseMediaReservation() = 0;
    virtual int ejectMedia() = 0;
    virtual int closeTray() = 0;

    // nullptr when the object cannot be made.
    virtual std::unique_ptr<Erase> createErase() = 0;
    virtual std::unique_ptr<Burn> createBurn() = 0;
};

// The drives in a stable order; an entry is null when its drive went away while it was listed.
using DriveList = std::vector<std::shared_ptr<Drive>>;

class DISCRECORDING_EXPORT Backend {
public:
    // Told of problems the backend meets on the way (a settings or drives file it cannot read or
    // write) beyond what a failed call says; the host decides where they go.
    using ProblemReporter = std::function<void(const std::string& problem)>;

    virtual ~Backend();

    // nullopt when the list cannot be had.
    virtual std::optional<DriveList> copyDrives() = 0;
    // The listed drive with that device name, or null.
    virtual std::shared_ptr<Drive> driveForBsdName(const std::string& bsdName);

    // nullptr when the object cannot be made.
    virtual std::unique_ptr<PropertySet> createProperties();
    virtual std::unique_ptr<Track> createTrack(const PropertySet& properties, TrackProducer producer);
    virtual std::unique_ptr<NotificationCenter> createNotificationCenter();

    // Set before the backend is used.
    void setProblemReporter(ProblemReporter reporter) { *m_reporter = std::move(reporter); }

protected:
    // The host's reporter, for objects of the backend that may outlive it.
    std::shared_ptr<const ProblemReporter> problemReporter() const { return m_reporter; }
    // A set whose numbers cannot be made, for a backend without numbers.
    static PropertySet propertiesWithoutNumbers();
    // A centre whose run-loop source cannot be made.
    static std::unique_ptr<NotificationCenter> notificationCenterWithoutSource();

private:
    std::shared_ptr<ProblemReporter> m_reporter = std::make_shared<ProblemReporter>();
};

struct DISCRECORDING_EXPORT Settings;

// The backend the settings choose; nullptr with `error` set when it cannot be opened.
DISCRECORDING_EXPORT std::unique_ptr<Backend> openBackend(const Settings& settings, std::string* error);

} // namespace DiscRecording
