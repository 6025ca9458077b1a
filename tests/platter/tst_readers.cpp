/*
 * Builds disc images in memory, hands them to the library as files on disk or as file objects, and
 * compares what the readers deliver with the bytes that went in. The ISOs that initTestCase makes
 * are shared by the later tests, which derive their images from them. Some images must come back
 * whole, some must be refused without a reference to their file being kept, and some open but must
 * report -1 once their data break off. Whoever opens a file owns one reference and drops it with
 * letGo; a reader holds its own, so the file can be let go before reading starts.
 */
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cdsector.h"
#include "idiscimage.h"
#include "imagegenerator.h"
#include "memoryfile.h"
#include "platterfixture.h"

using imagegen::Subchannel;

// Every image format, made from one ISO by our generator, read back through the library's entry
// points as the burn engine does it.
class ReadersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void deliversTheIso_data();
    void deliversTheIso();
    void refusesMalformedImages_data();
    void refusesMalformedImages();
    void refusesDamagedImages_data();
    void refusesDamagedImages();
    void failsWhenTheDataEndEarly_data();
    void failsWhenTheDataEndEarly();
    void nrgPast4GiB_data();
    void nrgPast4GiB();
    void imgDeliversModeZeroSectorsAsEmpty();
    void binWithUnknownModeClosesItsFile();
    void dmgLogsItsPartitionsAndPrintsNothing();

private:
    // Tests reuse the same name for an extension, so each must write its image before opening it;
    // what an earlier row left there is of no use. The extension keeps its case, which is how the
    // row with NRG reaches the library in capitals.
    QString imagePath(const QString& extension) const { return m_dir.filePath("image." + extension); }
    void addEveryLayout(const char* disc, const QByteArray& data);

    // Removed with everything in it when the test object is destroyed, so no test deletes its own
    // images.
    QTemporaryDir m_dir;
    // Set once in initTestCase and only read afterwards. Qt Test runs initTestCase before the data
    // functions, so they can build their rows from it. Tests that need a changed disc work on a
    // copy.
    QByteArray m_iso;
    QByteArray m_isoWithUdf;
};

// A failure here makes Qt Test skip the remaining tests, which would otherwise run on empty images
// and say nothing about the readers.
void ReadersTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QStringList names;
    m_iso = imagegen::makeIso(m_dir.path(), &names);
    // 0x8800 is 34,816 bytes, or 17 sectors of 2048: the 16 sectors ahead of the volume
    // descriptors and the first descriptor itself. Anything larger has at least one sector after
    // that descriptor.
    QVERIFY2(m_iso.size() > 0x8800, "genisoimage made no image");
    // The fixture is a real ISO-9660 image: isoinfo lists what went into it.
    QProcess isoinfo;
    // With -R the listing shows Rock Ridge names, so the names can be compared as they were given
    // instead of in the shortened form of plain ISO 9660.
    isoinfo.start("isoinfo", {"-R", "-f", "-i", m_dir.filePath("source.iso")});
    QVERIFY(isoinfo.waitForFinished(30000));
    const QByteArray listing = isoinfo.readAllStandardOutput();
    for (const QString& name : names)
        QVERIFY2(listing.contains("/" + name.toUtf8()), qPrintable(name));
    // This one gets a folder of its own below the temporary one, apart from the files of the first
    // image.
    m_isoWithUdf = imagegen::makeIso(m_dir.filePath("udf"), nullptr, 300, true);
    QVERIFY(!m_isoWithUdf.isEmpty());
    // The generator's volume of UDF alone is one to the system's own file system probe too.
    const QString udf = m_dir.filePath("udf-only.img");
    QVERIFY(platterfixture::writeFile(udf, imagegen::udfOnlyDisc(400)));
    QProcess blkid;
    // -p probes the file's contents directly instead of using the cache, and -o value with -s TYPE
    // reduces the output to the type alone. That leaves a line break to trim before the
    // comparison.
    blkid.start("blkid", {"-p", "-o", "value", "-s", "TYPE", udf});
    QVERIFY(blkid.waitForFinished(30000));
    QCOMPARE(blkid.readAllStandardOutput().trimmed(), QByteArray("udf"));
}

