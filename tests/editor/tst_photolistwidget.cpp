/*
 * Checks a strip of photos through its commands, signals, and drag and drop. Photos sit in the
 * even rows with one transition between neighbours, so n photos take 2n - 1 rows. The tests fill a
 * strip with addFile(), end the run with finishItemsAdding(), act on row numbers and compare the
 * names in photoList() with the expected order; photoStripAligned() tells whether rows and list
 * still agree. Others look at a photo's orientation, zoom path and tooltip. Two things outlive a
 * single strip: the name filters and the place in the cycle of zoom paths.
 */
#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include "editorfixtures.h"
#include "ozfctesting.h"
#include "photolistwidget.h"
#include "teststrip.h"

using namespace EditorFixtures;

namespace {

using Strip = TestStrip<PhotoListWidget>;

// Runs one import: addFile() for each of the comma-separated names, then finishItemsAdding() to
// end the run. The second argument of photo() is the code of the name's first letter, A = 65, B =
// 66 and so on, which gives the sort by size distinct values to work on.
void importPhotos(PhotoListWidget* strip, const QString& names)
{
    for (const QString& name : names.split(QLatin1Char(','))) {
        ImageInfo record = photo(name, name.at(0).unicode());
        strip->addFile(record, true);
    }
    strip->finishItemsAdding();
}

// Wraps raw bytes in the strip's own drag format, so that a test can hand over malformed rows as
// well. The caller owns the result and has to delete it.
QMimeData* rowData(const QByteArray& bytes)
{
    auto* data = new QMimeData;
    data->setData(QStringLiteral("ImageList"), bytes);
    return data;
}

// The patterns are in lower case only, yet a file named p3.PNG is expected to match, see
// dropFilesImportsAfterTheDrop().
const QStringList kPhotoFilters = {"*.jpg", "*.jpeg", "*.bmp", "*.png", "*.gif", "*.tiff", "*.xbm", "*.xpm"};

} // namespace

// Qt Test runs the private slots in the order of their declaration, and each slot with a _data
// partner once per row of that partner's table. Every test makes its own strip, so rows and
// selections don't carry over from one to the next.
class TestPhotoListWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void operations_data();
    void operations();
    void dragWithinStrip_data();
    void dragWithinStrip();
    void dragDataChecked_data();
    void dragDataChecked();
    void dragEnter_data();
    void dragEnter();
    void dropFilesImportsAfterTheDrop();
    void orientationPicture_data();
    void orientationPicture();
    void autoRotateOnImport_data();
    void autoRotateOnImport();
    void zoomPathsCycle();
    void editingCommands();
    void tooltipShowsNamesAsText();
};

// Called once before the first test. The filters are a static member, so setting them here serves
// all strips made later, among them those that are given folders to search for pictures.
void TestPhotoListWidget::initTestCase()
{
    PhotoListWidget::m_nameFilters = kPhotoFilters;
}

