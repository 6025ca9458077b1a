/*
 * Makes sound files for tests and measures decoded sound. Some fixtures come from ffmpeg run as a
 * child process, with the sweep functions supplying its source strings; others are WAV or RIFF
 * bytes built here, whose headers may claim sizes that their contents do not have. File writers
 * report failure by returning false and can leave a partial file behind. The measuring functions
 * read interleaved 16-bit samples through sampleAt, addressed by frame and channel.
 */
#include "soundfixtures.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cmath>

namespace SoundFixtures {

// Blocks for up to 120 seconds. The exit status and code are looked at only once the process has
// finished; a failed start or a timeout already makes the result false. -y lets a fixture be made
// again over an existing file.
bool runFfmpeg(const QStringList& args, QString* error)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    const bool ok = ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit
                    && ffmpeg.exitCode() == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(ffmpeg.readAllStandardError()) + ffmpeg.errorString();
    return ok;
}

QByteArray decodeWithFfmpeg(const QString& file, QString* error)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", file, "-ar", "48000", "-ac",
                                            "2", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    const QByteArray pcm = ffmpeg.waitForFinished(120000) ? ffmpeg.readAllStandardOutput() : QByteArray();
    // A timeout leaves pcm empty, so the last test catches that case too, as well as a run that
    // succeeds without producing sound.
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 || pcm.isEmpty()) {
        if (error)
            *error = QString::fromLocal8Bit(ffmpeg.readAllStandardError()) + ffmpeg.errorString();
        return QByteArray();
    }
    return pcm;
}

QString sweeps(int rate, double seconds)
{
    // The pitch is the derivative of the phase: 300 + 400t Hz on the left and 700 + 300t Hz on the
    // right, so at 2 s they sound at 1100 and 1300 Hz.
    return QStringLiteral("aevalsrc=exprs=0.4*sin(2*PI*(300*t+200*t*t))|0.3*sin(2*PI*(700*t+150*t*t)):s=%1:d=%2")
        .arg(rate)
        .arg(seconds);
}

QString sweepBursts(int rate, double seconds)
{
    // gt() gives 0 or 1 and gates the sweep: the left sounds for the last 0.13 s of every 0.25 s,
    // the right for the last 0.1 s of every 0.2 s. The commas are escaped because a bare comma
    // separates filters in ffmpeg's syntax.
    return QStringLiteral("aevalsrc=exprs=0.4*sin(2*PI*(300*t+200*t*t))*gt(mod(t\\,0.25)\\,0.12)|"
                          "0.3*sin(2*PI*(700*t+150*t*t))*gt(mod(t\\,0.2)\\,0.1):s=%1:d=%2")
        .arg(rate)
        .arg(seconds);
}

QString sweepsAfterBursts(int rate, double seconds)
{
    // Both gates are open as 0.3 s arrives (on the right, 0.3 mod 0.08 = 0.06, above 0.04), so the
    // change to steady sound adds no edge of its own.
    return QStringLiteral("aevalsrc=exprs=0.4*sin(2*PI*(300*t+200*t*t))*if(lt(t\\,0.3)\\,gt(mod(t\\,0.1)\\,0.05)\\,1)|"
                          "0.3*sin(2*PI*(700*t+150*t*t))*if(lt(t\\,0.3)\\,gt(mod(t\\,0.08)\\,0.04)\\,1):s=%1:d=%2")
        .arg(rate)
        .arg(seconds);
}

// The target is truncated before the parts are read, so it must not be one of them. The final
// flush brings out write errors still held in the buffer.
bool joinFiles(const QStringList& parts, const QString& path)
{
    QFile joined(path);
    if (!joined.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QString& part : parts) {
        QFile file(part);
        if (!file.open(QIODevice::ReadOnly) || joined.write(file.readAll()) != file.size())
            return false;
    }
    return joined.flush();
}

QStringList probe(const QString& file, const QString& section, const QString& entries,
                  const QStringList& extra)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  QStringList{"-v", "error"} + extra
                      + QStringList{"-show_entries", section + "=" + entries, "-of",
                                    "default=noprint_wrappers=1", file});
    // An empty list stands for a failed run as well as for output without entries.
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return {};
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

