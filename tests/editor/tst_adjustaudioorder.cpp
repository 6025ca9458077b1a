/*
 * Drives the audio editing dialog through its own buttons, slider and file chooser, and checks the
 * clip list, the table rows and the state of the controls that come out. Each test writes or
 * reuses real WAV files in one shared folder, hands the parsed records to a dialog, and reaches
 * its widgets through a Controls object made right after it. Preferences go to a new temporary
 * file for each test. Actions that open a modal loop need their answers queued before the click or
 * exec that starts it. The playback tests wait for real ticks, with a time limit.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "adjustaudioorder.h"
#include "audiolistwidget.h"
#include "audioreader.h"
#include "editorfixtures.h"
#include "ozfctesting.h"
#include "ozpref.h"
#include "ozsliderbar.h"

namespace {

// The dialog's controls, found by their object names.
struct Controls
{
    // Looks each control up once, by object name. The pointers belong to the dialog, so this
    // object must not be used after the dialog is gone. A name that is not found gives a null
    // pointer, which the methods below use without a check.
    explicit Controls(AdjustAudioOrder& dialog)
        : tree(dialog.findChild<QTreeWidget*>(QStringLiteral("treeWidget")))
        , slider(dialog.findChild<OzSliderBar*>(QStringLiteral("sliderClipping")))
        , label(dialog.findChild<QLabel*>(QStringLiteral("label")))
        , volume(dialog.findChild<QSlider*>(QStringLiteral("volume")))
    {
        for (const char* name : {"add", "delete_2", "moveUp", "moveDown", "play", "pause", "playSegment", "stop",
                                 "setInPoint", "setOutPoint", "mute", "unmute"})
            buttons.insert(QString::fromLatin1(name), dialog.findChild<QToolButton*>(QString::fromLatin1(name)));
        box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    }

    // A name missing from the constructor's list gives null, so a button a test wants to use has
    // to be added there first.
    QToolButton* button(const char* name) const { return buttons.value(QString::fromLatin1(name)); }

    // Play, Pause, Play Segment and Stop as one letter each: E shown and enabled, D shown and
    // disabled, H hidden.
    QString transport() const
    {
        QString states;
        for (const char* name : {"play", "pause", "playSegment", "stop"}) {
            // isHidden() tells whether the button itself was hidden, whether or not the dialog is
            // on screen. While playing from Play the result is "HEDE": Play hidden, Pause and Stop
            // enabled, Play Segment disabled.
            const QToolButton* b = button(name);
            states += b->isHidden() ? QLatin1Char('H') : b->isEnabled() ? QLatin1Char('E') : QLatin1Char('D');
        }
        return states;
    }

    // Delete, Move Up, Move Down, Set Start Point, Set End Point and the slider: + enabled, - not.
    QString editing() const
    {
        QString states;
        // The casts give the list one element type; buttons and slider are of different classes,
        // and the loop could not deduce a type from the mix. The order here is the order of the
        // signs: "+-++++" means that only Move Up is disabled.
        for (const QWidget* w : {static_cast<const QWidget*>(button("delete_2")), static_cast<const QWidget*>(button("moveUp")),
                                 static_cast<const QWidget*>(button("moveDown")),
                                 static_cast<const QWidget*>(button("setInPoint")),
                                 static_cast<const QWidget*>(button("setOutPoint")), static_cast<const QWidget*>(slider)})
            states += w->isEnabled() ? QLatin1Char('+') : QLatin1Char('-');
        return states;
    }

    // Pause takes the place of the button that started playback and is hidden otherwise, so its
    // presence stands for playing in both modes.
    bool playing() const { return !button("pause")->isHidden(); }

    QTreeWidget* tree;
    OzSliderBar* slider;
    QLabel* label;
    QSlider* volume;
    QHash<QString, QToolButton*> buttons;
    QDialogButtonBox* box;
};

// Moves the slider's thumb to `value` by a single wheel event, handled before this returns. The
// steps count from the present value, so it works in both directions: from 0 to 4 the delta is
// -480, from 5 to 2 it is 360.
void wheelTo(OzSliderBar* slider, int value)
{
    // One notch per step; towards the user raises the value.
    const int steps = value - slider->value();
    const QPoint pos(slider->width() / 2, slider->height() / 2);
    QWheelEvent event(QPointF(pos), QPointF(slider->mapToGlobal(pos)), QPoint(), QPoint(0, -120 * steps),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &event);
}

// Answers the next file dialog with `files`, typed into its name field as a user would.
void chooseFilesWhenAsked(const QStringList& files)
{
    // Must be called before the click that opens the dialog: that click does not return until the
    // dialog closes, and the timer fires inside the dialog's own event loop. The names are
    // captured by value because this function has returned by then.
    QTimer::singleShot(0, [files] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // Quotes let the name field take several files at once, and keep paths with spaces
            // whole.
            QStringList quoted;
            for (const QString& file : files)
                quoted.append(QLatin1Char('"') + file + QLatin1Char('"'));
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(quoted.join(QLatin1Char(' ')));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        // Leaves only this lambda, but the failure is recorded against the running test.
        QFAIL("no file dialog came");
    });
}

QStringList rowNames(const QTreeWidget* tree)
{
    QStringList names;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        names.append(tree->topLevelItem(row)->text(0));
    return names;
}

} // namespace

// Tests of the dialog, run one after another on one object. The init and cleanup slots run around
// every test function and every data row, so preferences never pass from one to the next, while
// the clip files stay for the whole run.
class TestAdjustAudioOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buttonStates_data();
    void buttonStates();
    void opensOnTheRowTheCallerChose();
    void okReturnsEditsCancelReturnsZero();
    void deletingTheCurrentClipOpensTheNextOne();
    void deletingTheOnlyClipWhilePlaying();
    void addingKeepsTheCurrentClip();
    void addingToAnEmptyListMakesTheLastCurrent();
    void setPointsStayInOrder_data();
    void setPointsStayInOrder();
    void tagDragOnAShortClipKeepsItsLength();
    void playNearTheEndStopsAtTheDuration();
    void playSegmentStopsAtTheEndPoint();
    void namesAndVolumeHaveRoom();

private:
    // A real clip of `seconds` in the test folder, parsed as the strip would have it.
    AudioInfo clipFile(const QString& name, double seconds);
    // One clip per length, in the order given and named after it: 3 gives "clip3.wav", 0.5 gives
    // "clip0.5.wav". Equal lengths share a file.
    QList<AudioInfo> clips(const QList<double>& lengths);

    QTemporaryDir m_files;
    // Made in init() and deleted in cleanup(), which also runs after a failed test.
    QTemporaryDir* m_prefs = nullptr;
};

void TestAdjustAudioOrder::initTestCase()
{
    QVERIFY(m_files.isValid());
    // The main window fills these at start.
    AudioListWidget::m_nameFilters = QStringList{QStringLiteral("*.wav"), QStringLiteral("*.mp3")};
}

void TestAdjustAudioOrder::init()
{
    m_prefs = new QTemporaryDir;
    // The folder is new, so the store file does not exist yet and no value from an earlier test
    // can be found in it.
    OzPref::instance()->setStoreFile(m_prefs->filePath(QStringLiteral("prefs.ini")));
}

void TestAdjustAudioOrder::cleanup()
{
    // The store is moved off the temporary file before the folder that holds it is deleted.
    OzPref::instance()->setStoreFile(QString());
    delete m_prefs;
    m_prefs = nullptr;
}

// Writes the file on first use and parses it on every call, so each caller gets a fresh record. An
// existing file is kept whatever `seconds` says, so a name must always go with the same length.
// Failure ends the program, as QVERIFY cannot be used in a function that returns a value.
AudioInfo TestAdjustAudioOrder::clipFile(const QString& name, double seconds)
{
    AudioInfo info;
    info.path = m_files.filePath(name + QStringLiteral(".wav"));
    if (!QFile::exists(info.path) && !EditorFixtures::writeWav(info.path, seconds))
        qFatal("cannot write %s", qPrintable(info.path));
    if (!AudioReader::parse(info))
        qFatal("cannot read %s", qPrintable(info.path));
    return info;
}

QList<AudioInfo> TestAdjustAudioOrder::clips(const QList<double>& lengths)
{
    QList<AudioInfo> list;
    for (double seconds : lengths)
        list.append(clipFile(QStringLiteral("clip%1").arg(seconds), seconds));
    return list;
}

// Each row gives the number of clips, the actions to take in order and the two state strings
// expected afterwards, in the letters of Controls::transport() and Controls::editing().
void TestAdjustAudioOrder::buttonStates_data()
{
    QTest::addColumn<int>("clipCount");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("editing");

    // editing: Delete, Move Up, Move Down, Set Start Point, Set End Point, slider.
    QTest::newRow("no clip") << 0 << QStringList{} << "DHDD" << "------";
    QTest::newRow("first clip current") << 3 << QStringList{} << "EHEE" << "+-++++";
    QTest::newRow("middle clip current") << 3 << QStringList{"row1"} << "EHEE" << "++++++";
    QTest::newRow("last clip current") << 3 << QStringList{"row2"} << "EHEE" << "++-+++";
    QTest::newRow("playing from Play") << 3 << QStringList{"play"} << "HEDE" << "+-++++";
    // The two ways of playing mirror each other: the button that was used gives way to Pause and
    // the other one is disabled.
    QTest::newRow("playing from Play Segment") << 3 << QStringList{"segment"} << "DEHE" << "+-++++";
    QTest::newRow("paused") << 3 << QStringList{"play", "pause"} << "EHEE" << "+-++++";
    // Stop is enabled on a clip just opened and after Pause, but not once it has been used.
    QTest::newRow("stopped by Stop") << 3 << QStringList{"play", "stop"} << "EHED" << "+-++++";
    // The new row opens as if nothing had played: the transport is back to "EHEE", and Move Up is
    // enabled since row 1 has a row above it.
    QTest::newRow("playing stops on a row change") << 3 << QStringList{"play", "row1"} << "EHEE" << "++++++";
    // Must end in the same state as a dialog opened without clips.
    QTest::newRow("only clip deleted") << 1 << QStringList{"delete"} << "DHDD" << "------";
}

void TestAdjustAudioOrder::buttonStates()
{
    QFETCH(int, clipCount);
    QFETCH(QStringList, actions);

    // The first `clipCount` of three lengths: 1 gives just the 3-second clip, 0 an empty list.
    AdjustAudioOrder dialog(clips(QList<double>{3, 4, 5}.mid(0, clipCount)), nullptr);
    Controls c(dialog);
    dialog.show();
    // An action that matches no branch is passed over in silence, so a misspelt one shows only if
    // the expected states differ. "row2" becomes index 2 by cutting off its first three letters.
    for (const QString& action : actions) {
        if (action == QLatin1String("play"))
            c.button("play")->click();
        else if (action == QLatin1String("segment"))
            c.button("playSegment")->click();
        else if (action == QLatin1String("pause"))
            c.button("pause")->click();
        else if (action == QLatin1String("stop"))
            c.button("stop")->click();
        else if (action == QLatin1String("delete"))
            c.button("delete_2")->click();
        else if (action.startsWith(QLatin1String("row")))
            dialog.setCurrentIndex(action.mid(3).toInt());
    }
    QTEST(c.transport(), "transport");
    QTEST(c.editing(), "editing");
    // These do not depend on there being a clip, so they are checked for every row.
    QVERIFY(c.button("add")->isEnabled());
    QVERIFY(c.button("mute")->isEnabled());
    QVERIFY(c.volume->isEnabled());
    QVERIFY(c.box->button(QDialogButtonBox::Ok)->isEnabled());
    QVERIFY(c.box->button(QDialogButtonBox::Cancel)->isEnabled());
    if (clipCount == 0 || actions.contains(QStringLiteral("delete")))
        QCOMPARE(c.label->text(), QStringLiteral("00:00:00 / 00:00:00"));
}

// Checks the table and the window first, then that choosing row 2 opens that row's clip: slider
// range, end mark and label all have to follow its 5 seconds, not the 3 of the first clip.
void TestAdjustAudioOrder::opensOnTheRowTheCallerChose()
{
    AdjustAudioOrder dialog(clips({3, 4, 5}), nullptr);
    Controls c(dialog);
    QCOMPARE(c.tree->headerItem()->text(0), QStringLiteral("File Name"));
    QCOMPARE(rowNames(c.tree), (QStringList{"clip3.wav", "clip4.wav", "clip5.wav"}));
    QCOMPARE(c.tree->topLevelItem(1)->text(1), QStringLiteral("00:00:04"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Audio"));
    QCOMPARE(dialog.size(), QSize(360, 450));

    dialog.setCurrentIndex(2);
    QCOMPARE(c.tree->currentItem(), c.tree->topLevelItem(2));
    QCOMPARE(c.slider->maximum(), 5);
    QCOMPARE(c.slider->clipEndValue(), 5);
    QCOMPARE(c.label->text(), QStringLiteral("00:00:00 / 00:00:05"));
}

void TestAdjustAudioOrder::okReturnsEditsCancelReturnsZero()
{
    const QList<AudioInfo> original = clips({3, 4, 5});
    for (const bool ok : {true, false}) {
        AdjustAudioOrder dialog(original, nullptr);
        Controls c(dialog);
        // Neither of the two results exec() is expected to give, so a value left unset would fail
        // both comparisons.
        int result = -1;
        // Queued before exec(), which blocks, so the edits run inside the dialog's loop. Capturing
        // by reference works because exec() returns before these locals go.
        QTimer::singleShot(0, [&] {
            dialog.setCurrentIndex(2);
            c.button("moveUp")->click();      // 3, 5, 4
            // The moved clip has to stay current for this to work: the start point must land on
            // the 5-second clip, now in row 1, and not on the one that took its old place.
            wheelTo(c.slider, 2);
            c.button("setInPoint")->click();  // clip 5 starts at 2 s
            dialog.setCurrentIndex(0);
            c.button("delete_2")->click();    // 5, 4
            c.box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        result = dialog.exec();
        if (ok) {
            QCOMPARE(result, 1);
            // The list is read after the dialog has closed. Clip 5 comes first, with its new start
            // and its old end; clip 4 must be untouched.
            const QList<AudioInfo> edited = dialog.clipList();
            QCOMPARE(EditorFixtures::namesOf(edited), QStringLiteral("clip5,clip4"));
            QCOMPARE(edited.at(0).start, 2.0);
            QCOMPARE(edited.at(0).end, 5.0);
            QCOMPARE(edited.at(1).start, 0.0);
        } else {
            QCOMPARE(result, 0);
        }
    }
}

void TestAdjustAudioOrder::deletingTheCurrentClipOpensTheNextOne()
{
    AdjustAudioOrder dialog(clips({3, 4, 5}), nullptr);
    Controls c(dialog);
    dialog.setCurrentIndex(1);
    // The list goes from 3, 4, 5 to 3, 5, so the 5-second clip moves up into row 1 and the current
    // row number stays the same while the clip under it changes.
    c.button("delete_2")->click();
    QCOMPARE(EditorFixtures::namesOf(dialog.clipList()), QStringLiteral("clip3,clip5"));
    QCOMPARE(rowNames(c.tree), (QStringList{"clip3.wav", "clip5.wav"}));
    // The row after the deleted one is current and its own clip is open.
    QCOMPARE(c.tree->currentItem(), c.tree->topLevelItem(1));
    QCOMPARE(c.slider->maximum(), 5);
    QCOMPARE(c.label->text(), QStringLiteral("00:00:00 / 00:00:05"));
    QCOMPARE(c.editing(), QStringLiteral("++-+++"));

    // Deleting the last row makes the new last row current.
    c.button("delete_2")->click();
    QCOMPARE(c.tree->currentItem(), c.tree->topLevelItem(0));
    QCOMPARE(c.slider->maximum(), 3);
    // A point set now shows which record the dialog edits: it has to land on the one clip left, at
    // index 0.
    wheelTo(c.slider, 1);
    c.button("setInPoint")->click();
    QCOMPARE(dialog.clipList().at(0).start, 1.0);
}

// Deletes the clip in the middle of playback. The wait before that ends as soon as either the
// slider or the label reaches the first second, so playback is known to have got under way.
void TestAdjustAudioOrder::deletingTheOnlyClipWhilePlaying()
{
    AdjustAudioOrder dialog(clips({3}), nullptr);
    Controls c(dialog);
    dialog.show();
    c.button("play")->click();
    QVERIFY(c.playing());
    // Let the source play a while, so buffers come back to be refilled.
    QTRY_VERIFY_WITH_TIMEOUT(c.slider->value() >= 1 || c.label->text().startsWith(QLatin1String("00:00:01")), 5000);

    c.button("delete_2")->click();
    QVERIFY(dialog.clipList().isEmpty());
    QCOMPARE(c.tree->topLevelItemCount(), 0);
    // Deleting has to end playback as well as empty the list; the transport must match that of a
    // dialog without clips.
    QVERIFY(!c.playing());
    QCOMPARE(c.transport(), QStringLiteral("DHDD"));
    QCOMPARE(c.editing(), QStringLiteral("------"));
    QCOMPARE(c.label->text(), QStringLiteral("00:00:00 / 00:00:00"));
    // No tick may run on without a clip.
    QTest::qWait(100);
    QCOMPARE(c.label->text(), QStringLiteral("00:00:00 / 00:00:00"));
}

// Adds one good and one unreadable file while the second of two clips is current. The good one
// goes to the end, the other is named in a message, and the current clip must stay the one that
// later edits reach.
void TestAdjustAudioOrder::addingKeepsTheCurrentClip()
{
    AdjustAudioOrder dialog(clips({3, 4}), nullptr);
    Controls c(dialog);
    dialog.show();
    dialog.setCurrentIndex(1);

    const AudioInfo added = clipFile(QStringLiteral("added"), 6);
    const QString broken = m_files.filePath(QStringLiteral("broken.wav"));
    {
        // The inner block closes the file, so its bytes are on disk before the dialog tries to
        // read it.
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a sound at all");
    }
    {
        // Both answers are set up before the click, since the file dialog and then the message
        // come up while click() is still running. The expected text has to match the dialog's
        // wording, with the full path of the broken file.
        OzMessageBoxScript script;
        script.expect(QStringLiteral("Some files have not been added to the list:\n") + broken
                      + " (not an audio clip it can read)\t");
        chooseFilesWhenAsked({added.path, broken});
        c.button("add")->click();
        QVERIFY(script.finished());
    }
    QCOMPARE(rowNames(c.tree), (QStringList{"clip3.wav", "clip4.wav", "added.wav"}));
    QCOMPARE(EditorFixtures::namesOf(dialog.clipList()), QStringLiteral("clip3,clip4,added"));
    QCOMPARE(OzPref::instance()->value(QStringLiteral("AudioLastDir")).toString(), m_files.path());

    // Still the second clip, and the points land on it although the list has grown.
    QCOMPARE(c.tree->currentItem(), c.tree->topLevelItem(1));
    QCOMPARE(c.slider->maximum(), 4);
    // Row 1 was the last of two and is now the middle of three, so Move Down has to become
    // enabled.
    QVERIFY(c.button("moveDown")->isEnabled());
    wheelTo(c.slider, 1);
    c.button("setInPoint")->click();
    wheelTo(c.slider, 3);
    c.button("setOutPoint")->click();
    const QList<AudioInfo> list = dialog.clipList();
    QCOMPARE(list.at(1).start, 1.0);
    QCOMPARE(list.at(1).end, 3.0);
    // The table shows the points of the edited row too, start in column 2 and end in column 3.
    QCOMPARE(c.tree->topLevelItem(1)->text(2), QStringLiteral("00:00:01"));
    QCOMPARE(c.tree->topLevelItem(1)->text(3), QStringLiteral("00:00:03"));
    // The added clip keeps its full range, so neither point went to the new last row.
    QCOMPARE(list.at(2).start, 0.0);
    QCOMPARE(list.at(2).end, added.duration);
}

// With no current clip to keep, adding has to choose one: the last of the added files, here the
// 4-second clip in row 1. Move Down is therefore the one editing control that is disabled.
void TestAdjustAudioOrder::addingToAnEmptyListMakesTheLastCurrent()
{
    AdjustAudioOrder dialog(QList<AudioInfo>{}, nullptr);
    Controls c(dialog);
    dialog.show();
    chooseFilesWhenAsked({clipFile(QStringLiteral("one"), 3).path, clipFile(QStringLiteral("two"), 4).path});
    c.button("add")->click();
    QCOMPARE(c.tree->topLevelItemCount(), 2);
    QCOMPARE(c.tree->currentItem(), c.tree->topLevelItem(1));
    QCOMPARE(c.slider->maximum(), 4);
    QCOMPARE(c.transport(), QStringLiteral("EHEE"));
    QCOMPARE(c.editing(), QStringLiteral("++-+++"));
}

// The points must stay at least one second apart. The point being set gives way and the other one
// stays, whichever button is used.
void TestAdjustAudioOrder::setPointsStayInOrder_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("sliderValue");
    QTest::addColumn<QString>("button");
    QTest::addColumn<double>("wantStart");
    QTest::addColumn<double>("wantEnd");

    // A 10-second clip.
    QTest::newRow("start before the end") << 0.0 << 10.0 << 4 << "setInPoint" << 4.0 << 10.0;
    // The thumb at 8 lies past the end at 6, so the start stops one second before it, at 5.
    QTest::newRow("start past the end") << 0.0 << 6.0 << 8 << "setInPoint" << 5.0 << 6.0;
    // Landing exactly on the other point is held back in the same way, as it would leave an empty
    // range.
    QTest::newRow("start on the end") << 0.0 << 6.0 << 6 << "setInPoint" << 5.0 << 6.0;
    QTest::newRow("end after the start") << 2.0 << 10.0 << 7 << "setOutPoint" << 2.0 << 7.0;
    // The thumb at 2 lies before the start at 5, so the end stops one second after it, at 6.
    QTest::newRow("end before the start") << 5.0 << 10.0 << 2 << "setOutPoint" << 5.0 << 6.0;
    QTest::newRow("end at the start") << 5.0 << 10.0 << 5 << "setOutPoint" << 5.0 << 6.0;
}

void TestAdjustAudioOrder::setPointsStayInOrder()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, sliderValue);
    QFETCH(QString, button);

    QList<AudioInfo> list = clips({10});
    // The points are put into the record before the dialog is made, so it opens with them in
    // place.
    list[0].start = start;
    list[0].end = end;
    AdjustAudioOrder dialog(list, nullptr);
    Controls c(dialog);
    // The wheel moves the thumb without playing or seeking, so nothing else guards the buttons.
    wheelTo(c.slider, sliderValue);
    QCOMPARE(c.slider->value(), sliderValue);
    c.button(button.toLatin1().constData())->click();

    const AudioInfo clip = dialog.clipList().at(0);
    QTEST(clip.start, "wantStart");
    QTEST(clip.end, "wantEnd");
    // The slider's marks are whole seconds and have to follow the corrected point, not the place
    // of the thumb.
    QCOMPARE(c.slider->clipStartValue(), int(clip.start));
    QCOMPARE(c.slider->clipEndValue(), int(clip.end));
}

void TestAdjustAudioOrder::tagDragOnAShortClipKeepsItsLength()
{
    // The short clip's range is refused, so the slider keeps the 10-second range of the clip before.
    QList<AudioInfo> list = clips({10, 0.5});
    AdjustAudioOrder dialog(list, nullptr);
    Controls c(dialog);
    dialog.setCurrentIndex(1);
    QCOMPARE(c.slider->maximum(), 10);
    // The half-second end is cut to 0 when it becomes a whole number for the slider.
    QCOMPARE(c.slider->clipEndValue(), 0);

    // The signals are emitted directly, as a drag of the tags would do. On the range left from the
    // 10-second clip, 8 and 7 are possible places, yet both lie far outside a clip of 0.5 seconds,
    // so the record has to keep 0 and 0.5.
    emit c.slider->clipEndChanged(8);
    emit c.slider->clipStartChanged(7);
    const AudioInfo clip = dialog.clipList().at(1);
    QCOMPARE(clip.start, 0.0);
    QCOMPARE(clip.end, list.at(1).duration);
}

// Starts one second before the end of a 2-second clip and lets it run out. Reaching the end has to
// leave the dialog as Stop does: Stop disabled, thumb and label back at zero.
void TestAdjustAudioOrder::playNearTheEndStopsAtTheDuration()
{
    AdjustAudioOrder dialog(clips({2}), nullptr);
    Controls c(dialog);
    dialog.show();
    wheelTo(c.slider, 1);
    c.button("play")->click();
    QVERIFY(c.playing());
    QCOMPARE(c.label->text(), QStringLiteral("00:00:00 / 00:00:02"));  // not refreshed before a tick
    // The position advances a 25th of a second per buffer played, until the clip's duration.
    QTRY_VERIFY_WITH_TIMEOUT(!c.playing(), 8000);
    QCOMPARE(c.transport(), QStringLiteral("EHED"));
    QCOMPARE(c.slider->value(), 0);
    QCOMPARE(c.label->text(), QStringLiteral("00:00:00 / 00:00:02"));
}

// Plays seconds 1 to 2 of a 4-second clip and collects every label seen on the way. Playback has
// to begin at the start point and end by itself well before the clip does.
void TestAdjustAudioOrder::playSegmentStopsAtTheEndPoint()
{
    QList<AudioInfo> list = clips({4});
    list[0].start = 1;
    list[0].end = 2;
    AdjustAudioOrder dialog(list, nullptr);
    Controls c(dialog);
    dialog.show();
    c.button("playSegment")->click();
    QVERIFY(c.playing());
    QCOMPARE(c.slider->value(), 1);

    QStringList seen;
    QElapsedTimer waited;
    waited.start();
    // qWait() runs the event loop, which lets playback go on between looks. The time limit keeps a
    // segment that does not stop from hanging the test; the check after the loop then fails.
    while (c.playing() && waited.elapsed() < 8000) {
        QTest::qWait(20);
        seen.append(c.label->text());
    }
    QVERIFY(!c.playing());
    QCOMPARE(c.transport(), QStringLiteral("EHED"));
    QVERIFY2(seen.contains(QStringLiteral("00:00:01 / 00:00:04")), qPrintable(seen.join(QLatin1Char(','))));
    // Second 2 is left out of the checks, as the label may or may not show it at the end point;
    // second 3 would mean that playback ran past it.
    QVERIFY2(!seen.contains(QStringLiteral("00:00:03 / 00:00:04")), qPrintable(seen.join(QLatin1Char(','))));
}

void TestAdjustAudioOrder::namesAndVolumeHaveRoom()
{
    const QString name = QStringLiteral("music40-2");
    AdjustAudioOrder dialog({clipFile(name, 1.0)}, nullptr);
    dialog.show();
    // The column and slider widths below are measured on a window that is really shown, after its
    // layout has been applied.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The dialog's size stays.
    QCOMPARE(dialog.size(), QSize(360, 450));

    // The name column takes what the other three leave, and the whole name is shown in it.
    const auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
    QVERIFY(tree);
    const QHeaderView* header = tree->header();
    int others = 0;
    for (int column = 1; column < header->count(); ++column)
        others += header->sectionSize(column);
    // Equality rules out both an unused strip at the right and columns that run past the visible
    // width.
    QCOMPARE(header->sectionSize(0) + others, tree->viewport()->width());
    const int nameWidth = tree->fontMetrics().horizontalAdvance(name + QStringLiteral(".wav"));
    // Item views leave this margin on each side of the text, so it is taken off twice below to get
    // the width the name can really use.
    const int textMargin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    const int room = tree->visualRect(tree->model()->index(0, 0)).width() - 2 * textMargin;
    QVERIFY2(room >= nameWidth, qPrintable(QStringLiteral("%1 px for a name of %2 px").arg(room).arg(nameWidth)));

    const auto* volume = dialog.findChild<QSlider*>(QStringLiteral("volume"));
    QVERIFY(volume);
    QVERIFY2(volume->width() >= 60, qPrintable(QString::number(volume->width())));
}

// Supplies a main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAdjustAudioOrder)
#include "tst_adjustaudioorder.moc"
