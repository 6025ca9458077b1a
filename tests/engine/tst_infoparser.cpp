#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "infoparser.h"

namespace {

const QStringList kPhotoFilters = {"*.jpg", "*.jpeg", "*.bmp", "*.png", "*.gif", "*.tiff", "*.xbm", "*.xpm"};

bool writePicture(const QString& path)
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path);
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One second of 8000 Hz mono 16-bit silence.
bool writeWav(const QString& path)
{
    const quint32 dataBytes = 16000;
    QByteArray bytes("RIFF");
    const auto le32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes.append(char(v >> (8 * i)));
    };
    const auto le16 = [&](quint16 v) {
        bytes.append(char(v));
        bytes.append(char(v >> 8));
    };
    le32(36 + dataBytes);
    bytes.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(1);
    le32(8000);
    le32(16000);
    le16(2);
    le16(16);
    bytes.append("data");
    le32(dataBytes);
    bytes.append(QByteArray(int(dataBytes), '\0'));
    return writeBytes(path, bytes);
}

bool runParser(InfoParser& parser)
{
    parser.start();
    return parser.wait(30000);
}

} // namespace

class TestInfoParser : public QObject
{
    Q_OBJECT

private slots:
    void filesFromUrls_data();
    void filesFromUrls();
    void photosWithABrokenOne();
    void audioWithABrokenOne();
    void stopBeforeStart();
    void emptyList();
};

void TestInfoParser::filesFromUrls_data()
{
    QTest::addColumn<QStringList>("urls");  // relative to the fixture folder, or absolute URLs
    QTest::addColumn<bool>("expand");
    QTest::addColumn<QStringList>("expected");

    // Fixture: drop/a.jpg, drop/B.png, drop/IMG_1.JPG, drop/notes.txt, drop/c/d.jpg, text.txt.
    QTest::newRow("folder one level deep, any case")
        << QStringList{"drop"} << true << QStringList{"drop/a.jpg", "drop/B.png", "drop/IMG_1.JPG"};
    QTest::newRow("a file is taken as it is") << QStringList{"text.txt"} << true << QStringList{"text.txt"};
    QTest::newRow("a missing file as well") << QStringList{"gone.jpg"} << true << QStringList{"gone.jpg"};
    QTest::newRow("web addresses are skipped")
        << QStringList{"https://example.org/x.jpg", "text.txt", "ftp://example.org/drop"} << true
        << QStringList{"text.txt"};
    QTest::newRow("in the order given")
        << QStringList{"text.txt", "drop/c"} << true << QStringList{"text.txt", "drop/c/d.jpg"};
    QTest::newRow("a folder without expansion ends the list")
        << QStringList{"text.txt", "drop", "drop/a.jpg"} << false << QStringList{"text.txt"};
    QTest::newRow("nothing") << QStringList{} << true << QStringList{};
}

void TestInfoParser::filesFromUrls()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, expand);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    const QDir root(dir.path());
    QVERIFY(root.mkpath("drop/c"));
    for (const char* name : {"drop/a.jpg", "drop/B.png", "drop/IMG_1.JPG", "drop/c/d.jpg"})
        QVERIFY(writePicture(root.filePath(name)));
    QVERIFY(writeBytes(root.filePath("drop/notes.txt"), "notes"));
    QVERIFY(writeBytes(root.filePath("text.txt"), "text"));

    QList<QUrl> given;
    for (const QString& url : urls)
        given.append(url.contains(QLatin1String("://")) ? QUrl(url) : QUrl::fromLocalFile(root.filePath(url)));
    QStringList wanted;
    for (const QString& path : expected)
        wanted.append(root.filePath(path));

    QCOMPARE(::filesFromUrls(given, kPhotoFilters, expand), wanted);
}

void TestInfoParser::photosWithABrokenOne()
{
    QTemporaryDir dir;
    const QStringList files = {dir.filePath("one.png"), dir.filePath("two.png"), dir.filePath("three.jpg"),
                               dir.filePath("four.txt")};
    QVERIFY(writePicture(files.at(0)));
    QVERIFY(writeBytes(files.at(1), "not a picture"));
    QVERIFY(writePicture(files.at(2)));
    QVERIFY(writeBytes(files.at(3), "a text file"));

    InfoParser parser(files, true);
    QVERIFY(runParser(parser));
    QCOMPARE(parser.m_index.loadAcquire(), 4);

    const QList<ImageInfo> photos = parser.succeededImageList();
    QCOMPARE(photos.size(), 2);
    QCOMPARE(photos.at(0).path, files.at(0));
    QCOMPARE(photos.at(1).path, files.at(2));
    QCOMPARE(photos.at(0).width, 32);
    QVERIFY(!photos.at(1).thumbnail.isNull());
    // Each record is handed over once; the failures stay.
    QVERIFY(parser.succeededImageList().isEmpty());
    QVERIFY(parser.succeededAudioList().isEmpty());
    const QStringList failed = {files.at(1), files.at(3)};
    QCOMPARE(parser.failedFileList(), failed);
    QCOMPARE(parser.failedFileList(), failed);
}

void TestInfoParser::audioWithABrokenOne()
{
    QTemporaryDir dir;
    const QStringList files = {dir.filePath("tone.wav"), dir.filePath("photo.png"), dir.filePath("missing.mp3")};
    QVERIFY(writeWav(files.at(0)));
    QVERIFY(writePicture(files.at(1)));

    InfoParser parser(files, false);
    QVERIFY(runParser(parser));

    const QList<AudioInfo> clips = parser.succeededAudioList();
    QCOMPARE(clips.size(), 1);
    QCOMPARE(clips.at(0).path, files.at(0));
    QCOMPARE(clips.at(0).sampleRate, 8000);
    QCOMPARE(clips.at(0).start, 0.0);
    QVERIFY(qAbs(clips.at(0).end - 1.0) < 0.01);
    QCOMPARE(parser.failedFileList(), (QStringList{files.at(1), files.at(2)}));
}

// A stop asked before the thread runs must hold: a cancel pressed at once is not lost.
void TestInfoParser::stopBeforeStart()
{
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files.append(dir.filePath(QStringLiteral("p%1.png").arg(i)));
        QVERIFY(writePicture(files.last()));
    }

    InfoParser parser(files, true);
    parser.stop();
    QVERIFY(runParser(parser));
    QCOMPARE(parser.m_index.loadAcquire(), 0);
    QVERIFY(parser.succeededImageList().isEmpty());
    QVERIFY(parser.failedFileList().isEmpty());
}

void TestInfoParser::emptyList()
{
    const QStringList files;
    InfoParser parser(files, true);
    QVERIFY(runParser(parser));
    QCOMPARE(parser.m_index.loadAcquire(), 0);
    QVERIFY(parser.failedFileList().isEmpty());
}

QTEST_GUILESS_MAIN(TestInfoParser)
#include "tst_infoparser.moc"
