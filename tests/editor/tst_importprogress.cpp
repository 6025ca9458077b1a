#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "audiolistwidget.h"
#include "editorfixtures.h"
#include "importprogress.h"
#include "ozfctesting.h"
#include "photolistwidget.h"

using namespace EditorFixtures;

namespace {

const QString kHeading = QStringLiteral("Some files have not been added to the list:\n");

bool writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A picture whose data stops after its header.
bool writeTruncatedPicture(const QString& path)
{
    if (!writePicture(path, Qt::darkGreen))
        return false;
    QFile file(path);
    return file.resize(40);
}

// A picture of noise: slow to decode, so an import of many copies outlasts several polls.
bool writeNoise(const QString& path, quint32 seed)
{
    QImage image(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (seed >> 8);
        }
    }
    return image.save(path);
}

} // namespace

class TestImportProgress : public QObject
{
    Q_OBJECT

private slots:
    void tenPhotosTwoBroken();
    void everyClipFails();
    void emptyListEndsAtOnce();
    void cancelKeepsWhatWasHandedOver();
};

void TestImportProgress::tenPhotosTwoBroken()
{
    QTemporaryDir dir;
    QStringList files;
    for (int i = 1; i <= 10; ++i)
        files.append(dir.filePath(QStringLiteral("photo%1.png").arg(i, 2, 10, QLatin1Char('0'))));
    for (int i = 0; i < 10; ++i) {
        if (i == 3)
            QVERIFY(writeText(files.at(i), "not a picture\n"));
        else if (i == 6)
            QVERIFY(writeTruncatedPicture(files.at(i)));
        else
            QVERIFY(writePicture(files.at(i), QColor::fromHsv(i * 30, 200, 200)));
    }

    PhotoListWidget strip;
    setUpLikeForm(&strip, 72);
    strip.show();
    OzMessageBoxScript script;
    script.expect(kHeading);
    {
        ImportProgress dialog(true, &strip);
        dialog.parseFileList(files);
        dialog.exec();
        QVERIFY(dialog.m_added);
        QCOMPARE(dialog.findChild<QProgressBar*>("progressBar")->value(), 100);
    }
    strip.finishItemsAdding();

    QVERIFY(script.finished());
    QCOMPARE(script.requests().size(), 1);
    const OzMessageBoxRequest& report = script.requests().at(0);
    QCOMPARE(report.kind, OzMessageBoxRequest::Info);
    QCOMPARE(report.text, kHeading + files.at(3) + QLatin1Char('\t') + files.at(6) + QLatin1Char('\t'));

    QStringList imported;
    for (const ImageInfo& record : strip.photoList())
        imported.append(record.path);
    QStringList good = files;
    good.removeAt(6);
    good.removeAt(3);
    QCOMPARE(imported, good);
    QString why;
    QVERIFY2(photoStripAligned(&strip, strip.photoList(), &why), qPrintable(why));
}

void TestImportProgress::everyClipFails()
{
    QTemporaryDir dir;
    const QStringList files = {dir.filePath("a.wav"), dir.filePath("missing.mp3")};
    QVERIFY(writeText(files.at(0), "RIFF but nothing more"));

    AudioListWidget strip;
    OzMessageBoxScript script;
    script.expect(kHeading + files.at(0) + QLatin1Char('\t') + files.at(1) + QLatin1Char('\t'));
    ImportProgress dialog(false, &strip);
    dialog.parseFileList(files);
    dialog.exec();
    QVERIFY(!dialog.m_added);
    QCOMPARE(strip.count(), 0);
}

void TestImportProgress::emptyListEndsAtOnce()
{
    PhotoListWidget strip;
    ImportProgress dialog(true, &strip);
    dialog.parseFileList({});
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &dialog, &QDialog::reject);
    guard.start(5000);
    dialog.exec();
    QVERIFY(guard.isActive());
    QVERIFY(!dialog.m_added);
    QCOMPARE(dialog.findChild<QProgressBar*>("progressBar")->value(), 100);
}

void TestImportProgress::cancelKeepsWhatWasHandedOver()
{
    QTemporaryDir dir;
    // Enough decoding work (seconds) that the import still runs when the first poll hands records
    // over, even on a machine busy with other tests; copies of one picture keep the set-up quick.
    const QString original = dir.filePath(QStringLiteral("noise.png"));
    QVERIFY(writeNoise(original, 1));
    QStringList files;
    for (int i = 0; i < 400; ++i) {
        files.append(dir.filePath(QStringLiteral("p%1.png").arg(i, 3, 10, QLatin1Char('0'))));
        QVERIFY(QFile::copy(original, files.last()));
    }

    PhotoListWidget strip;
    bool added = false;
    {
        ImportProgress dialog(true, &strip);
        dialog.parseFileList(files);
        // Cancel after the first poll that handed something over.
        QTimer cancel;
        connect(&cancel, &QTimer::timeout, &dialog, [&] {
            if (strip.count() > 0)
                dialog.findChild<QPushButton*>("Cancel")->click();
        });
        cancel.start(1);
        dialog.exec();
        added = dialog.m_added;
    }
    // No report on cancel: an unexpected box would fail the test.
    QVERIFY(added);
    strip.finishItemsAdding();
    const QList<ImageInfo>& kept = strip.photoList();
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.size() < files.size());
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(kept.at(i).path, files.at(i));
}

QTEST_MAIN(TestImportProgress)
#include "tst_importprogress.moc"
