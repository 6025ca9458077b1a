#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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
    void imgDeliversModeZeroSectorsAsEmpty();
    void binWithUnknownModeClosesItsFile();

private:
    QString imagePath(const QString& extension) const { return m_dir.filePath("image." + extension); }

    QTemporaryDir m_dir;
    QByteArray m_iso;
};

void ReadersTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QStringList names;
    m_iso = imagegen::makeIso(m_dir.path(), &names);
    QVERIFY2(m_iso.size() > 0x8800, "genisoimage made no image");
    // The fixture is a real ISO-9660 image: isoinfo lists what went into it.
    QProcess isoinfo;
    isoinfo.start("isoinfo", {"-R", "-f", "-i", m_dir.filePath("source.iso")});
    QVERIFY(isoinfo.waitForFinished(30000));
    const QByteArray listing = isoinfo.readAllStandardOutput();
    for (const QString& name : names)
        QVERIFY2(listing.contains("/" + name.toUtf8()), qPrintable(name));
}

void ReadersTest::deliversTheIso_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray& iso = m_iso;
    QTest::newRow("nrg, track at 0") << "nrg" << imagegen::nrg(iso, false) << iso;
    QTest::newRow("NRG, after a pregap") << "NRG" << imagegen::nrg(iso, true) << iso;
    QTest::newRow("nrg version 1, track at 0") << "nrg" << imagegen::nrg(iso, false, true) << iso;
    QTest::newRow("nrg version 1, after a pregap") << "nrg" << imagegen::nrg(iso, true, true) << iso;
    QTest::newRow("mdf holding a plain ISO") << "mdf" << iso << iso;
    QTest::newRow("mdf 2352") << "mdf" << imagegen::rawSectors(iso, 0, false, Subchannel::None) << iso;
    QTest::newRow("mdf 2448") << "mdf" << imagegen::rawSectors(iso, 0, false, Subchannel::Interleaved96)
                              << iso;
    QByteArray audio = iso;
    audio.append(QByteArray((cdsector::kRaw - iso.size() % cdsector::kRaw) % cdsector::kRaw, '\0'));
    QTest::newRow("mdf audio 2448") << "mdf" << imagegen::audioSectors2448(iso) << audio;
    QTest::newRow("bin mode 1") << "bin" << imagegen::rawSectors(iso, 0, false, Subchannel::None) << iso;
    QTest::newRow("bin mode 2") << "bin" << imagegen::rawSectors(iso, 0, true, Subchannel::None) << iso;
    QTest::newRow("bin 2336") << "bin" << imagegen::mode2Sectors2336(iso) << iso;
    QTest::newRow("img mode 1") << "img" << imagegen::rawSectors(iso, 0, false, Subchannel::None) << iso;
    QTest::newRow("img mode 2") << "img" << imagegen::rawSectors(iso, 0, true, Subchannel::None) << iso;
    QTest::newRow("img holding a plain ISO") << "img" << iso << iso;
    for (int sectorSize : {2048, 2352, 2368, 2448})
        QTest::addRow("cdi %d", sectorSize) << "cdi" << imagegen::cdi(iso, sectorSize) << iso;
    QTest::newRow("pdi 2352") << "pdi" << imagegen::pdi(iso, true) << iso;
    QTest::newRow("pdi 2048") << "pdi" << imagegen::pdi(iso, false) << iso;
    QTest::newRow("b5i 2448 with pregap") << "b5i" << imagegen::b5i(iso, true, true) << iso;
    QTest::newRow("b5i 2352 with pregap") << "b5i" << imagegen::b5i(iso, true, false) << iso;
    QTest::newRow("b6i 2352 without pregap") << "b6i" << imagegen::b5i(iso, false, false) << iso;
    QTest::newRow("dmg") << "dmg" << imagegen::dmg(iso) << iso;
    imagegen::DmgOptions options;
    options.chunkSectors = 24;
    options.emptyPartitionFirst = true;
    options.arrayWithoutDataFirst = true;
    QTest::newRow("dmg, small chunks, empty partition, array without data first")
        << "dmg" << imagegen::dmg(iso, options) << iso;
    // Noise stays raw: the property list lies past the first 2 MiB of the file. Sectors beyond
    // the volume are delivered too.
    QByteArray noise(3 * 1024 * 1024, '\0');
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

    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    IDiscImage* reader = OpenDiscImage2(path, file);
    letGo(file);
    QVERIFY(reader);
    QCOMPARE(reader->GetDataSize(), qint64(expected.size()));
    int last = 1;
    const QByteArray delivered = platterfixture::readAll(reader, 7, &last);
    QCOMPARE(last, 0);
    QCOMPARE(delivered.size(), expected.size());
    QVERIFY(delivered == expected);
    uchar more[16];
    QCOMPARE(reader->Read(more, sizeof more), 0);
    QCOMPARE(reader->Write(more, sizeof more), 0);
    letGo(reader);
}

