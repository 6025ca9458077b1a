/*
 * Plays disc drives from a JSON file instead of hardware, so burns, erases and tray moves only
 * change that file and, where one is named, an output file. The backend hands out drives that know
 * just their position in the file's "drives" array, and queries about a drive's state read the
 * file again, so edits made meanwhile take effect. Burns and erases run on their own threads: they
 * take one snapshot of the drive, send statuses as they go, save their result to the drive's
 * entry, and only then send the final status. File locks keep readers and writers apart.
 */
#include "simulateddrives.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "backends.h"
#include "discsettings.h"
#include "drivenames.h"
#include "writewhole.h"

namespace DiscRecording {

namespace {

// What a refused simulated request returns.
constexpr int kRefused = -1;
// Bytes asked of a producer at a time, and how often a running burn reports while writing.
constexpr uint32_t kProductionBlocks = 32;
// In bytes, so 1 MiB. It is compared with the burn's running byte count, not with the number of
// producer calls.
constexpr uint64_t kStatusInterval = 1024 * 1024;

// ---- The drives file, read into records -------------------------------------------------------

// Steps a drive's "fail" list names.
struct DriveFailures {
    // This and the next three flags blank out parts of what the drive tells about itself, while
    // the remaining ones make a request be refused or return no object.
    bool info = false;
    bool status = false;
    bool mediaState = false;
    bool mediaInfo = false;
    bool exclusiveAccess = false;
    bool eject = false;
    bool closeTray = false;
    bool erase = false;
    bool burn = false;
};

// Steps of the top-level "fail" list.
struct ServiceFailures {
    bool driveList = false;
    bool properties = false;
    bool numbers = false;
    bool track = false;
    bool notificationCenter = false;
    bool runLoopSource = false;
};

// What the file says about a disc. An unset field means the file gave no usable value, which is
// kept apart from false so that a status can pass the gap on.
struct SimulatedDisc {
    std::optional<MediaType> type; // Other for a name of no known kind
    std::optional<bool> blank;
    std::optional<bool> appendable;
    NumberField blocks;
    std::vector<NumberField> speeds;
};

// Describes a burn that starts and then fails, unlike the "burn" step of the "fail" list, which
// keeps a burn from being created at all. If both `state` and `atByte` are set, whichever is
// reached first ends the burn.
struct BurnFailure {
    std::string state; // the state word a burn fails on entering, "" for none
    std::optional<std::string> message;
    // Counted over the whole burn, not per track. An offset beyond the total is never reached and
    // so causes no failure.
    std::optional<uint64_t> atByte;
};

struct SimulatedDriveRecord {
    std::string bsdName;
    DriveInfo info;
    NumberField maxWriteSpeed;
    std::optional<SimulatedDisc> disc; // only while a disc is in and the tray is closed
    QString output;                    // relative to the file's folder; empty: data are dropped
    DriveFailures fails;
    // The outer optional says whether erases fail, the inner one whether there is a text for it.
    // An "eraseFailure" object without a message therefore still makes the erase fail, just
    // without error text.
    std::optional<std::optional<std::string>> eraseFailure; // set: erases fail, with this message
    std::optional<BurnFailure> burnFailure;
    uint64_t discChanges = 0;
};

struct SimulatedDrives {
    ServiceFailures fails;
    // A missing entry keeps its place, because a drive is found again later by its position in
    // this list.
    std::vector<std::optional<SimulatedDriveRecord>> drives; // empty: a missing entry
};

// An absent "fail" key, or one that is not an array, becomes an empty array here, so nothing fails
// by default.
bool listHas(const QJsonObject& object, const char* name)
{
    return object.value(QLatin1String("fail")).toArray().contains(QJsonValue(QLatin1String(name)));
}

// Keeps three cases apart: no value gives a default field, a value of another type such as "fast"
// gives an unreadable one, and a number is judged by NumberField::of().
NumberField numberField(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isDouble())
        return {NumberField::Unreadable, 0};
    return NumberField::of(value.toDouble());
}

// A count or byte offset of the file: negative is 0, beyond the range the largest value.
uint64_t countOf(double value)
{
    // The largest uint64_t, 2^64 - 1, has no exact double and would round up to 2^64. Comparing
    // with 2^64 itself catches every value whose conversion would be undefined.
    constexpr double kBeyond = 18446744073709551616.0; // 2^64
    // Negated so that NaN would land here as well. Fractions above zero pass and are cut by the
    // conversion: 2.9 becomes 2 and 0.5 becomes 0.
    if (!(value > 0))
        return 0;
    return value >= kBeyond ? std::numeric_limits<uint64_t>::max() : uint64_t(value);
}

// Only a JSON true or false counts. A number or a string such as "true" leaves the value unset.
std::optional<bool> optionalBool(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<std::string> optionalText(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString().toStdString();
}

// The capability a drives file names in "writes" besides the disc kinds.
constexpr const char* kTestWriteName = "DVD test write";

// Goes through the known disc kinds rather than the given names, so an unknown name is ignored and
// a repeated one changes nothing.
unsigned capabilitiesOf(const QJsonArray& names)
{
    unsigned bits = 0;
    for (const DiscKind& kind : discKinds()) {
        // A kind without a write capability adds no bit even when the file names it.
        if (kind.writeCapability && names.contains(QJsonValue(QLatin1String(kind.name))))
            bits |= kind.writeCapability;
    }
    if (names.contains(QJsonValue(QLatin1String(kTestWriteName))))
        bits |= CanTestWriteDVD;
    return bits;
}

SimulatedDisc discOf(const QJsonObject& disc)
{
    SimulatedDisc record;
    // An absent or null type stays unset, while a value that is present but not a string counts as
    // a disc of an unknown kind. Both are refused by an erase or a burn unless the kind's table
    // entry says it can be written.
    const QJsonValue type = disc.value(QLatin1String("type"));
    if (!type.isUndefined() && !type.isNull())
        record.type = type.isString() ? mediaTypeFromName(type.toString().toStdString()) : MediaType::Other;
    record.blank = optionalBool(disc.value(QLatin1String("blank")));
    record.appendable = optionalBool(disc.value(QLatin1String("appendable")));
    record.blocks = numberField(disc.value(QLatin1String("blocks")));
    for (const QJsonValue speed : disc.value(QLatin1String("speeds")).toArray())
        record.speeds.push_back(numberField(speed));
    return record;
}

DriveFailures driveFailuresOf(const QJsonObject& drive)
{
    DriveFailures fails;
    fails.info = listHas(drive, "info");
    fails.status = listHas(drive, "status");
    fails.mediaState = listHas(drive, "mediaState");
    fails.mediaInfo = listHas(drive, "mediaInfo");
    fails.exclusiveAccess = listHas(drive, "exclusiveAccess");
    fails.eject = listHas(drive, "eject");
    fails.closeTray = listHas(drive, "closeTray");
    fails.erase = listHas(drive, "erase");
    fails.burn = listHas(drive, "burn");
    return fails;
}

std::optional<BurnFailure> burnFailureOf(const QJsonValue& value)
{
    // Anything but an object means burns do not fail by description. An empty object gives a
    // record that names no state and no byte, which has the same effect.
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject failure = value.toObject();
    BurnFailure record;
    record.state = failure.value(QLatin1String("state")).toString().toStdString();
    record.message = optionalText(failure.value(QLatin1String("message")));
    const QJsonValue atByte = failure.value(QLatin1String("atByte"));
    if (atByte.isDouble())
        record.atByte = countOf(atByte.toDouble());
    return record;
}

// Reads one entry leniently: a field of the wrong type falls back to its default instead of making
// the whole file unreadable.
SimulatedDriveRecord driveOf(const QJsonObject& drive)
{
    SimulatedDriveRecord record;
    record.bsdName = drive.value(QLatin1String("bsdName")).toString().toStdString();
    const QJsonValue writes = drive.value(QLatin1String("writes"));
    if (writes.isArray())
        record.info.writeCapabilities = capabilitiesOf(writes.toArray());
    const QJsonValue bus = drive.value(QLatin1String("bus"));
    if (bus.isString())
        record.info.interconnect = interconnectOfBusWord(bus.toString().toStdString());
    record.info.vendor = optionalText(drive.value(QLatin1String("vendor")));
    record.info.product = optionalText(drive.value(QLatin1String("product")));
    record.maxWriteSpeed = numberField(drive.value(QLatin1String("maxWriteSpeed")));
    const QJsonValue disc = drive.value(QLatin1String("disc"));
    // With the tray open, the disc stays in the file but not in the record. Everything working
    // from the record then sees an empty drive, and closing the tray brings the same disc back.
    if (disc.isObject() && !drive.value(QLatin1String("trayOpen")).toBool())
        record.disc = discOf(disc.toObject());
    record.output = drive.value(QLatin1String("output")).toString();
    record.fails = driveFailuresOf(drive);
    const QJsonValue eraseFailure = drive.value(QLatin1String("eraseFailure"));
    if (eraseFailure.isObject())
        record.eraseFailure = optionalText(eraseFailure.toObject().value(QLatin1String("message")));
    record.burnFailure = burnFailureOf(drive.value(QLatin1String("burnFailure")));
    record.discChanges = countOf(drive.value(QLatin1String("discChanges")).toDouble());
    return record;
}

SimulatedDrives drivesOf(const QJsonObject& root)
{
    SimulatedDrives drives;
    drives.fails.driveList = listHas(root, "driveList");
    drives.fails.properties = listHas(root, "properties");
    drives.fails.numbers = listHas(root, "numbers");
    drives.fails.track = listHas(root, "track");
    drives.fails.notificationCenter = listHas(root, "notificationCenter");
    drives.fails.runLoopSource = listHas(root, "runLoopSource");
    for (const QJsonValue entry : root.value(QLatin1String("drives")).toArray()) {
        const QJsonObject drive = entry.toObject();
        // Entries that are not objects are treated like those marked "missing". Skipping them
        // would shift the later drives to other indexes than updateDrive() uses.
        if (!entry.isObject() || drive.value(QLatin1String("missing")).toBool())
            drives.drives.emplace_back();
        else
            drives.drives.push_back(driveOf(drive));
    }
    return drives;
}

// The only access to the drives file. Every call opens it anew, and since flock() locks belong to
// the open file, two threads of this process keep each other out just as two processes do. Nothing
// is cached between calls.
class DrivesFile {
public:
    // The path is made absolute once, so a later change of the working directory does not lead to
    // another file.
    DrivesFile(const std::string& path, std::shared_ptr<const Backend::ProblemReporter> reporter)
        : m_path(QFileInfo(QString::fromStdString(path)).absoluteFilePath())
        , m_reporter(std::move(reporter))
    {
    }

    QDir folder() const { return QFileInfo(m_path).absoluteDir(); }

    // The whole file under a shared lock.
    bool read(QJsonObject* root, std::string* error) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = m_path.toStdString() + ": " + std::strerror(errno);
            return false;
        }
        ::flock(fd, LOCK_SH);
        // Read while the lock is held, so that an update(), which empties the file before filling
        // it again, is not seen halfway. Closing the descriptor gives the lock back, and parsing
        // needs none.
        const QByteArray bytes = readAll(fd);
        ::close(fd);
        return parse(bytes, root, error);
    }

