// The main window's editing commands and item details: which commands the selection in each strip
// enables, what delete, clear, moves, turns, sort and Edit Audio do to both strips and the model,
// and the details and preview frame of the current item. Needs OpenGL and a display (xcb).
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include "adjustaudioorder.h"
#include "avplayer.h"
#include "editorfixtures.h"
#include "ozfctesting.h"
#include "ozpref.h"
#include "tessaly.h"

namespace {

// The using declarations make these members of the window public here, so the tests can read its
// state and call its menu slot without changing the window class.
class TestWindow : public Tessaly
{
public:
    using Tessaly::m_activeList;
    using Tessaly::m_mediaInfo;
    using Tessaly::m_playState;
    using Tessaly::m_storyBoardData;
    using Tessaly::on_photoListContextMenu;
    using Tessaly::ui;
};

// The value the media window shows beside `label`, or a null string when it shows no such row.
QString detail(const MediaInfoWidget& info, const QString& label)
{
    // A QTextTable is a kind of QTextFrame, so the tables are found among the root frame's direct
    // children; tables nested deeper are not looked at. The first row whose label matches in full,
    // colon included, gives the result.
    QTextDocument* page = info.textView()->document();
    for (QTextFrame* frame : page->rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        for (int row = 0; row < table->rows(); ++row) {
            const QTextTableCell name = table->cellAt(row, 0);
            // A table cell has no text getter, so a cursor is stretched from the cell's first
            // position to its last and its selection is read.
            QTextCursor cursor = name.firstCursorPosition();
            cursor.setPosition(name.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            if (cursor.selectedText() != label)
                continue;
            const QTextTableCell value = table->cellAt(row, 1);
            QTextCursor valueCursor = value.firstCursorPosition();
            valueCursor.setPosition(value.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            // Found but empty is "", not a null string.
            return valueCursor.selectedText().isNull() ? QStringLiteral("") : valueCursor.selectedText();
        }
    }
    // QString treats a null and an empty string as equal, so a caller that must tell a missing row
    // from an empty value has to ask isNull().
    return QString();
}

// Changes the selection but not the current row, unlike clickItem, which does both. Tests pick
// between the two because the preview and the details follow the current row, while the enabled
// commands follow the selection.
void selectRows(QListWidget* strip, const QList<int>& rows)
{
    strip->clearSelection();
    for (int row : rows)
        strip->item(row)->setSelected(true);
}

// Mouse events are sent to the viewport, since visualItemRect gives its coordinates and not those
// of the outer widget. The item has to be scrolled into view for the click to hit it.
void clickItem(QListWidget* strip, int row)
{
    const QRect rect = strip->visualItemRect(strip->item(row));
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Runs `step` on the first visible widget of type T once the event loop runs (a modal dialog or
// a menu that the window has opened).
template <typename T>
void whenShown(std::function<void(T*)> step)
{
    // Must be called before the action that opens the window, as that action blocks until the
    // window closes; the zero timer then fires in the nested event loop. The step is captured by
    // value because this function has returned by then.
    QTimer::singleShot(0, [step] {
        // An open menu is the active popup, so it is found here; dialogs are not popups and are
        // looked for among the visible top-level widgets.
        QWidget* found = QApplication::activePopupWidget();
        if (!qobject_cast<T*>(found)) {
            found = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<T*>(widget) && widget->isVisible())
                    found = widget;
            }
        }
        if (!found) {
            QFAIL("the expected window did not open");
            return;
        }
        step(qobject_cast<T*>(found));
    });
}

QStringList menuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // Disabled actions stay in the list; separators and hidden actions are left out.
        if (!action->isSeparator() && action->isVisible())
            texts.append(action->text());
    }
    return texts;
}

} // namespace

// Tests drive one real main window per test. init prepares preferences of their own, makeWindow
// opens the window and fills its strips, and cleanup closes it. In the checks an m_activeList of 0
// is the photo strip, 1 the audio strip and -1 neither yet. In the photo strip transitions sit
// between photos, so photo i is at row 2 * i and three photos make five rows; tests that give rows
// for photos count this way.
class TestEditingCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void photoSelectionEnabling_data();
    void photoSelectionEnabling();
    void audioSelectionEnabling();
    void clickingAPhotoAfterAClipKeepsThePhoto();
    void deleteActsOnTheActiveStrip();
    void clearAudioLeavesPhotos();
    void movesAndTurns();
    void sortChoices();
    void editAudioOkAndCancel();
    void photoDetailsAndFrames();
    void audioDetailsAndFrames();
    void transitionMenu();

