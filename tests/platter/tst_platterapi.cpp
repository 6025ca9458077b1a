/*
 * Checks the exported functions of the disc image library from outside, through Qt Test. The setup
 * slot builds one ISO in a temporary directory, and the slots after it compare what file sources
 * and readers deliver with those bytes. Source tests run against that file on disk, while tests of
 * ownership and probing use a MemoryFile, which reports its deletion. Failures are checked twice,
 * by the returned value and by the log entries gained since a LogMark. The string, base64 and byte
 * order helpers need no disc.
 */
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include "idiscimage.h"
#include "imagegenerator.h"
#include "memoryfile.h"
#include "platterfixture.h"

// The library's entry points, its file-backed source and its exported helpers.
class PlatterApiTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fileSourceIsReadOnlyAndSeeks();
    void closedFileSourceFailsAndLogs();
    void missingFileOpensNothing();
    void readerKeepsItsSourceAlive();
    void openDiscImageOpensByPath();
    void checkIsoNeedsTheWholeProbe();
    void findstrCountsAndLocates_data();
    void findstrCountsAndLocates();
    void decodeBase64_data();
    void decodeBase64();
    void decodeBase64InPlaceStaysInsideItsOutput();
    void cleanupBase64KeepsTheAlphabet();
    void convertEndianReversesBytes();

private:
    // Removed with its files when the test object goes, so paths in it hold for every slot.
    QTemporaryDir m_dir;
    QByteArray m_iso;
    QString m_isoPath;
};

// Qt Test runs this slot before the others, and a failure here skips them all, so they may rely on
// m_iso and m_isoPath.
void PlatterApiTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_iso = imagegen::makeIso(m_dir.path());
    QVERIFY(!m_iso.isEmpty());
    // makeIso must leave its image under this name in the directory; the source tests open it from
    // there.
    m_isoPath = m_dir.filePath("source.iso");
}

void PlatterApiTest::fileSourceIsReadOnlyAndSeeks()
{
    IOrviFile* file = OpenOrviConvertFile(m_isoPath, "wb+");
    QVERIFY(file);
    QCOMPARE(file->m_refCount, 1);
    QCOMPARE(file->GetSize(), qint64(m_iso.size()));
    // A seek returns the new absolute position: 2048 before the end, then 100 forward, gives size
    // - 1948.
    QCOMPARE(file->Seek(-2048, orvifileEnd), qint64(m_iso.size() - 2048));
    QCOMPARE(file->Seek(100, orvifileCurrent), qint64(m_iso.size() - 1948));
    QCOMPARE(file->Tell(), qint64(m_iso.size() - 1948));
    QCOMPARE(file->Seek(-1, orvifileBegin), qint64(-1));
    // Sector 16 starts at 16 * 2048 = 0x8000, and the identifier CD001 follows the descriptor's
    // type byte.
    QCOMPARE(file->Seek(0x8001, orvifileBegin), qint64(0x8001));
    uchar bytes[5] = {};
    QCOMPARE(file->Read(bytes, 5), 5);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(bytes), 5), QByteArray("CD001"));
    // A write mode does not make the file writable.
    QCOMPARE(file->Seek(0, orvifileBegin), qint64(0));
    // The count falls from 1 to 0 and the source is deleted before the file is read back through
    // QFile.
    letGo(file);
    QFile check(m_isoPath);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QVERIFY(check.readAll() == m_iso);

    const platterfixture::LogMark mark;
    file = OpenOrviConvertFile(m_isoPath, "rb");
    QCOMPARE(file->Seek(0, orvifilePos(3)), qint64(-1));
    QCOMPARE(mark.entries("isofile"), 1);
    QVERIFY2(mark.gained().contains("seek in 'source.iso' from an unknown origin 3"), mark.gained());
    letGo(file);
}

void PlatterApiTest::closedFileSourceFailsAndLogs()
{
    IOrviFile* file = OpenOrviConvertFile(m_isoPath, "rb");
    QVERIFY(file);
    // Moves off zero first, so that the Tell of 0 after Close cannot be a position that was zero
    // anyway.
    QVERIFY(file->Seek(4096, orvifileBegin) == 4096);
    file->Close();
    QVERIFY(!file->IsOpen());
    const platterfixture::LogMark mark;
    QCOMPARE(file->Tell(), qint64(0));
    QCOMPARE(mark.entries("isofile"), 0);
    uchar byte = 0;
    QCOMPARE(file->Read(&byte, 1), 0);
    QCOMPARE(file->GetSize(), qint64(0));
    QCOMPARE(file->Seek(0, orvifileBegin), qint64(-1));
    // Read, GetSize and Seek log one entry each; Tell on a closed source stays silent.
    QCOMPARE(mark.entries("isofile"), 3);
    // Each entry says what failed.
    for (const char* what : {"read of a closed", "size of a closed", "seek in a closed"})
        QVERIFY2(mark.gained().contains(what), what);
    // Reopened on the path, it is a file source again.
    QVERIFY(file->Open(m_isoPath, "rb"));
    QCOMPARE(file->GetSize(), qint64(m_iso.size()));
    letGo(file);
}