namespace {

// The 44-byte header of a 16-bit PCM WAV.
void writeWavHeader(QDataStream& out, quint32 rate, quint16 channels, quint32 dataBytes)
{
    // The byte order stays set on the caller's stream, and writeMarkerWav relies on that for its
    // samples.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the sound.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << channels << rate << quint32(rate * channels * 2)
        << quint16(channels * 2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
}

// An Ogg page's checksum: CRC-32 with the polynomial 0x04C11DB7, most significant bit first, over the
// page with its checksum field zeroed.
quint32 oggChecksum(const QByteArray& page)
{
    // Ogg starts from 0 and inverts nothing at the end, unlike the CRC-32 of zlib.
    quint32 crc = 0;
    for (const char byte : page) {
        crc ^= quint32(quint8(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

} // namespace

// Edits a copy in memory page by page and writes it back only after the whole walk, so a malformed
// page leaves the file untouched.
bool growOpusPreSkip(const QString& path, int samples)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = file.readAll();
    bool grown = false;
    for (int at = 0; at + 27 <= data.size();) {
        if (data.mid(at, 4) != "OggS")
            return false;
        const int segments = quint8(data.at(at + 26));
        // A page is 27 fixed bytes, a table of segment sizes, then the segments: sizes 255 and 10
        // make 27 + 2 + 265 = 294 bytes.
        int length = 27 + segments;
        for (int i = 0; i < segments && at + 27 + i < data.size(); ++i)
            length += quint8(data.at(at + 27 + i));
        if (at + length > data.size())
            return false;
        char* page = data.data() + at;
        const int headIndex = data.indexOf("OpusHead", at);
        // The search runs on past this page, so a hit counts only when it lies inside it. The
        // pre-skip is the two bytes at offset 10, after the 8-byte name, version and channel
        // count.
        if (headIndex >= 0 && headIndex < at + length && headIndex + 12 <= at + length) {
            auto* preSkip = reinterpret_cast<uchar*>(data.data() + headIndex + 10);
            qToLittleEndian<quint16>(quint16(qFromLittleEndian<quint16>(preSkip) + samples), preSkip);
            grown = true;
        }
        // Header pages stand at position 0.
        auto* position = reinterpret_cast<uchar*>(page + 6);
        const qint64 granule = qFromLittleEndian<qint64>(position);
        // A position of -1 marks a page on which no packet ends, and has to stay -1.
        if (granule > 0)
            qToLittleEndian<qint64>(granule + samples, position);
        // The checksum comes last, since it covers the pre-skip and position changed above.
        qToLittleEndian<quint32>(0, reinterpret_cast<uchar*>(page + 22));
        qToLittleEndian<quint32>(oggChecksum(data.mid(at, length)), reinterpret_cast<uchar*>(page + 22));
        at += length;
    }
    return grown && file.seek(0) && file.write(data) == data.size();
}

bool writeMarkerWav(const QString& path, double seconds, short marker)
{
    const int rate = 48000;
    const quint32 frames = quint32(seconds * rate);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    writeWavHeader(out, rate, 2, frames * 4);
    // The right value steps every 480 frames: frame 240000, at 5 s, holds 500. It fits 16 bits for
    // files up to 327.68 s.
    for (quint32 i = 0; i < frames; ++i)
        out << qint16(marker) << qint16(i / (rate / 100));
    return out.status() == QDataStream::Ok;
}

bool writeSilentWav(const QString& path, quint32 rate, quint16 channels, quint32 dataBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    writeWavHeader(out, rate, channels, dataBytes);
    const QByteArray silence(int(dataBytes), '\0');
    out.writeRawData(silence.constData(), silence.size());
    return out.status() == QDataStream::Ok;
}

bool writeClaimingWav(const QString& path, quint32 listBytes, quint32 tagBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(88);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(48000) << quint32(48000 * 4) << quint16(4)
        << quint16(16);
    out.writeRawData("LIST", 4);
    out << listBytes;
    out.writeRawData("INFOINAM", 8);
    out << tagBytes;
    // The bytes so far are 12 of RIFF header, 24 of format chunk, 8 of list header and 12 of INFO
    // and tag header, 56 in all.
    const QByteArray rest(96 - 56, '\0');
    out.writeRawData(rest.constData(), rest.size());
    return out.status() == QDataStream::Ok && file.size() == 96;
}

namespace {

// `value` in the bytes of its own width, in the order asked.
template <typename Number>
QByteArray numberBytes(Number value, bool bigEndian)
{
    QByteArray bytes(int(sizeof value), '\0');
    if (bigEndian)
        qToBigEndian(value, bytes.data());
    else
        qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray number32(quint32 value, bool bigEndian)
{
    return numberBytes(value, bigEndian);
}

QByteArray number16(quint16 value, bool bigEndian)
{
    return numberBytes(value, bigEndian);
}

} // namespace

QByteArray riffChunk(const char* name, const QByteArray& body, bool bigEndian, qint64 claimed, bool pad)
{
    // A claim of 0 is written as given; only a negative one selects the real size. The name must
    // have at least four characters.
    QByteArray chunk = QByteArray(name, 4) + number32(quint32(claimed >= 0 ? claimed : body.size()), bigEndian) + body;
    // Padding follows the real body size, whatever is claimed, and is not counted in the size
    // field.
    if (pad && body.size() % 2)
        chunk.append('\0');
    return chunk;
}

QByteArray waveFile(const QByteArrayList& chunks, bool bigEndian, qint64 riffSize)
{
    const QByteArray body = "WAVE" + chunks.join();
    return (bigEndian ? "RIFX" : "RIFF") + number32(quint32(riffSize >= 0 ? riffSize : body.size()), bigEndian) + body;
}

QByteArray pcmFormatChunk(quint16 channels, quint32 rate, quint16 bits, bool bigEndian)
{
    // Bytes per frame: 2 channels of 16 bits make 4, hence 192000 bytes a second at 48000 Hz.
    const quint16 block = quint16(channels * bits / 8);
    return riffChunk("fmt ", number16(1, bigEndian) + number16(channels, bigEndian) + number32(rate, bigEndian)
                                 + number32(rate * block, bigEndian) + number16(block, bigEndian)
                                 + number16(bits, bigEndian),
                     bigEndian);
}

// The result is in sample units: a sine at half of full scale gives about 11585. The range must
// lie within pcm, as sampleAt indexes it directly.
double rms(const QByteArray& pcm, int channels, int channel, qint64 first, qint64 count)
{
    double sum = 0;
    for (qint64 i = first; i < first + count; ++i) {
        const double v = sampleAt(pcm, channels, i, channel);
        sum += v * v;
    }
    return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

int crossings(const QByteArray& pcm, int channels, int channel, qint64 first, qint64 count)
{
    int n = 0;
    // Starts one frame in, because each sample is compared with the one before. Zero counts as
    // positive, so -1, 0, 5 is one crossing.
    for (qint64 i = first + 1; i < first + count; ++i) {
        if (sampleAt(pcm, channels, i - 1, channel) < 0 && sampleAt(pcm, channels, i, channel) >= 0)
            ++n;
    }
    return n;
}

} // namespace SoundFixtures
