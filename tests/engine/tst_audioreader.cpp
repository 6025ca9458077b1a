#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>

#include <climits>
#include <cmath>
#include <cstring>
#include <malloc.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>

// The linker's --wrap=av_seek_frame names the real one so.
int __real_av_seek_frame(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags);
int __wrap_av_seek_frame(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags);
}

#include "audioreader.h"
#include "peakmemory.h"
#include "resamplerfault.h"
#include "sampledecoding.h"
#include "soundfixtures.h"
#include "testsupport.h"

using namespace SoundFixtures;

namespace {

// Seeks of the demuxer, each of which the reader follows by decoding from where it lands.
int g_demuxerSeeks = 0;

} // namespace

int __wrap_av_seek_frame(AVFormatContext* s, int streamIndex, int64_t timestamp, int flags)
{
    ++g_demuxerSeeks;
    return __real_av_seek_frame(s, streamIndex, timestamp, flags);
}

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Full-scale amplitudes of the generated tones: 0.5 left, 0.25 right.
const double kLeftRms = 0.5 / std::sqrt(2.0) * 32767;
const double kRightRms = 0.25 / std::sqrt(2.0) * 32767;

AudioInfo stereoTarget(double end)
{
    AudioInfo target;
    target.channels = kChannels;
    target.sampleRate = kRate;
    target.bitsPerSample = 16;
    target.end = end;
    return target;
}

// Decodes the open clip to its end through a buffer of n * 256 bytes, as the sound thread does,
// noting where each call that stopped at a piece it could not convert left off: where the piece
// begins, in bytes from the start.
QByteArray decodeToEndNotingLosses(AudioReader& reader, QList<qint64>& losses, int n = 7680)
{
    SampleDecoding buffer;
    buffer.capacity = n * 256;
    std::vector<unsigned char> storage(size_t(buffer.capacity + SampleDecoding::kMargin));
    buffer.buffer = storage.data();
    QByteArray pcm;
    for (int pass = 0; pass < 100000 && !reader.m_endOfClip; ++pass) {
        const bool whole = reader.decodeAudio(buffer, n);
        pcm.append(reinterpret_cast<const char*>(buffer.buffer), buffer.writePos);
        buffer.writePos = 0;
        if (!whole)
            losses << pcm.size();
    }
    return pcm;
}

// The same, without noting where.
QByteArray decodeToEnd(AudioReader& reader, int n = 7680)
{
    QList<qint64> losses;
    return decodeToEndNotingLosses(reader, losses, n);
}

// The time in the clip, in seconds, that the reader's sentence for a piece of `path` it could not
// convert names, in minutes, seconds (below 60) and tenths; -1 when it names none.
double namedTime(const QString& reason, const QString& path)
{
    const QRegularExpressionMatch named =
        QRegularExpression(QStringLiteral("^Sound of %1 at (\\d+):([0-5]\\d)\\.(\\d) cannot be converted: "
                                          "Cannot allocate memory\\.$")
                               .arg(QRegularExpression::escape(QDir::toNativeSeparators(path))))
            .match(reason);
    if (!named.hasMatch())
        return -1;
    return named.captured(1).toInt() * 60 + named.captured(2).toInt() + named.captured(3).toInt() / 10.0;
}

// How a piece of sound stands against a whole from which it was cut at `at` (in stereo samples):
// the shift that fits them best, and what then still differs, relative to the whole's level.
struct Match
{
    int lag = 0;
    double difference = 0;
};

Match match(const QByteArray& piece, const QByteArray& whole, qint64 at, qint64 count)
{
    // A resampler started at the piece's first sample lacks what came before it for its first few.
    const qint64 settled = 32;
    const qint64 pieceFrames = piece.size() / 4;
    const qint64 wholeFrames = whole.size() / 4;
    const auto squaredDifference = [&](int lag, qint64 from, qint64 to, double* level) {
        double sum = 0;
        for (qint64 i = from; i < to; ++i) {
            for (int channel = 0; channel < 2; ++channel) {
                const double want = sampleAt(whole, 2, at + lag + i, channel);
                sum += (sampleAt(piece, 2, i, channel) - want) * (sampleAt(piece, 2, i, channel) - want);
                if (level)
                    *level += want * want;
            }
        }
        return sum;
    };
    Match best{INT_MAX, 1e300};
    const int widest = 40;
    const qint64 end = qMin(count, qMin(pieceFrames, wholeFrames - at - widest));
    if (end <= settled)
        return best;
    for (int lag = int(qMax<qint64>(-widest, -at)); lag <= widest; ++lag) {
        const double sum = squaredDifference(lag, settled, end, nullptr);
        if (sum < best.difference)
            best = Match{lag, sum};
    }
    double level = 0;
    const double sum = squaredDifference(best.lag, settled, end, &level);
    best.difference = level > 0 ? std::sqrt(sum / level) : 0;
    return best;
}

double seconds(const QByteArray& pcm)
{
    return double(pcm.size()) / (kChannels * 2 * kRate);
}

// An ffmpeg source of a part's sound, at its rate and length.
using SoundSource = QString (*)(int rate, double seconds);

} // namespace

Q_DECLARE_METATYPE(SoundSource)

class TestAudioReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesEachFormat_data();
    void decodesEachFormat();
    void stopsAtEndPointAfterSeek();
    void skipsStreamsBeforeTheAudio();
    void largeFramesStayInsideTheBuffer();
    void holdsLittleAtOpen();
    void badInput_data();
    void badInput();
    void takesEachWavKind_data();
    void takesEachWavKind();
    void sampleRateBounds_data();
    void sampleRateBounds();
    void silencesAPieceItCannotConvert();
    void startsAtTheTimeAsked_data();
    void startsAtTheTimeAsked();
    void startsWholeWhereASeekLandsElsewhere_data();
    void startsWholeWhereASeekLandsElsewhere();
    void chainedOggPlaysAllItsParts_data();
    void chainedOggPlaysAllItsParts();
    void namesTheFirstPieceItCannotConvert_data();
    void namesTheFirstPieceItCannotConvert();
    void takesAConversionWithoutOutputAsNoLoss();
    void namesALayoutThatCannotBeMixed();

private:
    QString fixture(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestAudioReader::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    QVERIFY(m_dir.isValid());
}