void PlatterApiTest::missingFileOpensNothing()
{
    const platterfixture::LogMark missing;
    QVERIFY(!OpenOrviConvertFile(m_dir.filePath("missing.nrg"), "rb"));
    // The entry names the file and gives the system's reason.
    QVERIFY2(missing.gained().contains("missing.nrg' cannot be opened: No such file or directory"), missing.gained());
    QVERIFY(!OpenDiscImage(m_dir.filePath("missing.nrg"), QString(), "rb"));
    // A new mark, so the entries of the two failed opens above are not counted for the empty path.
    const platterfixture::LogMark mark;
    QVERIFY(!OpenDiscImage(QString(), QString(), "rb"));
    QCOMPARE(mark.entries("zrconvertbase"), 1);
    QVERIFY(mark.gained().contains("without a path"));
}

// Follows the reference count: the creator holds 1, the reader makes it 2, and the creator's letGo
// leaves 1. Deleting the reader must then release the last reference and with it the source.
void PlatterApiTest::readerKeepsItsSourceAlive()
{
    bool deleted = false;
    auto* file = new MemoryFile(imagegen::nrg(m_iso, true), &deleted);
    IDiscImage* reader = OpenDiscImage2("disc.nrg", file);
    QVERIFY(reader);
    QCOMPARE(reader->m_refCount, 1);
    QCOMPARE(file->m_refCount, 2);
    letGo(file);
    QVERIFY(!deleted);
    QVERIFY(platterfixture::readAll(reader, 5) == m_iso);
    letGo(reader);
    QVERIFY(deleted);

    // A refused image leaves the caller's count as it was.
    deleted = false;
    file = new MemoryFile(m_iso, &deleted);
    QVERIFY(!OpenDiscImage2("disc.pdi", file));
    QCOMPARE(file->m_refCount, 1);
    letGo(file);
    QVERIFY(deleted);
}

void PlatterApiTest::openDiscImageOpensByPath()
{
    // The extension is in capitals, so the format must be found without regard to case.
    const QString path = m_dir.filePath("disc.B6I");
    QVERIFY(platterfixture::writeFile(path, imagegen::b5i(m_iso, false, false)));
    IDiscImage* reader = OpenDiscImage(path, "unused", "rb");
    QVERIFY(reader);
    QCOMPARE(reader->m_refCount, 1);
    QVERIFY(platterfixture::readAll(reader, 9) == m_iso);
    // Opening again by path starts over on a file of its own.
    QVERIFY(reader->Open(path, "rb"));
    // Another seed gives other read sizes, so the second pass does not repeat the calls of the
    // first.
    QVERIFY(platterfixture::readAll(reader, 10) == m_iso);
    QVERIFY(!reader->Open(m_dir.filePath("missing.b6i"), "rb"));
    letGo(reader);
}

void PlatterApiTest::checkIsoNeedsTheWholeProbe()
{
    auto* file = new MemoryFile(m_iso);
    QVERIFY(checkIso(file));
    QCOMPARE(file->Tell(), qint64(0x8800));
    // The first probe left the position at 0x8800, the end of sector 16, and a second one from
    // there fails. A caller has to rewind the source before probing again.
    QVERIFY(!checkIso(file));
    letGo(file);
    // The signature is there, but the probe comes up short.
    file = new MemoryFile(m_iso.left(0x87FF));
    QVERIFY(!checkIso(file));
    letGo(file);
}

