/*
 * Checks that disc images of many formats, opened through one factory, read back as the plain ISO
 * they were made from. The factory gets a path and gives a source that is not yet open, or null; a
 * separate Open call then looks into the image and may still refuse it. The ISO is made once,
 * before any test data are built, and the tests wrap it in a format, write it to a shared
 * temporary folder and read it through the source interface. Further tests cover refused images,
 * the read position, and a file that shrinks while it is open.
 */
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "idatasource.h"
#include "imagegenerator.h"
#include "ozdatasoucefactory.h"
#include "ozisodatasource.h"
#include "ozotherdatasource.h"
#include "platterfixture.h"

using imagegen::Subchannel;

namespace {

// A source is given up through its own Release call instead of delete. unique_ptr skips the
// deleter for a null pointer, so a factory that refuses a path can be held in a Source too.
struct Release {
    void operator()(IDataSource* source) const { source->Release(); }
};
using Source = std::unique_ptr<IDataSource, Release>;

// Everything the source delivers in reads of `piece` bytes, up to its end or a failure.
QByteArray readAll(IDataSource* source, int piece, int* last = nullptr)
{
    QByteArray all;
    QByteArray buffer(piece, '\0');
    int n = 0;
    // A read may deliver less than asked, so n bytes are appended and not the whole buffer. The
    // loop ends at 0 or below, and `last` tells the two apart: 0 for the end of the image, a
    // negative value for a failure. What came before a failure is still returned.
    while ((n = source->Read(buffer.data(), piece)) > 0)
        all.append(buffer.constData(), n);
    if (last)
        *last = n;
    return all;
}

} // namespace

class TestDataSources : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void factoryChoosesBySuffix_data();
    void factoryChoosesBySuffix();
    void everyFormatDeliversTheIso_data();
    void everyFormatDeliversTheIso();
    void isoOfPartialSectorsStaysOpenButFails();
    void isoVolumeKeepsTheReadPosition();
    void isoSeekIsAbsolute();
    void dmgWithoutIsoDataIsRefused();
    void damagedImagesEndInAReadError_data();
    void damagedImagesEndInAReadError();

private:
    QString write(const QString& name, const QByteArray& bytes);

    QTemporaryDir m_dir;
    QByteArray m_iso;
};

// Qt Test runs this before it calls the _data functions, whose rows already need m_iso.
void TestDataSources::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_iso = imagegen::makeIso(m_dir.filePath("tree"));
    QVERIFY(!m_iso.isEmpty());
}

// The function returns a value, so the QVERIFY macros cannot be used in it; a failed write ends
// the whole run through qFatal.
QString TestDataSources::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    if (!platterfixture::writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestDataSources::factoryChoosesBySuffix_data()
{
    QTest::addColumn<QString>("name");
    // "iso" and "other" name the source class expected for the name, and an empty kind means that
    // the factory must refuse it.
    QTest::addColumn<QString>("kind");

    QTest::newRow("iso") << "a.iso" << "iso";
    QTest::newRow("upper-case ISO") << "IMAGE.ISO" << "iso";
    QTest::newRow("tmp") << "a.tmp" << "iso";
    for (const char* suffix : {"nrg", "mdf", "bin", "img", "cdi", "pdi", "b5i", "b6i", "dmg", "DMG"})
        QTest::newRow(suffix) << QStringLiteral("a.") + suffix << "other";
    QTest::newRow("toast") << "disc.toast" << "";
    QTest::newRow("no dot") << "image" << "";
    QTest::newRow("last suffix counts") << "a.iso.zip" << "";
}

void TestDataSources::factoryChoosesBySuffix()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    // A sector of zeros is no image of any kind, yet the known suffixes must still give a source:
    // the choice goes by name, not by content.
    const QString path = write(name, QByteArray(2048, '\0'));
    Source source(OzDataSouceFactory().Open(path));
    if (kind.isEmpty()) {
        QVERIFY(!source);
        return;
    }
    QVERIFY(source);
    // Both casts are checked in each accepted row, so a source of the wrong class fails twice
    // over.
    QCOMPARE(dynamic_cast<OzisoDataSource*>(source.get()) != nullptr, kind == "iso");
    QCOMPARE(dynamic_cast<OzOtherDataSource*>(source.get()) != nullptr, kind == "other");
    QCOMPARE(OzDataSouceFactory::IsPlainIso(path), kind == "iso");
    // A known suffix is not enough: the file has to exist. The result is expected to be null, so
    // nothing needs releasing.
    QVERIFY(!OzDataSouceFactory().Open(m_dir.filePath("missing-" + name)));
    QVERIFY(!OzDataSouceFactory().Open(QString()));
}