// Each step is one of: "import:A,B" (an import run), "sel:F-L" (select rows F to L), "del", "left",
// "right", "sort:size:desc", "clear".
void TestPhotoListWidget::operations_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected");

    // Three photos fill rows 0 to 4: A is row 0, B row 2 and C row 4, with transitions in rows 1
    // and 3. A fourth photo, D, is row 6.
    QTest::newRow("three imported") << "import:A,B,C" << "A,B,C";
    QTest::newRow("two more at the end") << "import:A,B,C;import:D,E" << "A,B,C,D,E";
    QTest::newRow("delete first") << "import:A,B,C;sel:0-0;del" << "B,C";
    // Rows 1 to 3 are B and the transitions on both sides of it. Taking out all three would leave
    // nothing between A and C, so one transition has to remain there.
    QTest::newRow("delete middle with transitions") << "import:A,B,C,D;sel:1-3;del" << "A,C,D";
    QTest::newRow("delete last") << "import:A,B,C;sel:4-4;del" << "A,B";
    QTest::newRow("delete everything") << "import:A,B,C;sel:0-4;del" << "";
    // Row 1 is the transition between A and B. It belongs to the pair and can't go while both
    // photos stay.
    QTest::newRow("delete a lone transition") << "import:A,B,C;sel:1-1;del" << "A,B,C";
    QTest::newRow("delete without selection") << "import:A,B,C;del" << "A,B,C";
    QTest::newRow("delete then import") << "import:A,B,C;sel:2-2;del;import:D" << "A,C,D";
    QTest::newRow("left") << "import:A,B,C,D;sel:4-4;left" << "A,C,B,D";
    // The selected photos move as a block past one neighbour: B and C step over A. A block that
    // holds the first photo has nothing to step over, so the order stays.
    QTest::newRow("left of a range") << "import:A,B,C,D;sel:2-4;left" << "B,C,A,D";
    QTest::newRow("left from the first photo") << "import:A,B,C;sel:0-2;left" << "A,B,C";
    QTest::newRow("left of a lone transition") << "import:A,B,C;sel:1-1;left" << "A,B,C";
    QTest::newRow("right") << "import:A,B,C,D;sel:2-2;right" << "A,C,B,D";
    QTest::newRow("right of the first") << "import:A,B,C,D;sel:0-0;right" << "B,A,C,D";
    // Row 5 is the transition after C. Having it in the selection makes no difference: C alone
    // steps over D.
    QTest::newRow("right to the end") << "import:A,B,C,D;sel:4-5;right" << "A,B,D,C";
    QTest::newRow("right of a range") << "import:A,B,C,D;sel:0-2;right" << "C,A,B,D";
    QTest::newRow("right from the last photo") << "import:A,B,C;sel:3-4;right" << "A,B,C";
    // D must still be appended after the move; an insert position left behind at a moved row would
    // put it in the middle.
    QTest::newRow("right then import") << "import:A,B,C;sel:0-0;right;import:D" << "B,A,C,D";
    // D goes from row 6 to row 4 and then to row 2. The second step works only if the selection
    // follows the photo.
    QTest::newRow("left twice") << "import:A,B,C,D;sel:6-6;left;left" << "A,D,B,C";
    QTest::newRow("sort by size descending") << "import:B,D,A,C;sort:size:desc" << "D,C,B,A";
    QTest::newRow("sort by name") << "import:C,A,B;sort:name:asc" << "A,B,C";
    QTest::newRow("clear then import") << "import:A,B;clear;import:C,D" << "C,D";
}

// Plays the steps of one table row on a strip. Rows and list are compared after each step and not
// just at the end, so a failure names the step that broke them.
void TestPhotoListWidget::operations()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);

    Strip strip(1200, 72);
    strip.show();
    QSignalSpy changed(&strip, &PhotoListWidget::photoListChanged);
    for (const QString& step : steps.split(QLatin1Char(';'))) {
        const QStringList parts = step.split(QLatin1Char(':'));
        const QString& verb = parts.at(0);
        if (verb == QLatin1String("import")) {
            importPhotos(&strip, parts.at(1));
        } else if (verb == QLatin1String("sel")) {
            const QStringList range = parts.at(1).split(QLatin1Char('-'));
            strip.selectRows(range.at(0).toInt(), range.at(1).toInt());
        } else if (verb == QLatin1String("del")) {
            strip.selectionDelete(false);
        } else if (verb == QLatin1String("left")) {
            strip.selectionMoveLeft();
        } else if (verb == QLatin1String("right")) {
            strip.selectionMoveRight();
        } else if (verb == QLatin1String("sort")) {
            strip.sort(parts.at(1) == QLatin1String("size") ? SortBySize : SortByName,
                       parts.at(2) == QLatin1String("asc"));
        } else if (verb == QLatin1String("clear")) {
            strip.clear();
        } else {
            // A misspelt step fails here; if it were skipped, the row could pass without testing
            // what its name says.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        QString why;
        QVERIFY2(photoStripAligned(&strip, strip.photoList(), &why),
                 qPrintable(QStringLiteral("after %1: %2").arg(step, why)));
    }
    QCOMPARE(namesOf(strip.photoList()), expected);
    // A row of the table need not cause a report. If there was one, the last has to carry the
    // final list, or a listener that uses the signal's argument would be left with an outdated
    // order.
    if (!changed.isEmpty())
        QCOMPARE(namesOf(changed.last().at(0).value<QList<ImageInfo>>()), namesOf(strip.photoList()));
}