private:
    void makeWindow(int photos, const QList<double>& clips);

    // Declared ahead of the window so that it is destroyed after it: the preferences file must not
    // disappear while a window still exists.
    std::unique_ptr<QTemporaryDir> m_store;
    std::unique_ptr<TestWindow> m_window;
};

// Gives the test an empty preferences file in a temporary directory, so that the user's own
// settings neither affect the results nor get changed.
void TestEditingCommands::init()
{
    m_store = std::make_unique<QTemporaryDir>();
    QVERIFY(m_store->isValid());
    OzPref::instance()->setStoreFile(m_store->filePath(QStringLiteral("prefs.ini")));
    // PAL means 25 frames a second, on which the frame numbers in the details tests rest.
    OzPref::instance()->setValue(QStringLiteral("VideoStandard"), QStringLiteral("PAL"), false);
    // One window per program: its constructor appends the patterns.
    PhotoListWidget::m_nameFilters.clear();
    AudioListWidget::m_nameFilters.clear();
}

void TestEditingCommands::cleanup()
{
    // The window goes first, while the temporary store is still set, so that anything it might
    // store on closing stays out of other settings. The directory itself lasts until the next init
    // replaces it.
    m_window.reset();
    OzPref::instance()->setStoreFile(QString());
}

// Fills the window through the strips and then checks that its model has received the same number
// of photos and clips, because the tests go on to compare the two.
void TestEditingCommands::makeWindow(int photos, const QList<double>& clips)
{
    m_window = std::make_unique<TestWindow>();
    m_window->show(true);
    // Clicks and item rectangles need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The records as an import run hands them over; photos A, B, C... and clips a, b, c...
    for (int i = 0; i < photos; ++i) {
        // The second argument falls by 1000 from one photo to the next: three photos get 3000,
        // 2000 and 1000. Name order and size order are thus opposite, which lets the sort test
        // tell them apart.
        ImageInfo photo = EditorFixtures::photo(QString(QChar('A' + i)), 1000 * (photos - i));
        m_window->ui.photoListWidget->addFile(photo, false);
    }
    m_window->ui.photoListWidget->finishItemsAdding();
    for (int i = 0; i < clips.size(); ++i)
        m_window->ui.audioListWidget->addFile(EditorFixtures::clip(QString(QChar('a' + i)), clips.at(i)));
    m_window->ui.audioListWidget->finishItemsAdding();
    QCOMPARE(m_window->m_storyBoardData.photos.size(), photos);
    QCOMPARE(m_window->m_storyBoardData.audios.size(), clips.size());
}

// Moving left needs a selection without the first photo and moving right one without the last, so
// selecting everything allows editing but no move. Transitions cannot be edited or moved, yet
// selecting them still makes the photo strip the active one.
void TestEditingCommands::photoSelectionEnabling_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("edits");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");

    // Three photos: rows 0, 2 and 4, transitions at 1 and 3.
    QTest::newRow("transition items only") << QList<int>{1, 3} << false << false << false;
    QTest::newRow("first photo") << QList<int>{0} << true << false << true;
    QTest::newRow("middle photo") << QList<int>{2} << true << true << true;
    QTest::newRow("last photo") << QList<int>{4} << true << true << false;
    QTest::newRow("first to last") << QList<int>{0, 1, 2, 3, 4} << true << false << false;
}