    // The file's drives, read once for one query; a file that cannot be read is reported.
    std::optional<SimulatedDrives> drives() const
    {
        QJsonObject root;
        std::string error;
        if (!read(&root, &error)) {
            report(error);
            return std::nullopt;
        }
        return drivesOf(root);
    }

    // The record of drive `index`, or nothing when the file or the entry cannot be read.
    std::optional<SimulatedDriveRecord> drive(int index) const
    {
        QJsonObject root;
        std::string error;
        if (!read(&root, &error))
            return std::nullopt;
        std::optional<SimulatedDrives> all = drivesOf(root);
        // The array may have become shorter since the drive was listed, so the index is checked on
        // every read.
        if (index < 0 || index >= int(all->drives.size()))
            return std::nullopt;
        return all->drives[size_t(index)];
    }

    // Reads, changes and rewrites the file in place under an exclusive lock; `change` returns
    // false to leave the file as it is.
    bool update(const std::function<bool(QJsonObject&)>& change, std::string* error) const
    {
        // The lock covers reading, changing and writing together. With separate locks, a change
        // made by someone else between the read and the write would be lost.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *error = m_path.toStdString() + ": " + std::strerror(errno);
            return false;
        }
        ::flock(fd, LOCK_EX);
        QJsonObject root;
        bool ok = parse(readAll(fd), &root, error);
        // A `change` that returns false skips the writing but leaves `ok` true, so the result
        // tells whether the file was usable, not whether it was altered.
        if (ok && change(root)) {
            const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
            // The same file is emptied and refilled rather than replaced by a new one. Others
            // waiting for the lock hold this very file open and would otherwise go on to work with
            // the old one.
            ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, bytes);
            if (!ok)
                *error = m_path.toStdString() + ": " + std::strerror(errno);
        }
        ::close(fd);
        return ok;
    }

    // Changes the entry of drive `index`; a file that cannot be changed is reported.
    bool updateDrive(int index, const std::function<void(QJsonObject&)>& change) const
    {
        std::string error;
        const bool ok = update(
            [&](QJsonObject& root) {
                // Qt's JSON values are copies, so the changed drive has to be put back into the
                // array and the array back into the root for the change to reach the file.
                QJsonArray drives = root.value(QLatin1String("drives")).toArray();
                if (index < 0 || index >= drives.size() || !drives.at(index).isObject())
                    return false;
                QJsonObject drive = drives.at(index).toObject();
                change(drive);
                drives.replace(index, drive);
                root.insert(QLatin1String("drives"), drives);
                return true;
            },
            &error);
        if (!ok && !error.empty())
            report(error);
        return ok;
    }