void TestPhotoListWidget::dragWithinStrip_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("dropRow");  // -1: past the last item
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("expected");

    // Four photos take rows 0 to 6, so row 4 is C. A photo moved to the right lands behind the
    // target and one moved to the left in front of it: A onto C gives B,C,A,D, while D onto B
    // gives A,D,B,C.
    QTest::newRow("A onto C") << 0 << 0 << 4 << false << "B,C,A,D";
    // Row 3 lies between B and C and counts as C here: the result is the same as for row 4.
    QTest::newRow("A onto the transition before C") << 0 << 0 << 3 << false << "B,C,A,D";
    QTest::newRow("D onto B") << 6 << 6 << 2 << false << "A,D,B,C";
    // The order stays, but the drop still runs as a move: dragWithinStrip() expects the usual two
    // change reports for this row too.
    QTest::newRow("B onto itself") << 2 << 2 << 2 << false << "A,B,C,D";
    // The copy lands in front of C, not behind it as the moved A does: it takes index 2 and pushes
    // C to index 3.
    QTest::newRow("A copied onto C") << 0 << 0 << 4 << true << "A,B,A,C,D";
    QTest::newRow("B past the end") << 2 << 2 << -1 << false << "A,C,D,B";
    QTest::newRow("B and C onto A") << 2 << 4 << 0 << false << "B,C,A,D";
    QTest::newRow("A with its transition onto D") << 0 << 1 << 6 << false << "B,C,D,A";
}

void TestPhotoListWidget::dragWithinStrip()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, dropRow);
    QFETCH(bool, control);
    QFETCH(QString, expected);

    Strip strip(1200, 72);
    strip.show();
    importPhotos(&strip, QStringLiteral("A,B,C,D"));
    strip.selectRows(first, last);
    // The spies start after the import and the selection, so their counts hold the drag alone.
    QSignalSpy aboutToChange(&strip, &PhotoListWidget::photoListAboutToChange);
    QSignalSpy changed(&strip, &PhotoListWidget::photoListChanged);
    QSignalSpy rowChanged(&strip, &QListWidget::currentRowChanged);

    const QPoint target = dropRow < 0 ? strip.pastTheEnd() : strip.centreOf(dropRow);
    const Qt::DropAction action = strip.dragSelectionTo(target, control ? Qt::ControlModifier : Qt::NoModifier);

    QCOMPARE(action, control ? Qt::CopyAction : Qt::MoveAction);
    QCOMPARE(namesOf(strip.photoList()), expected);
    QString why;
    QVERIFY2(photoStripAligned(&strip, strip.photoList(), &why), qPrintable(why));
    QCOMPARE(aboutToChange.count(), 1);
    // A move reports the added copies, then the removed originals.
    QCOMPARE(changed.count(), control ? 1 : 2);
    QCOMPARE(namesOf(changed.last().at(0).value<QList<ImageInfo>>()), expected);
    // The drop makes a row current but leaves nothing selected, so a following command finds no
    // old rows to act on.
    QVERIFY(!rowChanged.isEmpty());
    QVERIFY(strip.selectedItems().isEmpty());
}