void TestAudioReader::decodesEachFormat_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("sourceRate");
    QTest::addColumn<int>("sourceChannels");
    QTest::addColumn<QStringList>("codec");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<bool>("storesDuration");

    const QStringList none;
    QTest::newRow("mp3") << "tone.mp3" << 44100 << 2 << QStringList{"-c:a", "libmp3lame", "-b:a", "192k"} << 0.05 << true;
    QTest::newRow("mp2") << "tone.mp2" << 48000 << 2 << QStringList{"-c:a", "mp2", "-b:a", "224k"} << 0.05 << true;
    QTest::newRow("aac") << "tone.aac" << 44100 << 2 << QStringList{"-c:a", "aac", "-b:a", "160k"} << 0.05 << true;
    QTest::newRow("m4a") << "tone.m4a" << 32000 << 2 << QStringList{"-c:a", "aac", "-b:a", "160k"} << 0.05 << true;
    QTest::newRow("ac3") << "tone.ac3" << 48000 << 2 << QStringList{"-c:a", "ac3", "-b:a", "192k"} << 0.05 << true;
    QTest::newRow("aiff") << "tone.aiff" << 44100 << 2 << none << 0.01 << true;
    QTest::newRow("wav mono") << "tone.wav" << 22050 << 1 << none << 0.01 << true;
    QTest::newRow("au") << "tone.au" << 8000 << 2 << none << 0.01 << true;
    QTest::newRow("flac") << "tone.flac" << 96000 << 2 << none << 0.01 << true;
    QTest::newRow("ogg") << "tone.ogg" << 44100 << 2 << QStringList{"-c:a", "libvorbis", "-q:a", "6"} << 0.05 << true;
    QTest::newRow("wma") << "tone.wma" << 44100 << 2 << QStringList{"-c:a", "wmav2", "-b:a", "192k"} << 0.08 << true;
    // The RealAudio 14.4 encoder takes 8000 Hz mono only, and its muxer stores no duration.
    QTest::newRow("ra") << "tone.ra" << 8000 << 1 << QStringList{"-c:a", "real_144"} << 0.25 << false;
}

void TestAudioReader::decodesEachFormat()
{
    QFETCH(QString, file);
    QFETCH(int, sourceRate);
    QFETCH(int, sourceChannels);
    QFETCH(QStringList, codec);
    QFETCH(double, tolerance);
    QFETCH(bool, storesDuration);

    // A 2 s tone of 1 kHz: 0.5 of full scale in the first channel, 0.25 in the second, the
    // rest silent.
    QStringList channels{"0.5*sin(2*PI*1000*t)"};
    if (sourceChannels > 1)
        channels << "0.25*sin(2*PI*1000*t)";
    while (channels.size() < sourceChannels)
        channels << "0";
    const QString source = QStringLiteral("aevalsrc=exprs=%1:s=%2:d=2")
                               .arg(channels.join('|')).arg(sourceRate);
    const QString path = fixture(file);
    QString error;
    QVERIFY2(runFfmpeg(QStringList{"-f", "lavfi", "-i", source} + codec + QStringList{path}, &error),
             qPrintable(error));

    AudioInfo info;
    info.path = path;
    QVERIFY(AudioReader::parse(info));
    QCOMPARE(info.channels, sourceChannels);
    QCOMPARE(info.sampleRate, sourceRate);
    QCOMPARE(info.bitsPerSample, 16);
    if (storesDuration)
        QVERIFY2(std::abs(info.duration - 2.0) < 0.1, qPrintable(QString::number(info.duration)));
    QCOMPARE(info.start, 0.0);
    QCOMPARE(info.end, info.duration);
    QCOMPARE(info.suffix, QFileInfo(path).suffix());
    QCOMPARE(info.size, QFileInfo(path).size());

    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(storesDuration ? info.end : 2.0)));
    reader.seek(0);
    const QByteArray pcm = decodeToEnd(reader);
    QVERIFY2(std::abs(seconds(pcm) - 2.0) < 0.1, qPrintable(QString::number(seconds(pcm))));

    // Measure one second from the middle, away from the codecs' ramps.
    const qint64 first = kRate / 2;
    const double left = rms(pcm, kChannels, 0, first, kRate);
    const double right = rms(pcm, kChannels, 1, first, kRate);
    // A mono clip sounds at its own level on both sides.
    const double wantRight = sourceChannels == 1 ? kLeftRms : kRightRms;
    QVERIFY2(std::abs(left / kLeftRms - 1) < tolerance, qPrintable(QString::number(left)));
    QVERIFY2(std::abs(right / wantRight - 1) < tolerance, qPrintable(QString::number(right)));
    // The pitch survives the rate conversion.
    const int cycles = crossings(pcm, kChannels, 0, first, kRate);
    QVERIFY2(std::abs(cycles - 1000) <= 10, qPrintable(QString::number(cycles)));
}

void TestAudioReader::stopsAtEndPointAfterSeek()
{
    const QString path = fixture("marker.wav");
    QVERIFY(writeMarkerWav(path, 10.0, 7));

    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(7.0)));
    QCOMPARE(reader.seek(5.0), 0);
    const QByteArray pcm = decodeToEnd(reader);
    QVERIFY(reader.m_endOfClip);
    const qint64 frames = pcm.size() / 4;
    QVERIFY(frames > 0);
    QCOMPARE(sampleAt(pcm, 2, 0, 1), short(500));
    QCOMPARE(sampleAt(pcm, 2, frames / 2, 0), short(7));
    // Decoding ends with the packet that starts at the end point or just before it.
    const short last = sampleAt(pcm, 2, frames - 1, 1);
    QVERIFY2(last >= 700 && last <= 703, qPrintable(QString::number(last)));

    // Seeking back clears the end and decodes again from there.
    reader.seek(6.5);
    QVERIFY(!reader.m_endOfClip);
    const QByteArray again = decodeToEnd(reader);
    QCOMPARE(sampleAt(again, 2, 0, 1), short(650));
}

void TestAudioReader::skipsStreamsBeforeTheAudio()
{
    // Video first; the 8000 Hz audio stream counts time in finer units than the video's
    // 1/12800, so a packet's time must be read in its own stream's time base.
    const QString path = fixture("clip.mp4");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f",
                        "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t):s=8000:d=3", "-map",
                        "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", path},
                       &error),
             qPrintable(error));

    AudioInfo info;
    info.path = path;
    QVERIFY(AudioReader::parse(info));
    QCOMPARE(info.sampleRate, 8000);
    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(2.0)));
    reader.seek(0);
    const QByteArray pcm = decodeToEnd(reader);
    QVERIFY2(std::abs(seconds(pcm) - 2.0) < 0.15, qPrintable(QString::number(seconds(pcm))));
    QVERIFY(std::abs(rms(pcm, 2, 0, kRate / 2, kRate) / kLeftRms - 1) < 0.05);
}

void TestAudioReader::largeFramesStayInsideTheBuffer()
{
    // FLAC allows 65535 samples per frame: 262140 bytes of stereo sound, more than the margin
    // beyond the buffer's goal.
    const QString path = fixture("large-frames.flac");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0:s=48000:d=4",
                        "-frame_size", "65535", path},
                       &error),
             qPrintable(error));

    const int n = 16;
    SampleDecoding buffer;
    buffer.capacity = n * 256;
    const int allocated = buffer.capacity + SampleDecoding::kMargin;
    const int guard = 4096;
    std::vector<unsigned char> storage(size_t(allocated + guard), 0xA5);
    buffer.buffer = storage.data();

    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(10.0)));
    reader.seek(0);
    qint64 total = 0;
    for (int pass = 0; pass < 100000 && !reader.m_endOfClip; ++pass) {
        reader.decodeAudio(buffer, n);
        QVERIFY(buffer.writePos <= allocated);
        total += buffer.writePos;
        buffer.writePos = 0;
    }
    QVERIFY(reader.m_endOfClip);
    for (int i = allocated; i < allocated + guard; ++i)
        QCOMPARE(storage[size_t(i)], (unsigned char)0xA5);
    // Lossless at the same rate: nothing is lost on the way.
    QCOMPARE(total, qint64(4 * kRate * 4));
}