private:
    void report(const std::string& error) const
    {
        // Both the pointer and the function it points to may be empty, and the problem is then
        // dropped.
        if (m_reporter && *m_reporter)
            (*m_reporter)("simulated drives: " + error);
    }

    static QByteArray readAll(int fd)
    {
        QByteArray bytes;
        char buffer[65536];
        ssize_t n;
        // The bytes read so far serve as the next offset, so short reads continue where they
        // stopped and the descriptor's own position plays no part. The loop ends at the end of the
        // file or on an error.
        while ((n = ::pread(fd, buffer, sizeof buffer, off_t(bytes.size()))) > 0)
            bytes.append(buffer, int(n));
        return bytes;
    }

    static bool writeAll(int fd, const QByteArray& bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            // Starts at offset 0 whatever was read before. A partial write moves `done` forward
            // and the rest is tried again.
            const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    bool parse(const QByteArray& bytes, QJsonObject* root, std::string* error) const
    {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (!document.isObject()) {
            *error = m_path.toStdString() + ": not a drives file ("
                + parseError.errorString().toStdString() + " at byte " + std::to_string(parseError.offset) + ")";
            return false;
        }
        *root = document.object();
        // The array is demanded here so that a JSON file of another sort is refused instead of
        // passing as one with no drives.
        if (!root->value(QLatin1String("drives")).isArray()) {
            *error = m_path.toStdString() + ": no \"drives\" array";
            return false;
        }
        return true;
    }

    QString m_path;
    std::shared_ptr<const Backend::ProblemReporter> m_reporter;
};