// Each format's own layouts around one disc, which every one of them must deliver unchanged.
void ReadersTest::addEveryLayout(const char* disc, const QByteArray& data)
{
    // The disc's name goes in front of the layout, so calling this function for several discs
    // still gives distinct row names. The returned row takes its values in the order of the
    // caller's columns: extension, image, expected bytes.
    const auto row = [disc](const char* layout) -> QTestData& { return QTest::addRow("%s: %s", disc, layout); };
    // The four NRG rows cross two choices: data from the start or after a pregap, and the newer or
    // the version 1 trailer. The expected bytes are the same in all four, so a pregap must never
    // show up in what is delivered.
    row("nrg, track at 0") << "nrg" << imagegen::nrg(data, false) << data;
    row("NRG, after a pregap") << "NRG" << imagegen::nrg(data, true) << data;
    row("nrg version 1, track at 0") << "nrg" << imagegen::nrg(data, false, true) << data;
    row("nrg version 1, after a pregap") << "nrg" << imagegen::nrg(data, true, true) << data;
    row("mdf 2352") << "mdf" << imagegen::rawSectors(data, 0, false, Subchannel::None) << data;
    row("mdf 2448") << "mdf" << imagegen::rawSectors(data, 0, false, Subchannel::Interleaved96) << data;
    row("bin mode 1") << "bin" << imagegen::rawSectors(data, 0, false, Subchannel::None) << data;
    row("bin mode 2") << "bin" << imagegen::rawSectors(data, 0, true, Subchannel::None) << data;
    row("bin 2336") << "bin" << imagegen::mode2Sectors2336(data) << data;
    row("img mode 1") << "img" << imagegen::rawSectors(data, 0, false, Subchannel::None) << data;
    row("img mode 2") << "img" << imagegen::rawSectors(data, 0, true, Subchannel::None) << data;
    // The loop needs addRow directly because its row names carry the sector size as a second
    // value, which the helper above does not take.
    for (int sectorSize : {2048, 2352, 2368, 2448})
        QTest::addRow("%s: cdi %d", disc, sectorSize) << "cdi" << imagegen::cdi(data, sectorSize) << data;
    row("pdi 2352") << "pdi" << imagegen::pdi(data, true) << data;
    row("pdi 2048") << "pdi" << imagegen::pdi(data, false) << data;
    row("b5i 2448 with pregap") << "b5i" << imagegen::b5i(data, true, true) << data;
    row("b5i 2352 with pregap") << "b5i" << imagegen::b5i(data, true, false) << data;
    row("b6i 2352 without pregap") << "b6i" << imagegen::b5i(data, false, false) << data;
    row("dmg") << "dmg" << imagegen::dmg(data) << data;
}

