/*
 * Burns WAV files as the tracks of an audio CD. Every file is checked before the drive is looked
 * up; then one track is made per file, the disc is prepared and the layout is burned. During the
 * burn the service calls back for each track to open its file, deliver samples and silence, and
 * close it. The callback finds its AudioTrack through the track's refCon, so the list must outlive
 * the burn. Progress and results go out as protocol texts.
 */
#include "audioburn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "agentoutput.h"
#include "agentprotocol.h"
#include "burnstatus.h"
#include "burnthread.h"
#include "bytesource.h"
#include "drivequery.h"
#include "mediaprep.h"
#include "wavfile.h"

using namespace DiscRecording;

namespace {

// Audio-CD sectors.
constexpr uint32_t kAudioBlockSize = 2352;
// What a producer answers when it cannot give the track's bytes; the burn then fails.
constexpr int kProducerFailed = int(0x80020062u);

// One file and its track. The lists hold these by pointer, so the address given to the track as
// refCon stays valid while a list grows. The track is the last member and is therefore destroyed
// first, before the record its callback uses.
struct AudioTrack {
    AudioTrack(BurnState& runState, int trackNumber)
        : state(runState)
        , number(trackNumber)
    {
    }

    BurnState& state;
    int number; // from 1
    std::string path;
    WavRecord record;
    std::unique_ptr<Track> track;
};

using AudioTracks = std::vector<std::unique_ptr<AudioTrack>>;

// Opens the track's file and moves to its first sample. The check closed its own descriptor, so a
// file is held open only from here until PostBurn, however many tracks there are.
int preBurnWavCallback(Track& track, AudioTrack& audio)
{
    WavRecord& record = audio.record;
    outLine("%s%d\n", AgentProtocol::kOpenTrack, audio.number);
    const std::optional<std::string> path = track.properties().text(Property::TrackSourceFilePath);
    record.fd = path ? ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (record.fd < 0)
        return kProducerFailed;
    // Counting starts afresh with each opening, in step with the seek below.
    record.produced = 0;
    if (::lseek(record.fd, record.dataOffset, SEEK_SET) != record.dataOffset)
        return kProducerFailed;
    return 0;
}

// The samples in the requested pieces; the track's last block is filled up with silence.
int productionWavCallback(AudioTrack& audio, ProductionRequest* request)
{
    WavRecord& record = audio.record;
    if (!request || record.fd < 0)
        return kProducerFailed;
    // Counted in bytes despite the name. With 5000 bytes of data and 7056 requested, 5000 are read
    // and 2056 zeroed; once the data is used up this is 0 and the whole piece is silence.
    const std::size_t samples = std::size_t(std::min<int64_t>(request->requested, record.dataSize - record.produced));
    FileSource source(record.fd);
    if (source.read(request->buffer, samples) != int64_t(samples))
        return kProducerFailed; // the file shrank since it was checked
    record.produced += int64_t(samples);
    std::memset(request->buffer + samples, 0, request->requested - samples);
    // The request is always reported as filled, padding included, so the running total below can
    // exceed the size of the WAV data. Pregap silence is not added to that total.
    request->produced = request->requested;
    audio.state.totalHandedOver += request->requested;
    outLine("%s%llu\n", AgentProtocol::kWrittenSize, static_cast<unsigned long long>(audio.state.totalHandedOver.load()));
    return 0;
}

// Setting the descriptor to -1 keeps a repeated PostBurn from closing it twice and makes later
// data requests fail.
int postBurnWavCallback(WavRecord& record)
{
    if (record.fd >= 0)
        ::close(record.fd);
    record.fd = -1;
    return 0;
}

// The pregap before each track is silence.
int productionPreGapCallback(ProductionRequest* request)
{
    if (!request)
        return kProducerFailed;
    std::memset(request->buffer, 0, request->requested);
    request->produced = request->requested;
    return 0;
}

// The one entry point for all tracks. It uses refCon unchecked, so createAudioTrack must have set
// it before the burn starts.
int sampleTrackWavProducerCallback(Track& track, TrackMessage message, ProductionRequest* request)
{
    AudioTrack& audio = *static_cast<AudioTrack*>(track.refCon());
    switch (message) {
    case TrackMessage::PreBurn:
        return preBurnWavCallback(track, audio);
    case TrackMessage::ProduceData:
        return productionWavCallback(audio, request);
    case TrackMessage::PostBurn:
        return postBurnWavCallback(audio.record);
    case TrackMessage::ProducePreGap:
        return productionPreGapCallback(request);
    // Nothing is estimated here: the length was already given as a property when the track was
    // made.
    case TrackMessage::EstimateLength:
    case TrackMessage::Other:
        break;
    }
    return 0;
}

// Checks one WAV file for its track; false, with the texts printed, when it cannot be burned.
bool parseFileWav(const std::string& path, WavRecord* record)
{
    // Not blocking in the open, so that a FIFO is refused by the check rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Taken before anything is printed, because the output calls may change errno.
        const std::string why = std::strerror(errno);
        out("file '%s' could not be opened. Aborting\n", path.c_str());
        printFailureLine("the file " + path + " could not be opened (" + why + ").");
        return false;
    }
    // Also stores where the samples begin, which the later seek needs. A result of zero or less is
    // a refusal, and wavRefusal turns the same value into the reason.
    const int64_t size = wavsize(fd, &record->dataOffset);
    ::close(fd);
    if (size <= 0) {
        err("\nnot a WAV file of 2-channel 44100 Hz 16-bit samples: %s\n", path.c_str());
        printFailureLine(wavRefusal(path, size));
        return false;
    }
    record->dataSize = size;
    return true;
}