void TestEditingCommands::photoSelectionEnabling()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, edits);
    QFETCH(bool, left);
    QFETCH(bool, right);

    makeWindow(3, {4.0});
    const Ui_TessalyClass& ui = m_window->ui;
    // Works in the audio strip first, so that the photo selection has something to switch away
    // from: the clip must lose both its selection and its current row.
    selectRows(ui.audioListWidget, {0});
    QCOMPARE(m_window->m_activeList, 1);
    selectRows(ui.photoListWidget, rows);

    QCOMPARE(m_window->m_activeList, 0);
    QVERIFY(ui.audioListWidget->selectedItems().isEmpty());
    QCOMPARE(ui.audioListWidget->currentRow(), -1);
    // The list type is spelled out because the elements may be of different widget classes, from
    // which no common type would be deduced. The actions below share one class and need no such
    // help.
    for (QWidget* w : std::initializer_list<QWidget*>{ui.deleteClip, ui.turnLeft, ui.turnRight, ui.mirror, ui.flip,
                                                      ui.autoRotate, ui.restore})
        QVERIFY2(w->isEnabled() == edits, qPrintable(w->objectName()));
    for (QAction* a : {ui.actionDelete, ui.actionTurn_Left, ui.actionTurn_Right, ui.actionMirror, ui.actionFlip,
                       ui.actionRestore})
        QVERIFY2(a->isEnabled() == edits, qPrintable(a->objectName()));
    QCOMPARE(ui.moveLeft->isEnabled(), left);
    QCOMPARE(ui.actionMove_Left->isEnabled(), left);
    QCOMPARE(ui.moveRight->isEnabled(), right);
    QCOMPARE(ui.actionMove_Right->isEnabled(), right);
    // Select All does not depend on what is selected, so it holds for every data row.
    QVERIFY(ui.actionSelect_All->isEnabled());
}

void TestEditingCommands::audioSelectionEnabling()
{
    makeWindow(2, {3.0, 4.0, 5.0});
    const Ui_TessalyClass& ui = m_window->ui;
    // Turns the photo commands on first; otherwise finding them off after the clip is selected
    // would prove nothing.
    selectRows(ui.photoListWidget, {0});
    QVERIFY(ui.turnLeft->isEnabled());

    selectRows(ui.audioListWidget, {0});
    QCOMPARE(m_window->m_activeList, 1);
    QVERIFY(ui.photoListWidget->selectedItems().isEmpty());
    QVERIFY(ui.deleteClip->isEnabled());
    QVERIFY(ui.actionDelete->isEnabled());
    QVERIFY(!ui.moveLeft->isEnabled());
    QVERIFY(ui.moveRight->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{ui.turnLeft, ui.turnRight, ui.mirror, ui.flip, ui.autoRotate,
                                                      ui.restore})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!ui.actionTurn_Left->isEnabled());

    // With three clips, row 2 is the last, so the two move commands swap their states compared
    // with row 0.
    selectRows(ui.audioListWidget, {2});
    QVERIFY(ui.moveLeft->isEnabled());
    QVERIFY(!ui.moveRight->isEnabled());
}

// Clearing the audio strip when the photo strip takes over changes selection and current row there
// as well. Those changes must not come back and undo the click that caused them, nor leave the
// clip's details on show.
void TestEditingCommands::clickingAPhotoAfterAClipKeepsThePhoto()
{
    makeWindow(3, {4.0, 5.0});
    const Ui_TessalyClass& ui = m_window->ui;
    clickItem(ui.audioListWidget, 1);
    QCOMPARE(ui.audioListWidget->currentRow(), 1);
    QCOMPARE(detail(m_window->m_mediaInfo, QStringLiteral("File Name:")), QStringLiteral("b.mp3"));

    // Working in the other strip must leave what the user clicked selected and current.
    clickItem(ui.photoListWidget, 2);
    // Row 2 is photo B, the middle of three, which is why both previous and next are enabled at
    // the end.
    QCOMPARE(ui.photoListWidget->currentRow(), 2);
    QVERIFY(ui.photoListWidget->item(2)->isSelected());
    QVERIFY(ui.audioListWidget->selectedItems().isEmpty());
    QCOMPARE(ui.audioListWidget->currentRow(), -1);
    QCOMPARE(m_window->m_activeList, 0);
    QVERIFY(ui.turnLeft->isEnabled());
    QCOMPARE(detail(m_window->m_mediaInfo, QStringLiteral("File Name:")), QStringLiteral("B.jpg"));
    QVERIFY(ui.previous->isEnabled());
    QVERIFY(ui.next->isEnabled());
}