void ReadersTest::deliversTheIso_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("expected");
    // The same layouts run over three discs, one with ISO 9660 alone, one with both file systems
    // and one with UDF alone, so a reader that recognises its data by the ISO descriptors only
    // would fail on the third.
    addEveryLayout("ISO 9660", m_iso);
    addEveryLayout("ISO 9660 and UDF", m_isoWithUdf);
    addEveryLayout("UDF", imagegen::udfOnlyDisc(400));

    const QByteArray& iso = m_iso;
    QTest::newRow("mdf holding a plain ISO") << "mdf" << iso << iso;
    QTest::newRow("img holding a plain ISO") << "img" << iso << iso;
    // Without a footer a file named .nrg is plain sectors, from its start or after the pregap.
    QTest::newRow("nrg holding a plain ISO") << "nrg" << iso << iso;
    QTest::newRow("nrg holding a plain ISO with UDF") << "nrg" << m_isoWithUdf << m_isoWithUdf;
    // The 150 sectors in front are 307,200 zero bytes. Only what follows them is expected, so the
    // reader has to find the volume there and leave the gap out of both the size and the data.
    QTest::newRow("nrg holding a plain ISO after 150 sectors") << "nrg" << QByteArray(150 * 2048, '\0') + iso << iso;
    // Without its last 12 bytes the trailer can no longer be found from the end of the file. The
    // data still start after the pregap and are followed by the rest of the trailer, yet exactly
    // the ISO is expected.
    const QByteArray footerCut = imagegen::nrg(iso, true).chopped(12);
    QTest::newRow("nrg whose footer was cut off") << "nrg" << footerCut << iso;
    // A boot record and a supplementary descriptor may come before the primary one.
    QByteArray bootFirst = iso;
    // A descriptor starts with its type, here 0 for a boot record, followed by CD001 and the
    // version byte 1. The six bytes replace six others, so the sector stays 2048 bytes long.
    QByteArray boot(2048, '\0');
    boot.replace(1, 6, QByteArray("CD001\x01"));
    QByteArray supplementary = iso.mid(16 * 2048, 2048);
    supplementary[0] = 2;
    // Four sectors are swapped for four, so the size and the place of later sectors stay the same.
    // The boot record lands in sector 16, the supplementary descriptor in 17, and the old sectors
    // 16 and 17 move to 18 and 19, which puts the primary descriptor at 18.
    bootFirst.replace(16 * 2048, 4 * 2048, boot + supplementary + iso.mid(16 * 2048, 2 * 2048));
    QTest::newRow("bin, set with a boot record and a supplementary descriptor first")
        << "bin" << imagegen::rawSectors(bootFirst, 0, false, Subchannel::None) << bootFirst;
    QByteArray audio = iso;
    // Audio sectors are delivered at their full raw length, so the expected data are filled up
    // with zeros to a multiple of kRaw. The outer remainder makes the padding 0 instead of a whole
    // extra sector when the size already fits.
    audio.append(QByteArray((cdsector::kRaw - iso.size() % cdsector::kRaw) % cdsector::kRaw, '\0'));
    QTest::newRow("mdf audio 2448") << "mdf" << imagegen::audioSectors2448(iso) << audio;
    imagegen::DmgOptions options;
    options.chunkSectors = 24;
    options.emptyPartitionFirst = true;
    options.arrayWithoutDataFirst = true;
    QTest::newRow("dmg, small chunks, empty partition, array without data first")
        << "dmg" << imagegen::dmg(iso, options) << iso;
    // Noise stays raw: the property list lies past the first 2 MiB of the file. Sectors beyond
    // the volume are delivered too.
    QByteArray noise(3 * 1024 * 1024, '\0');
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    QRandomGenerator random(99);
    for (char& byte : noise)
        byte = char(random.bounded(256));
    QTest::newRow("dmg larger than the tail it searches") << "dmg" << imagegen::dmg(iso + noise) << iso + noise;
    QTest::newRow("bin with sectors beyond the volume")
        << "bin" << imagegen::rawSectors(iso + QByteArray(3 * 2048, '\x11'), 0, false, Subchannel::None)
        << iso + QByteArray(3 * 2048, '\x11');
}