// The frames decoded at open to place the clip's start are held until it plays: half a second of
// them, not a number of the largest FLAC frames (2 MiB each in eight channels of 24 bits).
void TestAudioReader::holdsLittleAtOpen()
{
    const QString path = fixture("eight-channels.flac");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "anullsrc=channel_layout=7.1:sample_rate=48000", "-t", "30", "-c:a",
                        "flac", "-sample_fmt", "s32", "-frame_size", "65535", path},
                       &error),
             qPrintable(error));

    // What earlier tests freed goes back to the system, so that what the open holds shows.
    malloc_trim(0);
    const qint64 base = PeakMemory::reset();
    QVERIFY(base > 0);
    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(30.0)));
    // One frame and the decoder's own buffers: some 4 to 10 MiB; sixteen frames would be 32 more.
    QVERIFY2(PeakMemory::growthMiB(base) < 24, qPrintable(QString::number(PeakMemory::growthMiB(base))));
}

void TestAudioReader::badInput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("picture") << "picture" << false << "it holds no audio it can decode";
    QTest::newRow("text") << "text" << false << "not an audio clip it can read";
    QTest::newRow("empty") << "empty" << false << "not an audio clip it can read";
    QTest::newRow("missing") << "missing" << false << "not an audio clip it can read";
    QTest::newRow("truncated") << "truncated" << true << "";
    // Its sound's chunk still tells of the whole.
    QTest::newRow("truncated wav") << "truncated wav" << true << "";
    // 96 bytes whose list of tags claims 1.9 GB: FFmpeg's WAV reader would clear 1.6 GB for one tag.
    QTest::newRow("chunk past the end") << "claims" << false
                                        << "a chunk of it claims 1900000000 bytes, more than the file holds";
    // A resampler for these would be set up from numbers nobody checked: gigabytes of filter.
    QTest::newRow("absurd rate") << "rate" << false
                                 << "its sample rate of 1920295970 Hz is outside 4000 to 768000 Hz";
    QTest::newRow("64 channels") << "channels" << false << "it has 64 channels, and at most 8 are read";
}

void TestAudioReader::badInput()
{
    QFETCH(QString, kind);
    QFETCH(bool, readable);
    QFETCH(QString, refusal);

    const QString path = fixture("bad-" + kind + ".mp3");
    QFile file(path);
    if (kind == "picture") {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(path, "PNG"));
    } else if (kind == "text") {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a sound at all\n");
    } else if (kind == "empty") {
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "truncated") {
        QString error;
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t):s=44100:d=5",
                            "-c:a", "libmp3lame", path},
                           &error),
                 qPrintable(error));
        QVERIFY(file.resize(file.size() / 3));
    } else if (kind == "truncated wav") {
        QString error;
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t):s=44100:d=5", "-f", "wav", path},
                           &error),
                 qPrintable(error));
        QVERIFY(file.resize(file.size() / 3));
    } else if (kind == "claims") {
        QVERIFY(writeClaimingWav(path, 1900000000, 1600000000));
    } else if (kind == "rate") {
        QVERIFY(writeSilentWav(path, 1920295970, 2, 66));  // 110 bytes
    } else if (kind == "channels") {
        QVERIFY(writeSilentWav(path, 48000, 64, 66));
    }
    file.close();

    const qint64 base = PeakMemory::reset();
    QVERIFY(base > 0);
    AudioInfo info;
    info.path = path;
    QString why;
    QCOMPARE(AudioReader::parse(info, &why), readable);
    if (!readable)
        QCOMPARE(why, refusal);

    AudioReader reader;
    QCOMPARE(reader.open(path, stereoTarget(60.0)), readable);
    reader.seek(0);
    const QByteArray pcm = decodeToEnd(reader);
    QVERIFY(reader.m_endOfClip);
    // Nothing here is sized by the file: a few buffers of a second of sound at most.
    QVERIFY2(PeakMemory::growthMiB(base) < 64, qPrintable(QString::number(PeakMemory::growthMiB(base))));
    if (readable) {
        QVERIFY(seconds(pcm) > 1.0 && seconds(pcm) < 2.5);
        // Its header still tells of 5 s: the length is what is there.
        QVERIFY2(qAbs(info.duration - seconds(pcm)) < 0.1, qPrintable(QString::number(info.duration)));
        QCOMPARE(info.end, info.duration);
    } else {
        QVERIFY(pcm.isEmpty());
    }
}

namespace {

// One second of a 440 Hz tone at 8 kHz, mono: 16-bit in either byte order, or 8-bit; `extra` more
// samples make the 8-bit sound's size odd.
QByteArray toneSamples(int bits, bool bigEndian = false, int extra = 0)
{
    QByteArray sound;
    for (int i = 0; i < 8000 + extra; ++i) {
        const double value = 0.5 * std::sin(2 * M_PI * 440 * i / 8000);
        if (bits == 8) {
            sound.append(char(quint8(128 + std::lround(value * 127))));
        } else {
            const qint16 sample = qint16(std::lround(value * 32767));
            sound.append(bigEndian ? char(sample >> 8) : char(sample & 0xFF));
            sound.append(bigEndian ? char(sample & 0xFF) : char(sample >> 8));
        }
    }
    return sound;
}

// A list of tags with one, the title.
QByteArray tagList(bool bigEndian = false)
{
    return riffChunk("LIST", "INFO" + riffChunk("INAM", "A title", bigEndian), bigEndian);
}

// A list of tags whose title claims 2 GB, and the list a little more: FFmpeg clears 2 GB for the
// title wherever it reads the list. `name` is either spelling FFmpeg reads.
QByteArray claimingTagList(const char* name = "LIST")
{
    return riffChunk(name, "INFO" + riffChunk("INAM", "A title", false, 2000000000), false, 2000000012);
}

// A 64-bit form's file: its ds64 chunk first, telling the sound's size, then the chunks.
QByteArray wideWaveFile(const char* form, qint64 soundBytes, const QByteArrayList& chunks)
{
    QByteArray sizes(24, '\0');
    qToLittleEndian<qint64>(soundBytes, sizes.data() + 8);
    return form + waveFile(QByteArrayList{riffChunk("ds64", sizes + QByteArray(4, '\0'))} + chunks, false, 0xFFFFFFFF).mid(4);
}

} // namespace