// The words the file's "burnFailure" uses for its "state". enter() compares them literally, so
// changing one changes the file format.
const char* stateWord(StatusState state)
{
    switch (state) {
    case StatusState::Preparing:
        return "preparing";
    case StatusState::TrackWrite:
        return "writing";
    case StatusState::TrackClose:
        return "closing track";
    case StatusState::SessionClose:
        return "closing session";
    case StatusState::Verifying:
        return "verifying";
    case StatusState::Erasing:
        return "erasing";
    case StatusState::Done:
        return "done";
    case StatusState::Failed:
        return "failed";
    }
    return "";
}

// ---- Burn --------------------------------------------------------------------------------------

class SimulatedBurn : public Burn {
public:
    SimulatedBurn(std::shared_ptr<DrivesFile> file, int index, PropertySet properties)
        : m_file(std::move(file))
        , m_index(index)
        , m_properties(std::move(properties))
    {
    }

    // The thread uses this object's members, so it must have ended before they are destroyed. The
    // flag is set first, as join() would otherwise wait for all remaining data to be written.
    ~SimulatedBurn() override
    {
        m_aborted = true;
        m_run.join();
    }

    PropertySet properties() const override { return m_properties; }
    void setProperties(const PropertySet& properties) override { m_properties = properties; }

    // The vector is copied into the thread, but the tracks themselves are not, so they must live
    // until the final status has been sent. A return of 0 means only that the run has started.
    int writeLayout(const std::vector<Track*>& tracks) override
    {
        // One layout per burn object; a running one reports its own end.
        return m_run.start([this, tracks] { run(tracks); }) ? 0 : kRefused;
    }

    // Returns at once. writeTrack() looks at the flag before and after asking the producer for
    // data, and the burn then ends with a Failed status like other failures.
    void abort() override { m_aborted = true; }

private:
    struct Outcome {
        bool ok = true;
        std::optional<std::string> message;
    };

    // burn() can return from many places, and this is the one path they all come back to, so the
    // output is closed, the result saved and exactly one final status sent in every case.
    void run(const std::vector<Track*>& tracks)
    {
        const Outcome outcome = burn(tracks);
        record(outcome);
        Status status;
        status.state = outcome.ok ? StatusState::Done : StatusState::Failed;
        status.errorText = outcome.message;
        sendStatus(status);
    }

    // Enters a state, unless the description makes the burn fail there.
    bool enter(StatusState state, Outcome* outcome)
    {
        // Sent before the failure is checked, so listeners see the state entered first and the
        // failure after it. An empty `state` matches nothing, since each state passed in here has
        // a word.
        sendStatus({state, std::nullopt});
        if (m_failure.state == stateWord(state)) {
            *outcome = {false, m_failure.message};
            return false;
        }
        return true;
    }

    Outcome burn(const std::vector<Track*>& tracks)
    {
        // Read once: the disc, output and failures found here hold for the whole burn, even if the
        // file changes meanwhile.
        const std::optional<SimulatedDriveRecord> drive = m_file->drive(m_index);
        if (!drive)
            return {false, std::string("The drive cannot be reached.")};
        m_failure = drive->burnFailure.value_or(BurnFailure());
        m_requestedSpeed = m_properties.number(Property::RequestedSpeed);

        Outcome outcome;
        if (!enter(StatusState::Preparing, &outcome))
            return outcome;
        // All lengths are checked before anything is touched, because the size check and the write
        // loop count an unset length as 0.
        for (const Track* track : tracks) {
            if (!track->properties().number(Property::TrackLength))
                return {false, std::string("The track has no length.")};
        }
        // Must come before openOutput(), which empties the output file. A burn refused here leaves
        // the data of an earlier burn in place.
        if (const std::optional<std::string> refusal = checkDisc(*drive, tracks))
            return {false, refusal};
        if (!openOutput(*drive, &outcome))
            return outcome;

        for (Track* track : tracks) {
            if (track->produce(TrackMessage::PreBurn, nullptr) != 0)
                return {false, std::string("The track could not be prepared.")};
            // Added before the writing state is entered, so a track that fails still appears in
            // "lastBurn". Its start is the number of bytes written so far: after a first track of
            // 100 blocks of 2048 bytes, the second starts at 204800.
            m_tracks.push_back({track->properties().number(Property::BlockSize).value_or(2048),
                                track->properties().number(Property::TrackLength).value_or(0), m_bytesWritten});
            if (!enter(StatusState::TrackWrite, &outcome) || !writeTrack(*track, &outcome))
                return outcome;
            track->produce(TrackMessage::PostBurn, nullptr);
            if (!enter(StatusState::TrackClose, &outcome))
                return outcome;
        }
        if (!enter(StatusState::SessionClose, &outcome))
            return outcome;
        // Verification consists of the state alone: nothing is read back, but the description can
        // make the burn fail here.
        if (m_properties.boolean(Property::VerifyDisc).value_or(false) && !enter(StatusState::Verifying, &outcome))
            return outcome;
        return outcome;
    }

