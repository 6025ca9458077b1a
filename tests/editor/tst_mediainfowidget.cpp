/*
 * Fills the media info window with texts for a photo, an audio file or neither, then reads the
 * shown table back and compares it row by row. Filling takes two steps: setFileInfo() hands over
 * the texts and setHtml() draws them, so the table is read only after both. Reading goes through
 * the text document rather than the HTML source, so the comparisons see the rows as displayed.
 */
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>

#include "mediainfowidget.h"
#include "ozfctesting.h"
#include "ozpref.h"

namespace {

using Rows = QList<QPair<QString, QString>>;

// The window's table as label and text per row.
Rows tableOf(const MediaInfoWidget& window)
{
    Rows rows;
    const QTextDocument* document = window.textView()->document();
    // Rows of every table directly under the root frame go into one list, so a table left over
    // from an earlier setHtml() would show up as extra rows. With no table the list stays empty.
    for (QTextFrame* frame : document->rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        for (int row = 0; row < table->rows(); ++row) {
            QString cells[2];
            for (int column = 0; column < 2; ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                QTextCursor cursor = cell.firstCursorPosition();
                // A cell is a range of the document, not a string: the cursor is anchored at its
                // start and stretched to its end, so selectedText() returns the text with markup
                // already resolved.
                cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                cells[column] = cursor.selectedText();
            }
            rows.append({cells[0], cells[1]});
        }
    }
    return rows;
}

} // namespace

class TestMediaInfoWidget : public QObject
{
    Q_OBJECT

private slots:
    void photoRows();
    void audioRowsReplacePhotoTexts();
    void otherTypeShowsNothing();
    void windowShape();
};

void TestMediaInfoWidget::photoRows()
{
    MediaInfoWidget window(nullptr);
    // The last three texts are audio values and must not appear among a photo's rows. The size is
    // passed before the resolution but shown after it.
    window.setFileInfo(filePhoto, "<b>&amp.jpg", "JPG", "2560KB", "4000x3000", "2009:06:01 10:00:00",
                       "Maker <i>", "Model", "Soft&Ware", "4", "1/250", "f/2.8", "Auto", "0 EV", "2.97",
                       "2", "44100Hz", "00:03:05");
    window.setHtml();

    const Rows expected = {
        {"File Name:", "<b>&amp.jpg"},
        {"Format:", "JPG"},
        {"Resolution:", "4000x3000"},
        {"Size:", "2560KB"},
        {"Modified:", "2009:06:01 10:00:00"},
        {"-------------------------", "----------------"},
        {"Equipment Make:", "Maker <i>"},
        {"Camera Model:", "Model"},
        {"Software:", "Soft&Ware"},
        {"Compressed Bit-Per-Pixel:", "4"},
        {"Exposure Time:", "1/250"},
        {"F-Number:", "f/2.8"},
        {"Exposure Mode:", "Auto"},
        {"Exposure Bias:", "0 EV"},
        {"Max Aperture:", "2.97"},
    };
    QCOMPARE(tableOf(window), expected);
    // Outside text is never read as markup.
    QVERIFY(!window.textView()->toHtml().contains("<b>&amp.jpg"));
}

void TestMediaInfoWidget::audioRowsReplacePhotoTexts()
{
    MediaInfoWidget window(nullptr);
    window.setFileInfo(filePhoto, "a.jpg", "JPG", "1KB", "1x1", "when", "make", "model", "soft", "1", "2", "3",
                       "4", "5", "6", "", "", "");
    window.setHtml();
    window.setFileInfo(fileAudio, "<b>&.mp3", "MP3", "4000KB", "res", "mod", "make", "model", "soft", "1", "2",
                       "3", "4", "5", "6", "2", "44100Hz", "00:03:05");
    window.setHtml();

    const Rows expected = {
        {"File Name:", "<b>&.mp3"}, {"Format:", "MP3"},          {"Size:", "4000KB"},
        {"Channels:", "2"},         {"Sample Rate:", "44100Hz"}, {"Duration:", "00:03:05"},
    };
    QCOMPARE(tableOf(window), expected);
    for (const char* photoText : {"a.jpg", "make", "res", "when"})
        QVERIFY(!window.textView()->toPlainText().contains(photoText));

    // The texts are kept: a redraw (a language change) shows the same.
    window.retranslate();
    QCOMPARE(tableOf(window), expected);
}

void TestMediaInfoWidget::otherTypeShowsNothing()
{
    MediaInfoWidget window(nullptr);
    window.setFileInfo(fileAudio, "a.mp3", "MP3", "1KB", "", "", "", "", "", "", "", "", "", "", "", "2", "8000Hz",
                       "00:00:01");
    window.setHtml();
    // Checked while filled, so that the empty table below proves that fileNone clears the window
    // and not that nothing was ever drawn.
    QVERIFY(!tableOf(window).isEmpty());
    window.setFileInfo(fileNone, "a.mp3", "MP3", "1KB", "", "", "", "", "", "", "", "", "", "", "", "2", "8000Hz",
                       "00:00:01");
    window.setHtml();
    QVERIFY(tableOf(window).isEmpty());
    QVERIFY(window.textView()->toPlainText().isEmpty());
}

void TestMediaInfoWidget::windowShape()
{
    // Declared before its child so that it is destroyed after it: the child has then left its
    // parent, which would otherwise try to delete an object on the stack.
    QWidget mainWindow;
    mainWindow.resize(900, 640);
    MediaInfoWidget window(&mainWindow);
    QCOMPARE(window.size(), QSize(280, 640));
    QCOMPARE(window.windowTitle(), OzPref::instance()->product_name());
    QVERIFY(window.textView()->isReadOnly());
    QVERIFY(window.textView()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

QTEST_MAIN(TestMediaInfoWidget)
#include "tst_mediainfowidget.moc"