// Describes the file to the service and makes its track; null when the service gives no property
// set or no track.
std::unique_ptr<Track> createAudioTrack(AudioTrack& audio)
{
    const WavRecord& record = audio.record;
    std::unique_ptr<PropertySet> properties = agentBackend()->createProperties();
    if (!properties)
        return nullptr;
    AddBurnProperty(*properties, Property::BlockSize, kAudioBlockSize);
    AddBurnProperty(*properties, Property::BlockType, 0);
    AddBurnProperty(*properties, Property::DataForm, 0);
    AddBurnProperty(*properties, Property::SessionFormat, 0);
    AddBurnProperty(*properties, Property::TrackMode, 0);
    // Rounded up to whole blocks: 5000 bytes give (5000 + 2351) / 2352 = 3 blocks, or 7056 bytes.
    // The producer fills the missing 2056 with silence.
    AddBurnProperty(*properties, Property::TrackLength,
                    unsigned((uint64_t(record.dataSize) + kAudioBlockSize - 1) / kAudioBlockSize));
    // The callback reads this path back when the track begins.
    properties->setText(Property::TrackSourceFilePath, audio.path);
    std::unique_ptr<Track> track = agentBackend()->createTrack(*properties, sampleTrackWavProducerCallback);
    if (track)
        track->setRefCon(&audio);
    return track;
}

// The record of every file, in order; false, with the texts printed, at the first file refused or
// when there is none.
bool checkFilesWav(const std::vector<std::string>& paths, BurnState& state, AudioTracks* tracks)
{
    for (const std::string& path : paths) {
        // The number is the place in the list, so the first file is track 1.
        auto audio = std::make_unique<AudioTrack>(state, int(tracks->size()) + 1);
        audio->path = path;
        if (!parseFileWav(path, &audio->record))
            return false;
        tracks->push_back(std::move(audio));
    }
    if (tracks->empty()) {
        out("No audio files were located!  Aborting.\n");
        printFailureLine("no audio files were given.");
        return false;
    }
    return true;
}

// One track per checked file; false, with the texts printed, when one cannot be made.
bool createTracksWav(AudioTracks& tracks)
{
    for (const std::unique_ptr<AudioTrack>& audio : tracks) {
        audio->track = createAudioTrack(*audio);
        if (!audio->track) {
            err("\ncall DRTrackCreate failed.\n");
            out("\ncall StaticBurn failed.\n");
            printFailureLine("call DRTrackCreate failed.");
            return false;
        }
    }
    return true;
}

// Finds the drive, prepares the disc and burns the tracks; false after a failure, with its
// failure line printed.
bool burnTracks(const char* dev, AudioTracks& tracks, BurnState& state)
{
    // Without a service no drive is looked up, and the failure line below then gives the service's
    // reason instead of the drive's.
    const std::shared_ptr<Drive> drive = agentBackend() ? StaticGetDevRetain(dev) : nullptr;
    if (!drive) {
        err("\ncan't get device.\n");
        printFailureLine(agentBackend() ? "can't get device." : serviceUnavailableReason());
        return false;
    }
    // Made before the disc is prepared, so a track that cannot be made leaves the disc untouched.
    if (!createTracksWav(tracks))
        return false;
    DriveHold hold(*drive);
    std::string reason;
    // Set once a failure line has been printed elsewhere, so that the end of this function does
    // not print a second one.
    bool failureReported = false;
    StatusCell cell;
    if (prepareForBurn(*drive, state, hold, &reason, &failureReported)) {
        out("\n%s", AgentProtocol::kBeginBurning);
        // Plain pointers in the order of the files; the tracks stay owned by the list.
        std::vector<Track*> layout;
        for (const std::unique_ptr<AudioTrack>& audio : tracks)
            layout.push_back(audio->track.get());
        // True means only that the burn was run. Whether it ended and succeeded is in the cell.
        if (burnLayout(*drive, layout, nullptr, state, cell)) {
            failureReported = cell.failureReported;
            if (!cell.ended)
                reason = "the burn did not end.";
        } else {
            reason = "call StaticBurn failed.";
        }
    }
    // When preparation fails, the cell is still untouched and the reason comes from
    // prepareForBurn.
    if (!cell.succeeded && !failureReported)
        printFailureLine(reason);
    return cell.succeeded;
}

} // namespace

// Returns 0 after a good burn, kAudioFilesRefused when the files were turned down before any drive
// was looked up, and -1 for every later failure. The list lives here, so it outlasts the callbacks
// of the burn.
int OrviBurnAudio(const char* dev, const std::vector<std::string>& wavPaths, BurnState& state)
{
    AudioTracks tracks;
    if (!checkFilesWav(wavPaths, state, &tracks))
        return kAudioFilesRefused;
    if (burnTracks(dev, tracks, state)) {
        out("\n%s\n\n", AgentProtocol::kBurnSuccessfully);
        return 0;
    }
    err("\n%s\n\n", AgentProtocol::kBurnFailedFinal);
    return -1;
}