    static uint64_t trackBytes(const Track& track)
    {
        // Widened to 64 bits before multiplying, since a disc's worth of bytes can exceed 32 bits:
        // 2,300,000 blocks of 2048 bytes are 4,710,400,000.
        const uint64_t blockSize = track.properties().number(Property::BlockSize).value_or(2048);
        return blockSize * track.properties().number(Property::TrackLength).value_or(0);
    }

    static std::optional<std::string> checkDisc(const SimulatedDriveRecord& drive, const std::vector<Track*>& tracks)
    {
        if (!drive.disc)
            return std::string("There is no disc in the drive.");
        const SimulatedDisc& disc = *drive.disc;
        if (!disc.type || (!discKind(*disc.type).rewritable && !discKind(*disc.type).writeOnce))
            return std::string("The disc in the drive cannot be written.");
        // A write-once disc with neither value set counts as full. Rewritable discs skip this test
        // and are simply overwritten.
        if (discKind(*disc.type).writeOnce && !disc.blank.value_or(false) && !disc.appendable.value_or(false))
            return std::string("The disc is full.");
        uint64_t total = 0;
        for (const Track* track : tracks)
            total += trackBytes(*track);
        // The disc's blocks are taken as 2048 bytes whatever the tracks use. A disc of 100 blocks
        // takes 204800 bytes, and one byte more is refused. Without a valid block count the size
        // is not limited.
        if (disc.blocks.valid() && double(total) > disc.blocks.value * 2048)
            return std::string("The data do not fit on the disc.");
        return std::nullopt;
    }