void ReadersTest::deliversTheIso()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, expected);
    const QString path = imagePath(extension);
    QVERIFY(platterfixture::writeFile(path, image));

    // The test owns the one reference it gets here. Letting go right after opening proves that the
    // reader has taken its own; without that, the reads below would use a file already gone.
    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    IDiscImage* reader = OpenDiscImage2(path, file);
    letGo(file);
    QVERIFY(reader);
    QCOMPARE(reader->GetDataSize(), qint64(expected.size()));
    // Starts at a value that is neither success nor failure, so the check for 0 also shows that
    // readAll has stored the result of its last read.
    int last = 1;
    const QByteArray delivered = platterfixture::readAll(reader, 7, &last);
    QCOMPARE(last, 0);
    // The sizes are compared first because QCOMPARE prints both of them, while the check of the
    // contents only says that they differ.
    QCOMPARE(delivered.size(), expected.size());
    QVERIFY(delivered == expected);
    uchar more[16];
    // The end is stable: another read still gives 0 and not an error. The readers take no data, so
    // Write reports 0 bytes.
    QCOMPARE(reader->Read(more, sizeof more), 0);
    QCOMPARE(reader->Write(more, sizeof more), 0);
    letGo(reader);
}

void ReadersTest::refusesMalformedImages_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    // Written as the log's component, then a colon and a space, then the text. Where it is empty,
    // the row checks the refusal but not the log.
    QTest::addColumn<QString>("logEntry");
    const QByteArray& iso = m_iso;
    // Four bytes repeated to 160,000, with neither a sync pattern nor a volume descriptor
    // anywhere.
    const QByteArray noise = QByteArray("\x13\x57\x9b\xdf", 4).repeated(40000);
    // The last 0x9000 bytes are 18 sectors. That is far less than the 150 sectors of a pregap, so
    // looking for a volume behind one must not read past the end.
    QTest::newRow("nrg smaller than its data offset") << "nrg" << iso.right(0x9000) << "";
    QTest::newRow("img without sync headers") << "img" << noise << "";
    QByteArray lateGarbage = imagegen::rawSectors(iso, 0, false, Subchannel::None);
    // Byte 3 of a raw sector lies inside its 12-byte sync pattern. The hundred sectors before it
    // are intact, so checking the first few sectors would not be enough to refuse this image.
    lateGarbage[100 * cdsector::kRaw + 3] = 0x42;
    QTest::newRow("img with a sector lacking sync") << "img" << lateGarbage << "";
    QTest::newRow("img shorter than a sector") << "img" << imagegen::rawSectors(iso, 0, false, Subchannel::None).left(2000) << "";
    QTest::newRow("pdi holding a plain ISO") << "pdi" << iso << "";
    QTest::newRow("pdi without signature") << "pdi" << imagegen::rawSectors(iso, 0, false, Subchannel::None) << "";
    QTest::newRow("b5i holding a plain ISO") << "b5i" << iso << "";
    QTest::newRow("b5i with other parity") << "b5i" << imagegen::rawSectors(noise, 0, false, Subchannel::None) << "";
    QTest::newRow("mdf neither raw nor ISO") << "mdf" << noise << "";
    // Entries say what failed.
    QTest::newRow("cdi too short for the second sector")
        << "cdi" << imagegen::rawSectors(iso, 0, false, Subchannel::None).left(2000)
        << "zrcdiconvert: a CDI image that begins with a raw sector ends before its second";
    QTest::newRow("cdi ending inside its pregap") << "cdi" << imagegen::rawSectors(iso.left(20 * 2048), 0, false, Subchannel::None) << "";
    QTest::newRow("iso has no reader here") << "iso" << iso
                                            << "zrconvertbase: no disc image reader for the file name 'image.iso'";
    QTest::newRow("no extension") << "" << iso << "zrconvertbase: no disc image reader for the file name 'image'";

    QByteArray withoutPlist = imagegen::dmg(iso);
    // The replacement is as long as the original, so offsets and lengths stored elsewhere in the
    // image stay right and the property list's opening tag is what differs. The row without data
    // blocks works the same way, since both tags have six characters.
    withoutPlist.replace("<plist version=\"1.0\">", "<plist version=\"2.0\">");
    QTest::newRow("dmg without property list") << "dmg" << withoutPlist << "";
    QByteArray withoutData = imagegen::dmg(iso);
    withoutData.replace("<data>", "<date>");
    QTest::newRow("dmg without data blocks") << "dmg" << withoutData << "";
    QTest::newRow("dmg cut before its end") << "dmg" << imagegen::dmg(iso).left(imagegen::dmg(iso).size() - 4000) << "";

    using imagegen::dmgChunkEntry;
    // 64 sectors of 512 bytes, 32,768 in all. The chunk entries below describe this data with one
    // value out of bounds at a time, or leave out the end entry.
    const QByteArray fork(64 * 512, 'x');
    QTest::newRow("dmg chunk beyond the file")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(1, 0, 64, 1 << 20, fork.size())) << "";
    // Cut to 32 bits this offset would become 0 and the chunk would look valid, so the refusal
    // shows that the upper half is taken into account.
    QTest::newRow("dmg chunk offset past 4 GiB")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(1, 0, 64, (quint64(1) << 32), fork.size())) << "";
    // The count is 2 to the power 56, less one. Times 512 it no longer fits in 64 bits and wraps
    // to -512 as a signed number, so a check made after the multiplication could be fooled.
    QTest::newRow("dmg huge sector count")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(2, 0, ~quint64(0) / 256, 0, 0)) << "";
    QTest::newRow("dmg bzip2 chunk")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(0x80000006, 0, 64, 0, fork.size())) << "";
    // 513 sectors unpack to 262,656 bytes, one sector more than 256 KiB.
    QTest::newRow("dmg zlib chunk of 513 sectors")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(0x80000005, 0, 513, 0, 1000)) << "";
    QTest::newRow("dmg table without end entry")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(1, 0, 64, 0, fork.size()), false) << "";
}

