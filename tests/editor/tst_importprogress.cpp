/*
 * Runs the import dialog against photo and audio strips, using files written to a temporary
 * folder. The usual path is to build the files, script the expected message box, call
 * parseFileList, then let exec run until the import ends. After that the tests read m_added, the
 * progress bar, the strip and the report. The script must be told what to expect before exec,
 * because the box appears while exec is running. One further test drives the file chooser that
 * supplies such a list.
 */
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QFile>
#include <QUrl>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include "audiolistwidget.h"
#include "editorfixtures.h"
#include "importprogress.h"
#include "infoparser.h"
#include "ozfctesting.h"
#include "photolistwidget.h"
#include "stripsupport.h"

using namespace EditorFixtures;

namespace {

const QString kHeading = QStringLiteral("Some files have not been added to the list:\n");

// Succeeds only when all the bytes are accepted. Empty input also succeeds, since 0 bytes written
// equals size 0, and leaves an empty file behind. The file is flushed and closed when it goes out
// of scope.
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
    // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes in all, so 40 keeps
    // the picture recognisable while its pixel data is missing.
    return file.resize(40);
}

// A picture of noise: slow to decode, so an import of many copies outlasts several polls.
bool writeNoise(const QString& path, quint32 seed)
{
    QImage image(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // RGB32 stores one 32-bit value per pixel, which makes the cast fit. The pointer is
        // fetched anew for each row.
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Unsigned arithmetic wraps at 32 bits, so a given seed produces the same picture on
            // every run.
            seed = seed * 1664525u + 1013904223u;
            // The top byte is kept at 0xff, as RGB32 expects. The colour comes from the upper 24
            // bits of the seed, because the low bits of such a generator repeat quickly.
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
    void oddFolderSaysWhyForEach();
    // Qt Test calls the slot with the _data suffix first, then runs the slot of the same name once
    // for each row.
    void typedNamesOutsideTheFilterAreTaken_data();
    void typedNamesOutsideTheFilterAreTaken();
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
        // Indexes count from 0 and names from 1, so the broken files are photo04.png and
        // photo07.png.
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
    // Only the heading is given here; the full text is compared further down, from the recorded
    // request.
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
    // Each rejected file adds its path, a reason in brackets and a tab, the last one included, in
    // the order of the file list.
    QCOMPARE(report.text, kHeading + files.at(3) + " (not a picture it can read)\t" + files.at(6)
                              + " (its data is damaged or cut short)\t");

    QStringList imported;
    for (const ImageInfo& record : strip.photoList())
        imported.append(record.path);
    QStringList good = files;
    // The higher index goes first: removing 3 first would move photo07.png to index 5, and
    // removeAt(6) would then drop a good file.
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
    script.expect(kHeading + files.at(0) + " (not an audio clip it can read)\t" + files.at(1)
                  + " (there is no such file)\t");
    // The first argument goes with the kind of strip: false for audio here, true for photos in the
    // other tests.
    ImportProgress dialog(false, &strip);
    dialog.parseFileList(files);
    dialog.exec();
    QVERIFY(!dialog.m_added);
    QCOMPARE(strip.count(), 0);
}

// A folder as users have them: every file it does not add is named, with its reason.
void TestImportProgress::oddFolderSaysWhyForEach()
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    QVERIFY(writePicture(folder.filePath("good.png"), Qt::darkGreen));
    QVERIFY(writeText(folder.filePath("empty.png"), QByteArray()));
    QVERIFY(writeText(folder.filePath("notes.jpg"), "notes\n"));
    // File names are bytes: this one is no UTF-8 text.
    const QByteArray badName = QFile::encodeName(dir.path()) + "/\xff\xfe.jpg";
    // Created through the system call because a QString cannot carry these bytes to QFile. The
    // file is also empty, yet the report must give its name as the reason.
    const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QVERIFY(::close(fd) == 0);
    QVERIFY(QFile::copy(folder.filePath("good.png"), folder.filePath("copy.png")));

    const QStringList files = filesFromUrls({QUrl::fromLocalFile(dir.path())}, {"*.png", "*.jpg"}, true);
    // Each of the two invalid bytes is shown as one replacement character.
    const QString shown = folder.filePath(QString(2, QChar::ReplacementCharacter) + ".jpg");
    QCOMPARE(files.size(), 5);

    PhotoListWidget strip;
    setUpLikeForm(&strip, 72);
    OzMessageBoxScript script;
    script.expect(kHeading + folder.filePath("empty.png") + " (it is empty)\t" + folder.filePath("notes.jpg")
                  + " (not a picture it can read)\t" + shown
                  + " (its name is not valid UTF-8, so it can't be opened)\t");
    {
        ImportProgress dialog(true, &strip);
        dialog.parseFileList(files);
        dialog.exec();
        QVERIFY(dialog.m_added);
    }
    strip.finishItemsAdding();
    QVERIFY(script.finished());
    // good.png and copy.png: identical content does not make the second one a duplicate to be
    // skipped.
    QCOMPARE(strip.photoList().size(), 2);
}

void TestImportProgress::typedNamesOutsideTheFilterAreTaken_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("webp") << "x.webp";
    QTest::newRow("tif") << "y.tif";
    QTest::newRow("matching") << "a.png";
}

// Typed in and opened with the dialog's button, as a user does, under a filter that lists none
// of them but the last.
void TestImportProgress::typedNamesOutsideTheFilterAreTaken()
{
    QFETCH(QString, typed);
    QTemporaryDir dir;
    for (const char* name : {"a.png", "x.webp", "y.tif"})
        QVERIFY(writeText(QDir(dir.path()).filePath(name), "bytes"));

    bool opened = false;
    // Queued before the chooser opens, because chooseFilesToImport blocks; the lambda runs inside
    // the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The dialog judges a typed name by its listing, which is read in the background.
        const auto* model = dialog->findChild<QFileSystemModel*>();
        // Every path out of here once the dialog is found must close it, or the blocked call below
        // would not return.
        if (!model || !QTest::qWaitFor([&] { return model->rowCount(model->index(dir.path())) > 0; }))
            return dialog->reject();
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
        QPushButton* open = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        // A click on a disabled button does nothing, so the state is recorded first and the dialog
        // rejected if the name was refused.
        opened = open->isEnabled();
        if (opened)
            open->click();
        else
            dialog->reject();
    });
    const QStringList chosen = StripSupport::chooseFilesToImport(
        nullptr, QStringLiteral("Select One or More Files"), dir.path(), QStringLiteral("PNG Files (*.png)"));
    QVERIFY(opened);
    QCOMPARE(chosen, QStringList{QDir(dir.path()).filePath(typed)});
}

void TestImportProgress::emptyListEndsAtOnce()
{
    PhotoListWidget strip;
    ImportProgress dialog(true, &strip);
    dialog.parseFileList({});
    QTimer guard;
    guard.setSingleShot(true);
    // Ends exec after 5 seconds if the dialog does not finish by itself, so a failure cannot hang
    // the run.
    connect(&guard, &QTimer::timeout, &dialog, &QDialog::reject);
    guard.start(5000);
    dialog.exec();
    // A single-shot timer is inactive once it has fired, so an active one shows that the dialog
    // closed on its own.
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
        // The timer ticks inside exec. With the dialog as context object, the lambda cannot run
        // after the dialog is destroyed.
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
    // The kept records must be an unbroken run from the start of the list: record 0 is p000.png,
    // record 1 is p001.png, with no gap or reordering.
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(kept.at(i).path, files.at(i));
}

QTEST_MAIN(TestImportProgress)
#include "tst_importprogress.moc"