void ReadersTest::refusesMalformedImages_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("logSource");
    const QByteArray& iso = m_iso;
    const QByteArray noise = QByteArray("\x13\x57\x9b\xdf", 4).repeated(40000);
    QTest::newRow("nrg smaller than its data offset") << "nrg" << iso.right(0x9000) << "";
    QTest::newRow("img without sync headers") << "img" << noise << "";
    QByteArray lateGarbage = imagegen::rawSectors(iso, 0, false, Subchannel::None);
    lateGarbage[100 * cdsector::kRaw + 3] = 0x42;
    QTest::newRow("img with a sector lacking sync") << "img" << lateGarbage << "";
    QTest::newRow("img shorter than a sector") << "img" << imagegen::rawSectors(iso, 0, false, Subchannel::None).left(2000) << "";
    QTest::newRow("pdi holding a plain ISO") << "pdi" << iso << "";
    QTest::newRow("pdi without signature") << "pdi" << imagegen::rawSectors(iso, 0, false, Subchannel::None) << "";
    QTest::newRow("b5i holding a plain ISO") << "b5i" << iso << "";
    QTest::newRow("b5i with other parity") << "b5i" << imagegen::rawSectors(noise, 0, false, Subchannel::None) << "";
    QTest::newRow("mdf neither raw nor ISO") << "mdf" << noise << "";
    QTest::newRow("cdi too short for the second sector")
        << "cdi" << imagegen::rawSectors(iso, 0, false, Subchannel::None).left(2000) << "zrcdiconvert";
    QTest::newRow("cdi ending inside its pregap") << "cdi" << imagegen::rawSectors(iso.left(20 * 2048), 0, false, Subchannel::None) << "";
    QTest::newRow("iso has no reader here") << "iso" << iso << "zrconvertbase";
    QTest::newRow("no extension") << "" << iso << "zrconvertbase";

    QByteArray withoutPlist = imagegen::dmg(iso);
    withoutPlist.replace("<plist version=\"1.0\">", "<plist version=\"2.0\">");
    QTest::newRow("dmg without property list") << "dmg" << withoutPlist << "";
    QByteArray withoutData = imagegen::dmg(iso);
    withoutData.replace("<data>", "<date>");
    QTest::newRow("dmg without data blocks") << "dmg" << withoutData << "";
    QTest::newRow("dmg cut before its end") << "dmg" << imagegen::dmg(iso).left(imagegen::dmg(iso).size() - 4000) << "";

    using imagegen::dmgChunkEntry;
    const QByteArray fork(64 * 512, 'x');
    QTest::newRow("dmg chunk beyond the file")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(1, 0, 64, 1 << 20, fork.size())) << "";
    QTest::newRow("dmg chunk offset past 4 GiB")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(1, 0, 64, (quint64(1) << 32), fork.size())) << "";
    QTest::newRow("dmg huge sector count")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(2, 0, ~quint64(0) / 256, 0, 0)) << "";
    QTest::newRow("dmg bzip2 chunk")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(0x80000006, 0, 64, 0, fork.size())) << "";
    QTest::newRow("dmg zlib chunk of 513 sectors")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(0x80000005, 0, 513, 0, 1000)) << "";
    QTest::newRow("dmg table without end entry")
        << "dmg" << imagegen::dmgFromChunks(fork, dmgChunkEntry(1, 0, 64, 0, fork.size()), false) << "";
}

void ReadersTest::refusesMalformedImages()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, image);
    QFETCH(QString, logSource);
    const QString path = extension.isEmpty() ? m_dir.filePath("image") : imagePath(extension);
    QVERIFY(platterfixture::writeFile(path, image));
    const int entriesBefore = logSource.isEmpty() ? 0 : platterfixture::logEntries(qPrintable(logSource));

    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    QVERIFY(!OpenDiscImage2(path, file));
    QCOMPARE(file->m_refCount, 1);
    letGo(file);
    if (!logSource.isEmpty())
        QCOMPARE(platterfixture::logEntries(qPrintable(logSource)), entriesBefore + 1);
}

void ReadersTest::refusesDamagedImages_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("problem");
    for (const imagegen::DamagedImage& image : imagegen::damagedImages(m_iso))
        QTest::newRow(image.name) << image.extension << image.bytes << image.problem;
}

void ReadersTest::refusesDamagedImages()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, image);
    QFETCH(QString, problem);
    const QString path = imagePath(extension);
    QVERIFY(platterfixture::writeFile(path, image));
    const int entriesBefore = platterfixture::logEntries("zrconvertbase");

    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    QString told;
    QVERIFY(!OpenDiscImage2(path, file, &told));
    QCOMPARE(file->m_refCount, 1);
    letGo(file);
    // The message names the file and says what is wrong with it; the log keeps it.
    QVERIFY2(told.startsWith("'image." + extension + "' ") && told.contains(problem), qPrintable(told));
    QCOMPARE(platterfixture::logEntries("zrconvertbase"), entriesBefore + 1);

    // Opened by path, the same image is refused too.
    QVERIFY(!OpenDiscImage(path, QString(), "rb"));
}

void ReadersTest::failsWhenTheDataEndEarly_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("image");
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
    auto* file = new MemoryFile(image);
    IDiscImage* reader = OpenDiscImage2("image." + extension, file);
    QVERIFY(reader);
    if (cutAfterOpening)
        file->truncate(image.size() / 2);
    letGo(file);
    int last = 0;
    const QByteArray delivered = platterfixture::readAll(reader, 3, &last);
    QCOMPARE(last, -1);
    QVERIFY(delivered.size() < reader->GetDataSize());
    uchar more[16];
    QCOMPARE(reader->Read(more, sizeof more), -1);
    letGo(reader);
}

void ReadersTest::imgDeliversModeZeroSectorsAsEmpty()
{
    // Empty sectors carry mode 0, inside the track and after it: each is 2048 zero bytes.
    QByteArray image = imagegen::rawSectors(m_iso, 0, false, Subchannel::None);
    QByteArray expected = m_iso;
    const int inside = 30;
    image[inside * cdsector::kRaw + 15] = 0;
    expected.replace(inside * 2048, 2048, QByteArray(2048, '\0'));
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
    image[15] = 0;
    const QString path = imagePath("bin");
    QVERIFY(platterfixture::writeFile(path, image));
    IOrviFile* file = OpenOrviConvertFile(path, "rb");
    QVERIFY(file);
    QVERIFY(!OpenDiscImage2(path, file));
    QVERIFY(!file->IsOpen());
    letGo(file);
}

QTEST_GUILESS_MAIN(ReadersTest)
#include "tst_readers.moc"