void ReadersTest::refusesMalformedImages()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, image);
    QFETCH(QString, logEntry);
    // An empty extension needs a path of its own, because imagePath would leave a dot at the end
    // of the name.
    const QString path = extension.isEmpty() ? m_dir.filePath("image") : imagePath(extension);
    QVERIFY(platterfixture::writeFile(path, image));
    // Taken just before opening, so that entries of earlier rows do not count towards this one.
    const platterfixture::LogMark mark;

    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    QVERIFY(!OpenDiscImage2(path, file));
    // Still 1 after the refusal: the library has neither kept a reference nor dropped the
    // caller's, and the letGo below is the last one.
    QCOMPARE(file->m_refCount, 1);
    letGo(file);
    if (!logEntry.isEmpty()) {
        // Only the first two parts are used, so a log text in the table must not contain a colon
        // and a space itself, or its rest would go unchecked.
        const QStringList entry = logEntry.split(QStringLiteral(": "));
        QCOMPARE(mark.entries(qPrintable(entry[0])), 1);
        QVERIFY2(mark.gained().contains(entry[1].toUtf8()), mark.gained());
    }
}

void ReadersTest::refusesDamagedImages_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("problem");
    // Names, bytes and expected problems come from the generator as one list, so a new kind of
    // damage added there becomes a row here without further changes.
    for (const imagegen::DamagedImage& image : imagegen::damagedImages(m_iso, m_isoWithUdf))
        QTest::newRow(image.name.constData()) << image.extension << image.bytes << image.problem;
}

void ReadersTest::refusesDamagedImages()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, image);
    QFETCH(QString, problem);
    const QString path = imagePath(extension);
    QVERIFY(platterfixture::writeFile(path, image));
    const platterfixture::LogMark mark;

    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    QString told;
    // The optional last argument receives the message meant for the user.
    QVERIFY(!OpenDiscImage2(path, file, &told));
    QCOMPARE(file->m_refCount, 1);
    letGo(file);
    // The message names the file and says what is wrong with it; the log keeps it.
    QVERIFY2(told.startsWith("'image." + extension + "' ") && told.contains(problem), qPrintable(told));
    // Counted before the second opening below, which may write to the log again.
    QCOMPARE(mark.entries("zrconvertbase"), 1);
    QVERIFY2(mark.gained().contains(told.toUtf8()), mark.gained());

    // Opened by path, the same image is refused too.
    QVERIFY(!OpenDiscImage(path, QString(), "rb"));
}