void TestEditingCommands::deleteActsOnTheActiveStrip()
{
    makeWindow(3, {4.0, 5.0});
    const Ui_TessalyClass& ui = m_window->ui;

    // Removes B together with one transition, leaving A, a transition and C. Row 2 therefore still
    // exists and now holds C, whose details must replace B's.
    clickItem(ui.photoListWidget, 2);
    ui.deleteClip->click();
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.photos), QStringLiteral("A,C"));
    QCOMPARE(EditorFixtures::namesOf(ui.photoListWidget->photoList()), QStringLiteral("A,C"));
    QCOMPARE(ui.audioListWidget->count(), 2);
    // The new current row's photo is shown.
    QCOMPARE(ui.photoListWidget->currentRow(), 2);
    QCOMPARE(detail(m_window->m_mediaInfo, QStringLiteral("File Name:")), QStringLiteral("C.jpg"));

    // The same command, this time through the menu action, goes to the audio strip after a click
    // there; the photo count shows that the other strip is left alone.
    clickItem(ui.audioListWidget, 0);
    ui.actionDelete->trigger();
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.audios), QStringLiteral("b"));
    QCOMPARE(ui.audioListWidget->count(), 1);
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 2);
    QCOMPARE(detail(m_window->m_mediaInfo, QStringLiteral("File Name:")), QStringLiteral("b.mp3"));
}

void TestEditingCommands::clearAudioLeavesPhotos()
{
    makeWindow(3, {4.0, 5.0});
    const Ui_TessalyClass& ui = m_window->ui;
    // Starts from the last photo so that the preview is well away from frame 0 and a reset to the
    // start can be noticed.
    clickItem(ui.photoListWidget, 4);
    QVERIFY(ui.avPlayer->m_currentFrame > 0);
    ui.play->click();
    QCOMPARE(m_window->m_playState, 1);

    // Selected, not made current: the audio strip is active and the preview plays on.
    selectRows(ui.audioListWidget, {0});
    QCOMPARE(m_window->m_activeList, 1);
    QCOMPARE(m_window->m_playState, 1);
    // Clear empties the active strip. It also stops playback and returns the preview to the start,
    // although the photos themselves are unchanged.
    ui.actionClear->trigger();
    QCOMPARE(ui.audioListWidget->count(), 0);
    QVERIFY(m_window->m_storyBoardData.audios.isEmpty());
    QCOMPARE(m_window->m_storyBoardData.photos.size(), 3);
    QCOMPARE(ui.photoListWidget->count(), 5);
    QCOMPARE(m_window->m_playState, 0);
    // The ul suffix matches the type of the frame counter, since QCOMPARE wants both sides to have
    // the same type.
    QCOMPARE(ui.avPlayer->m_currentFrame, 0ul);
    QCOMPARE(ui.audioLength->text(), QStringLiteral("00:00:00"));
}

void TestEditingCommands::movesAndTurns()
{
    makeWindow(3, {4.0, 5.0});
    const Ui_TessalyClass& ui = m_window->ui;
    clickItem(ui.photoListWidget, 2);
    ui.moveLeft->click();
    // The move gives B,A,C and B stays selected, so the turns that follow must reach index 0 of
    // the model and leave A at index 1 untouched.
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.photos), QStringLiteral("B,A,C"));
    QVERIFY(!ui.moveLeft->isEnabled());  // B is first now, and still selected

    ui.turnLeft->click();
    QCOMPARE(m_window->m_storyBoardData.photos.at(0).procs, QVector<IMAGEPROC>{IMAGEPROC_TURNLEFT});
    ui.actionMirror->trigger();
    // The mirror is added to the turn already recorded instead of replacing it, and restore then
    // empties the list in one step.
    QCOMPARE(m_window->m_storyBoardData.photos.at(0).procs.size(), 2);
    QVERIFY(m_window->m_storyBoardData.photos.at(1).procs.isEmpty());
    ui.restore->click();
    QVERIFY(m_window->m_storyBoardData.photos.at(0).procs.isEmpty());

    clickItem(ui.audioListWidget, 0);
    // The same kind of move in the audio strip changes the clip order and must leave the photos at
    // B,A,C.
    ui.actionMove_Right->trigger();
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.audios), QStringLiteral("b,a"));
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.photos), QStringLiteral("B,A,C"));
}

void TestEditingCommands::sortChoices()
{
    // Photo sizes fall from A to C; clip sizes are all 0, so a size sort keeps their order.
    makeWindow(3, {4.0, 5.0});
    const Ui_TessalyClass& ui = m_window->ui;
    QVERIFY(ui.actionSortByName->isChecked());
    QVERIFY(ui.actionSortAscending->isChecked());
    QCOMPARE(m_window->m_activeList, -1);

    // Before any strip was worked in, sorting goes to the audio strip.
    ui.actionSortDescending->trigger();
    QVERIFY(ui.actionSortDescending->isChecked());
    QVERIFY(!ui.actionSortAscending->isChecked());
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.audios), QStringLiteral("b,a"));
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.photos), QStringLiteral("A,B,C"));

    clickItem(ui.photoListWidget, 0);
    ui.actionSortAscending->trigger();
    // Ascending by size puts C with 1000 first, then B with 2000 and A with 3000. Sorting by name
    // would have given A,B,C, so the result shows that the key was used.
    ui.actionSortBySize->trigger();
    for (QAction* action : {ui.actionSortByName, ui.actionSortByDate, ui.actionSortByType})
        QVERIFY(!action->isChecked());
    QVERIFY(ui.actionSortBySize->isChecked());
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.photos), QStringLiteral("C,B,A"));
    QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.audios), QStringLiteral("b,a"));
}