void TestPhotoListWidget::dragDataChecked_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("expected");

    // The data is decimal text with a null byte after each entry: the count first, then that many
    // rows. The literals are split because "\00" would be read as one octal escape. The length is
    // given because QByteArray would otherwise stop at the first null byte.
    const QByteArray a("1\0" "0\0", 4);
    QTest::newRow("A from the strip itself") << a << true << "A,B,A,C,D";
    QTest::newRow("A from elsewhere") << a << false << "A,B,C,D";
    QTest::newRow("a transition row") << QByteArray("1\0" "1\0", 4) << true << "A,B,C,D";
    // Rows 0 to 6 exist. 8 is even, as a photo's row is, but lies beyond the last.
    QTest::newRow("a row past the end") << QByteArray("1\0" "8\0", 4) << true << "A,B,C,D";
    QTest::newRow("a negative row") << QByteArray("1\0" "-2\0", 5) << true << "A,B,C,D";
    QTest::newRow("more counted than given") << QByteArray("2\0" "0\0", 4) << true << "A,B,C,D";
    // Rows 4 and 0 are both photos; the data is refused because the rows have to rise.
    QTest::newRow("rows out of order") << QByteArray("2\0" "4\0" "0\0", 6) << true << "A,B,C,D";
    // The number has 15 digits, which makes 2 + 15 + 1 = 18 bytes. It doesn't fit a 32-bit int.
    QTest::newRow("an address-sized number") << QByteArray("1\0" "140737488355328\0", 18) << true << "A,B,C,D";
    QTest::newRow("no count") << QByteArray("x\0" "0\0", 4) << true << "A,B,C,D";
    QTest::newRow("entry without its end") << QByteArray("1\0" "0", 3) << true << "A,B,C,D";
}

// Drag data is row numbers, read only from the strip's own drags and only when every row names a
// photo of the strip.
void TestPhotoListWidget::dragDataChecked()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, own);
    QFETCH(QString, expected);

    Strip strip(1200, 72);
    strip.show();
    importPhotos(&strip, QStringLiteral("A,B,C,D"));
    QSignalSpy rowChanged(&strip, &QListWidget::currentRowChanged);

    QMimeData* data = rowData(bytes);
    // Row 4 is C. With Control held, accepted data shows as a fifth photo, while refused data
    // leaves the four as they were.
    strip.drop(data, strip.centreOf(4), own, Qt::ControlModifier);
    // The data stays with the caller after the drop, so it is deleted here.
    delete data;

    QCOMPARE(namesOf(strip.photoList()), expected);
    QString why;
    QVERIFY2(photoStripAligned(&strip, strip.photoList(), &why), qPrintable(why));
    // The target row becomes current even when the data is refused. After an accepted copy, row 4
    // is the new A.
    QCOMPARE(strip.currentRow(), 4);
    QCOMPARE(rowChanged.last().at(0).toInt(), 4);
}

void TestPhotoListWidget::dragEnter_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("a picture file") << "picture" << true;
    QTest::newRow("a folder with pictures") << "folder" << true;
    // Files are taken as they are: the import reports those it can't read.
    QTest::newRow("a text file") << "text" << true;
    QTest::newRow("a folder without pictures") << "empty folder" << false;
    QTest::newRow("a web address") << "web" << false;
    QTest::newRow("own drag data") << "rows" << true;
    QTest::newRow("plain text") << "plain" << false;
}