void ReadersTest::failsWhenTheDataEndEarly_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    // True where the image is sound and the test shortens it after opening, false where the damage
    // is already in the image and the reader meets it only while unpacking.
    QTest::addColumn<bool>("cutAfterOpening");
    const QByteArray& iso = m_iso;
    QTest::newRow("bin") << "bin" << imagegen::rawSectors(iso, 0, false, Subchannel::None) << true;
    QTest::newRow("cdi 2048") << "cdi" << imagegen::cdi(iso, 2048) << true;
    QTest::newRow("nrg") << "nrg" << imagegen::nrg(iso, false) << true;
    QTest::newRow("mdf holding a plain ISO") << "mdf" << iso << true;
    QTest::newRow("img") << "img" << imagegen::rawSectors(iso, 0, true, Subchannel::None) << true;
    QTest::newRow("dmg") << "dmg" << imagegen::dmg(iso) << true;

    // A compressed chunk whose data were damaged: its stream breaks off before its sectors.
    QTest::newRow("dmg with a broken zlib chunk") << "dmg" << imagegen::dmgWithABrokenChunk(iso, 40 * 2048) << false;
}

void ReadersTest::failsWhenTheDataEndEarly()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, image);
    QFETCH(bool, cutAfterOpening);
    // The file lives in memory, so it can be cut while the reader has it open. The name passed
    // below serves to choose the reader by its extension; nothing of that name is written to disk.
    auto* file = new MemoryFile(image);
    IDiscImage* reader = OpenDiscImage2("image." + extension, file);
    QVERIFY(reader);
    // Opening comes first because the checks made there need the whole image. Afterwards half of
    // the bytes are gone while the reader still announces the full size.
    if (cutAfterOpening)
        file->truncate(image.size() / 2);
    letGo(file);
    int last = 0;
    const QByteArray delivered = platterfixture::readAll(reader, 3, &last);
    // Data that end too soon must give -1 and not 0, since 0 would look to the caller like a
    // complete disc.
    QCOMPARE(last, -1);
    QVERIFY(delivered.size() < reader->GetDataSize());
    uchar more[16];
    // The error lasts: a further read fails again instead of going on behind the gap or reporting
    // a normal end.
    QCOMPARE(reader->Read(more, sizeof more), -1);
    letGo(reader);
}

namespace {

// A file larger than 4 GiB held as a few pieces of bytes at their offsets, zeros everywhere else.
class SparseFile : public IOrviFile {
public:
    explicit SparseFile(qint64 size)
        : m_size(size)
    {
        // The creator owns the first reference, as with a file opened by the library.
        m_refCount = 1;
    }
    // Pieces are copied in the order they were placed, so where two overlap the later one wins. An
    // empty piece never matches a read and does no harm.
    void place(qint64 at, const QByteArray& bytes) { m_pieces.append({at, bytes}); }

