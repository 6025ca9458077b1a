/*
 * Sets up a private folder in which the staged burnagent runs against simulated drives, and builds
 * the disc descriptions, ISO images and WAV bytes for it. The constructor writes the settings and
 * an empty drive list, which a test may replace before it calls run(). That call starts the agent
 * with its settings variable pointing into the folder and collects output and exit code; drive()
 * then looks up a drive's entry. Random content comes from fixed seeds, so it can be repeated.
 */
#include "agentrig.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

namespace {

// Lowest byte first whatever the host's byte order, as RIFF files need it: 44100 is 0xAC44 and
// becomes 44 AC 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

AgentRig::AgentRig()
    : m_discs(path(QStringLiteral("drives.json")))
{
    // The drive file is named without a folder; start() makes the rig's folder the agent's working
    // directory.
    setSettings("[drives]\nsimulated=drives.json\n");
    setDrives(QJsonArray());
}

void AgentRig::setSettings(const QByteArray& ini)
{
    QFile settings(path(QStringLiteral("discrecording.ini")));
    // A failing QVERIFY marks the test as failed but returns only from this helper, so the calling
    // test goes on.
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(ini);
}

void AgentRig::setDrives(const QJsonArray& drives, const QJsonArray& fail)
{
    QVERIFY(m_discs.setDrives(drives, fail));
}

QJsonObject AgentRig::drive(int index) const
{
    return m_discs.drive(index);
}

QString AgentRig::agentPath()
{
    return qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin/burnagent");
}

void AgentRig::start(QProcess& process, const QStringList& arguments) const
{
    // An environment set on the rig replaces the system's entirely. The settings path is inserted
    // last and so wins over a value already present.
    QProcessEnvironment environment = m_environment.value_or(QProcessEnvironment::systemEnvironment());
    environment.insert(settingsVariable(), path(QStringLiteral("discrecording.ini")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_folder.path());
    process.start(agentPath(), arguments);
}

// On a timeout the agent is killed and finished stays false; check that first, as the exit code
// has a meaning only for a finished process. A crash is reported as -1, which no normal Unix exit
// code from 0 to 255 can equal.
AgentRig::Run AgentRig::run(const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    start(process, arguments);
    Run result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished)
        process.kill();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The same seed and size give the same payload. An empty string means that the payload could not
// be opened or that genisoimage failed or ran past a minute.
QString AgentRig::makeIso(const QString& name, qint64 payloadBytes, quint32 seed) const
{
    // Recipe: one file of pseudo-random bytes in a folder, then "genisoimage -quiet -o <iso> <folder>".
    const QString source = path(name + QStringLiteral(".content"));
    QDir().mkpath(source);
    QFile payload(source + QStringLiteral("/payload.bin"));
    if (!payload.open(QIODevice::WriteOnly))
        return {};
    QRandomGenerator random(seed);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    // The last block is cut to the remaining size: 100000 bytes are written as 65536 and then
    // 34464. The generator fills whole 32-bit words, hence the division by four.
    for (qint64 done = 0; done < payloadBytes; done += block.size()) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        payload.write(block.constData(), qMin<qint64>(block.size(), payloadBytes - done));
    }
    // Closing flushes buffered data, which genisoimage would otherwise not find in the file.
    payload.close();
    const QString iso = path(name);
    QProcess genisoimage;
    genisoimage.start(QStringLiteral("genisoimage"), {QStringLiteral("-quiet"), QStringLiteral("-o"), iso, source});
    if (!genisoimage.waitForFinished(60000) || genisoimage.exitCode() != 0)
        return {};
    return iso;
}

QJsonObject AgentRig::dvdWriter(const QJsonValue& disc, const QString& output)
{
    return QJsonObject{
        {QStringLiteral("vendor"), QStringLiteral("ACME")},
        {QStringLiteral("product"), QStringLiteral("Writer 9000")},
        {QStringLiteral("bus"), QStringLiteral("usb")},
        {QStringLiteral("bsdName"), QStringLiteral("sr0")},
        {QStringLiteral("writes"), QJsonArray{QStringLiteral("CD-R"), QStringLiteral("CD-RW"), QStringLiteral("DVD-R"),
                                              QStringLiteral("DVD-RW"), QStringLiteral("DVD+R"), QStringLiteral("DVD+RW"),
                                              QStringLiteral("BD-R"), QStringLiteral("BD-RE")}},
        {QStringLiteral("maxWriteSpeed"), 22160},
        {QStringLiteral("output"), output},
        {QStringLiteral("disc"), disc},
    };
}

QJsonObject AgentRig::disc(const QString& type, bool blank, qint64 blocks)
{
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("blank"), blank},
        {QStringLiteral("appendable"), blank},
        {QStringLiteral("blocks"), double(blocks)},
        {QStringLiteral("speeds"), QJsonArray{22160, 16620, 5540}},
    };
}

// Values in extra win over those in base. Only the top level is merged: a nested object is
// replaced as a whole.
QJsonObject merged(QJsonObject base, const QJsonObject& extra)
{
    for (auto it = extra.begin(); it != extra.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Drops just the empty piece after the final newline, so "a\n\nb\n" gives "a", "" and "b", and
// empty output gives no lines.
QStringList linesOf(const QByteArray& output)
{
    QStringList lines = QString::fromLatin1(output).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

namespace Wav {

// A negative declared size means the real one; any other value goes into the header as it is, so a
// test can build a chunk whose header disagrees with its body. An odd body gets a padding byte
// that the size does not count: 3 bytes take 8 + 3 + 1 = 12. The id must have at least four
// characters.
QByteArray chunk(const char* id, const QByteArray& body, qint64 declared)
{
    QByteArray bytes = QByteArray(id, 4) + le32(quint32(declared < 0 ? body.size() : declared)) + body;
    if (body.size() % 2)
        bytes.append('\0');
    return bytes;
}

// Format tag 1 is plain PCM. Stereo at 44100 Hz and 16 bits gives a block of 4 bytes and 176400
// bytes per second. The full body has 16 bytes; a smaller size cuts it short, and the chunk header
// then states the shortened length.
QByteArray format(quint16 channels, quint32 rate, quint16 bits, int size)
{
    const quint16 blockAlign = quint16(channels * bits / 8);
    QByteArray body = le16(1) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) + le16(bits);
    return chunk("fmt ", body.left(size));
}

QByteArray file(const QByteArray& chunks)
{
    // The RIFF size covers "WAVE" and the chunks, but not the eight bytes of the tag and the size
    // itself.
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// Keeps the low byte of each random number, so the same seed repeats the same samples.
QByteArray samples(int bytes, quint32 seed)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : data)
        byte = char(random.generate());
    return data;
}

} // namespace Wav
