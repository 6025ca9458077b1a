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
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "backends.h"
#include "discsettings.h"
#include "drivenames.h"

namespace DiscRecording {

namespace {

// What a refused simulated request returns.
constexpr int kRefused = -1;
// Bytes asked of a producer at a time, and how often a running burn reports while writing.
constexpr uint32_t kProductionBlocks = 32;
constexpr uint64_t kStatusInterval = 1024 * 1024;

// ---- The drives file ---------------------------------------------------------------------------

class DrivesFile {
public:
    explicit DrivesFile(const std::string& path)
        : m_path(QFileInfo(QString::fromStdString(path)).absoluteFilePath())
    {
    }

    QString path() const { return m_path; }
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
        const QByteArray bytes = readAll(fd);
        ::close(fd);
        return parse(bytes, root, error);
    }

    // Reads, changes and rewrites the file in place under an exclusive lock; `change` returns
    // false to leave the file as it is.
    bool update(const std::function<bool(QJsonObject&)>& change, std::string* error) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *error = m_path.toStdString() + ": " + std::strerror(errno);
            return false;
        }
        ::flock(fd, LOCK_EX);
        QJsonObject root;
        bool ok = parse(readAll(fd), &root, error);
        if (ok && change(root)) {
            const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
            ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, bytes);
            if (!ok)
                *error = m_path.toStdString() + ": " + std::strerror(errno);
        }
        ::close(fd);
        return ok;
    }

    // Changes the description of drive `index`.
    bool updateDrive(int index, const std::function<void(QJsonObject&)>& change) const
    {
        std::string error;
        const bool ok = update(
            [&](QJsonObject& root) {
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
            std::fprintf(stderr, "simulated drives: %s\n", error.c_str());
        return ok;
    }

    // The description of drive `index`, or nothing when the file or the entry cannot be read.
    std::optional<QJsonObject> drive(int index) const
    {
        QJsonObject root;
        std::string error;
        if (!read(&root, &error))
            return std::nullopt;
        const QJsonArray drives = root.value(QLatin1String("drives")).toArray();
        if (index < 0 || index >= drives.size() || !drives.at(index).isObject())
            return std::nullopt;
        const QJsonObject drive = drives.at(index).toObject();
        if (drive.value(QLatin1String("missing")).toBool())
            return std::nullopt;
        return drive;
    }

private:
    static QByteArray readAll(int fd)
    {
        QByteArray bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = ::pread(fd, buffer, sizeof buffer, off_t(bytes.size()))) > 0)
            bytes.append(buffer, int(n));
        return bytes;
    }

    static bool writeAll(int fd, const QByteArray& bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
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
        if (!root->value(QLatin1String("drives")).isArray()) {
            *error = m_path.toStdString() + ": no \"drives\" array";
            return false;
        }
        return true;
    }

    QString m_path;
};

bool listHas(const QJsonObject& object, const char* list, const char* name)
{
    return object.value(QLatin1String(list)).toArray().contains(QJsonValue(QLatin1String(name)));
}

NumberField numberField(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isDouble())
        return {NumberField::Unreadable, 0};
    return NumberField::of(value.toDouble());
}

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

// The capability a drives file names in "writes": a disc kind's name, or the test write.
constexpr const char* kTestWriteName = "DVD test write";

bool discPresent(const QJsonObject& drive)
{
    return drive.value(QLatin1String("disc")).isObject() && !drive.value(QLatin1String("trayOpen")).toBool();
}

std::optional<MediaType> discType(const QJsonObject& disc)
{
    const QJsonValue type = disc.value(QLatin1String("type"));
    if (type.isUndefined() || type.isNull())
        return std::nullopt;
    return type.isString() ? mediaTypeFromName(type.toString().toStdString()) : MediaType::Other;
}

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
    SimulatedBurn(std::shared_ptr<DrivesFile> file, int index, bool numbersFail)
        : m_file(std::move(file))
        , m_index(index)
        , m_properties(numbersFail)
    {
    }

    ~SimulatedBurn() override
    {
        m_aborted = true;
        m_run.join();
    }

    PropertySet properties() const override { return m_properties; }
    void setProperties(const PropertySet& properties) override { m_properties = properties; }

    int writeLayout(const std::vector<Track*>& tracks) override
    {
        // One layout per burn object; a running one reports its own end.
        return m_run.start([this, tracks] { run(tracks); }) ? 0 : kRefused;
    }

    void abort() override { m_aborted = true; }