    bool openOutput(const SimulatedDriveRecord& drive, Outcome* outcome)
    {
        // `m_output` stays -1, and writeOutput() then counts the bytes without storing them.
        if (drive.output.isEmpty())
            return true;
        const QString path = m_file->folder().absoluteFilePath(drive.output);
        // O_TRUNC drops what an earlier, perhaps longer, burn left behind. O_NOFOLLOW makes the
        // call fail if the last part of the path is a symbolic link.
        m_output = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_output < 0) {
            *outcome = {false, "The burn output " + path.toStdString() + " cannot be opened: " + std::strerror(errno)};
            return false;
        }
        return true;
    }

    bool writeTrack(Track& track, Outcome* outcome)
    {
        const uint32_t blockSize = track.properties().number(Property::BlockSize).value_or(2048);
        const uint64_t length = trackBytes(track);
        // With 2048-byte blocks this holds 65536 bytes and is used again for each request.
        std::vector<unsigned char> buffer(size_t(blockSize) * kProductionBlocks);
        uint64_t done = 0;
        uint64_t nextStatus = kStatusInterval;
        while (done < length) {
            if (m_aborted) {
                *outcome = {false, std::string("The burn was cancelled.")};
                return false;
            }
            ProductionRequest request;
            request.buffer = buffer.data();
            // The last request is cut to what remains: a track of 102400 bytes is asked for as
            // 65536 and then 36864.
            request.requested = uint32_t(std::min<uint64_t>(buffer.size(), length - done));
            // The flag is tested again because the producer may take long. If the burn was aborted
            // meanwhile, the message says so whatever the producer returned.
            if (track.produce(TrackMessage::ProduceData, &request) != 0 || m_aborted) {
                *outcome = {false, std::string(m_aborted ? "The burn was cancelled." : "The data for the disc could not be produced.")};
                return false;
            }
            // A producer that succeeds without giving data would otherwise keep this loop running
            // forever.
            if (request.produced == 0) {
                *outcome = {false, std::string("The data for the disc ended early.")};
                return false;
            }
            // A producer claiming more than was asked must not make the write run past the buffer
            // or the track.
            uint64_t produced = std::min(request.produced, request.requested);
            const std::optional<uint64_t> failAt = m_failure.atByte;
            // With `atByte` 100000 and chunks of 65536, the first chunk passes. The second would
            // reach 131072, so it is cut to 34464 bytes and exactly 100000 are written. The
            // subtraction cannot go below zero, as the burn ends the first time the offset is
            // reached.
            const bool failHere = failAt && m_bytesWritten + produced >= *failAt;
            if (failHere)
                produced = *failAt - m_bytesWritten;
            if (!writeOutput(buffer.data(), produced, outcome))
                return false;
            done += produced;
            if (failHere) {
                *outcome = {false, m_failure.message};
                return false;
            }
            if (m_bytesWritten >= nextStatus) {
                sendStatus({StatusState::TrackWrite, std::nullopt});
                nextStatus += kStatusInterval;
            }
        }
        return true;
    }

    bool writeOutput(const unsigned char* data, uint64_t size, Outcome* outcome)
    {
        // The size test matters for a failure at byte 0: nothing is written then, and the disc
        // stays blank.
        if (size > 0 && !m_discUsed)
            markDiscUsed();
        const int error = m_output >= 0 ? writeWhole(m_output, data, size_t(size)) : 0;
        if (error != 0) {
            *outcome = {false, std::string("The burn output cannot be written: ") + std::strerror(error)};
            return false;
        }
        // Counted only after the write succeeded, so "lastBurn" leaves out a chunk that failed.
        m_bytesWritten += size;
        return true;
    }

    // A disc is no longer blank once a byte is written: marked before the first one, so that a
    // burn that is killed halfway leaves no written disc that reads as blank.
    void markDiscUsed()
    {
        // Set whether or not the update works, so the file is rewritten for this at most once per
        // burn.
        m_discUsed = true;
        m_file->updateDrive(m_index, [](QJsonObject& drive) {
            // The disc may have been taken out of the file since the burn began, and inserting the
            // values anyway would create one.
            if (!drive.value(QLatin1String("disc")).isObject())
                return;
            QJsonObject disc = drive.value(QLatin1String("disc")).toObject();
            disc.insert(QLatin1String("blank"), false);
            disc.insert(QLatin1String("appendable"), false);
            drive.insert(QLatin1String("disc"), disc);
        });
    }

    // Saves what the burn did to the drive's record before its end is reported,
    // so that whoever hears of the end reads the new state.
    void record(const Outcome& outcome)
    {
        if (m_output >= 0) {
            ::close(m_output);
            m_output = -1;
        }
        const uint64_t bytes = m_bytesWritten;
        m_file->updateDrive(m_index, [&](QJsonObject& drive) {
            QJsonObject lastBurn;
            lastBurn.insert(QLatin1String("result"), outcome.ok ? QLatin1String("done") : QLatin1String("failed"));
            lastBurn.insert(QLatin1String("bytes"), double(bytes));
            // Written only if the burn asked for a speed, so a missing key means that none was
            // requested.
            if (m_requestedSpeed)
                lastBurn.insert(QLatin1String("requestedSpeed"), double(*m_requestedSpeed));
            if (outcome.message)
                lastBurn.insert(QLatin1String("message"), QString::fromStdString(*outcome.message));
            lastBurn.insert(QLatin1String("tracks"), trackRecords());
            drive.insert(QLatin1String("lastBurn"), lastBurn);
        });
    }

    // Each track begun: its layout and where its bytes start in the output.
    QJsonArray trackRecords() const
    {
        QJsonArray records;
        for (const TrackRecord& track : m_tracks) {
            records.append(QJsonObject{{QLatin1String("blockSize"), double(track.blockSize)},
                                       {QLatin1String("blocks"), double(track.blocks)},
                                       {QLatin1String("start"), double(track.start)}});
        }
        return records;
    }

    struct TrackRecord {
        uint32_t blockSize;
        uint32_t blocks;
        uint64_t start;
    };

    std::shared_ptr<DrivesFile> m_file;
    int m_index;
    PropertySet m_properties;
    std::vector<TrackRecord> m_tracks;
    OperationThread m_run;
    // Atomic because abort() and the destructor set it from another thread than the one that
    // writes.
    std::atomic<bool> m_aborted{false};
    int m_output = -1;
    uint64_t m_bytesWritten = 0;
    bool m_discUsed = false;
    BurnFailure m_failure;
    std::optional<uint32_t> m_requestedSpeed;
};

// ---- Erase -------------------------------------------------------------------------------------

class SimulatedErase : public Erase {
public:
    SimulatedErase(std::shared_ptr<DrivesFile> file, int index)
        : m_file(std::move(file))
        , m_index(index)
    {
    }

    ~SimulatedErase() override
    {
        // Waits for the erase to finish, as there is no way to cancel it. The thread still uses
        // the members until then.
        m_run.join();
    }

    void setProperties(const PropertySet& properties) override { m_properties = properties; }

