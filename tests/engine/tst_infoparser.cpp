/*
 * Tests the way from dropped URLs to imported media: a list of URLs becomes a list of paths, and a
 * parser thread sorts those paths into readable photos or clips and refusals with a reason. The
 * parser tests give a parser its files and a mode, wait for the thread to end and then read the
 * results, so nothing is read while it still works. Taking the successes empties that list, which
 * is why tests keep it in a local before checking it. Fixtures are made on the spot in temporary
 * folders that go away with the test.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include "infoparser.h"
#include "peakmemory.h"
#include "pngfixtures.h"
#include "soundfixtures.h"

namespace {

// The patterns are in lower case, yet the folder test expects drop/IMG_1.JPG to match, so matching
// has to ignore case.
const QStringList kPhotoFilters = {"*.jpg", "*.jpeg", "*.bmp", "*.png", "*.gif", "*.tiff", "*.tif", "*.xbm", "*.xpm", "*.webp"};

// QImage picks the format from the suffix of path, so the name must end in one that Qt can write.
bool writePicture(const QString& path)
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path);
}

// Empty bytes succeed too: write returns 0, which equals the size, and the file exists with no
// content. The "empty" photo row needs that.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Makes a file of a name that is not valid UTF-8 in folder, holding bytes.
bool writeUndecodableName(const QString& folder, const QByteArray& name, const QByteArray& bytes)
{
    // Only the folder goes through Qt's encoding. The name is appended as raw bytes, since a
    // QString could not carry invalid UTF-8 through unchanged.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    // O_EXCL makes an existing file an error, so the bytes can't land in a file made earlier.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure. The result is kept rather than returned here, because the
    // descriptor still has to be closed.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close stands first in the condition so that it runs even when the write failed; the other
    // way round, && would skip it and leak the descriptor.
    return ::close(fd) == 0 && written;
}

// Encodes in memory, so a test can cut the bytes short or store them under any name. With no file
// name to go by, the format has to be given.
QByteArray encodedPicture(const char* format)
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Drops the reasons but keeps the order, so one comparison with a list of paths checks which files
// were refused and in what order.
QStringList pathsOf(const QList<ImportRefusal>& refusals)
{
    QStringList paths;
    for (const ImportRefusal& refusal : refusals)
        paths.append(refusal.path);
    return paths;
}

// Gives false when the thread is still running after 30 seconds. Check the result before reading
// the parser's lists: only a finished thread has left them complete.
bool runParser(InfoParser& parser)
{
    parser.start();
    return parser.wait(30000);
}

} // namespace

// Qt Test calls the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row.
class TestInfoParser : public QObject
{
    Q_OBJECT

private slots:
    void filesFromUrls_data();
    void filesFromUrls();
    void photosWithABrokenOne();
    void oddPhotos_data();
    void oddPhotos();
    void largePhotosImportInLittleMemory();
    void audioWithABrokenOne();
    void oddClips_data();
    void oddClips();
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
    // Turning URLs into paths does not check that a file exists. A missing one is refused later,
    // by the parser.
    QTest::newRow("a missing file as well") << QStringList{"gone.jpg"} << true << QStringList{"gone.jpg"};
    QTest::newRow("web addresses are skipped")
        << QStringList{"https://example.org/x.jpg", "text.txt", "ftp://example.org/drop"} << true
        << QStringList{"text.txt"};
    QTest::newRow("in the order given")
        << QStringList{"text.txt", "drop/c"} << true << QStringList{"text.txt", "drop/c/d.jpg"};
    // Everything after the folder is dropped along with it: drop/a.jpg is a real picture, yet only
    // text.txt is expected.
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

    // Only entries with a scheme are parsed as URLs; the others are placed under the temporary
    // folder, whose path is not known when the rows are written.
    QList<QUrl> given;
    for (const QString& url : urls)
        given.append(url.contains(QLatin1String("://")) ? QUrl(url) : QUrl::fromLocalFile(root.filePath(url)));
    QStringList wanted;
    for (const QString& path : expected)
        wanted.append(root.filePath(path));

    // The leading :: is needed because this slot has the same name and hides the free function.
    // The comparison covers order as well: a.jpg, B.png, IMG_1.JPG is alphabetical without regard
    // to case, where plain byte order would put B.png first.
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

    // true asks for photos, false for audio clips.
    InfoParser parser(files, true);
    QVERIFY(runParser(parser));
    // The index counts files dealt with, refused ones included: two photos and two failures make
    // 4.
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
    QCOMPARE(pathsOf(parser.failedFileList()), failed);
    QCOMPARE(pathsOf(parser.failedFileList()), failed);
}

void TestInfoParser::oddPhotos_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");    // empty: added

    const QByteArray png = encodedPicture("PNG");
    QTest::newRow("tif beside tiff") << "a.tif" << encodedPicture("TIFF") << "";
    QTest::newRow("webp") << "a.webp" << encodedPicture("WEBP") << "";
    QTest::newRow("text named .jpg") << "notes.jpg" << QByteArray("just some notes\n") << "not a picture it can read";
    QTest::newRow("empty") << "empty.png" << QByteArray() << "it is empty";
    // A PNG signature takes 8 bytes and the header chunk 25, so 50 bytes keep the picture's size
    // readable but not its pixel data. That tells damage apart from a file that is no picture at
    // all.
    QTest::newRow("cut short") << "cut.png" << png.left(50) << "its data is damaged or cut short";
    QTest::newRow("decompression bomb")
        << "bomb.png" << PngFixtures::pngClaiming(30000, 30000)
        << "too large: 30000 x 30000 pixels, more than the limit of 268 megapixels";
    // 21213 x 14142 is 299,994,246 pixels, much nearer to the limit than the 900 million of the
    // row above.
    QTest::newRow("over the pixel limit")
        << "300mp.png" << PngFixtures::pngClaiming(21213, 14142)
        << "too large: 21213 x 14142 pixels, more than the limit of 268 megapixels";
    // The tag must begin with "missing": the test goes by that prefix to leave the file unwritten
    // and to add its path by hand.
    QTest::newRow("missing") << "gone.jpg" << QByteArray() << "there is no such file";
    // Only a name the folder holds in bytes that are not UTF-8 is refused as such.
    QTest::newRow("missing, named like an undecodable name")
        << QString(QChar::ReplacementCharacter) + ".jpg" << QByteArray() << "there is no such file";
    // Qt's folder listings leave such names out: the import finds them and says why they stay.
    QTest::newRow("name not UTF-8") << "\xff\xfe.jpg" << encodedPicture("JPEG")
                                    << "its name is not valid UTF-8, so it can't be opened";
}

void TestInfoParser::oddPhotos()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QDir folder(dir.path());
    // A good photo lies beside the odd one in every row, to show that a refusal does not stop the
    // rest of the import.
    QVERIFY(writePicture(folder.filePath("plain.png")));
    const bool missing = QByteArray(QTest::currentDataTag()).startsWith("missing");
    if (QTest::currentDataTag() == QByteArray("name not UTF-8"))
        QVERIFY(writeUndecodableName(dir.path(), QByteArray("\xff\xfe.jpg"), bytes));
    else if (!missing)
        QVERIFY(writeBytes(folder.filePath(name), bytes));

    // The files are found through the folder, not named directly, so the listing itself has to
    // come up with the undecodable name.
    QStringList files = ::filesFromUrls({QUrl::fromLocalFile(dir.path())}, kPhotoFilters, true);
    if (missing)
        files.append(folder.filePath(name));
    // The plain photo and the odd one. A count of 1 would mean that the odd file vanished without
    // a reason being given.
    QCOMPARE(files.size(), 2);

    InfoParser parser(files, true);
    QVERIFY(runParser(parser));
    QStringList added;
    for (const ImageInfo& photo : parser.succeededImageList())
        added.append(QFileInfo(photo.path).fileName());
    if (refusal.isEmpty()) {
        QVERIFY(added.contains(name));
        QVERIFY(parser.failedFileList().isEmpty());
        return;
    }
    QCOMPARE(added, QStringList{"plain.png"});
    const QList<ImportRefusal> failed = parser.failedFileList();
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).reason, refusal);
    // The name as well as it can be shown: each bad byte a replacement character.
    if (QTest::currentDataTag() == QByteArray("name not UTF-8"))
        QCOMPARE(failed.at(0).path, folder.filePath(QString(2, QChar::ReplacementCharacter) + ".jpg"));
}

// Thumbnails need a few thousand pixels: the photos' own hundreds of millions never stay in memory.
void TestInfoParser::largePhotosImportInLittleMemory()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("large1.png");
    // 16000 x 16000 is 256 million pixels, just under the limit of 268 megapixels, so the photos
    // are large but still accepted.
    constexpr int kSide = 16000;
    QVERIFY(PngFixtures::writePng(first, kSide, kSide, {}, [](int, int) { return qRgb(40, 80, 160); }));
    QStringList files = {first};
    for (const char* copy : {"large2.png", "large3.png"}) {
        files.append(dir.filePath(copy));
        QVERIFY(QFile::copy(first, files.last()));
    }

    // The baseline is taken after the fixtures are written, so that making them does not count
    // towards the import's growth.
    const qint64 base = PeakMemory::reset();
    QVERIFY(base > 0);
    InfoParser parser(files, true);
    // Started by hand because runParser gives up after 30 seconds, and three photos of this size
    // may take longer.
    parser.start();
    QVERIFY(parser.wait(120000));
    const double growth = PeakMemory::growthMiB(base);
    qInfo("Peak memory of an import of three %dx%d photos: %.1f MiB above the start (their pixels: %d MiB each)",
          kSide, kSide, growth, int(qint64(kSide) * kSide * 4 / (1024 * 1024)));

    const QList<ImageInfo> photos = parser.succeededImageList();
    QCOMPARE(photos.size(), 3);
    QCOMPARE(photos.at(0).width, kSide);
    QCOMPARE(photos.at(0).height, kSide);
    QCOMPARE(photos.at(0).depth, 32);
    // The source is square but the thumbnail is 80 x 60, so the colour is checked at its centre,
    // (40, 30).
    QCOMPARE(photos.at(2).thumbnail.size(), QSize(80, 60));
    QCOMPARE(photos.at(2).thumbnail.pixel(40, 30), qRgb(40, 80, 160));
    // Decoded in full, one photo alone takes 977 MiB.
    QVERIFY2(growth < 100, qPrintable(QString::number(growth)));
}

void TestInfoParser::audioWithABrokenOne()
{
    QTemporaryDir dir;
    const QStringList files = {dir.filePath("tone.wav"), dir.filePath("photo.png"), dir.filePath("missing.mp3")};
    QVERIFY(SoundFixtures::writeSilentWav(files.at(0), 8000, 1, 16000));  // one second
    QVERIFY(writePicture(files.at(1)));

    InfoParser parser(files, false);
    QVERIFY(runParser(parser));

    const QList<AudioInfo> clips = parser.succeededAudioList();
    QCOMPARE(clips.size(), 1);
    QCOMPARE(clips.at(0).path, files.at(0));
    QCOMPARE(clips.at(0).sampleRate, 8000);
    // A new clip's range covers the whole sound: it starts at 0 and ends at the clip's length.
    QCOMPARE(clips.at(0).start, 0.0);
    QVERIFY(qAbs(clips.at(0).end - 1.0) < 0.01);
    // In audio mode a sound picture file is a failure like a missing one, and the refusals keep
    // the order of the input.
    QCOMPARE(pathsOf(parser.failedFileList()), (QStringList{files.at(1), files.at(2)}));
}

void TestInfoParser::oddClips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");   // ffmpeg output options for 20 s of tone
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");          // 0: refused
    QTest::addColumn<QString>("refusal");

    QTest::newRow("8 kHz") << "low.wav" << QStringList{"-ar", "8000"} << 8000 << 2 << 20.0 << "";
    QTest::newRow("96 kHz") << "high.flac" << QStringList{"-ar", "96000"} << 96000 << 2 << 20.0 << "";
    // This -ac 6 comes after the common -ac 2 on the command line, and ffmpeg lets the later
    // option win.
    QTest::newRow("six channels") << "six.wav" << QStringList{"-ac", "6"} << 44100 << 6 << 20.0 << "";
    QTest::newRow("ogg") << "a.ogg" << QStringList{"-c:a", "libvorbis"} << 44100 << 2 << 20.0 << "";
    QTest::newRow("m4a") << "a.m4a" << QStringList{"-c:a", "aac"} << 44100 << 2 << 20.0 << "";
    // Half of the file is gone; its header still tells of 20 s.
    QTest::newRow("mp3 cut short") << "cut.mp3" << QStringList{"-c:a", "libmp3lame"} << 44100 << 2 << 10.0 << "";
    // Builds pan=hexadecagonal|c0=c0|c1=c0 and so on up to c15, which copies the tone's first
    // channel into all sixteen outputs.
    QString sixteen = QStringLiteral("pan=hexadecagonal");
    for (int c = 0; c < 16; ++c)
        sixteen += QStringLiteral("|c%1=c0").arg(c);
    // The zeros are never compared: a row with a refusal returns before rate, channels and length
    // are checked.
    QTest::newRow("sixteen channels") << "sixteen.wav" << QStringList{"-af", sixteen, "-ac", "16"} << 0 << 0 << 0.0
                                      << "it has 16 channels, and at most 8 are read";
}

void TestInfoParser::oddClips()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(double, seconds);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QStringList files = {dir.filePath(name)};
    QString error;
    QVERIFY2(SoundFixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20",
                                                  "-ac", "2"} + encoding + files, &error),
             qPrintable(error));
    if (QTest::currentDataTag() == QByteArray("mp3 cut short")) {
        QFile file(files.at(0));
        // Half of 20 s leaves about 10 s of sound, so the expected length can only come from the
        // data that is there, not from the header.
        QVERIFY(file.resize(file.size() / 2));
    }

    InfoParser parser(files, false);
    QVERIFY(runParser(parser));
    const QList<AudioInfo> clips = parser.succeededAudioList();
    if (!refusal.isEmpty()) {
        QVERIFY(clips.isEmpty());
        // Compares path and reason together, and also that there is just one refusal.
        QCOMPARE(parser.failedFileList(), (QList<ImportRefusal>{{files.at(0), refusal}}));
        return;
    }
    QCOMPARE(clips.size(), 1);
    QCOMPARE(clips.at(0).sampleRate, rate);
    QCOMPARE(clips.at(0).channels, channels);
    // The margin of 0.2 s allows for lengths that are not exact, as when a cut falls inside an MP3
    // frame.
    QVERIFY2(qAbs(clips.at(0).duration - seconds) < 0.2, qPrintable(QString::number(clips.at(0).duration)));
    QCOMPARE(clips.at(0).end, clips.at(0).duration);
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
    // An index of 0 shows that no file was taken up, although all three are good photos.
    QCOMPARE(parser.m_index.loadAcquire(), 0);
    QVERIFY(parser.succeededImageList().isEmpty());
    QVERIFY(parser.failedFileList().isEmpty());
}

// With no files the thread must still end by itself, leaving the index at 0 and no refusals.
void TestInfoParser::emptyList()
{
    const QStringList files;
    InfoParser parser(files, true);
    QVERIFY(runParser(parser));
    QCOMPARE(parser.m_index.loadAcquire(), 0);
    QVERIFY(parser.failedFileList().isEmpty());
}

// Runs with a QCoreApplication and no display, which is enough for QImage. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestInfoParser)
#include "tst_infoparser.moc"