private:
    struct Outcome {
        bool ok = true;
        std::optional<std::string> message;
    };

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
        sendStatus({state, std::nullopt});
        if (m_failState == stateWord(state)) {
            *outcome = {false, m_failMessage};
            return false;
        }
        return true;
    }

    Outcome burn(const std::vector<Track*>& tracks)
    {
        const std::optional<QJsonObject> drive = m_file->drive(m_index);
        if (!drive)
            return {false, std::string("The drive cannot be reached.")};
        const QJsonObject failure = drive->value(QLatin1String("burnFailure")).toObject();
        m_failState = failure.value(QLatin1String("state")).toString().toStdString();
        m_failMessage = optionalText(failure.value(QLatin1String("message")));
        const QJsonValue atByte = failure.value(QLatin1String("atByte"));
        if (atByte.isDouble())
            m_failAtByte = uint64_t(std::max(0.0, atByte.toDouble()));
        m_requestedSpeed = m_properties.number(Property::RequestedSpeed);

        Outcome outcome;
        if (!enter(StatusState::Preparing, &outcome))
            return outcome;
        for (const Track* track : tracks) {
            if (!track->properties().number(Property::TrackLength))
                return {false, std::string("The track has no length.")};
        }
        if (const std::optional<std::string> refusal = checkDisc(*drive, tracks))
            return {false, refusal};
        if (!openOutput(*drive, &outcome))
            return outcome;

        for (Track* track : tracks) {
            if (track->produce(TrackMessage::PreBurn, nullptr) != 0)
                return {false, std::string("The track could not be prepared.")};
            if (!enter(StatusState::TrackWrite, &outcome) || !writeTrack(*track, &outcome))
                return outcome;
            track->produce(TrackMessage::PostBurn, nullptr);
            if (!enter(StatusState::TrackClose, &outcome))
                return outcome;
        }
        if (!enter(StatusState::SessionClose, &outcome))
            return outcome;
        if (m_properties.boolean(Property::VerifyDisc).value_or(false) && !enter(StatusState::Verifying, &outcome))
            return outcome;
        return outcome;
    }

    static uint64_t trackBytes(const Track& track)
    {
        const uint64_t blockSize = track.properties().number(Property::BlockSize).value_or(2048);
        return blockSize * track.properties().number(Property::TrackLength).value_or(0);
    }

    std::optional<std::string> checkDisc(const QJsonObject& drive, const std::vector<Track*>& tracks) const
    {
        if (!discPresent(drive))
            return std::string("There is no disc in the drive.");
        const QJsonObject disc = drive.value(QLatin1String("disc")).toObject();
        const std::optional<MediaType> type = discType(disc);
        if (!type || (!discKind(*type).rewritable && !discKind(*type).writeOnce))
            return std::string("The disc in the drive cannot be written.");
        const bool blank = disc.value(QLatin1String("blank")).toBool();
        const bool appendable = disc.value(QLatin1String("appendable")).toBool();
        if (discKind(*type).writeOnce && !blank && !appendable)
            return std::string("The disc is full.");
        uint64_t total = 0;
        for (const Track* track : tracks)
            total += trackBytes(*track);
        const QJsonValue blocks = disc.value(QLatin1String("blocks"));
        if (blocks.isDouble() && double(total) > blocks.toDouble() * 2048)
            return std::string("The data do not fit on the disc.");
        return std::nullopt;
    }

    bool openOutput(const QJsonObject& drive, Outcome* outcome)
    {
        const QString output = drive.value(QLatin1String("output")).toString();
        if (output.isEmpty())
            return true;
        const QString path = m_file->folder().absoluteFilePath(output);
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
            request.requested = uint32_t(std::min<uint64_t>(buffer.size(), length - done));
            if (track.produce(TrackMessage::ProduceData, &request) != 0 || m_aborted) {
                *outcome = {false, std::string(m_aborted ? "The burn was cancelled." : "The data for the disc could not be produced.")};
                return false;
            }
            if (request.produced == 0) {
                *outcome = {false, std::string("The data for the disc ended early.")};
                return false;
            }
            uint64_t produced = std::min(request.produced, request.requested);
            const bool failHere = m_failAtByte && m_bytesWritten + produced >= *m_failAtByte;
            if (failHere)
                produced = *m_failAtByte - m_bytesWritten;
            if (!writeOutput(buffer.data(), produced, outcome))
                return false;
            done += produced;
            if (failHere) {
                *outcome = {false, m_failMessage};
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
        uint64_t written = 0;
        while (m_output >= 0 && written < size) {
            const ssize_t n = ::write(m_output, data + written, size_t(size - written));
            if (n <= 0) {
                *outcome = {false, std::string("The burn output cannot be written: ") + std::strerror(errno)};
                return false;
            }
            written += uint64_t(n);
        }
        m_bytesWritten += size;
        return true;
    }

    // Saves what the burn did to the disc and to the drive's record before its end is reported,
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
            if (m_requestedSpeed)
                lastBurn.insert(QLatin1String("requestedSpeed"), double(*m_requestedSpeed));
            if (outcome.message)
                lastBurn.insert(QLatin1String("message"), QString::fromStdString(*outcome.message));
            drive.insert(QLatin1String("lastBurn"), lastBurn);
            if (bytes > 0 && drive.value(QLatin1String("disc")).isObject()) {
                QJsonObject disc = drive.value(QLatin1String("disc")).toObject();
                disc.insert(QLatin1String("blank"), false);
                disc.insert(QLatin1String("appendable"), false);
                drive.insert(QLatin1String("disc"), disc);
            }
        });
    }

    std::shared_ptr<DrivesFile> m_file;
    int m_index;
    PropertySet m_properties;
    OperationThread m_run;
    std::atomic<bool> m_aborted{false};
    int m_output = -1;
    uint64_t m_bytesWritten = 0;
    std::string m_failState;
    std::optional<std::string> m_failMessage;
    std::optional<uint64_t> m_failAtByte;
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
        m_run.join();
    }

    void setProperties(const PropertySet& properties) override { m_properties = properties; }

    int start() override
    {
        return m_run.start([this] { run(); }) ? 0 : kRefused;
    }