void TestAudioReader::takesEachWavKind_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<double>("length");     // seconds FFmpeg plays of it, 0 when it is not taken
    QTest::addColumn<QString>("refusal");

    const QByteArray format = pcmFormatChunk(1, 8000, 16);
    const QByteArray format8 = pcmFormatChunk(1, 8000, 8);
    const QByteArray sound = toneSamples(16);
    const QByteArray data = riffChunk("data", sound);
    const QString none;
    const QString claims = QStringLiteral("a chunk of it claims 2000000000 bytes, more than the file holds");

    // What recorders and taggers leave, as FFmpeg plays it.
    QTest::newRow("header never finished: a sound of size 0")
        << waveFile({format, riffChunk("data", sound, false, 0)}, false, 0) << 1.0 << none;
    QTest::newRow("ID3v1 tag after the chunks")
        << waveFile({format, data}) + "TAG" + QByteArray(125, 'x') << 1.0 << none;
    QTest::newRow("odd 8-bit sound without its pad byte, then a tag list")
        << waveFile({format8, riffChunk("data", toneSamples(8, false, 1), false, -1, false), tagList()}) << 8001 / 8000.0
        << none;
    QTest::newRow("a sound that claims less than follows")
        << waveFile({format, riffChunk("data", sound, false, sound.size() / 2)}) << 0.5 << none;
    QTest::newRow("tag list after the sound, cut short")
        << waveFile({format, data, tagList()}).chopped(6) << 1.0 << none;
    // Broadcast WAV: chunks before the sound, each within the file.
    const QByteArray bext = riffChunk("bext", QByteArray(602, '\0') + "A=PCM,F=8000,W=16,M=mono\r\n");
    QTest::newRow("broadcast WAV")
        << waveFile({riffChunk("JUNK", QByteArray(28, '\0')), format, bext, tagList(),
                     riffChunk("cue ", QByteArray(4, '\0')), riffChunk("iXML", "<BWFXML/>"), data})
        << 1.0 << none;
    QTest::newRow("odd chunks with their pad bytes")
        << waveFile({format8, riffChunk("abcd", "odd"), riffChunk("data", toneSamples(8, false, 1)), tagList()})
        << 8001 / 8000.0 << none;
    QTest::newRow("a sound of size 0xFFFFFFFF") << waveFile({format, riffChunk("data", sound, false, 0xFFFFFFFF)})
                                                << 1.0 << none;
    QTest::newRow("a tail of zeros") << waveFile({format, data}) + QByteArray(1000, '\0') << 1.0 << none;
    QTest::newRow("cut short") << waveFile({format, riffChunk("data", sound + sound)}).chopped(sound.size()) << 1.0
                               << none;
    QTest::newRow("RIFF size too large") << waveFile({format, data}, false, 0x7FFFFFF0) << 1.0 << none;
    QTest::newRow("big-endian, tags before the sound")
        << waveFile({pcmFormatChunk(1, 8000, 16, true), tagList(true), riffChunk("data", toneSamples(16, true), true)},
                    true)
        << 1.0 << none;
    // FFmpeg walks a chunk of any name.
    const char* unnamed = "\x01\xff\x80\x90";
    QTest::newRow("a chunk not named in ASCII before the sound")
        << waveFile({format, riffChunk(unnamed, "abc"), data, tagList()}) << 1.0 << none;
    // Where the sound tells no end, FFmpeg reads no chunk after it: this sound's first bytes are no list.
    const QByteArray listLike = claimingTagList() + sound;
    QTest::newRow("a sound of size 0 whose first bytes read as a tag list claiming 2 GB")
        << waveFile({format, riffChunk("data", listLike, false, 0)}) << listLike.size() / 16000.0 << none;
    QTest::newRow("RF64, its sizes in ds64") << wideWaveFile("RF64", sound.size(), {format, riffChunk("data", sound, false, 0xFFFFFFFF), tagList()})
                                             << 1.0 << none;
    // A chunk that ends where the file ends claims nothing beyond it: with no sound, FFmpeg refuses.
    QTest::newRow("a chunk up to the file's end, no sound")
        << waveFile({format, riffChunk("JUNK", QByteArray(28, '\0'))}) << 0.0 << "not an audio clip it can read";
    QTest::newRow("a chunk one byte past the file's end")
        << waveFile({format, riffChunk("JUNK", QByteArray(28, '\0'), false, 29)}) << 0.0
        << "a chunk of it claims 29 bytes, more than the file holds";

    // Claims FFmpeg would size its memory by.
    QTest::newRow("tag list claiming 2 GB before the sound")
        << waveFile({format, riffChunk("LIST", "INFO" + riffChunk("INAM", "A title"), false, 2000000000), data})
        << 0.0 << claims;
    QTest::newRow("bext claiming 2 GB before the sound")
        << waveFile({format, riffChunk("bext", QByteArray(602, '\0'), false, 2000000000), data}) << 0.0 << claims;
    QTest::newRow("after an odd chunk and its pad, a tag list claiming 2 GB")
        << waveFile({format, riffChunk("abcd", "odd"), riffChunk("LIST", "INFO", false, 2000000000), data}) << 0.0
        << claims;
    QTest::newRow("big-endian, a tag list claiming 2 GB before the sound")
        << waveFile({pcmFormatChunk(1, 8000, 16, true), riffChunk("LIST", "INFO", true, 2000000000),
                     riffChunk("data", toneSamples(16, true), true)},
                    true)
        << 0.0 << claims;
    QTest::newRow("an unnamed chunk, then a tag list claiming 2 GB before the sound")
        << waveFile({format, riffChunk(unnamed, "abc"), claimingTagList(), data}) << 0.0
        << "a chunk of it claims 2000000012 bytes, more than the file holds";
    // FFmpeg reads on past a sound whose end it knows.
    QTest::newRow("a tag list after the sound whose tag claims 2 GB")
        << waveFile({format, data, claimingTagList()}) << 0.0 << claims;
    QTest::newRow("a lower-case tag list after the sound whose tag claims 2 GB")
        << waveFile({format, data, claimingTagList("list")}) << 0.0 << claims;
    QTest::newRow("a bext after the sound claiming 2 GB")
        << waveFile({format, data, riffChunk("bext", QByteArray(602, '\0'), false, 2000000000)}) << 0.0 << claims;
    // A tag whose size does not fit in its list is read again one byte before its place: there,
    // 'M' and its first three bytes claim 1895825485.
    QTest::newRow("a tag after the sound that claims 1.9 GB one byte before its place")
        << waveFile({format, data, riffChunk("LIST", "INFOINAM" + QByteArray("\x00\x00\x71\xff", 4) + "A title.", false, 2000000012)})
        << 0.0 << "a chunk of it claims 1895825485 bytes, more than the file holds";
    QTest::newRow("RF64, a tag list claiming 2 GB after a sound of size 0xFFFFFFFF")
        << wideWaveFile("RF64", sound.size(), {format, riffChunk("data", sound, false, 0xFFFFFFFF), claimingTagList()})
        << 0.0 << claims;
}

// WAV files as users have them are taken at the length FFmpeg plays; only a claim before the sound
// beyond what the file holds, or one after it that FFmpeg would allocate by, beyond the whole file,
// is refused.
void TestAudioReader::takesEachWavKind()
{
    QFETCH(QByteArray, file);
    QFETCH(double, length);
    QFETCH(QString, refusal);

    const QString path = fixture(QStringLiteral("kind-%1.wav").arg(QTest::currentDataTag()).replace(' ', '-'));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(file), qint64(file.size()));
    out.close();

    const qint64 base = PeakMemory::reset();
    QVERIFY(base > 0);
    AudioInfo info;
    info.path = path;
    QString why;
    QCOMPARE(AudioReader::parse(info, &why), refusal.isEmpty());
    QCOMPARE(why, refusal);
    QVERIFY2(PeakMemory::growthMiB(base) < 64, qPrintable(QString::number(PeakMemory::growthMiB(base))));
    if (!refusal.isEmpty())
        return;
    QVERIFY2(qAbs(info.duration - length) < 0.001, qPrintable(QString::number(info.duration, 'f', 6)));
    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(info.end)));
    reader.seek(0);
    const double played = seconds(decodeToEnd(reader));
    QVERIFY2(qAbs(played - length) < 0.005, qPrintable(QString::number(played, 'f', 6)));
}