// With n = 0 findstr returns the number of matches, otherwise the offset of the nth match counted
// from 1, or -1. In "aaa" the pattern "aa" matches at 0 and 1, so the count is 2 and the second
// match is at 1.
void PlatterApiTest::findstrCountsAndLocates_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<uint>("n");
    QTest::addColumn<long>("expected");
    QTest::newRow("overlapping count") << QByteArray("aaa") << QByteArray("aa") << 0u << 2L;
    QTest::newRow("second overlapping") << QByteArray("aaa") << QByteArray("aa") << 2u << 1L;
    QTest::newRow("third missing") << QByteArray("aaa") << QByteArray("aa") << 3u << -1L;
    QTest::newRow("pattern at the very end") << QByteArray("xx<data>") << QByteArray("<data>") << 1u << 2L;
    QTest::newRow("pattern longer than data") << QByteArray("<da") << QByteArray("<data>") << 0u << 0L;
    QTest::newRow("binary data") << QByteArray("\0a\0a\0", 5) << QByteArray("\0a", 2) << 0u << 2L;
}

void PlatterApiTest::findstrCountsAndLocates()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, pattern);
    QFETCH(uint, n);
    QFETCH(long, expected);
    // Searched in an exactly sized copy, so a read past the data shows under a sanitizer.
    std::vector<char> exact(data.begin(), data.end());
    QCOMPARE(findstr(exact.data(), pattern.constData(), exact.size(), pattern.size(), n), expected);
}

void PlatterApiTest::decodeBase64_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("whole groups") << QByteArray("bWlzaGJs") << QByteArray("mishbl");
    QTest::newRow("one pad") << QByteArray("bWlzaGI=") << QByteArray("mishb");
    QTest::newRow("two pads") << QByteArray("bWlzaA==") << QByteArray("mish");
    // Of 11 characters the first 8 give 6 bytes; the 3 left over are no whole group.
    QTest::newRow("short tail ignored") << QByteArray("bWlzaGJsbWk") << QByteArray("mishbl");
    // The values 62, 63, 62, 63 join to 24 bits, which split into fb ff bf.
    QTest::newRow("all of the alphabet") << QByteArray("+/+/") << QByteArray("\xfb\xff\xbf", 3);
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void PlatterApiTest::decodeBase64()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, decoded);
    // The filler shows writes past the decoded length. With one pad, 8 characters give 5 bytes,
    // and the sixth must keep its 0x55.
    std::vector<char> output(size_t(text.size() / 4 * 3) + 1, '\x55');
    // Starts nonzero, so the empty row proves that the length is set.
    unsigned int length = 99;
    QVERIFY(decode_base64(text.constData(), uint(text.size()), output.data(), &length));
    QCOMPARE(QByteArray(output.data(), int(length)), decoded);
    QCOMPARE(output[length], '\x55');
}

void PlatterApiTest::decodeBase64InPlaceStaysInsideItsOutput()
{
    // 204 + 40 = 244 bytes become 328 characters. Input and output share the buffer, which works
    // because each group of 4 is read before its at most 3 bytes are stored, so writing never
    // overtakes reading.
    const QByteArray table = QByteArray("mish").repeated(51) + QByteArray(40, '\x7f');
    const QByteArray encoded = table.toBase64();
    std::vector<char> text(encoded.begin(), encoded.end());
    unsigned int length = 0;
    QVERIFY(decode_base64(text.data(), uint(text.size()), text.data(), &length));
    QCOMPARE(QByteArray(text.data(), int(length)), table);
}

void PlatterApiTest::cleanupBase64KeepsTheAlphabet()
{
    // Filtering happens in place and drops line breaks, tabs, spaces and angle brackets, but the x
    // between them is a base64 letter and stays. That makes 9 characters, with a zero written
    // behind them.
    QByteArray text("\n\t\tbWlz\r\n\t\taGI= <x>\n");
    const unsigned int kept = cleanup_base64(text.data(), uint(text.size()));
    QCOMPARE(QByteArray(text.constData(), int(kept)), QByteArray("bWlzaGI=x"));
    QCOMPARE(text[int(kept)], '\0');
    for (char c : QByteArray("AZaz09+/="))
        QVERIFY(c == 0 || is_base64(c));
    QVERIFY(!is_base64('-') && !is_base64('\n'));
    QCOMPARE(decode_base64_char('/'), 63);
    QCOMPARE(decode_base64_char('='), 0);
    // A character outside the alphabet gives 63 just as '/' does, so the value alone does not show
    // whether the input was valid.
    QCOMPARE(decode_base64_char('*'), 63);
}

void PlatterApiTest::convertEndianReversesBytes()
{
    // The bytes 80 00 00 05 become 05 00 00 80; the set top bit would show a sign-extending shift.
    QCOMPARE(convert_endian(0x80000005u), 0x05000080u);
}

QTEST_GUILESS_MAIN(PlatterApiTest)
#include "tst_platterapi.moc"