    int start() override
    {
        return m_run.start([this] { run(); }) ? 0 : kRefused;
    }

private:
    // Decides the outcome first, saves it, and sends it last, so that whoever reacts to the end by
    // querying the drive finds the new disc state.
    void run()
    {
        sendStatus({StatusState::Erasing, std::nullopt});
        Status end{StatusState::Done, std::nullopt};
        const std::optional<SimulatedDriveRecord> drive = m_file->drive(m_index);
        // An open tray leaves the record without a disc, so the erase then fails as if the drive
        // were empty.
        const std::optional<MediaType> type = drive && drive->disc ? drive->disc->type : std::nullopt;
        if (!drive || !drive->disc) {
            end = {StatusState::Failed, std::string("There is no disc in the drive.")};
        } else if (!type || !discKind(*type).rewritable) {
            end = {StatusState::Failed, std::string("The disc cannot be erased.")};
        } else if (drive->eraseFailure) {
            end.state = StatusState::Failed;
            end.errorText = *drive->eraseFailure;
        } else {
            sendStatus({StatusState::Erasing, std::nullopt});
        }

        // Without an erase type the erase counts as quick. The type changes only the word saved in
        // "lastErase"; the disc ends up the same.
        const bool quick = m_properties.number(Property::EraseType).value_or(EraseQuick) == EraseQuick;
        m_file->updateDrive(m_index, [&](QJsonObject& entry) {
            QJsonObject lastErase;
            lastErase.insert(QLatin1String("result"), end.state == StatusState::Done ? QLatin1String("done") : QLatin1String("failed"));
            lastErase.insert(QLatin1String("type"), quick ? QLatin1String("quick") : QLatin1String("complete"));
            entry.insert(QLatin1String("lastErase"), lastErase);
            // On failure the disc keeps its values. On success it becomes blank and appendable,
            // which undoes what a burn's markDiscUsed() set.
            if (end.state == StatusState::Done) {
                QJsonObject disc = entry.value(QLatin1String("disc")).toObject();
                disc.insert(QLatin1String("blank"), true);
                disc.insert(QLatin1String("appendable"), true);
                entry.insert(QLatin1String("disc"), disc);
            }
        });
        sendStatus(end);
    }

    std::shared_ptr<DrivesFile> m_file;
    int m_index;
    PropertySet m_properties;
    OperationThread m_run;
};

// ---- Drive -------------------------------------------------------------------------------------

class SimulatedDrive : public Drive {
public:
    // `burnProperties`: the set a burn starts with.
    SimulatedDrive(std::shared_ptr<DrivesFile> file, int index, std::string bsdName, PropertySet burnProperties)
        : m_file(std::move(file))
        , m_index(index)
        , m_bsdName(std::move(bsdName))
        , m_burnProperties(std::move(burnProperties))
    {
    }

    std::string bsdName() const override { return m_bsdName; }

    std::optional<DriveInfo> copyInfo() override
    {
        const std::optional<SimulatedDriveRecord> drive = m_file->drive(m_index);
        if (!drive || drive->fails.info)
            return std::nullopt;
        return drive->info;
    }

    std::optional<DriveStatus> copyStatus() override
    {
        const std::optional<SimulatedDriveRecord> drive = m_file->drive(m_index);
        if (!drive || drive->fails.status)
            return std::nullopt;
        DriveStatus status;
        status.maximumWriteSpeed = drive->maxWriteSpeed;
        status.discChanges = drive->discChanges;
        // The status is filled in stages, each with its own failure. "mediaState" hides even
        // whether a disc is present, while "mediaInfo" admits the disc but gives no details.
        if (drive->fails.mediaState)
            return status;
        status.mediaPresent = drive->disc.has_value();
        if (!drive->disc || drive->fails.mediaInfo)
            return status;
        const SimulatedDisc& disc = *drive->disc;
        MediaInfo media;
        media.burnSpeeds = disc.speeds;
        media.blank = disc.blank;
        media.appendable = disc.appendable;
        media.type = disc.type;
        media.overwritableBlocks = disc.blocks;
        status.media = media;
        return status;
    }

    // Nothing is held, which is why the release does nothing. Two callers can both succeed.
    int acquireExclusiveAccess() override { return fails(&DriveFailures::exclusiveAccess) ? kRefused : 0; }
    void releaseExclusiveAccess() override {}
    int acquireMediaReservation() override { return 0; }
    void releaseMediaReservation() override {}

    int ejectMedia() override { return moveTray(&DriveFailures::eject, true); }
    int closeTray() override { return moveTray(&DriveFailures::closeTray, false); }

    std::unique_ptr<Erase> createErase() override
    {
        // Refuses to create the object at all. An "eraseFailure" in the file instead lets the
        // erase start and then fail.
        if (fails(&DriveFailures::erase))
            return nullptr;
        return std::make_unique<SimulatedErase>(m_file, m_index);
    }

    std::unique_ptr<Burn> createBurn() override
    {
        if (fails(&DriveFailures::burn))
            return nullptr;
        // The burn gets its own copy of the properties, so settings made on one burn do not carry
        // over to the next.
        return std::make_unique<SimulatedBurn>(m_file, m_index, m_burnProperties);
    }

private:
    // True when the step fails now, or the drive cannot be read.
    bool fails(bool DriveFailures::*step) const
    {
        const std::optional<SimulatedDriveRecord> drive = m_file->drive(m_index);
        return !drive || drive->fails.*step;
    }