void TestEditingCommands::editAudioOkAndCancel()
{
    makeWindow(1, {4.0, 5.0, 6.0});
    const Ui_TessalyClass& ui = m_window->ui;
    // Cancel runs first because both passes share one window: it must leave the three clips for
    // the OK pass to start from. In both passes the deletion is made in the dialog, and it reaches
    // the strip and the model on OK.
    for (const bool ok : {false, true}) {
        whenShown<AdjustAudioOrder>([ok](AdjustAudioOrder* dialog) {
            dialog->findChild<QToolButton*>(QStringLiteral("delete_2"))->click();  // the first clip
            auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        // Does not return until the dialog is closed, which the step queued above does.
        ui.adjustOrder->click();
        QCOMPARE(ui.audioListWidget->count(), ok ? 2 : 3);
        QCOMPARE(EditorFixtures::namesOf(m_window->m_storyBoardData.audios), QLatin1String(ok ? "b,c" : "a,b,c"));
    }
}

void TestEditingCommands::photoDetailsAndFrames()
{
    // 5 s photos and 1.5 s transitions at 25 frames a second: 162 frames from photo to photo.
    makeWindow(3, {});
    // Written straight into the window's model, not through the strip, so the details must be read
    // from the model when the current row changes. Index 1 is photo B, at row 2.
    m_window->m_storyBoardData.photos[1].exif[0] = QStringLiteral("Maker");
    m_window->m_storyBoardData.photos[1].exif[4] = QStringLiteral("2024:05:01 10:00:00");
    const Ui_TessalyClass& ui = m_window->ui;
    const MediaInfoWidget& info = m_window->m_mediaInfo;

    // A photo lasts 5 * 25 = 125 frames and a transition 1.5 * 25 = 37.5, cut to 37. B thus begins
    // at 162 and the first transition at 125. C begins at 2 * 162 = 324; adding up seconds first
    // would give 13 s and frame 325. Previous is off for the first photo and next for the last.
    const struct { int row; unsigned long frame; bool previous; bool next; } cases[] = {
        {2, 162, true, true}, {0, 0, false, true}, {1, 125, true, true}, {4, 324, true, false}};
    for (const auto& c : cases) {
        ui.photoListWidget->setCurrentRow(c.row);
        QVERIFY2(ui.avPlayer->m_currentFrame == c.frame, qPrintable(QString::number(c.row)));
        QCOMPARE(ui.previous->isEnabled(), c.previous);
        QCOMPARE(ui.next->isEnabled(), c.next);
    }

    // A transition keeps what the window showed; the second photo's details, from a file that is
    // not on disk.
    ui.photoListWidget->setCurrentRow(2);
    QCOMPARE(detail(info, QStringLiteral("File Name:")), QStringLiteral("B.jpg"));
    QCOMPARE(detail(info, QStringLiteral("Format:")), QStringLiteral("JPG"));
    QCOMPARE(detail(info, QStringLiteral("Size:")), QStringLiteral("0KB"));
    QCOMPARE(detail(info, QStringLiteral("Resolution:")), QStringLiteral("640x480"));
    QCOMPARE(detail(info, QStringLiteral("Modified:")), QStringLiteral("2024:05:01 10:00:00"));
    QCOMPARE(detail(info, QStringLiteral("Equipment Make:")), QStringLiteral("Maker"));
    QCOMPARE(detail(info, QStringLiteral("Camera Model:")), QStringLiteral(""));
    ui.photoListWidget->setCurrentRow(3);
    QCOMPARE(detail(info, QStringLiteral("File Name:")), QStringLiteral("B.jpg"));

    // Clicking the current item again brings the preview back to its start.
    ui.photoListWidget->setCurrentRow(2);
    // Frame 200 lies inside photo B, which runs from 162 to 286. The click does not change the
    // current row, so a handler for row changes alone would leave the preview at 200.
    m_window->seek(200);
    clickItem(ui.photoListWidget, 2);
    QCOMPARE(ui.avPlayer->m_currentFrame, 162ul);

    // No current row: an empty window, no previous or next.
    ui.photoListWidget->setCurrentRow(-1);
    // Tests for a null string, because the row has to be gone and not merely blank.
    QVERIFY(detail(info, QStringLiteral("File Name:")).isNull());
    QVERIFY(!ui.previous->isEnabled());
    QVERIFY(!ui.next->isEnabled());
}

// A clip's place in the preview is the sum of the trimmed lengths before it, whereas its Duration
// detail comes from the file's full length.
void TestEditingCommands::audioDetailsAndFrames()
{
    // The show must run past the third clip's start: 20 photos of 5 s.
    makeWindow(20, {60.0, 60.0, 60.0});
    QList<AudioInfo>& clips = m_window->m_storyBoardData.audios;
    clips[0].end = 30.0;
    clips[1].start = 4.5;
    clips[1].end = 50.0;
    clips[2].channels = 1;
    clips[2].sampleRate = 22050;
    // Set apart from the clip's 60 s end on purpose: a detail worked out from start and end would
    // show one minute exactly, and the .9 shows that the time is cut, not rounded.
    clips[2].duration = 61.9;
    const Ui_TessalyClass& ui = m_window->ui;

    // 30 s and 45.5 s before it: 75.5 s, frame 1887 at 25 frames a second.
    ui.audioListWidget->setCurrentRow(2);
    QCOMPARE(ui.avPlayer->m_currentFrame, 1887ul);
    QVERIFY(ui.previous->isEnabled());
    QVERIFY(!ui.next->isEnabled());
    const MediaInfoWidget& info = m_window->m_mediaInfo;
    QCOMPARE(detail(info, QStringLiteral("File Name:")), QStringLiteral("c.mp3"));
    QCOMPARE(detail(info, QStringLiteral("Format:")), QStringLiteral("MP3"));
    QCOMPARE(detail(info, QStringLiteral("Channels:")), QStringLiteral("1"));
    QCOMPARE(detail(info, QStringLiteral("Sample Rate:")), QStringLiteral("22050Hz"));
    QCOMPARE(detail(info, QStringLiteral("Duration:")), QStringLiteral("00:01:01"));  // the whole file

    // Only the first clip's 30 s lie before this one, giving 30 * 25 = 750; the clip's own start
    // trim of 4.5 s does not shift it.
    ui.audioListWidget->setCurrentRow(1);
    QCOMPARE(ui.avPlayer->m_currentFrame, 750ul);
    QVERIFY(ui.previous->isEnabled());
    QVERIFY(ui.next->isEnabled());
}

// The menu slot is called directly with both values of its flag: false gives the short menu
// without editing commands, true the full one that begins with Delete and ends with Move Right.
void TestEditingCommands::transitionMenu()
{
    makeWindow(2, {4.0});
    QStringList shown;
    // The step reads the menu and closes it, which lets the blocked call below return. Capturing
    // shown by reference is possible because the step runs during that call, while the variable
    // still exists.
    whenShown<QMenu>([&shown](QMenu* menu) {
        shown = menuTexts(menu);
        menu->close();
    });
    // On the window's own thread the call runs straight away, so the texts are there for the next
    // line to compare.
    QMetaObject::invokeMethod(m_window.get(), [this] { m_window->on_photoListContextMenu(false, QPoint(100, 100)); });
    QCOMPARE(shown, (QStringList{"&Clear", "&Select All", "Sort By"}));

    whenShown<QMenu>([&shown](QMenu* menu) {
        shown = menuTexts(menu);
        menu->close();
    });
    QMetaObject::invokeMethod(m_window.get(), [this] { m_window->on_photoListContextMenu(true, QPoint(100, 100)); });
    // Checks the length and the two ends of the menu; the second step has replaced the three texts
    // of the short menu.
    QCOMPARE(shown.size(), 13);
    QCOMPARE(shown.first(), m_window->ui.actionDelete->text());
    QCOMPARE(shown.last(), m_window->ui.actionMove_Right->text());
}

QTEST_MAIN(TestEditingCommands)
#include "tst_editingcommands.moc"