    bool Open(QString, QString) override { return true; }
    int Read(uchar* buffer, int count) override
    {
        // Clamped between 0 and count, so a position at or past the end gives 0 bytes and a read
        // near the end gives what is left. count must not be negative.
        const int n = int(std::clamp<qint64>(m_size - m_pos, 0, count));
        std::memset(buffer, 0, size_t(n));
        for (const auto& [at, bytes] : std::as_const(m_pieces)) {
            // from and to bound the part shared by the piece and this read. A piece of 50 bytes at
            // 100, read from position 120 with n at 100, gives 120 to 150: 30 bytes from its
            // offset 20 go to the start of the buffer.
            const qint64 from = std::max(at, m_pos);
            const qint64 to = std::min(at + bytes.size(), m_pos + n);
            if (from < to)
                std::memcpy(buffer + (from - m_pos), bytes.constData() + (from - at), size_t(to - from));
        }
        m_pos += n;
        return n;
    }
    qint64 GetSize() override { return m_size; }
    qint64 Tell() override { return m_pos; }
    qint64 Seek(qint64 offset, orvifilePos origin) override
    {
        // Held in a variable because m_pos changes in the next line, while the returned value
        // still depends on the old position. A target before the start leaves the position alone
        // and gives -1; one past the end is accepted, and reads there return 0.
        const qint64 base = origin == orvifileBegin ? 0 : origin == orvifileCurrent ? m_pos : m_size;
        m_pos = base + offset < 0 ? m_pos : base + offset;
        return base + offset < 0 ? -1 : m_pos;
    }
    bool Flush() override { return true; }
    void Close() override {}
    bool IsOpen() override { return true; }

private:
    qint64 m_size;
    qint64 m_pos = 0;
    QList<QPair<qint64, QByteArray>> m_pieces;
};

} // namespace

void ReadersTest::nrgPast4GiB_data()
{
    QTest::addColumn<bool>("withFooter");
    QTest::newRow("track named by its footer") << true;
    QTest::newRow("plain ISO named .nrg") << false;
}

// Offsets and sizes past 4 GiB: the track's last sectors are delivered, from where they lie.
void ReadersTest::nrgPast4GiB()
{
    QFETCH(bool, withFooter);
    // 4,298,113,024 bytes, a whole number of 2048-byte sectors. Cut to 32 bits it would be just 3
    // MiB, so a size or offset kept in an int shows up at once.
    constexpr qint64 kTrack = (qint64(4) << 30) + 3 * 1024 * 1024;
    constexpr qint64 kMarkerAt = kTrack - 5 * 2048;
    const QByteArray marker = QByteArray("past 4 GiB ").repeated(400).left(2048);
    const QByteArray trailer = withFooter ? imagegen::nrgTrailer(kTrack, false) : QByteArray();
    auto* file = new SparseFile(kTrack + trailer.size());
    file->place(0, m_iso);
    file->place(kMarkerAt, marker);
    // The trailer follows the track directly, and the file's size above includes it. In the plain
    // row it is empty, and the file ends with the track.
    file->place(kTrack, trailer);
    IDiscImage* reader = OpenDiscImage2("large.nrg", file);
    letGo(file);
    QVERIFY(reader);
    QCOMPARE(reader->GetDataSize(), kTrack);
    std::vector<uchar> piece(1024 * 1024);
    qint64 delivered = 0;
    QByteArray head;
    QByteArray atMarker;
    // Inside the loop delivered is still the offset at which this piece begins; n is added
    // afterwards. Both the end and an error stop the loop, and the total compared below tells them
    // apart.
    for (int n; (n = reader->Read(piece.data(), int(piece.size()))) > 0; delivered += n) {
        if (head.size() < m_iso.size())
            head.append(reinterpret_cast<const char*>(piece.data()), n);
        // Picks the piece in which the marker begins. The copy stops at the end of the piece, so
        // it never reads bytes this call did not deliver.
        if (delivered <= kMarkerAt && kMarkerAt < delivered + n)
            atMarker = QByteArray(reinterpret_cast<const char*>(piece.data()) + (kMarkerAt - delivered),
                                  int(std::min<qint64>(2048, delivered + n - kMarkerAt)));
    }
    QCOMPARE(delivered, kTrack);
    QVERIFY(head.left(m_iso.size()) == m_iso);
    QCOMPARE(atMarker, marker);
    letGo(reader);
}