void TestAudioReader::sampleRateBounds_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("readable");

    QTest::newRow("3999 Hz") << 3999 << false;
    QTest::newRow("4000 Hz") << 4000 << true;
    QTest::newRow("768000 Hz") << 768000 << true;
    QTest::newRow("768001 Hz") << 768001 << false;
}

// Each bound is taken at its own value and refused one past it.
void TestAudioReader::sampleRateBounds()
{
    QFETCH(int, rate);
    QFETCH(bool, readable);
    const QString path = fixture(QStringLiteral("rate-%1.wav").arg(rate));
    QVERIFY(writeSilentWav(path, quint32(rate), 2, quint32(rate) * 4 / 10));  // 0.1 s

    AudioInfo info;
    info.path = path;
    QString why;
    QCOMPARE(AudioReader::parse(info, &why), readable);
    if (readable)
        QCOMPARE(info.sampleRate, rate);
    else
        QCOMPARE(why, QStringLiteral("its sample rate of %1 Hz is outside 4000 to 768000 Hz").arg(rate));
    AudioReader reader;
    QCOMPARE(reader.open(path, stereoTarget(60.0)), readable);
}

// A piece of a clip that cannot be converted sounds as silence as long as itself, so that what
// follows keeps its time, and the reader says which clip and where.
void TestAudioReader::silencesAPieceItCannotConvert()
{
    // A ramp of 10000 steps a second, mono at 44100 Hz, so resampled: any sound moved in time
    // shows as a difference in level.
    const QString path = fixture("ramp.wav");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=t*10000/32768:s=44100:d=3", path}, &error),
             qPrintable(error));

    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(10.0)));
    reader.seek(0);
    QList<qint64> losses;
    const QByteArray clean = decodeToEndNotingLosses(reader, losses);
    QVERIFY(losses.isEmpty());
    QCOMPARE(reader.failureReason(), QString());
    // All of it, but for what the resampler's filter holds at the end.
    QVERIFY2(clean.size() / 4 <= 3 * kRate && clean.size() / 4 > 3 * kRate - 64,
             qPrintable(QString::number(clean.size() / 4)));

    QVERIFY(reader.open(path, stereoTarget(10.0)));
    reader.seek(0);
    QByteArray lossy;
    {
        // The 20th of its frames, some 0.9 s in.
        const ResamplerFault failing(AV_SAMPLE_FMT_S16, 20);
        lossy = decodeToEndNotingLosses(reader, losses);
        QVERIFY(failing.struck());
    }
    QCOMPARE(losses.size(), 1);
    const qint64 at = losses.first() / 4;

    // Named with the time in the clip, to a tenth of a second, where the silence starts.
    const double namedSeconds = namedTime(reader.failureReason(), path);
    QVERIFY2(namedSeconds >= 0 && namedSeconds <= double(at) / kRate && double(at) / kRate < namedSeconds + 0.1,
             qPrintable(reader.failureReason()));

    qint64 silent = at;
    while (silent < lossy.size() / 4 && sampleAt(lossy, 2, silent, 0) == 0)
        ++silent;
    QVERIFY2(silent - at > 1000, qPrintable(QString::number(silent - at)));
    QVERIFY2(qAbs(lossy.size() - clean.size()) <= 2 * 4, qPrintable(QString::number(lossy.size() - clean.size())));
    // Before and after the silence (and the resampler's filter on either side of it) the sound is
    // the clean one, at its time.
    const qint64 filter = 64;
    for (qint64 frame = filter; frame < lossy.size() / 4 - filter; ++frame) {
        if (frame >= at - filter && frame < silent + filter)
            continue;
        const int difference = sampleAt(lossy, 2, frame, 0) - sampleAt(clean, 2, frame, 0);
        if (qAbs(difference) > 4)
            QFAIL(qPrintable(QStringLiteral("frame %1 is %2 off").arg(frame).arg(difference)));
    }
}