private:
    void run()
    {
        sendStatus({StatusState::Erasing, std::nullopt});
        Status end{StatusState::Done, std::nullopt};
        const std::optional<QJsonObject> drive = m_file->drive(m_index);
        const std::optional<MediaType> type = drive && discPresent(*drive)
            ? discType(drive->value(QLatin1String("disc")).toObject())
            : std::nullopt;
        if (!drive || !discPresent(*drive)) {
            end = {StatusState::Failed, std::string("There is no disc in the drive.")};
        } else if (!type || !discKind(*type).rewritable) {
            end = {StatusState::Failed, std::string("The disc cannot be erased.")};
        } else if (drive->value(QLatin1String("eraseFailure")).isObject()) {
            end.state = StatusState::Failed;
            end.errorText = optionalText(drive->value(QLatin1String("eraseFailure")).toObject().value(QLatin1String("message")));
        } else {
            sendStatus({StatusState::Erasing, std::nullopt});
        }

        const bool quick = m_properties.number(Property::EraseType).value_or(EraseQuick) == EraseQuick;
        m_file->updateDrive(m_index, [&](QJsonObject& entry) {
            QJsonObject lastErase;
            lastErase.insert(QLatin1String("result"), end.state == StatusState::Done ? QLatin1String("done") : QLatin1String("failed"));
            lastErase.insert(QLatin1String("type"), quick ? QLatin1String("quick") : QLatin1String("complete"));
            entry.insert(QLatin1String("lastErase"), lastErase);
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
    SimulatedDrive(std::shared_ptr<DrivesFile> file, int index, std::string bsdName, bool numbersFail)
        : m_file(std::move(file))
        , m_index(index)
        , m_bsdName(std::move(bsdName))
        , m_numbersFail(numbersFail)
    {
    }

    std::string bsdName() const override { return m_bsdName; }

    std::optional<DriveInfo> copyInfo() override
    {
        const std::optional<QJsonObject> drive = m_file->drive(m_index);
        if (!drive || fails(*drive, "info"))
            return std::nullopt;
        DriveInfo info;
        const QJsonValue writes = drive->value(QLatin1String("writes"));
        if (writes.isArray()) {
            unsigned bits = 0;
            const QJsonArray names = writes.toArray();
            for (const DiscKind& kind : discKinds()) {
                if (kind.writeCapability && names.contains(QJsonValue(QLatin1String(kind.name))))
                    bits |= kind.writeCapability;
            }
            if (names.contains(QJsonValue(QLatin1String(kTestWriteName))))
                bits |= CanTestWriteDVD;
            info.writeCapabilities = bits;
        }
        const QJsonValue bus = drive->value(QLatin1String("bus"));
        if (bus.isString())
            info.interconnect = interconnectOfBusWord(bus.toString().toStdString());
        info.vendor = optionalText(drive->value(QLatin1String("vendor")));
        info.product = optionalText(drive->value(QLatin1String("product")));
        return info;
    }

    std::optional<DriveStatus> copyStatus() override
    {
        const std::optional<QJsonObject> drive = m_file->drive(m_index);
        if (!drive || fails(*drive, "status"))
            return std::nullopt;
        DriveStatus status;
        status.maximumWriteSpeed = numberField(drive->value(QLatin1String("maxWriteSpeed")));
        if (fails(*drive, "mediaState"))
            return status;
        status.mediaPresent = discPresent(*drive);
        if (!*status.mediaPresent || fails(*drive, "mediaInfo"))
            return status;

        const QJsonObject disc = drive->value(QLatin1String("disc")).toObject();
        MediaInfo media;
        for (const QJsonValue speed : disc.value(QLatin1String("speeds")).toArray())
            media.burnSpeeds.push_back(numberField(speed));
        media.blank = optionalBool(disc.value(QLatin1String("blank")));
        media.appendable = optionalBool(disc.value(QLatin1String("appendable")));
        media.type = discType(disc);
        media.overwritableBlocks = numberField(disc.value(QLatin1String("blocks")));
        status.media = media;
        return status;
    }

    int acquireExclusiveAccess() override { return failsNow("exclusiveAccess") ? kRefused : 0; }
    void releaseExclusiveAccess() override {}
    int acquireMediaReservation() override { return 0; }
    void releaseMediaReservation() override {}

    int ejectMedia() override { return moveTray("eject", true); }
    int closeTray() override { return moveTray("closeTray", false); }

    std::unique_ptr<Erase> createErase() override
    {
        if (failsNow("erase"))
            return nullptr;
        return std::make_unique<SimulatedErase>(m_file, m_index);
    }

    std::unique_ptr<Burn> createBurn() override
    {
        if (failsNow("burn"))
            return nullptr;
        return std::make_unique<SimulatedBurn>(m_file, m_index, m_numbersFail);
    }

private:
    static bool fails(const QJsonObject& drive, const char* step) { return listHas(drive, "fail", step); }

    bool failsNow(const char* step) const
    {
        const std::optional<QJsonObject> drive = m_file->drive(m_index);
        return !drive || fails(*drive, step);
    }

    int moveTray(const char* step, bool open)
    {
        if (failsNow(step))
            return kRefused;
        const bool saved = m_file->updateDrive(m_index, [open](QJsonObject& drive) {
            drive.insert(QLatin1String("trayOpen"), open);
        });
        return saved ? 0 : kRefused;
    }

    std::shared_ptr<DrivesFile> m_file;
    int m_index;
    std::string m_bsdName;
    bool m_numbersFail;
};

// ---- Backend -----------------------------------------------------------------------------------

class SimulatedBackend : public Backend {
public:
    explicit SimulatedBackend(std::shared_ptr<DrivesFile> file)
        : m_file(std::move(file))
    {
    }

    std::optional<DriveList> copyDrives() override
    {
        QJsonObject root;
        if (!readRoot(&root) || listHas(root, "fail", "driveList"))
            return std::nullopt;
        const bool numbersFail = listHas(root, "fail", "numbers");
        const QJsonArray drives = root.value(QLatin1String("drives")).toArray();
        DriveList list;
        for (int index = 0; index < drives.size(); ++index) {
            const QJsonObject drive = drives.at(index).toObject();
            if (!drives.at(index).isObject() || drive.value(QLatin1String("missing")).toBool()) {
                list.push_back(nullptr);
                continue;
            }
            list.push_back(std::make_shared<SimulatedDrive>(
                m_file, index, drive.value(QLatin1String("bsdName")).toString().toStdString(), numbersFail));
        }
        return list;
    }

protected:
    CreationFailures creationFailures() override
    {
        QJsonObject root;
        CreationFailures failures;
        if (!readRoot(&root))
            return failures;
        failures.properties = listHas(root, "fail", "properties");
        failures.numbers = listHas(root, "fail", "numbers");
        failures.track = listHas(root, "fail", "track");
        failures.notificationCenter = listHas(root, "fail", "notificationCenter");
        failures.runLoopSource = listHas(root, "fail", "runLoopSource");
        return failures;
    }

private:
    bool readRoot(QJsonObject* root) const
    {
        std::string error;
        if (m_file->read(root, &error))
            return true;
        std::fprintf(stderr, "simulated drives: %s\n", error.c_str());
        return false;
    }

    std::shared_ptr<DrivesFile> m_file;
};

} // namespace

std::unique_ptr<Backend> Simulated::open(const std::string& path, std::string* error)
{
    auto file = std::make_shared<DrivesFile>(path);
    QJsonObject root;
    std::string reason;
    if (!file->read(&root, &reason)) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return std::make_unique<SimulatedBackend>(std::move(file));
}

std::unique_ptr<Backend> openSimulatedBackend(const Settings& settings, std::string* error)
{
    if (settings.simulatedDrivesFile.empty()) {
        if (error)
            *error = "no simulated drives file is named in " + settings.sourceFile;
        return nullptr;
    }
    return Simulated::open(settings.simulatedDrivesFile, error);
}

} // namespace DiscRecording