void ReadersTest::imgDeliversModeZeroSectorsAsEmpty()
{
    // Empty sectors carry mode 0, inside the track and after it: each is 2048 zero bytes.
    QByteArray image = imagegen::rawSectors(m_iso, 0, false, Subchannel::None);
    QByteArray expected = m_iso;
    const int inside = 30;
    // Byte 15 follows the 12 sync bytes and 3 address bytes and holds the mode. The sector's user
    // data are left in place, so the zeros expected for it must come from the mode and not from
    // the contents.
    image[inside * cdsector::kRaw + 15] = 0;
    expected.replace(inside * 2048, 2048, QByteArray(2048, '\0'));
    // Taken before the image grows, as the base for finding the mode bytes of the three added
    // sectors. Their user data are 0x77, which must not appear in the result.
    const int trackEnd = image.size();
    image += imagegen::rawSectors(QByteArray(3 * 2048, '\x77'), 500, false, Subchannel::None);
    for (int sector = 0; sector < 3; ++sector)
        image[trackEnd + sector * cdsector::kRaw + 15] = 0;
    expected += QByteArray(3 * 2048, '\0');

    auto* file = new MemoryFile(image);
    IDiscImage* reader = OpenDiscImage2("image.img", file);
    letGo(file);
    QVERIFY(reader);
    QCOMPARE(reader->GetDataSize(), qint64(expected.size()));
    QVERIFY(platterfixture::readAll(reader, 11) == expected);
    letGo(reader);
}

void ReadersTest::binWithUnknownModeClosesItsFile()
{
    QByteArray image = imagegen::rawSectors(m_iso, 0, false, Subchannel::None);
    // Mode 0 in the first sector makes the bin reader refuse the image, although the img reader
    // accepts such sectors further in.
    image[15] = 0;
    const QString path = imagePath("bin");
    QVERIFY(platterfixture::writeFile(path, image));
    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    QVERIFY(!OpenDiscImage2(path, file));
    // The refusal closes the file even though the test still holds its reference. Letting go then
    // only frees the object.
    QVERIFY(!file->IsOpen());
    letGo(file);
}


void ReadersTest::dmgLogsItsPartitionsAndPrintsNothing()
{
    imagegen::DmgOptions options;
    options.chunkSectors = 24;
    options.emptyPartitionFirst = true;
    const QString path = imagePath("dmg");
    QVERIFY(platterfixture::writeFile(path, imagegen::dmg(m_iso, options)));
    const QString printed = m_dir.filePath("stdout.txt");
    const platterfixture::LogMark mark;

    // Standard output goes to a file while the image is read; nothing here may print to it.
    std::fflush(stdout);
    // A second descriptor for the real output, needed to bring it back afterwards.
    const int console = ::dup(STDOUT_FILENO);
    const int capture = ::open(QFile::encodeName(printed).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool redirected = console >= 0 && capture >= 0 && ::dup2(capture, STDOUT_FILENO) >= 0;
    QByteArray delivered;
    if (redirected) {
        // If opening fails, delivered stays empty and the comparison below reports it once the
        // output is back.
        if (IDiscImage* reader = OpenDiscImage(path, QString(), "rb")) {
            delivered = platterfixture::readAll(reader, 5, nullptr);
            letGo(reader);
        }
        // Flushed while the capture is still in place, so that buffered output of the reader lands
        // in the file and is counted.
        std::fflush(stdout);
        ::dup2(console, STDOUT_FILENO);
    }
    if (capture >= 0)
        ::close(capture);
    if (console >= 0)
        ::close(console);

    // The checks wait until here because a failing QVERIFY returns at once. Further up it would
    // leave standard output redirected, and the test's own report would vanish into the capture
    // file.
    QVERIFY(redirected);
    QVERIFY(delivered == m_iso);
    QCOMPARE(QFileInfo(printed).size(), qint64(0));
    // The log has the empty partition and the one with the data (the first again for each time
    // the image is read from its start).
    QVERIFY2(mark.gained().contains("partition 0...ok") && mark.gained().contains("partition 1...ok"), mark.gained());
}

// Starts the tests with a QCoreApplication, so they run without a display. The moc output is
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(ReadersTest)
#include "tst_readers.moc"