// Asks only whether a drag may enter; nothing is dropped. Every table row gets the same files on
// disk and picks its drag data by kind. The "rows" data counts 0 rows, so entering doesn't depend
// on a row that names a photo.
void TestPhotoListWidget::dragEnter()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    QVERIFY(writePicture(dir.filePath("a.jpg"), Qt::red));
    QVERIFY(QDir(dir.path()).mkdir("pictures"));
    QVERIFY(QDir(dir.path()).mkdir("nothing"));
    QVERIFY(writePicture(dir.filePath("pictures/b.png"), Qt::blue));
    QFile text(dir.filePath("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();

    QMimeData data;
    if (kind == QLatin1String("picture"))
        data.setUrls({QUrl::fromLocalFile(dir.filePath("a.jpg"))});
    else if (kind == QLatin1String("folder"))
        data.setUrls({QUrl::fromLocalFile(dir.filePath("pictures"))});
    else if (kind == QLatin1String("empty folder"))
        data.setUrls({QUrl::fromLocalFile(dir.filePath("nothing"))});
    else if (kind == QLatin1String("text"))
        data.setUrls({QUrl::fromLocalFile(dir.filePath("notes.txt"))});
    else if (kind == QLatin1String("web"))
        data.setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    else if (kind == QLatin1String("rows"))
        data.setData(QStringLiteral("ImageList"), QByteArray("0\0", 2));
    else
        data.setText(QStringLiteral("a.jpg"));

    Strip strip(1200, 72);
    strip.show();
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event starts as refused, so an accepted one can only be the strip's answer.
    event.setAccepted(false);
    // Qt's item views receive drag events on their viewport, so the event is sent there.
    QCoreApplication::sendEvent(strip.viewport(), &event);
    QCOMPARE(event.isAccepted(), accepted);
}

void TestPhotoListWidget::dropFilesImportsAfterTheDrop()
{
    QTemporaryDir dir;
    QVERIFY(writePicture(dir.filePath("p1.png"), Qt::red));
    QVERIFY(QDir(dir.path()).mkpath("folder/sub"));
    // p3 is written before p2 and has its extension in capitals. The expected order p2, p3 shows
    // that the folder is read by name and that the filters ignore case. p4 lies one level deeper
    // and is not imported.
    QVERIFY(writePicture(dir.filePath("folder/p3.PNG"), Qt::green));
    QVERIFY(writePicture(dir.filePath("folder/p2.jpg"), Qt::blue));
    QVERIFY(writePicture(dir.filePath("folder/sub/p4.png"), Qt::yellow));

    Strip strip(1200, 72);
    strip.show();
    importPhotos(&strip, QStringLiteral("A,B"));
    QSignalSpy aboutToChange(&strip, &PhotoListWidget::photoListAboutToChange);
    QSignalSpy changed(&strip, &PhotoListWidget::photoListChanged);

    QMimeData data;
    // The web address is passed over, although it ends in .png, and doesn't keep the local files
    // from being imported.
    data.setUrls({QUrl::fromLocalFile(dir.filePath("p1.png")), QUrl::fromLocalFile(dir.filePath("folder")),
                  QUrl(QStringLiteral("https://example.org/p5.png"))});
    strip.drop(&data, strip.centreOf(2), false);

    // The drop itself changes nothing: the import runs after it.
    QCOMPARE(strip.count(), 3);
    QCOMPARE(strip.currentRow(), 2);
    // QTRY_COMPARE runs the event loop until the names match or its time is up; a plain QCOMPARE
    // would look before the import has run. The photos go in front of B, the photo in the target
    // row.
    QTRY_COMPARE(namesOf(strip.photoList()), QStringLiteral("A,p1,p2,p3,B"));
    QString why;
    QVERIFY2(photoStripAligned(&strip, strip.photoList(), &why), qPrintable(why));
    // The three photos are reported as one change, not one by one.
    QCOMPARE(aboutToChange.count(), 1);
    QCOMPARE(changed.count(), 1);

    // The next import appends: the insert row is back at the end.
    importPhotos(&strip, QStringLiteral("Z"));
    QCOMPARE(namesOf(strip.photoList()), QStringLiteral("A,p1,p2,p3,B,Z"));
}

void TestPhotoListWidget::orientationPicture_data()
{
    QTest::addColumn<QVector<IMAGEPROC>>("procs");
    QTest::addColumn<int>("code");
    // The colours shown at the top left, top right, bottom left and bottom right.
    QTest::addColumn<QString>("corners");

    // The thumbnail's quarters are r g / b y, the turned thumbnail's c m / w k.
    QTest::newRow("none") << QVector<IMAGEPROC>{} << 0 << "rgby";
    // Codes 0 to 3 show the upright thumbnail, where 1 stands for a flip and 2 for a mirror. Both
    // together make 3 and turn r g / b y into y b / g r.
    QTest::newRow("flip") << QVector<IMAGEPROC>{IMAGEPROC_FLIP} << 1 << "byrg";
    QTest::newRow("mirror") << QVector<IMAGEPROC>{IMAGEPROC_MIRROR} << 2 << "gryb";
    QTest::newRow("mirror, flip") << QVector<IMAGEPROC>{IMAGEPROC_MIRROR, IMAGEPROC_FLIP} << 3 << "ybgr";
    // The list reads from its end: this is the picture turned left and then mirrored. Turned left
    // it is k w / m c, and the mirror image of that is w k / c m.
    QTest::newRow("mirror, turn left") << QVector<IMAGEPROC>{IMAGEPROC_MIRROR, IMAGEPROC_TURNLEFT} << 4 << "wkcm";
    QTest::newRow("turn left") << QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT} << 5 << "kwmc";
    // The turned thumbnail is the picture turned right, so code 6 shows it unchanged. Code 4 shows
    // it flipped, 7 mirrored, and 5 both, which is the left turn.
    QTest::newRow("turn right") << QVector<IMAGEPROC>{IMAGEPROC_TURNRIGHT} << 6 << "cmwk";
    QTest::newRow("turn left, mirror") << QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT, IMAGEPROC_MIRROR} << 7 << "mckw";
}