    int moveTray(bool DriveFailures::*step, bool open)
    {
        if (fails(step))
            return kRefused;
        const bool saved = m_file->updateDrive(m_index, [open](QJsonObject& drive) {
            // A disc in the tray goes out or in with it.
            const bool moves = drive.value(QLatin1String("trayOpen")).toBool() != open;
            // Opening an open tray or closing a closed one changes nothing about the disc. With a
            // disc inside, one eject and one close raise the count by two.
            if (moves && drive.value(QLatin1String("disc")).isObject()) {
                // Kept within the whole numbers the file holds exactly.
                constexpr uint64_t kExact = uint64_t(1) << 53;
                // Doubles hold whole numbers exactly up to 2^53, and beyond that adding 1 could be
                // lost and hide a change. The count therefore goes from 9007199254740991 back to
                // 0, and only a difference between two readings has meaning.
                const uint64_t changes = countOf(drive.value(QLatin1String("discChanges")).toDouble());
                drive.insert(QLatin1String("discChanges"), double((changes + 1) % kExact));
            }
            drive.insert(QLatin1String("trayOpen"), open);
        });
        return saved ? 0 : kRefused;
    }

    std::shared_ptr<DrivesFile> m_file;
    int m_index;
    std::string m_bsdName;
    PropertySet m_burnProperties;
};

// ---- Backend -----------------------------------------------------------------------------------

class SimulatedBackend : public Backend {
public:
    explicit SimulatedBackend(const std::string& path)
        : m_file(std::make_shared<DrivesFile>(path, problemReporter()))
    {
    }

    bool canRead(std::string* error) const
    {
        QJsonObject root;
        return m_file->read(&root, error);
    }

    std::optional<DriveList> copyDrives() override
    {
        const std::optional<SimulatedDrives> file = m_file->drives();
        if (!file || file->fails.driveList)
            return std::nullopt;
        DriveList list;
        for (std::size_t index = 0; index < file->drives.size(); ++index) {
            const std::optional<SimulatedDriveRecord>& drive = file->drives[index];
            // A missing entry becomes a null pointer in the list, which callers must expect. The
            // index handed to each drive is its place in the file, counting those missing entries.
            list.push_back(drive ? std::make_shared<SimulatedDrive>(m_file, int(index), drive->bsdName,
                                                                    propertiesOf(file->fails))
                                 : nullptr);
        }
        return list;
    }

    std::unique_ptr<PropertySet> createProperties() override
    {
        const ServiceFailures fails = serviceFailures();
        if (fails.properties)
            return nullptr;
        return std::make_unique<PropertySet>(propertiesOf(fails));
    }

    std::unique_ptr<Track> createTrack(const PropertySet& properties, TrackProducer producer) override
    {
        // Only the refusal is simulated; otherwise the track comes from the base class and runs
        // the caller's real producer.
        if (serviceFailures().track)
            return nullptr;
        return Backend::createTrack(properties, std::move(producer));
    }

    std::unique_ptr<NotificationCenter> createNotificationCenter() override
    {
        const ServiceFailures fails = serviceFailures();
        if (fails.notificationCenter)
            return nullptr;
        // Two different failures: either no center at all, or a center that exists but has no
        // source to deliver from.
        return fails.runLoopSource ? notificationCenterWithoutSource() : Backend::createNotificationCenter();
    }

private:
    static PropertySet propertiesOf(const ServiceFailures& fails)
    {
        return fails.numbers ? propertiesWithoutNumbers() : PropertySet();
    }

    ServiceFailures serviceFailures() const
    {
        const std::optional<SimulatedDrives> file = m_file->drives();
        // An unreadable file counts as having no failures, so properties, tracks and notification
        // centers can still be created. The problem itself is reported by drives().
        return file ? file->fails : ServiceFailures();
    }

    std::shared_ptr<DrivesFile> m_file;
};

} // namespace

std::unique_ptr<Backend> Simulated::open(const std::string& path, std::string* error)
{
    auto backend = std::make_unique<SimulatedBackend>(path);
    std::string reason;
    // Tried once up front so that a wrong path or a broken file is noticed at opening. The content
    // is not kept, and later calls can still fail if the file changes.
    if (!backend->canRead(&reason)) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return backend;
}

std::unique_ptr<Backend> openSimulatedBackend(const Settings& settings, std::string* error)
{
    // Caught here so that the message can name the settings file to look in, rather than complain
    // about an empty path.
    if (settings.simulatedDrivesFile.empty()) {
        if (error)
            *error = "no simulated drives file is named in " + settings.sourceFile;
        return nullptr;
    }
    return Simulated::open(settings.simulatedDrivesFile, error);
}

} // namespace DiscRecording