void TestDataSources::everyFormatDeliversTheIso_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("image");

    QTest::newRow("iso") << "plain.iso" << m_iso;
    QTest::newRow("nrg") << "a.nrg" << imagegen::nrg(m_iso, true);
    QTest::newRow("mdf 2448") << "a.mdf" << imagegen::rawSectors(m_iso, 0, false, Subchannel::Interleaved96);
    QTest::newRow("bin mode 2") << "a.bin" << imagegen::rawSectors(m_iso, 0, true, Subchannel::None);
    QTest::newRow("img mode 1") << "a.img" << imagegen::rawSectors(m_iso, 0, false, Subchannel::None);
    QTest::newRow("cdi 2352") << "a.cdi" << imagegen::cdi(m_iso, 2352);
    QTest::newRow("pdi 2352") << "a.pdi" << imagegen::pdi(m_iso, true);
    QTest::newRow("b5i") << "a.b5i" << imagegen::b5i(m_iso, true, true);
    QTest::newRow("dmg") << "a.dmg" << imagegen::dmg(m_iso);
}

void TestDataSources::everyFormatDeliversTheIso()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, image);
    const QString path = write(name, image);
    Source source(OzDataSouceFactory().Open(path));
    QVERIFY(source);
    // Attributes come from the image itself and are empty until Open has run.
    QVERIFY(source->GetAttribute("id").isEmpty());
    QVERIFY(source->Open(path));

    // The size a burn announces is what the reads deliver, not the raw file's size.
    QCOMPARE(source->GetSize(), qint64(m_iso.size()));
    // Some data first: the volume query must not disturb where the reads go on.
    QByteArray head(3 * 2048, '\0');
    QCOMPARE(source->Read(head.data(), head.size()), head.size());
    QCOMPARE(source->GetVolume(), QString("TESSALY"));
    QCOMPARE(source->GetAttribute("id"), QString("CD001"));
    QCOMPARE(source->GetAttribute("system_id"), QString("LINUX"));
    QCOMPARE(source->GetAttribute("isosize"), QString::number(m_iso.size()));
    // The label is served by GetVolume, not as an attribute of this name.
    QVERIFY(source->GetAttribute("volume").isEmpty());

    QByteArray all = readAll(source.get(), 65536);
    // The plain ISO goes on behind the three sectors already read, so they are put back in front.
    // For the other formats this round of reads is expected to deliver the image from its first
    // byte again.
    if (name.endsWith(".iso"))
        all.prepend(head);
    QCOMPARE(all.size(), m_iso.size());
    QVERIFY(all == m_iso);

    QVERIFY(source->ReOpen());
    // 7000 is no multiple of 2048: the first read ends 856 bytes into the fourth sector, so
    // sources must cope with reads that start and end inside a sector.
    QVERIFY(readAll(source.get(), 7000) == m_iso);
}

void TestDataSources::isoOfPartialSectorsStaysOpenButFails()
{
    const QString path = write("odd.iso", m_iso + QByteArray(1, 'x'));
    Source source(OzDataSouceFactory().Open(path));
    QVERIFY(source);
    QCOMPARE(source->IsOpen(), 0);
    // Open reports failure for a size that is not whole sectors, yet the file is held afterwards,
    // so Close is still needed.
    QCOMPARE(source->Open(path), 0);
    QCOMPARE(source->IsOpen(), 1);
    source->Close();
    QCOMPARE(source->IsOpen(), 0);
    QCOMPARE(OzisoDataSource().Open(QString()), 0);
}