void TestPhotoListWidget::orientationPicture()
{
    QFETCH(QVector<IMAGEPROC>, procs);
    QFETCH(int, code);
    QFETCH(QString, corners);

    const QHash<QChar, QColor> colours = {{'r', Qt::red},  {'g', Qt::green},   {'b', Qt::blue},  {'y', Qt::yellow},
                                          {'c', Qt::cyan}, {'m', Qt::magenta}, {'w', Qt::white}, {'k', Qt::black}};
    // Paints an 80 x 60 picture in four quarters. The index into order is 2 for the lower half
    // plus 1 for the right half: pixel (70, 10) gives 0 + 1, the second letter.
    const auto quarters = [&](const char* order) {
        QImage image(80, 60, QImage::Format_RGB32);
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 80; ++x)
                image.setPixelColor(x, y, colours.value(QLatin1Char(order[(y >= 30) * 2 + (x >= 40)])));
        }
        return image;
    };
    ImageInfo record = photo(QStringLiteral("A"));
    record.thumbnail = quarters("rgby");
    // The two thumbnails share no colour, so a probe tells which of them was used as well as how
    // it was laid out.
    record.thumbnailTurned = quarters("cmwk");
    record.procs = procs;

    Strip strip(1200, 72);
    strip.addFile(record, false);
    strip.finishItemsAdding();

    // addFile() works on the record passed in, so the code can be read from the caller's variable
    // too.
    QCOMPARE(record.orientation, code);
    QCOMPARE(strip.photoList().at(0).procs, procs);
    const QImage shown = strip.item(0)->data(Qt::DecorationRole).value<QPixmap>().toImage();
    // Each probe is 10 pixels from the nearest edges, well inside its quarter, and they follow the
    // order of the letters in corners.
    const QPoint probes[4] = {{10, 10}, {70, 10}, {10, 50}, {70, 50}};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(shown.pixelColor(probes[i]), colours.value(corners.at(i)));
}