void TestAudioReader::startsAtTheTimeAsked_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<int>>("rates");      // one part, or the parts of a chain
    QTest::addColumn<double>("partSeconds");
    QTest::addColumn<SoundSource>("source");    // of each part's sound
    QTest::addColumn<QStringList>("codec");
    QTest::addColumn<int>("preSkip");           // samples dropped at the start beyond the encoder's own
    QTest::addColumn<QList<double>>("trims");   // in the order one reader seeks to them
    QTest::addColumn<int>("lag");               // samples a trim may stand off the file's own
    QTest::addColumn<double>("difference");     // of the trimmed sound against the file's, relative

    // Sweeps, steady or in bursts, which make encoders use short blocks.
    const SoundSource steady = sweeps;
    const SoundSource bursts = sweepBursts;
    const SoundSource burstsAtTheStart = sweepsAfterBursts;
    const QStringList mp3{"-c:a", "libmp3lame", "-b:a", "192k"};
    const QStringList vorbis{"-c:a", "libvorbis", "-q:a", "6"};
    const QStringList opus{"-c:a", "libopus", "-b:a", "128k"};
    const QStringList shortPages{"-page_duration", "200000"};
    const QList<double> trims{1.0, 2.5, 0.3};
    const QList<int> cd{44100};
    const QList<int> dvd{48000};
    // Ogg pages of 1 s, as encoders make them, and of 0.2 s; a trim lands anywhere in a page.
    QTest::newRow("vorbis, long pages") << "long.ogg" << cd << 4.0 << steady << vorbis << 0 << trims << 1 << 0.02;
    QTest::newRow("vorbis, short pages") << "short.ogg" << cd << 4.0 << steady << vorbis + shortPages << 0 << trims
                                         << 1 << 0.02;
    // Frames after a short block are stamped apart from their sound, and so is every frame of a page
    // a seek lands on: past the first page, trims near and far from a page's start.
    QTest::newRow("vorbis with short blocks") << "blocks.ogg" << cd << 4.0 << bursts << QStringList{"-c:a", "libvorbis"}
                                              << 0 << QList<double>{0.2, 2.0, 3.3, 1.1, 1.5} << 1 << 0.02;
    QTest::newRow("vorbis with short blocks, a minute") << "minute.ogg" << cd << 60.0 << bursts << vorbis << 0
                                                        << QList<double>{7.3, 13.9, 21.05, 28.7, 36.2, 44.45, 51.6, 58.1}
                                                        << 1 << 0.02;
    // Opus needs 80 ms of decoding before the time asked for; trims far from and near its start, and
    // back at the start, counted from there rather than by the first frame's own stamp.
    const QList<double> opusTrims{1.0, 2.0, 3.1, 0.1, 0.45, 2.7, 0.0};
    QTest::newRow("opus, long pages") << "long.opus" << dvd << 4.0 << steady << opus << 0 << opusTrims << 1 << 0.02;
    QTest::newRow("opus, short pages") << "short.opus" << dvd << 4.0 << steady << opus + shortPages << 0 << opusTrims
                                       << 1 << 0.02;
    QTest::newRow("opus, large pre-skip") << "preskip.opus" << dvd << 4.0 << steady << opus + shortPages << 24000
                                          << opusTrims << 1 << 0.02;
    // Stamps of milliseconds: the first frame's (13.5 ms of Opus) rounds otherwise than the rest's,
    // and Vorbis frames of three lengths round each their own way.
    QTest::newRow("opus in webm") << "opus.webm" << dvd << 4.0 << steady << opus << 0 << opusTrims << 1 << 0.02;
    QTest::newRow("opus in matroska") << "opus.mka" << dvd << 4.0 << steady << opus << 0 << opusTrims << 1 << 0.02;
    QTest::newRow("vorbis in webm") << "vorbis.webm" << cd << 4.0 << bursts << vorbis << 0 << opusTrims << 1 << 0.02;
    // Short blocks at the start only: the frames about a later trim are all long, and lie on the
    // grid of the short ones before them.
    QTest::newRow("vorbis in webm, short blocks at the start") << "early-blocks.webm" << cd << 4.0 << burstsAtTheStart
                                                               << vorbis << 0 << opusTrims << 1 << 0.02;
    // The encoder's delay stands before the first sample: 1105 samples, 25 ms at 44.1 kHz and
    // 50 ms at 22.05 kHz.
    QTest::newRow("mp3, 44.1 kHz") << "marks.mp3" << cd << 4.0 << steady << mp3 << 0 << trims << 1 << 0.02;
    QTest::newRow("mp3, 22.05 kHz") << "marks22.mp3" << QList<int>{22050} << 4.0 << steady << mp3 << 0 << trims << 1
                                    << 0.02;
    QTest::newRow("m4a") << "marks.m4a" << cd << 4.0 << steady << QStringList{"-c:a", "aac", "-b:a", "192k"} << 0
                         << trims + QList<double>{0.0} << 1 << 0.02;
    // Its frames carry times two packets ahead of their sound.
    QTest::newRow("wma") << "marks.wma" << cd << 4.0 << steady << QStringList{"-c:a", "wmav2", "-b:a", "192k"} << 0
                         << trims << 1 << 0.02;
    QTest::newRow("flac") << "marks.flac" << cd << 4.0 << steady << QStringList{} << 0 << trims << 0 << 0.001;
    // The output's own format: copied as it is, not one sample off.
    QTest::newRow("wav, 48 kHz") << "marks.wav" << dvd << 4.0 << steady << QStringList{} << 0
                                 << QList<double>{1.3, 2.71, 0.01} << 0 << 0.0;
    // Each part counts its time at its own rate.
    // Its first trim lies within the decoder's history of the start: the file is opened again and
    // read from there, with nothing of what was decoded before.
    QTest::newRow("chained vorbis, 44.1 and 22.05 kHz") << "two-rates.ogg" << QList<int>{44100, 22050} << 3.0 << steady
                                                        << vorbis << 0 << QList<double>{0.1, 4.0, 1.0, 5.2, 2.9} << 1
                                                        << 0.02;
    // A third part of a higher rate than the first counts finer than the stream's time base.
    QTest::newRow("chained flac, a later part of a higher rate")
        << "three-rates.oga" << QList<int>{44100, 22050, 48000} << 3.0 << steady << QStringList{"-c:a", "flac"} << 0
        << QList<double>{6.5, 7.0, 8.1, 1.0, 4.0} << 1 << 0.02;
    // Six times as fine: frames of 4100 samples are stamped up to 3 samples off, and their grid
    // counts from where the part begins, 500 samples off a grid from the clip's start. (A later
    // part's frames may be no longer than the first's.)
    QTest::newRow("chained flac, a later part of six times the first's rate")
        << "six-times.oga" << QList<int>{8000, 48000} << 3.0 << steady
        << QStringList{"-c:a", "flac", "-frame_size", "4100"} << 0
        << QList<double>{3.5, 4.1, 5.3, 1.0, 3.05} << 1 << 0.02;
}

// A trimmed clip starts with the sample at its trim point, and clean: its sound matches the file's
// decoded from its start, sample for sample, from the first on. The file's own decoding from its
// start is what a player plays. The reader gets there in a few seeks of the demuxer.
void TestAudioReader::startsAtTheTimeAsked()
{
    QFETCH(QString, file);
    QFETCH(QList<int>, rates);
    QFETCH(double, partSeconds);
    QFETCH(SoundSource, source);
    QFETCH(QStringList, codec);
    QFETCH(int, preSkip);
    QFETCH(QList<double>, trims);
    QFETCH(int, lag);
    QFETCH(double, difference);

    QStringList parts;
    QString error;
    for (const int rate : rates) {
        parts << fixture(QStringLiteral("part%1-%2").arg(parts.size()).arg(file));
        QVERIFY2(runFfmpeg(QStringList{"-f", "lavfi", "-i", source(rate, partSeconds)} + codec + QStringList{parts.last()},
                           &error),
                 qPrintable(error));
    }
    const QString path = fixture(file);
    QVERIFY(joinFiles(parts, path));
    if (preSkip > 0)
        QVERIFY(growOpusPreSkip(path, preSkip));
    const double seconds = partSeconds * rates.size() - double(preSkip) / kRate;

    // Trimmed at the end the import gives it, as a slideshow's clip is.
    AudioInfo info;
    info.path = path;
    QVERIFY(AudioReader::parse(info));
    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(info.end)));
    reader.seek(0);
    const QByteArray whole = decodeToEnd(reader);
    QVERIFY2(qAbs(double(whole.size() / 4) / kRate - seconds) < 0.05, qPrintable(QString::number(whole.size() / 4)));
    // From its start, it is what a player plays from there.
    const QByteArray played = decodeWithFfmpeg(path, &error);
    QVERIFY2(!played.isEmpty(), qPrintable(error));
    const Match start = match(whole, played, 0, kRate / 4);
    QVERIFY2(start.lag == 0 && start.difference < 0.02,
             qPrintable(QStringLiteral("lag %1, difference %2").arg(start.lag).arg(start.difference)));

    const auto startsAt = [&](AudioReader& trimming, double at, const char* how) {
        const int seeksBefore = g_demuxerSeeks;
        trimming.seek(at);
        const QByteArray trimmed = decodeToEnd(trimming);
        const int seeks = g_demuxerSeeks - seeksBefore;
        const qint64 first = std::llround(at * kRate);
        const Match seen = match(trimmed, whole, first, kRate / 4);
        const QString said = QStringLiteral("from %1 s %2: %3 samples off, difference %4, %5 s, %6 seeks")
                                 .arg(at).arg(how).arg(seen.lag).arg(seen.difference)
                                 .arg(double(trimmed.size() / 4) / kRate).arg(seeks);
        // Its own seek, and one or two further back where it lands among guessed times: going back
        // again and again decodes all the clip before the trim.
        constexpr int kMostSeeks = 3;
        return qAbs(seen.lag) <= lag && seen.difference <= difference && seeks <= kMostSeeks
                       && qAbs(trimmed.size() / 4 - (whole.size() / 4 - first)) <= 64
                   ? QString()
                   : said;
    };
    // As the sound thread takes a clip: opened, and sought at once.
    AudioReader fresh;
    QVERIFY(fresh.open(path, stereoTarget(info.end)));
    VERIFY_NO_FAILURE(startsAt(fresh, trims.first(), "just after the open"));
    for (const double at : trims)
        VERIFY_NO_FAILURE(startsAt(reader, at, "after the others"));
}

