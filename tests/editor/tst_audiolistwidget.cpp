/*
 * Exercises the audio strip as a user or its owner would: a test fills a strip with clip records,
 * acts on it, then compares the clip list, the item geometry, the tooltips and the signals sent.
 * Set-up goes through addClips, and signal spies are attached after it so that filling the strip
 * is not counted. Several tests compare the list behind the strip with the number of items shown,
 * because the two must stay in step. The name filters are static state shared by the whole run and
 * are set once, before the first test.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "adjustaudioorder.h"
#include "audiolistwidget.h"
#include "editorfixtures.h"
#include "ozfctesting.h"
#include "photolistwidget.h"
#include "teststrip.h"

using namespace EditorFixtures;

namespace {

using Strip = TestStrip<AudioListWidget>;

// Ends the batch with a single finishItemsAdding after the last addFile, in the way the editor's
// window tests fill their strips too.
void addClips(AudioListWidget* strip, const QList<AudioInfo>& clips)
{
    for (const AudioInfo& clip : clips)
        strip->addFile(clip);
    strip->finishItemsAdding();
}

// Makes one clip per comma-separated name. At the 0.1 s a pixel used by the drag and move tests,
// the default 10 s gives items 100 pixels wide, so three or four of them fit in a 1600 pixel strip
// without scrolling and their centres can be dropped on.
QList<AudioInfo> clipsOf(const QString& names, double seconds = 10)
{
    QList<AudioInfo> clips;
    for (const QString& name : names.split(QLatin1Char(',')))
        clips.append(clip(name, seconds));
    return clips;
}

// Equal red, green and blue also holds for black and white, so the sampled pixel has to keep clear
// of outline and text for the result to mean anything.
bool isGrey(QRgb pixel)
{
    return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
}

// Non-breaking spaces read as spaces, line breaks as newlines.
QString plainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace

// Qt Test calls the private slots by itself: initTestCase once before the others, and a slot
// ending in _data to supply the rows for the test of the same name. A new test therefore needs no
// registration beyond its declaration here.
class TestAudioListWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layoutWidths_data();
    void layoutWidths();
    void layoutAtThePhotoStripsScale();
    void dragWithinStrip_data();
    void dragWithinStrip();
    void dragDataFromElsewhereIgnored();
    void cancelledDragReportsOnce();
    void dropFilesImportsAfterTheDrop();
    void movesAndDeletes_data();
    void movesAndDeletes();
    void tooltipsAndTexts();
    void doubleClickEditsTheClips();
};

// No main window exists here to fill the static filter list, so the test does it. The file drop
// test depends on it: the patterns let the .wav files in and keep the .png out.
void TestAudioListWidget::initTestCase()
{
    AudioListWidget::m_nameFilters = {"*.aac", "*.aif", "*.aiff", "*.ac3", "*.ape", "*.au", "*.flac", "*.mpa",
                                      "*.mp2", "*.mp3", "*.ogg", "*.ra", "*.wav", "*.wma", "*.m4a"};
}

// A clip's width is its length divided by the scale, truncated. It may reach at most 220 pixels
// past the video's end, and a clip that begins at or after that end is 220 pixels wide whatever
// its length. In the first row the clips cover 0 to 300 and 300 to 700 against a video of 500, so
// 200 pixels of the second are grey; the third would be 100 pixels long but gets 220.
void TestAudioListWidget::layoutWidths_data()
{
    QTest::addColumn<int>("videoPixels");
    QTest::addColumn<double>("secondsPerPixel");
    QTest::addColumn<QList<double>>("lengths");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QList<int>>("greys");

    QTest::newRow("one inside, one across, one past the end")
        << 500 << 0.1 << QList<double>{30, 40, 10} << QList<int>{300, 400, 220} << QList<int>{0, 200, 220};
    // 100 s at 0.1 s a pixel would be 1000 pixels; the item stops at 100 + 220 = 320.
    QTest::newRow("long clip cut 220 pixels past the end")
        << 100 << 0.1 << QList<double>{100} << QList<int>{320} << QList<int>{220};
    QTest::newRow("clip ending exactly at the end") << 300 << 0.1 << QList<double>{30} << QList<int>{300}
                                                    << QList<int>{0};
    // 3 s times 33 pixels a second gives 99; a scale of 0 must not end up as a division by zero.
    QTest::newRow("a scale of 0 is 1/33 s") << 1000 << 0.0 << QList<double>{3} << QList<int>{99} << QList<int>{0};
    QTest::newRow("no video") << 0 << 0.1 << QList<double>{5, 5} << QList<int>{220, 220} << QList<int>{220, 220};
    // 12.39 / 0.1 is 123.9, and the fraction is dropped rather than rounded up to 124.
    QTest::newRow("trimmed length, truncated") << 1000 << 0.1 << QList<double>{12.39} << QList<int>{123}
                                               << QList<int>{0};
}

void TestAudioListWidget::layoutWidths()
{
    QFETCH(int, videoPixels);
    QFETCH(double, secondsPerPixel);
    QFETCH(QList<double>, lengths);
    QFETCH(QList<int>, widths);
    QFETCH(QList<int>, greys);

    Strip strip(1600, 36);
    strip.show();
    QList<AudioInfo> clips;
    for (int i = 0; i < lengths.size(); ++i) {
        // The file is made 20 s longer than the wanted length and those 20 s are then cut from its
        // start. A layout that used the file's full duration would come out 200 pixels too wide at
        // 0.1 s a pixel.
        AudioInfo record = clip(QStringLiteral("c%1").arg(i), lengths.at(i) + 20);
        // Trimmed: only end - start counts.
        record.start = 20;
        clips.append(record);
    }
    addClips(&strip, clips);
    strip.setDurationPerPixel(videoPixels, secondsPerPixel);

    int right = 0;
    for (int i = 0; i < widths.size(); ++i) {
        const QListWidgetItem* item = strip.item(i);
        QCOMPARE(item->sizeHint(), QSize(widths.at(i), 32));
        const QImage picture = item->data(Qt::DecorationRole).value<QPixmap>().toImage();
        QCOMPARE(picture.size(), QSize(widths.at(i), 32));
        // Row 5 lies below the outline's top and above the text; right of the outline only the grey
        // part is grey.
        const int w = widths.at(i);
        const int g = greys.at(i);
        // The grey part is the last g columns of the picture. For a width of 400 with 200 grey,
        // columns 200 to 399 must be grey and column 199 must not.
        for (int x = w - g; x < w; ++x)
            QVERIFY2(isGrey(picture.pixel(x, 5)), qPrintable(QStringLiteral("clip %1 column %2").arg(i).arg(x)));
        // Skips clips that are grey over their full width, where there is no coloured column to
        // the left to look at.
        if (g < w - 8)
            QVERIFY(!isGrey(picture.pixel(w - g - 1, 5)));
        right += w;
        // QRect::right() is the last column inside the rectangle, hence the + 1. Comparing it with
        // the running sum shows that the items adjoin without gaps.
        QCOMPARE(strip.visualItemRect(strip.item(i)).right() + 1, right);
    }
    QCOMPARE(strip.pixelInRange(), right);
}

// Takes the video's pixel width from a real photo strip instead of a chosen number, because the
// audio strip has to line up with the photos above the same time scale.
void TestAudioListWidget::layoutAtThePhotoStripsScale()
{
    PhotoListWidget photos;
    setUpLikeForm(&photos, 72);
    photos.resize(1200, 72);
    photos.show();
    for (const char* name : {"A", "B", "C"}) {
        ImageInfo record = photo(name);
        photos.addFile(record, true);
    }
    photos.finishItemsAdding();
    // Three photos and two transitions.
    QCOMPARE(photos.pixelInRange(), 3 * 88 + 2 * 44);

    // 3 photos of 5 s with 1.5 s transitions: 18 s of video over 352 pixels.
    const double secondsPerPixel = 18.0 / photos.pixelInRange();
    Strip strip(1600, 36);
    strip.show();
    // One pixel stands for 18 / 352 = 0.05114 s. The lengths give 176.2, 175.02 and 78.2 pixels,
    // truncated to 176, 175 and 78. The first two end at 351, so the third begins just inside the
    // video and keeps its natural width instead of the fixed 220.
    addClips(&strip, {clip("a", 9.01), clip("b", 8.95), clip("c", 4)});
    strip.setDurationPerPixel(photos.pixelInRange(), secondsPerPixel);
    QCOMPARE(strip.durationPerPixel(), secondsPerPixel);
    QCOMPARE(strip.item(0)->sizeHint().width(), 176);
    QCOMPARE(strip.item(1)->sizeHint().width(), 175);
    // The third starts one pixel before the video's end: 78 pixels long, 77 of them past it.
    QCOMPARE(strip.item(2)->sizeHint().width(), 78);
    QCOMPARE(strip.pixelInRange(), 176 + 175 + 78);
}

// A single dragged clip ends up in the row it was dropped on: moving A from row 0 onto C puts it
// behind C, because C slides left to row 1, while D dragged onto B lands in front of B. A copy
// also takes the target's row, and since nothing is removed C moves right.
void TestAudioListWidget::dragWithinStrip_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("dropRow");  // -1: past the last item
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("expected");

    QTest::newRow("A onto C") << 0 << 0 << 2 << false << "B,C,A,D";
    QTest::newRow("A onto B") << 0 << 0 << 1 << false << "B,A,C,D";
    QTest::newRow("D onto B") << 3 << 3 << 1 << false << "A,D,B,C";
    QTest::newRow("B onto itself") << 1 << 1 << 1 << false << "A,B,C,D";
    QTest::newRow("A copied onto C") << 0 << 0 << 2 << true << "A,B,A,C,D";
    QTest::newRow("A and B past the end") << 0 << 1 << -1 << false << "C,D,A,B";
}

void TestAudioListWidget::dragWithinStrip()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, dropRow);
    QFETCH(bool, control);
    QFETCH(QString, expected);

    Strip strip(1600, 36);
    strip.show();
    addClips(&strip, clipsOf("A,B,C,D"));
    strip.setDurationPerPixel(2000, 0.1);
    strip.selectRows(first, last);
    QSignalSpy aboutToChange(&strip, &AudioListWidget::audioListAboutToChange);
    QSignalSpy changed(&strip, &AudioListWidget::audioListChanged);

    // Past the end means 40 pixels right of the last item, in empty strip; 16 is half the item
    // height of 32.
    const QPoint target = dropRow < 0 ? QPoint(strip.pixelInRange() + 40, 16) : strip.centreOf(dropRow);
    QCOMPARE(strip.dragSelectionTo(target, control ? Qt::ControlModifier : Qt::NoModifier),
             control ? Qt::CopyAction : Qt::MoveAction);

    QCOMPARE(namesOf(strip.audioList()), expected);
    QCOMPARE(strip.count(), int(strip.audioList().size()));
    QCOMPARE(aboutToChange.count(), 1);
    // Once for the added copies, once when the drag ends.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(namesOf(changed.last().at(0).value<QList<AudioInfo>>()), expected);
    // Item texts number the clips in their new order.
    for (int i = 0; i < strip.count(); ++i)
        QVERIFY(plainText(strip.item(i)->toolTip()).startsWith(QStringLiteral("#%1 ").arg(i + 1)));
}

// Neither drop may change the list or announce a change. The first carries a row the strip does
// have but does not come from the strip; the second does come from it but names row 3 of a strip
// with rows 0 to 2.
void TestAudioListWidget::dragDataFromElsewhereIgnored()
{
    Strip strip(1600, 36);
    strip.show();
    addClips(&strip, clipsOf("A,B,C"));
    strip.setDurationPerPixel(2000, 0.1);
    QSignalSpy aboutToChange(&strip, &AudioListWidget::audioListAboutToChange);

    QMimeData data;
    // The length is passed because the data contains zero bytes, at which a plain C string would
    // end. The literal is split in two because a digit straight after \0 would be read as part of
    // the octal escape, giving fewer bytes.
    data.setData(QStringLiteral("AudioList"), QByteArray("1\0" "0\0", 4));
    strip.drop(&data, strip.centreOf(2), false);
    QCOMPARE(namesOf(strip.audioList()), QStringLiteral("A,B,C"));

    // From the strip itself, a row it does not have.
    QMimeData stale;
    stale.setData(QStringLiteral("AudioList"), QByteArray("1\0" "3\0", 4));
    strip.drop(&stale, strip.centreOf(2), true);
    QCOMPARE(namesOf(strip.audioList()), QStringLiteral("A,B,C"));
    QCOMPARE(aboutToChange.count(), 0);
    QCOMPARE(strip.currentRow(), 2);
}

// A drag that ends without a drop adds no copies, so the report made at the drag's end is the
// single one, against two for a completed drag. The order is unchanged and the selection is
// cleared.
void TestAudioListWidget::cancelledDragReportsOnce()
{
    Strip strip(1600, 36);
    strip.show();
    // The drag starts from mouse events, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    addClips(&strip, clipsOf("A,B,C"));
    strip.setDurationPerPixel(2000, 0.1);
    QSignalSpy changed(&strip, &AudioListWidget::audioListChanged);

    // The offscreen platform ends every drag at once without a drop.
    strip.dragWithTheMouse(1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(namesOf(strip.audioList()), QStringLiteral("A,B,C"));
    QVERIFY(strip.selectedItems().isEmpty());
}

// Dropping a folder takes the matching files directly in it, whatever the case of their suffix,
// but not those in its subfolders: two.WAV comes in, while inner/three.wav and cover.png stay out.
// The files go in front of the clip under the drop, in the order of the dropped URLs.
void TestAudioListWidget::dropFilesImportsAfterTheDrop()
{
    QTemporaryDir dir;
    QVERIFY(writeWav(dir.filePath("one.wav"), 1.0));
    QVERIFY(QDir(dir.path()).mkpath("album/inner"));
    QVERIFY(writeWav(dir.filePath("album/two.WAV"), 2.0));
    QVERIFY(writeWav(dir.filePath("album/inner/three.wav"), 1.0));
    QVERIFY(writePicture(dir.filePath("album/cover.png"), Qt::red));

    Strip strip(1600, 36);
    strip.show();
    addClips(&strip, clipsOf("A,B"));
    QSignalSpy aboutToChange(&strip, &AudioListWidget::audioListAboutToChange);
    QSignalSpy changed(&strip, &AudioListWidget::audioListChanged);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dir.filePath("album")), QUrl::fromLocalFile(dir.filePath("one.wav"))});
    strip.drop(&data, strip.centreOf(1), false);
    // The strip still holds its two clips when the drop returns; the import runs later from the
    // event loop, which QTRY_COMPARE keeps turning until the names match or its time runs out.
    QCOMPARE(strip.count(), 2);

    QTRY_COMPARE(namesOf(strip.audioList()), QStringLiteral("A,two,one,B"));
    // The whole import is announced as one change, not one per file.
    QCOMPARE(aboutToChange.count(), 1);
    QCOMPARE(changed.count(), 1);
    const AudioInfo& two = strip.audioList().at(1);
    // These values come from reading the file; the made-up clip records have 2 channels at 44100.
    QCOMPARE(two.channels, 1);
    QCOMPARE(two.sampleRate, 8000);
    QVERIFY(qAbs(two.end - 2.0) < 0.01);
}

// After a move the current row is the leading clip of the moved group: the first when going left,
// the last when going right. After a delete it is the row that closed the gap, or the new last row
// if the end was removed. A group that already touches the edge does not move at all.
void TestAudioListWidget::movesAndDeletes_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("current");

    QTest::newRow("left") << 2 << 2 << "left" << "A,C,B,D" << 1;
    QTest::newRow("left of a range") << 1 << 2 << "left" << "B,C,A,D" << 0;
    QTest::newRow("left of the first") << 0 << 1 << "left" << "A,B,C,D" << -2;
    QTest::newRow("right") << 1 << 1 << "right" << "A,C,B,D" << 2;
    QTest::newRow("right into the last place") << 1 << 2 << "right" << "A,D,B,C" << 3;
    QTest::newRow("right of the last") << 3 << 3 << "right" << "A,B,C,D" << -2;
    QTest::newRow("delete") << 1 << 2 << "delete" << "A,D" << 1;
    QTest::newRow("delete the end") << 3 << 3 << "delete" << "A,B,C" << 2;
    QTest::newRow("nothing selected") << -1 << -1 << "delete" << "A,B,C,D" << -2;
}

void TestAudioListWidget::movesAndDeletes()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QString, command);
    QFETCH(QString, expected);
    // -1 could not serve as the marker, since Qt uses it for having no current row.
    QFETCH(int, current);  // -2: the command changes nothing

    Strip strip(1600, 36);
    strip.show();
    addClips(&strip, clipsOf("A,B,C,D"));
    strip.setDurationPerPixel(2000, 0.1);
    if (first >= 0)
        strip.selectRows(first, last);
    else
        strip.clearSelection();
    QSignalSpy changed(&strip, &AudioListWidget::audioListChanged);

    if (command == QLatin1String("left"))
        strip.selectionMoveLeft();
    else if (command == QLatin1String("right"))
        strip.selectionMoveRight();
    else
        strip.selectionDelete(false);

    QCOMPARE(namesOf(strip.audioList()), expected);
    QCOMPARE(strip.count(), int(strip.audioList().size()));
    if (current == -2) {
        QCOMPARE(changed.count(), 0);
        return;
    }
    QCOMPARE(changed.count(), 1);
    QCOMPARE(strip.currentRow(), current);
    // Moved clips stay selected.
    if (command != QLatin1String("delete")) {
        QStringList selected;
        for (int row : StripSupport::sortedSelectedRows(&strip))
            selected.append(namesOf(QList<AudioInfo>{strip.audioList().at(row)}));
        QStringList moved;
        // The clips are named A to D by their starting rows, so the letters of first to last are
        // the clips that must be selected wherever they now stand.
        for (int row = first; row <= last; ++row)
            moved.append(QString(QChar('A' + row)));
        QCOMPARE(selected, moved);
    }
}

void TestAudioListWidget::tooltipsAndTexts()
{
    Strip strip(1600, 36);
    strip.show();
    // The name contains a tag and an entity on purpose: inserted into the tooltip unescaped, the
    // tag would vanish from the text. Trimming to 5.5 to 65 leaves 59.5 s, shown as 59 because
    // times are cut to whole seconds, and adds the start and end lines.
    AudioInfo trimmed = clip(QStringLiteral("<b>&amp"), 185.9);
    trimmed.start = 5.5;
    trimmed.end = 65;
    addClips(&strip, {clip("plain", 185.9), trimmed});

    const QStringList untrimmedLines = plainText(strip.item(0)->toolTip()).split(QLatin1Char('\n'));
    QCOMPARE(untrimmedLines, (QStringList{"#1 plain.mp3", "Duration: 00:03:05", "Channels: 2", "Sample Rate: 44100"}));
    const QStringList trimmedLines = plainText(strip.item(1)->toolTip()).split(QLatin1Char('\n'));
    QCOMPARE(trimmedLines.size(), 6);
    // The file name is shown as it is, never read as markup.
    QCOMPARE(trimmedLines.at(0), QStringLiteral("#2 <b>&amp.mp3"));
    QCOMPARE(trimmedLines.at(1), QStringLiteral("Duration: 00:00:59"));
    QCOMPARE(trimmedLines.at(4), QStringLiteral("Start Point: 00:00:05"));
    QCOMPARE(trimmedLines.at(5), QStringLiteral("End Point: 00:01:05"));
}

void TestAudioListWidget::doubleClickEditsTheClips()
{
    QTemporaryDir dir;
    QList<AudioInfo> clips;
    // Real WAV files are written and parsed here, so the dialog opens on records that have files
    // behind them.
    for (const char* name : {"a", "b", "c"}) {
        AudioInfo record;
        record.path = dir.filePath(QStringLiteral("%1.wav").arg(QLatin1String(name)));
        QVERIFY(writeWav(record.path, 2.0));
        QVERIFY(AudioReader::parse(record));
        clips.append(record);
    }

    Strip strip(1600, 36);
    strip.show();
    addClips(&strip, clips);
    strip.setDurationPerPixel(2000, 0.1);
    QSignalSpy changed(&strip, &AudioListWidget::audioListChanged);

    // The rejected pass comes first because both share one strip: it must leave a,b,c and no
    // signal, so the accepted pass starts from the same order and brings the count to 1.
    for (const bool accepted : {false, true}) {
        int openedOn = -1;
        // Queued before the double click because the dialog is modal and the click does not return
        // until it closes; the timer fires inside the dialog's own event loop. If no dialog
        // opened, openedOn stays -1 and the comparison below fails.
        QTimer::singleShot(0, &strip, [&] {
            auto* dialog = qobject_cast<AdjustAudioOrder*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
            openedOn = tree->indexOfTopLevelItem(tree->currentItem());
            dialog->findChild<QAbstractButton*>(QStringLiteral("moveUp"))->click();
            if (accepted)
                dialog->accept();
            else
                dialog->reject();
        });
        // Double clicking row 1 must open the dialog with that clip current, so moving it up swaps
        // b with a.
        strip.doubleClick(1);
        QCOMPARE(openedOn, 1);
        QCOMPARE(namesOf(strip.audioList()), accepted ? QStringLiteral("b,a,c") : QStringLiteral("a,b,c"));
        QCOMPARE(changed.count(), accepted ? 1 : 0);
    }
}

// The test class is defined in this source file rather than in a header, so the moc output has to
// be included after it.
QTEST_MAIN(TestAudioListWidget)
#include "tst_audiolistwidget.moc"
