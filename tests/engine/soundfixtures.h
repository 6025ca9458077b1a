#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Helpers of the sound tests: fixtures made with the ffmpeg command line or written by hand, and
// measurements of interleaved signed 16-bit PCM.
namespace SoundFixtures {

// Runs ffmpeg with "-hide_banner -loglevel error -y" and args; on failure returns false and
// its error output in error.
bool runFfmpeg(const QStringList& args, QString* error);

// Runs ffprobe on a file and returns the values of one entry, e.g. ("stream", "codec_name,width").
// Each key=value line of its output becomes one list item.
QStringList probe(const QString& file, const QString& section, const QString& entries,
                  const QStringList& extra = {});

// The file decoded by the ffmpeg command line, from its start as a player plays it, to 48000 Hz
// stereo 16-bit; empty with error set when that fails.
QByteArray decodeWithFfmpeg(const QString& file, QString* error);

// An ffmpeg source of two sweeps, one per channel, at rate: a sound no shift in time matches
// (a steady tone matches itself a period later).
QString sweeps(int rate, double seconds);

// The same sweeps sounding in bursts, a little over half the time, each channel at its own pace.
QString sweepBursts(int rate, double seconds);

// The sweeps in bursts for their first 0.3 s, steady after.
QString sweepsAfterBursts(int rate, double seconds);

// Writes the parts one after another into path, as a chained Ogg is made.
bool joinFiles(const QStringList& parts, const QString& path);

// Makes an Ogg Opus file drop `samples` more at its start: its header's pre-skip and every page's
// position grow by that many, as in a stream cut out of a longer one.
bool growOpusPreSkip(const QString& path, int samples);

// A 48000 Hz stereo 16-bit WAV whose samples tell where they come from: the left channel holds
// marker, the right one the time since the file's start in hundredths of a second.
bool writeMarkerWav(const QString& path, double seconds, short marker);

// A 16-bit PCM WAV whose header claims rate and channels (whatever they are), followed by
// dataBytes of silence.
bool writeSilentWav(const QString& path, quint32 rate, quint16 channels, quint32 dataBytes);

// A 96-byte 16-bit PCM WAV whose list of tags claims listBytes, and its one tag tagBytes, whatever
// the file holds.
bool writeClaimingWav(const QString& path, quint32 listBytes, quint32 tagBytes);

// One chunk of a RIFF file: its name, the size its header claims (the body's own when none is
// given), the body, and the pad byte that follows an odd-sized body (left out when pad is false).
QByteArray riffChunk(const char* name, const QByteArray& body, bool bigEndian = false, qint64 claimed = -1,
                     bool pad = true);
// A WAVE file of the chunks laid out one after another: "RIFF", or "RIFX" with big-endian numbers,
// and the size of what follows it (or the size given).
QByteArray waveFile(const QByteArrayList& chunks, bool bigEndian = false, qint64 riffSize = -1);
// The "fmt " chunk of integer PCM.
QByteArray pcmFormatChunk(quint16 channels, quint32 rate, quint16 bits, bool bigEndian = false);

// Root mean square of one channel over frames [first, first + count).
double rms(const QByteArray& pcm, int channels, int channel, qint64 first, qint64 count);

// Upward zero crossings of one channel over the same range.
int crossings(const QByteArray& pcm, int channels, int channel, qint64 first, qint64 count);

inline short sampleAt(const QByteArray& pcm, int channels, qint64 frame, int channel)
{
    return reinterpret_cast<const short*>(pcm.constData())[frame * channels + channel];
}

} // namespace SoundFixtures