namespace {

// An EBML element's size or a number's width as it is written: the count of leading zero bits of
// its first byte, plus one, gives its length in bytes. -1 past the data.
qint64 readVint(const QByteArray& data, qint64& at)
{
    if (at >= data.size())
        return -1;
    const quint8 first = quint8(data.at(int(at)));
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    if (length > 8 || at + length > data.size())
        return -1;
    qint64 value = first & (0xFF >> length);
    for (int i = 1; i < length; ++i)
        value = (value << 8) | quint8(data.at(int(at + i)));
    at += length;
    return value;
}

// Where one unsigned value of an element lies in the file, and how wide it is.
struct EbmlValue
{
    qint64 at = -1;
    int width = 0;
};

// The cue points of a Matroska file: for each, where its time and its cluster's position lie.
struct CuePoint
{
    EbmlValue time;
    EbmlValue cluster;
};

// The children of the element whose data runs from `at` to `end`, each by its ID and data.
template <typename Visit>
void forEachChild(const QByteArray& data, qint64 at, qint64 end, Visit visit)
{
    while (at < end) {
        const quint8 first = quint8(data.at(int(at)));
        const int idLength = first >= 0x80 ? 1 : first >= 0x40 ? 2 : first >= 0x20 ? 3 : 4;
        const quint32 id = quint32(data.mid(int(at), idLength).toHex().toUInt(nullptr, 16));
        at += idLength;
        const qint64 size = readVint(data, at);
        if (size < 0 || at + size > end)
            return;
        visit(id, at, size);
        at += size;
    }
}

QList<CuePoint> cuePoints(const QByteArray& data)
{
    QList<CuePoint> points;
    qint64 at = data.lastIndexOf(QByteArray::fromHex("1C53BB6B"));
    if (at < 0)
        return points;
    at += 4;
    const qint64 size = readVint(data, at);
    forEachChild(data, at, qMin<qint64>(at + size, data.size()), [&](quint32 id, qint64 from, qint64 length) {
        if (id != 0xBB)
            return;
        CuePoint point;
        forEachChild(data, from, from + length, [&](quint32 child, qint64 value, qint64 width) {
            if (child == 0xB3)
                point.time = EbmlValue{value, int(width)};
            else if (child == 0xB7)
                forEachChild(data, value, value + width, [&](quint32 inner, qint64 at, qint64 bytes) {
                    if (inner == 0xF1)
                        point.cluster = EbmlValue{at, int(bytes)};
                });
        });
        points << point;
    });
    return points;
}

// Copies one value over another of the same width.
bool copyValue(QByteArray& data, const EbmlValue& from, const EbmlValue& to)
{
    if (from.at < 0 || to.at < 0 || from.width != to.width)
        return false;
    data.replace(int(to.at), to.width, data.mid(int(from.at), from.width));
    return true;
}

} // namespace

void TestAudioReader::startsWholeWhereASeekLandsElsewhere_data()
{
    QTest::addColumn<QStringList>("codec");
    QTest::addColumn<bool>("lateCue");      // else the first cue leads past the first cluster
    QTest::addColumn<QList<double>>("trims");

    // The third cluster's cue claims the second's time: a seek for a time before the third lands
    // there, within the pre-roll Opus needs before the time asked for.
    QTest::newRow("landing within the pre-roll")
        << QStringList{"-c:a", "libopus", "-application", "voip", "-b:a", "24k"} << true << QList<double>{1.99};
    // The first cue leads to the second cluster: back at the start, the demuxer lands past the
    // clip's first packet.
    QTest::newRow("back at the start") << QStringList{"-c:a", "libvorbis"} << false << QList<double>{2.5, 0.0, 0.3};
}

// Matroska whose cues mislead (and whose Opus is stated to need no pre-roll): a seek lands where it
// was not asked to. A trim still starts at its sample and whole, as the file decoded from its start.
void TestAudioReader::startsWholeWhereASeekLandsElsewhere()
{
    QFETCH(QStringList, codec);
    QFETCH(bool, lateCue);
    QFETCH(QList<double>, trims);
    const QString path = fixture("misled.mka");
    QString error;
    QVERIFY2(runFfmpeg(QStringList{"-f", "lavfi", "-i", sweeps(48000, 4.0)} + codec
                           + QStringList{"-cluster_time_limit", "1000", path},
                       &error),
             qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    const QList<CuePoint> cues = cuePoints(data);
    QVERIFY(cues.size() >= 4);
    QVERIFY(lateCue ? copyValue(data, cues[1].time, cues[2].time) : copyValue(data, cues[1].cluster, cues[0].cluster));
    // Opus's SeekPreRoll of 80000000 ns made 0.
    const QByteArray preroll = QByteArray::fromHex("56BB8404C4B400");
    const int stated = data.indexOf(preroll);
    if (stated > 0)
        data.replace(stated, preroll.size(), QByteArray::fromHex("56BB8400000000"));
    QVERIFY(file.seek(0) && file.write(data) == data.size());
    file.close();

    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(4.0)));
    reader.seek(0);
    const QByteArray whole = decodeToEnd(reader);
    // Opened afresh: the demuxer knows of the file what its cues say.
    QVERIFY(reader.open(path, stereoTarget(4.0)));
    for (const double at : trims) {
        reader.seek(at);
        const QByteArray trimmed = decodeToEnd(reader);
        const Match seen = match(trimmed, whole, std::llround(at * kRate), kRate / 4);
        QVERIFY2(qAbs(seen.lag) <= 1 && seen.difference < 0.02,
                 qPrintable(QStringLiteral("from %1 s: %2 samples off, difference %3").arg(at).arg(seen.lag)
                                .arg(seen.difference)));
    }
}

void TestAudioReader::chainedOggPlaysAllItsParts_data()
{
    QTest::addColumn<QStringList>("codec");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("secondRate");
    QTest::addColumn<QStringList>("secondPart");    // more of the second part's encoding
    QTest::addColumn<bool>("headerLength");         // FFmpeg finds a length in the file
    QTest::addColumn<double>("tolerance");          // seconds of length at import

    // A header's length is the last part's, found in the file's last 64 kB: a last part longer
    // than that, as recorded streams have, leaves none.
    QTest::newRow("vorbis") << QStringList{"-c:a", "libvorbis"} << "ogg" << 22050 << QStringList{} << true << 0.05;
    QTest::newRow("opus") << QStringList{"-c:a", "libopus"} << "opus" << 48000 << QStringList{} << true << 0.01;
    QTest::newRow("opus without a length") << QStringList{"-c:a", "libopus"} << "opus" << 48000
                                           << QStringList{"-b:a", "192k"} << false << 0.01;
    QTest::newRow("flac") << QStringList{"-c:a", "flac"} << "oga" << 22050 << QStringList{} << false << 0.002;
}