void TestPhotoListWidget::autoRotateOnImport_data()
{
    QTest::addColumn<bool>("autoRotate");
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<bool>("flip");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QVector<IMAGEPROC>>("procs");
    QTest::addColumn<int>("code");

    // Each record arrives with this list. With the option on it is replaced, for an upright photo
    // by an empty list; with the option off it stays, whatever mirror and rotation say.
    const QVector<IMAGEPROC> kept{IMAGEPROC_TURNLEFT};
    // Read from the end, the picture is turned right and then mirrored: c m / w k becomes m c / k
    // w, which is code 7.
    QTest::newRow("mirror and 90") << true << true << false << 90
                                   << QVector<IMAGEPROC>{IMAGEPROC_MIRROR, IMAGEPROC_TURNRIGHT} << 7;
    QTest::newRow("-90") << true << false << false << -90 << QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT} << 5;
    QTest::newRow("mirror and flip") << true << true << true << 0
                                     << QVector<IMAGEPROC>{IMAGEPROC_MIRROR, IMAGEPROC_FLIP} << 3;
    QTest::newRow("upright") << true << false << false << 0 << QVector<IMAGEPROC>{} << 0;
    QTest::newRow("off keeps what came") << false << true << false << 90 << kept << 5;
}

void TestPhotoListWidget::autoRotateOnImport()
{
    QFETCH(bool, autoRotate);
    QFETCH(bool, mirror);
    QFETCH(bool, flip);
    QFETCH(int, rotation);
    QFETCH(QVector<IMAGEPROC>, procs);
    QFETCH(int, code);

    Strip strip(1200, 72);
    // The option has to be set before the photo is added, as it decides which list the photo ends
    // up with.
    strip.autoRotatewhileImporting(autoRotate);
    ImageInfo record = photo(QStringLiteral("A"));
    record.mirror = mirror;
    record.flip = flip;
    record.rotation = rotation;
    record.procs = {IMAGEPROC_TURNLEFT};
    strip.addFile(record, true);
    strip.finishItemsAdding();

    QCOMPARE(strip.photoList().at(0).procs, procs);
    QCOMPARE(strip.photoList().at(0).orientation, code);
}

void TestPhotoListWidget::zoomPathsCycle()
{
    // (start x, y, z), (end x, y, z) of the eight paths in the order imports go through them.
    const float paths[8][6] = {
        {-25, -12.5f, 50, 25, 12.5f, 100},  {25, -12.5f, 50, -25, 12.5f, 100},
        {-25, 12.5f, 50, 25, -12.5f, 100},  {25, 12.5f, 50, -25, -12.5f, 100},
        {-25, -12.5f, 100, 25, 12.5f, 50},  {25, -12.5f, 100, -25, 12.5f, 50},
        {-25, 12.5f, 100, 25, -12.5f, 50},  {25, 12.5f, 100, -25, -12.5f, 50},
    };
    // Gives the index of a photo's path, or -1 if it has none of the eight. Comparing floats with
    // == holds here, because 12.5, 25, 50 and 100 have exact binary forms.
    const auto pathOf = [&](const ImageInfo& record) {
        for (int k = 0; k < 8; ++k) {
            const float* p = paths[k];
            if (record.fxStart.kind == GLTransform::Translate && record.fxEnd.kind == GLTransform::Translate
                && record.fxStart.values[0] == p[0] && record.fxStart.values[1] == p[1]
                && record.fxStart.values[2] == p[2] && record.fxEnd.values[0] == p[3]
                && record.fxEnd.values[1] == p[4] && record.fxEnd.values[2] == p[5])
                return k;
        }
        return -1;
    };

    Strip strip(1200, 72);
    strip.show();
    // Earlier tests of this program imported photos too: the cycle goes on from where they left it.
    importPhotos(&strip, QStringLiteral("A,B,C,D,E,F,G,H,I"));
    const int first = pathOf(strip.photoList().at(0));
    QVERIFY(first >= 0);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(pathOf(strip.photoList().at(i)), (first + i) % 8);

    // Photos that are moved keep their paths.
    strip.selectRows(0, 0);
    strip.selectionMoveRight();
    QCOMPARE(namesOf(strip.photoList()).left(3), QStringLiteral("B,A"));
    QCOMPARE(pathOf(strip.photoList().at(1)), first);
    QCOMPARE(pathOf(strip.photoList().at(0)), (first + 1) % 8);
}

