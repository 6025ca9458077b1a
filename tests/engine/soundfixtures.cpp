#include "soundfixtures.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>

#include <cmath>

namespace SoundFixtures {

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

QStringList probe(const QString& file, const QString& section, const QString& entries,
                  const QStringList& extra)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  QStringList{"-v", "error"} + extra
                      + QStringList{"-show_entries", section + "=" + entries, "-of",
                                    "default=noprint_wrappers=1", file});
    if (!ffprobe.waitForFinished(120000) || ffprobe.exitCode() != 0)
        return {};
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

namespace {

// The 44-byte header of a 16-bit PCM WAV.
void writeWavHeader(QDataStream& out, quint32 rate, quint16 channels, quint32 dataBytes)
{
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << channels << rate << quint32(rate * channels * 2)
        << quint16(channels * 2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
}

} // namespace

bool writeMarkerWav(const QString& path, double seconds, short marker)
{
    const int rate = 48000;
    const quint32 frames = quint32(seconds * rate);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    writeWavHeader(out, rate, 2, frames * 4);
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
    for (qint64 i = first + 1; i < first + count; ++i) {
        if (sampleAt(pcm, channels, i - 1, channel) < 0 && sampleAt(pcm, channels, i, channel) >= 0)
            ++n;
    }
    return n;
}

} // namespace SoundFixtures
