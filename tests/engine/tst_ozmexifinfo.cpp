/*
 * Writes small JPEG files into a temporary directory and checks what OzmExifInfo reads back from
 * their paths. plainJpeg() gives the picture, ExifFixture adds the entries a test needs, and
 * writeFile() puts the bytes on disk before the reader opens them. Files that are missing, cut
 * short or free of EXIF must give orientation 0 and empty texts.
 */
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "exiffixture.h"
#include "ozmexifinfo.h"

namespace {

QByteArray plainJpeg()
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// True only if the file opened and took every byte. The QFile closes as the function returns, so
// the data is flushed before a caller reads the path.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestOzmExifInfo : public QObject
{
    Q_OBJECT

private slots:
    void orientation_data();
    void orientation();
    void texts();
    void withoutExif_data();
    void withoutExif();

private:
    // Shared by all tests and deleted with this object. File names start with "orientation-",
    // "texts" or "none-", so no test meets another's file.
    QTemporaryDir m_dir;
};

void TestOzmExifInfo::orientation_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");
    for (int code = 1; code <= 8; ++code)
        QTest::addRow("%d", code) << code << code;
    // Only 1 to 8 are valid. The values just outside and the largest a 16-bit entry can hold must
    // all read as 0, meaning no orientation.
    QTest::newRow("0 is none") << 0 << 0;
    QTest::newRow("9 is none") << 9 << 0;
    QTest::newRow("65535 is none") << 65535 << 0;
}

void TestOzmExifInfo::orientation()
{
    QFETCH(int, stored);
    QFETCH(int, expected);
    ExifFixture exif;
    exif.setShort(EXIF_IFD_0, EXIF_TAG_ORIENTATION, quint16(stored));
    const QString path = m_dir.filePath(QStringLiteral("orientation-%1.jpg").arg(stored));
    QVERIFY(writeFile(path, exif.apply(plainJpeg())));
    QCOMPARE(OzmExifInfo(path).Orientation(), expected);
}

void TestOzmExifInfo::texts()
{
    ExifFixture exif;
    exif.setEveryTextEntry();
    const QString path = m_dir.filePath(QStringLiteral("texts.jpg"));
    QVERIFY(writeFile(path, exif.apply(plainJpeg())));

    const OzmExifInfo info(path);
    // Listed in the order of the PROPERTY_TYPE values, since the loop uses n for both; a new
    // property needs its text at the matching place.
    const QStringList expected = {
        "Maker Inc.", "Model 7", "Firmware 1.2", "2021:07:03 09:00:00", "2021:07:04 10:20:30",
        "2.5", "1/125 s", "f/2.8", "Manual exposure", "Pattern", "-0.7 EV", "f/4", "35.5 mm",
        "400", "Flash fired", "Auto"};
    for (int n = 0; n < OzmExifInfo::PropertyCount; ++n)
        QCOMPARE(info.property(OzmExifInfo::PROPERTY_TYPE(n)), expected.at(n));
    QCOMPARE(info.Orientation(), 0);
    // The list holds entries 0 to 15, so 16 and -1 lie just outside it and must give an empty
    // text.
    QVERIFY(info.property(OzmExifInfo::PROPERTY_TYPE(16)).isEmpty());
    QVERIFY(info.property(OzmExifInfo::PROPERTY_TYPE(-1)).isEmpty());
}

void TestOzmExifInfo::withoutExif_data()
{
    QTest::addColumn<QByteArray>("bytes");   // empty: no file at all
    QTest::newRow("missing file") << QByteArray();
    QTest::newRow("jpeg without exif") << plainJpeg();
    QTest::newRow("not a picture") << QByteArray("just some text, no markers at all\n");
    // Empty but not null, unlike the "missing file" row, so withoutExif() does create this file,
    // with zero bytes.
    QTest::newRow("empty file") << QByteArray("");
    // An APP1 segment that claims more bytes than the file holds.
    ExifFixture exif;
    // Both entries are set so that anything taken from the cut block would show up as a text or an
    // orientation other than 0.
    exif.setText(EXIF_IFD_0, EXIF_TAG_MAKE, "Maker Inc.");
    exif.setShort(EXIF_IFD_0, EXIF_TAG_ORIENTATION, 6);
    const QByteArray whole = exif.apply(plainJpeg());
    QTest::newRow("cut exif") << whole.left(40);
}

void TestOzmExifInfo::withoutExif()
{
    QFETCH(QByteArray, bytes);
    // The row's tag becomes part of the file name, so tags must be unique and free of characters
    // such as a slash.
    const QString path = m_dir.filePath(QStringLiteral("none-%1").arg(QTest::currentDataTag()));
    if (!bytes.isNull())
        QVERIFY(writeFile(path, bytes));
    const OzmExifInfo info(path);
    QCOMPARE(info.Orientation(), 0);
    for (int n = 0; n < OzmExifInfo::PropertyCount; ++n)
        QVERIFY(info.property(OzmExifInfo::PROPERTY_TYPE(n)).isEmpty());
}

QTEST_GUILESS_MAIN(TestOzmExifInfo)
#include "tst_ozmexifinfo.moc"