void TestPhotoListWidget::editingCommands()
{
    Strip strip(1200, 72);
    strip.show();
    importPhotos(&strip, QStringLiteral("A,B,C"));
    QSignalSpy changed(&strip, &PhotoListWidget::photoListChanged);
    QSignalSpy rowChanged(&strip, &QListWidget::currentRowChanged);

    // Rows 2 to 4 are B, a transition and C. A photo's index in photoList() is its row divided by
    // 2, so the checks look at indexes 1 and 2. Both photos change in one report.
    strip.selectRows(2, 4);
    strip.selectionAddProc(IMAGEPROC_TURNLEFT);
    QCOMPARE(strip.photoList().at(1).orientation, 5);
    QCOMPARE(strip.photoList().at(2).orientation, 5);
    QCOMPARE(strip.photoList().at(0).orientation, 0);
    QCOMPARE(changed.count(), 1);
    // The main window is made to show the changed photo again.
    QCOMPARE(rowChanged.last().at(0).toInt(), 2);

    strip.selectRows(2, 2);
    strip.selectionAddProc(IMAGEPROC_TURNLEFT);
    // Two left turns make a half turn, which is a mirror plus a flip: the code goes from 5 to 3,
    // while the list keeps both turns.
    QCOMPARE(strip.photoList().at(1).orientation, 3);
    QCOMPARE(strip.photoList().at(1).procs.size(), 2);

    strip.selectRows(4, 4);
    strip.selectionAddProc(IMAGEPROC_MIRROR);
    // A new step goes to the front of the list. Since the list reads from its end, C is still
    // turned first and mirrored last.
    QCOMPARE(strip.photoList().at(2).procs, (QVector<IMAGEPROC>{IMAGEPROC_MIRROR, IMAGEPROC_TURNLEFT}));

    strip.selectRows(2, 2);
    strip.selectionRestore();
    QCOMPARE(strip.photoList().at(1).procs, QVector<IMAGEPROC>{});
    QCOMPARE(strip.photoList().at(1).orientation, 0);

    // A lone transition is no photo: nothing changes, nothing is reported.
    const int reported = changed.count();
    strip.selectRows(1, 1);
    strip.selectionAddProc(IMAGEPROC_FLIP);
    QCOMPARE(changed.count(), reported);

    // C still has its turn and its mirror at this point, so code 0 for it shows that steps added
    // by hand are dropped.
    strip.autoRotateAll();
    for (const ImageInfo& record : strip.photoList())
        QCOMPARE(record.orientation, 0);
    QString why;
    QVERIFY2(photoStripAligned(&strip, strip.photoList(), &why), qPrintable(why));
}

// Reads the tooltip back through QTextDocument to get the text as it is displayed. If the name
// were not escaped, <b> would vanish as a tag and &amp would be taken for an entity.
void TestPhotoListWidget::tooltipShowsNamesAsText()
{
    Strip strip(1200, 72);
    ImageInfo record = photo(QStringLiteral("<b>&amp"));
    strip.addFile(record, false);
    strip.finishItemsAdding();

    QTextDocument tooltip;
    tooltip.setHtml(strip.item(0)->toolTip());
    // Non-breaking spaces read as spaces, line breaks as newlines.
    QCOMPARE(tooltip.toPlainText(), QStringLiteral("Name: <b>&amp.jpg\nDimension: 640 x 480\nDepth: 32Bits"));
}

// The class is declared in a .cpp file, so the moc output is included below; without it the
// meta-object that Qt Test needs to find the slots would not be linked in.
QTEST_MAIN(TestPhotoListWidget)
#include "tst_photolistwidget.moc"