void TestDataSources::isoVolumeKeepsTheReadPosition()
{
    // Too short to hold a volume descriptor: no label, and the reads go on where they were.
    const QByteArray shortIso = m_iso.left(8 * 2048);
    // ISO 9660 places its first volume descriptor at sector 16, byte 32768, while this file ends
    // at byte 16384.
    const QString path = write("short.iso", shortIso);
    Source source(OzDataSouceFactory().Open(path));
    QVERIFY(source->Open(path));
    QByteArray head(2048, '\0');
    QCOMPARE(source->Read(head.data(), head.size()), 2048);
    QVERIFY(source->GetVolume().isEmpty());
    QVERIFY(source->GetAttribute("id").isEmpty());
    QCOMPARE(source->Tell(), 2048);
    QVERIFY(head + readAll(source.get(), 4096) == shortIso);
}

void TestDataSources::isoSeekIsAbsolute()
{
    const QString path = write("seek.iso", m_iso);
    OzisoDataSource source;
    QVERIFY(source.Open(path));
    QCOMPARE(source.Seek(4096, 1), 4096);
    // Counted from the current position this would stay at 4096, and from the end it would give
    // the file's size. The 0 shows that the second argument does not change where the offset
    // counts from.
    QCOMPARE(source.Seek(0, 2), 0);
    QCOMPARE(source.Tell(), 0);
    // 1 and 2 pass through unchanged, and a value outside the known ones falls back to 0, the
    // start.
    QCOMPARE(ChangedSeekStartPos(1), 1);
    QCOMPARE(ChangedSeekStartPos(2), 2);
    QCOMPARE(ChangedSeekStartPos(7), 0);
}

void TestDataSources::dmgWithoutIsoDataIsRefused()
{
    QByteArray notIso(m_iso.size(), '\0');
    // i * 7 alone would repeat every 256 bytes; i / 511 shifts the pattern by one every 511 bytes.
    for (int i = 0; i < notIso.size(); ++i)
        notIso[i] = char(i * 7 + i / 511);
    const QString path = write("other.dmg", imagegen::dmg(notIso));
    Source source(OzDataSouceFactory().Open(path));
    QVERIFY(source);
    // The factory has accepted the suffix, so the refusal has to come from Open, which looks at
    // the data.
    QCOMPARE(source->Open(path), 0);
    // Nothing is held: reads deliver nothing and the size is 0.
    char byte = 0;
    QCOMPARE(source->Read(&byte, 1), 0);
    QCOMPARE(source->GetSize(), 0);
}

void TestDataSources::damagedImagesEndInAReadError_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("image");

    QTest::newRow("bin") << "cut.bin" << imagegen::rawSectors(m_iso, 0, false, Subchannel::None);
    QTest::newRow("nrg") << "cut.nrg" << imagegen::nrg(m_iso, false);
    QTest::newRow("dmg") << "cut.dmg" << imagegen::dmg(m_iso);
}

void TestDataSources::damagedImagesEndInAReadError()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, image);
    const QString path = write(name, image);
    Source source(OzDataSouceFactory().Open(path));
    QVERIFY(source->Open(path));
    const qint64 announced = source->GetSize();
    // Cut after opening, as a file shrinking under a burn would be.
    QVERIFY(QFile::resize(path, image.size() / 2));
    // The final read result is what counts here: a 0 would let a burn take half an image for a
    // complete one.
    int last = 0;
    const QByteArray delivered = readAll(source.get(), 65536, &last);
    QVERIFY(delivered.size() < announced);
    // A read error, not the end of the image.
    QCOMPARE(last, -1);
}

QTEST_GUILESS_MAIN(TestDataSources)
#include "tst_datasources.moc"