// Two files joined end to end, as recorded streams are: 2 s of stereo at 44.1 kHz and 4 s of mono
// at another rate, each with its own tone. Its length and its sound are those of both parts, also
// from a time in the second part.
void TestAudioReader::chainedOggPlaysAllItsParts()
{
    QFETCH(QStringList, codec);
    QFETCH(QString, suffix);
    QFETCH(int, secondRate);
    QFETCH(QStringList, secondPart);
    QFETCH(bool, headerLength);
    QFETCH(double, tolerance);

    const QString first = fixture("first." + suffix);
    const QString second = fixture("second." + suffix);
    QString error;
    QVERIFY2(runFfmpeg(QStringList{"-f", "lavfi", "-i",
                                   "aevalsrc=exprs=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=2"}
                           + codec + QStringList{first},
                       &error),
             qPrintable(error));
    QVERIFY2(runFfmpeg(QStringList{"-f", "lavfi", "-i",
                                   QStringLiteral("aevalsrc=exprs=0.5*sin(2*PI*440*t):s=%1:d=4").arg(secondRate)}
                           + codec + secondPart + QStringList{second},
                       &error),
             qPrintable(error));
    const QString path = fixture("chained." + suffix);
    QVERIFY(joinFiles({first, second}, path));
    QCOMPARE(probe(path, "format", "duration") == QStringList{"duration=N/A"}, !headerLength);

    AudioInfo info;
    info.path = path;
    QVERIFY(AudioReader::parse(info));
    QVERIFY2(qAbs(info.duration - 6.0) < tolerance, qPrintable(QString::number(info.duration)));
    QCOMPARE(info.end, info.duration);
    // One reader, seeking back after it read to the end, as a clip that loops does.
    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(info.end)));
    for (const double at : {0.0, 3.0, 1.0}) {
        reader.seek(at);
        const QByteArray pcm = decodeToEnd(reader);
        const QString seen = QStringLiteral("from %1 s: %2 s").arg(at).arg(seconds(pcm));
        QVERIFY2(qAbs(seconds(pcm) - (6.0 - at)) < 0.05, qPrintable(seen));
        // Each part's tone in its place, on both sides.
        for (double t = 0.25; t + 0.5 < 6.0 - at; t += 0.5) {
            const int want = at + t < 2.0 ? 1000 : 440;
            for (int channel = 0; channel < 2; ++channel) {
                const int cycles = crossings(pcm, 2, channel, qint64(t * kRate), kRate / 4);
                QVERIFY2(qAbs(cycles - want / 4) <= 3,
                         qPrintable(seen + QStringLiteral(", %1 cycles at %2 s").arg(cycles).arg(at + t)));
            }
        }
    }

    // Trimmed from 1 to 5 s: its end also lies where the second part's own rate puts it.
    QVERIFY(reader.open(path, stereoTarget(5.0)));
    reader.seek(1.0);
    const double trimmed = seconds(decodeToEnd(reader));
    QVERIFY2(qAbs(trimmed - 4.0) < 0.05, qPrintable(QString::number(trimmed)));
}

void TestAudioReader::namesTheFirstPieceItCannotConvert_data()
{
    QTest::addColumn<double>("at");
    QTest::addColumn<QList<int>>("failing");    // conversions counted from the seek, 2048 samples each

    QTest::newRow("two pieces in the first second") << 0.0 << QList<int>{10, 20};
    QTest::newRow("two pieces past the first minute") << 64.0 << QList<int>{30, 60};
    // The seek's time lies 256 samples into the first piece: its silence is the rest of it.
    QTest::newRow("the piece the seek cuts") << 64.0 << QList<int>{1};
}

// Of two pieces that cannot be converted, the reader names the first, at the time in the clip where
// its silence starts, in minutes and seconds; the silence is as long as the sound it stands for.
// A clip opened after it starts with no failure.
void TestAudioReader::namesTheFirstPieceItCannotConvert()
{
    QFETCH(double, at);
    QFETCH(QList<int>, failing);
    const QString path = fixture("long-mono.wav");
    if (!QFile::exists(path)) {
        QString error;
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*1000*t):s=44100:d=70", path}, &error),
                 qPrintable(error));
    }

    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(at + 4.0)));
    reader.seek(at);
    QList<qint64> losses;
    QByteArray lossy;
    {
        const ResamplerFault faults(AV_SAMPLE_FMT_S16, failing);
        lossy = decodeToEndNotingLosses(reader, losses);
        QVERIFY(faults.struck());
    }
    QCOMPARE(losses.size(), failing.size());
    const double namedSeconds = namedTime(reader.failureReason(), path);
    QVERIFY2(namedSeconds >= 0, qPrintable(reader.failureReason()));
    const double silenceStarts = at + double(losses.first()) / (kChannels * 2 * kRate);
    QVERIFY2(namedSeconds <= silenceStarts + 0.001 && silenceStarts < namedSeconds + 0.1,
             qPrintable(reader.failureReason() + QStringLiteral(" for %1 s").arg(silenceStarts)));

    QVERIFY(reader.open(path, stereoTarget(at + 4.0)));
    QCOMPARE(reader.failureReason(), QString());
    reader.seek(at);
    const QByteArray clean = decodeToEndNotingLosses(reader, losses = {});
    QVERIFY(losses.isEmpty());
    QCOMPARE(reader.failureReason(), QString());
    QVERIFY2(qAbs(lossy.size() - clean.size()) <= 2 * 4, qPrintable(QString::number(lossy.size() - clean.size())));
}

// A resampler given a few samples may hold them all for its next output: nothing is lost then.
void TestAudioReader::takesAConversionWithoutOutputAsNoLoss()
{
    // FLAC's smallest frames, 16 samples at 8 kHz, each made into 96 at 48 kHz through a filter
    // longer than that.
    const QString path = fixture("tiny-frames.flac");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*440*t):s=8000:d=1", "-frame_size",
                        "16", path},
                       &error),
             qPrintable(error));
    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(1.0)));
    reader.seek(0);
    QList<qint64> losses;
    const QByteArray pcm = decodeToEndNotingLosses(reader, losses);
    QVERIFY2(losses.isEmpty(), qPrintable(reader.failureReason()));
    QVERIFY2(qAbs(seconds(pcm) - 1.0) < 0.01, qPrintable(QString::number(seconds(pcm))));
}

// A clip whose channels are no speakers (first-order ambisonics) cannot be mixed to stereo: each
// piece is silent, the reason says so, and the resampler is not set up again for every piece.
void TestAudioReader::namesALayoutThatCannotBeMixed()
{
    const QString path = fixture("ambisonic.opus");
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0|0|0:s=48000:d=1", "-c:a",
                        "libopus", "-mapping_family", "2", path},
                       &error),
             qPrintable(error));
    static QAtomicInt errors;
    errors = 0;
    av_log_set_callback([](void*, int level, const char*, va_list) {
        if (level <= AV_LOG_ERROR)
            errors.ref();
    });
    const auto restored = qScopeGuard([] { av_log_set_callback(av_log_default_callback); });

    AudioReader reader;
    QVERIFY(reader.open(path, stereoTarget(1.0)));
    reader.seek(0);
    QList<qint64> losses;
    const QByteArray pcm = decodeToEndNotingLosses(reader, losses);
    QVERIFY(losses.size() > 10);
    QCOMPARE(pcm, QByteArray(pcm.size(), '\0'));
    QVERIFY2(qAbs(seconds(pcm) - 1.0) < 0.05, qPrintable(QString::number(seconds(pcm))));
    QCOMPARE(reader.failureReason(),
             QStringLiteral("Sound of %1 at 0:00.0 cannot be converted: its channel layout ambisonic 1 cannot "
                            "be mixed to stereo.")
                 .arg(QDir::toNativeSeparators(path)));
    QCOMPARE(errors.loadRelaxed(), 1);
}

QTEST_GUILESS_MAIN(TestAudioReader)
#include "tst_audioreader.moc"
