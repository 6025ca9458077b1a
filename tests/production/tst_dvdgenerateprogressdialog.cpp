// The progress dialog as the settings dialog and the burn front end drive it: the step rows by
// work state, the failed row, the close decision by state, the buttons and the texts.
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "dvdgenerateprogressdialog.h"
#include "ozfctesting.h"
#include "ozpref.h"


namespace {

// One status call as the front end makes it, with only the work state mattering.
void enter(DVDGenerateProgressDialog& dialog, generateWorkingState state, bool nextButton = false)
{
    // The empty texts leave the labels alone, and the final true keeps the Abort button enabled.
    // Tests that need it disabled call setCanAbort(false) after this.
    dialog.setDlgStatus(QStringLiteral("Title"), state, QString(), QString(), nextButton, QStringLiteral("Abort"),
                        true);
}

// The icon each of the six rows shows: "idle", "work", "success", "fail", or "-" for none.
QString rowIcons(const DVDGenerateProgressDialog& dialog)
{
    QStringList icons;
    for (int n = 1; n <= 6; ++n) {
        // The labels are numbered from 01 to 06 and looked up by object name, so renaming them in
        // the dialog breaks this lookup.
        const auto* label = dialog.findChild<QLabel*>(QStringLiteral("labelimgstep0%1").arg(n));
        const QMovie* movie = label->movie();
        // The file's base name stands for the icon, which keeps the comparison independent of the
        // skin's folder and of the file type.
        icons << (movie ? QFileInfo(movie->fileName()).baseName() : QStringLiteral("-"));
    }
    return icons.join(QLatin1Char(' '));
}

} // namespace

class TestProgressDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row as well, so a row starts with a new
    // dialog and inherits no state from the one before.
    void init();
    void cleanup();

    void rowsForTarget_data();
    void rowsForTarget();
    void rowsFollowWorkState_data();
    void rowsFollowWorkState();
    void failureMarksRunningRow_data();
    void failureMarksRunningRow();
    void closeByState_data();
    void closeByState();
    void escapeAndFinish();
    void statusTexts();
    void longPathInTitleWraps();
    void progressAndPercentage();
    void burnNextOnlyForWriter();
    void returnAtTheEndOfABurnCloses();

private:
    // Finds a child by its object name and gives null if there is none, so a wrong name shows up
    // as a crash at the call and not as a failed check.
    QLabel* label(const char* name) const { return m_dialog->findChild<QLabel*>(name); }
    QPushButton* button(const char* name) const { return m_dialog->findChild<QPushButton*>(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns the dialog as its parent. m_dialog is a plain pointer and must not be deleted
    // separately.
    std::unique_ptr<QWidget> m_frame;
    DVDGenerateProgressDialog* m_dialog = nullptr;
};

void TestProgressDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The preferences go to a file in the temporary folder before the dialog is created, so
    // nothing it reads or saves touches the user's own settings.
    OzPref::instance()->setStoreFile(m_dir->filePath(QStringLiteral("prefs.ini")));
    m_frame = std::make_unique<QWidget>();
    m_dialog = new DVDGenerateProgressDialog(m_frame.get(), Qt::MSWindowsFixedSizeDialogHint);
}

void TestProgressDialog::cleanup()
{
    // Deletes the dialog along with its parent, after which the pointer is cleared. The
    // preferences are switched back last, when the dialog that might use them no longer exists.
    m_frame.reset();
    m_dialog = nullptr;
    OzPref::instance()->setStoreFile(QString());
}

void TestProgressDialog::rowsForTarget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("texts");
    // Only the writer has four steps; a folder or an image has three. The last row has no target
    // at all and expects six empty rows.
    QTest::newRow("folder") << "tofolder" << QStringList{"Creating title", "Creating DVD", "Creating DVD Folder"};
    QTest::newRow("image") << "toiso" << QStringList{"Creating title", "Creating DVD", "Creating ISO"};
    QTest::newRow("writer") << "toburner"
                            << QStringList{"Creating title", "Creating DVD", "Checking disc", "Burning disc"};
    QTest::newRow("none") << "" << QStringList{};
}

void TestProgressDialog::rowsForTarget()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, texts);
    // What an earlier failed run left: a red row with its icon.
    m_dialog->initStepInfo(QStringLiteral("toburner"), false);
    enter(*m_dialog, WorkStateBurning);
    // Fails in the burning step, which turns the fourth row red and hides the current task and its
    // bar. The next initStepInfo has to undo all of that, even for a target that has no fourth
    // row.
    enter(*m_dialog, WorkStateFailed);

    m_dialog->initStepInfo(kind, false);
    QString expectedIcons;
    for (int n = 1; n <= 6; ++n) {
        const QLabel* text = label(qPrintable(QStringLiteral("labelinfostep0%1").arg(n)));
        // value() gives an empty text past the end of the list, so the rows a target does not use
        // are checked to be blank.
        QCOMPARE(text->text(), texts.value(n - 1));
        QVERIFY(!text->styleSheet().contains(QLatin1String("255,0,0")));
        // Builds the same form that rowIcons returns. Three texts give idle idle idle - - - once
        // the trailing space is trimmed.
        expectedIcons += QLatin1String(n <= texts.size() ? "idle " : "- ");
    }
    QCOMPARE(rowIcons(*m_dialog), expectedIcons.trimmed());
    // Asks isHidden and not isVisible because the dialog has not been shown here, and isVisible
    // would be false for any of its children.
    QVERIFY(!label("lblCurrentTask")->isHidden());
    QVERIFY(!m_dialog->findChild<QProgressBar*>("pgbCurrentTask")->isHidden());
    // The icons come from the current skin, where the build drew them.
    const QMovie* movie = label("labelimgstep01")->movie();
    // Without a target the first row has no icon, and there is no file to look for.
    if (movie)
        QVERIFY2(QFileInfo::exists(movie->fileName()), qPrintable(movie->fileName()));
}

void TestProgressDialog::rowsFollowWorkState_data()
{
    QTest::addColumn<QString>("kind");
    // A state entered first to set the scene, or 0 to skip that. The numbers are cast to
    // generateWorkingState in the test.
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("lastState");
    QTest::addColumn<QString>("icons");
    QTest::newRow("encoding") << "toburner" << 0 << 1 << 1 << "work idle idle idle - -";
    // Several states share a row: menu and authoring both work on the second, checking and erasing
    // both on the third. Moving between two such states leaves the icons as they are.
    QTest::newRow("menu") << "toburner" << 1 << 2 << 2 << "success work idle idle - -";
    QTest::newRow("authoring") << "toburner" << 1 << 3 << 3 << "success work idle idle - -";
    QTest::newRow("checking disc") << "toburner" << 3 << 5 << 5 << "success success work idle - -";
    QTest::newRow("erasing") << "toburner" << 5 << 6 << 6 << "success success work idle - -";
    // The numbers do not follow the order of a run. Burning is 4 but comes after checking, 5, and
    // erasing, 6, so the row cannot be found by comparing states by size.
    QTest::newRow("burning") << "toburner" << 6 << 4 << 4 << "success success success work - -";
    QTest::newRow("folder") << "tofolder" << 3 << 7 << 7 << "success success work - - -";
    QTest::newRow("image") << "toiso" << 3 << 8 << 8 << "success success work - - -";
    QTest::newRow("writer succeeded") << "toburner" << 4 << 9 << 9 << "success success success success - -";
    QTest::newRow("image succeeded") << "toiso" << 8 << 9 << 9 << "success success success - - -";
    // Texts only: the rows and the state stay those of the authoring step.
    QTest::newRow("text only") << "toburner" << 3 << 0 << 3 << "success work idle idle - -";
    // A number with no meaning to the dialog is treated like a text-only call: the last state
    // stays 3 and no icon changes.
    QTest::newRow("unknown state") << "toburner" << 3 << 11 << 3 << "success work idle idle - -";
}

void TestProgressDialog::rowsFollowWorkState()
{
    QFETCH(QString, kind);
    QFETCH(int, before);
    QFETCH(int, state);
    QFETCH(int, lastState);
    QFETCH(QString, icons);
    m_dialog->initStepInfo(kind, false);
    // For the burning row, state 6 first gives success success work idle. State 4 then has to
    // complete the third row and start the fourth.
    if (before != 0)
        enter(*m_dialog, generateWorkingState(before));
    enter(*m_dialog, generateWorkingState(state));
    QCOMPARE(int(m_dialog->lastWorkState()), lastState);
    QCOMPARE(rowIcons(*m_dialog), icons);
}

void TestProgressDialog::failureMarksRunningRow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("runningState");
    // Counted from 1 as in the label names; 0 means that no row may be marked.
    QTest::addColumn<int>("failedRow");
    QTest::newRow("encoding") << "toburner" << 1 << 1;
    QTest::newRow("authoring") << "toiso" << 3 << 2;
    QTest::newRow("burning") << "toburner" << 4 << 4;
    QTest::newRow("checking disc") << "toburner" << 5 << 3;
    QTest::newRow("erasing") << "toburner" << 6 << 3;
    QTest::newRow("image") << "toiso" << 8 << 3;
    // A failure before any step or after the end marks nothing.
    QTest::newRow("before the run") << "toiso" << 0 << 0;
    QTest::newRow("after success") << "toiso" << 9 << 0;
}

void TestProgressDialog::failureMarksRunningRow()
{
    QFETCH(QString, kind);
    QFETCH(int, runningState);
    QFETCH(int, failedRow);
    m_dialog->initStepInfo(kind, false);
    // Clears the last state, so that the row without a running step fails with nothing behind it.
    m_dialog->setLastWorkState(WorkStateTextOnly);
    if (runningState != 0)
        enter(*m_dialog, generateWorkingState(runningState));
    // Taken before the failure, so the comparison below shows that one icon at most has changed
    // and finished rows keep their success.
    const QString before = rowIcons(*m_dialog);
    m_dialog->setDlgStatus(QStringLiteral("Failed!"), WorkStateFailed, QStringLiteral("Finished"), QString(), false,
                           QStringLiteral("Close"), true);

    QCOMPARE(m_dialog->lastWorkState(), WorkStateFailed);
    QStringList icons = before.split(QLatin1Char(' '));
    // Rows count from 1 and the list from 0. A failedRow of 2 replaces the second of the six
    // icons.
    if (failedRow > 0)
        icons[failedRow - 1] = QStringLiteral("fail");
    QCOMPARE(rowIcons(*m_dialog), icons.join(QLatin1Char(' ')));
    for (int n = 1; n <= 6; ++n) {
        const bool red = label(qPrintable(QStringLiteral("labelinfostep0%1").arg(n)))->styleSheet().contains(
            QLatin1String("rgb(255,0,0)"));
        // With failedRow at 0 the right side is false for all six rows, so the same line also
        // checks that no text has turned red.
        QCOMPARE(red, n == failedRow);
    }
    QVERIFY(label("lblCurrentTask")->isHidden());
    QVERIFY(m_dialog->findChild<QProgressBar*>("pgbCurrentTask")->isHidden());
    QVERIFY(label("processCurVal")->isHidden());
    QVERIFY(button("minimizeToTaskbar")->isHidden());
    QCOMPARE(button("btnFinish")->text(), QStringLiteral("Close"));
}

void TestProgressDialog::closeByState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("canAbort");
    // The button pressed if the question comes up. In rows where asked is false it is not used.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("aborts");
    QTest::addColumn<bool>("closes");
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    QTest::newRow("succeeded") << 9 << true << yes << false << false << true;
    QTest::newRow("failed") << 10 << true << yes << false << false << true;
    // While a disc is checked or erased, closing is ignored without a question, although aborting
    // is allowed in these rows.
    QTest::newRow("checking disc") << 5 << true << yes << false << false << false;
    QTest::newRow("erasing") << 6 << true << yes << false << false << false;
    // A disc being finalised: Abort is disabled, so is closing.
    QTest::newRow("finalising") << 4 << false << yes << false << false << false;
    // Even after Yes the dialog stays open: it reports the abort and remains until the run has
    // ended.
    QTest::newRow("encoding, yes") << 1 << true << yes << true << true << false;
    QTest::newRow("encoding, no") << 1 << true << no << true << false << false;
    QTest::newRow("authoring, yes") << 3 << true << yes << true << true << false;
    QTest::newRow("burning, yes") << 4 << true << yes << true << true << false;
    QTest::newRow("image, no") << 8 << true << no << true << false << false;
}

void TestProgressDialog::closeByState()
{
    QFETCH(int, state);
    QFETCH(bool, canAbort);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, aborts);
    QFETCH(bool, closes);
    m_dialog->initStepInfo(QStringLiteral("toburner"), false);
    enter(*m_dialog, generateWorkingState(state));
    // Comes after enter(), whose status call ends with true. In the other order that call could
    // enable aborting again in the finalising row.
    m_dialog->setCanAbort(canAbort);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    // The timer has to run before closing, or the check at the end could not tell a timer that was
    // stopped from one that never started.
    m_dialog->timeStart();

    // The spies are created after the setup, so they count just what closing the dialog sends out.
    QSignalSpy abort(m_dialog, &DVDGenerateProgressDialog::generateAbort);
    QSignalSpy clean(m_dialog, &DVDGenerateProgressDialog::cleantempfolder);
    {
        OzMessageBoxScript script;
        // The answer is queued before close(), which asks its question and waits for the reply
        // inside the call. finished() then confirms that the expected question was really put.
        if (asked)
            script.expect(QStringLiteral("Abort or not?"), QMessageBox::StandardButton(answer));
        m_dialog->close();
        QVERIFY(script.finished());
    }
    QCOMPARE(m_dialog->isVisible(), !closes);
    QCOMPARE(abort.size(), aborts ? 1 : 0);
    QCOMPARE(m_dialog->isAborted(), aborts);
    // Clean-up follows an abort at once and the end of a run when the dialog closes.
    QCOMPARE(clean.size(), aborts || closes ? 1 : 0);
    QCOMPARE(m_dialog->elapsedTimerActive(), !aborts && !closes);
}

void TestProgressDialog::escapeAndFinish()
{
    m_dialog->initStepInfo(QStringLiteral("toburner"), false);
    enter(*m_dialog, WorkStateCheckingDisc);
    m_dialog->setCanAbort(false);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    QSignalSpy clean(m_dialog, &DVDGenerateProgressDialog::cleantempfolder);

    // During a disc check Escape does nothing, and Finish stays as Abort allows.
    QTest::keyClick(m_dialog, Qt::Key_Escape);
    QVERIFY(m_dialog->isVisible());
    QVERIFY(!button("btnFinish")->isEnabled());
    QCOMPARE(clean.size(), 0);

    // The question was open while the run moved on to its end: Yes aborts nothing.
    enter(*m_dialog, WorkStateBurning);
    m_dialog->setCanAbort(true);
    QSignalSpy abort(m_dialog, &DVDGenerateProgressDialog::generateAbort);
    {
        OzMessageBoxScript script;
        // Keeps the script's own responder, so it can be wrapped and later put back. The script
        // must exist before this line, or there would be nothing of it to wrap.
        OzMessageBox::Responder scripted = OzMessageBox::testResponder();
        OzMessageBox::setTestResponder([&](const OzMessageBoxRequest& request) {
            // Runs while the question is open and moves the dialog to its end before the answer is
            // returned. The dialog therefore has to look at its state again after the reply and
            // not rely on what it knew when it asked.
            m_dialog->setDlgStatus(QString(), WorkStateSucceeded, QString(), QString(), false, QString(), true);
            return scripted(request);
        });
        script.expect(QStringLiteral("Abort or not?"), QMessageBox::Yes);
        button("btnFinish")->click();
        // Put back while the script is still alive, so that the lambda with its references to
        // local variables is gone before the block ends.
        OzMessageBox::setTestResponder(scripted);
    }
    QCOMPARE(abort.size(), 0);
    QVERIFY(m_dialog->isVisible());
    QVERIFY(button("btnFinish")->isEnabled());

    // At the end Escape closes the dialog and cleans the work folder.
    QTest::keyClick(m_dialog, Qt::Key_Escape);
    QVERIFY(!m_dialog->isVisible());
    // The spy has been counting since the start of the test, so 1 is the total for the ignored
    // Escape, the late Yes and this closing together.
    QCOMPARE(clean.size(), 1);
}

void TestProgressDialog::statusTexts()
{
    m_dialog->initStepInfo(QStringLiteral("toiso"), false);
    m_dialog->setDlgStatus(QStringLiteral("Creating DVD..."), WorkStateCreatingTitle, QStringLiteral("Creating video..."),
                           QStringLiteral("Burn Next"), false, QStringLiteral("Abort"), true);
    QCOMPARE(label("lblLargeTitle")->text(), QStringLiteral("Creating DVD..."));
    QCOMPARE(label("lblCurrentTask")->text(), QStringLiteral("Creating video..."));
    QCOMPARE(button("btnFinish")->text(), QStringLiteral("Abort"));
    // A text was passed for Burn Next, but whether the button appears depends on the flag after it
    // alone.
    QVERIFY(button("btnBurnNext")->isHidden());
    QVERIFY(!button("minimizeToTaskbar")->isHidden());

    // A quoted name is left out of the large title, unless the title starts with it. Empty
    // texts leave the labels as they were.
    m_dialog->setDlgStatus(QStringLiteral("Failed to open \"/dev/sr0\""), WorkStateTextOnly, QString(), QString(), true,
                           QString(), false);
    // The space before the quoted name stays, so the title ends with it.
    QCOMPARE(label("lblLargeTitle")->text(), QStringLiteral("Failed to open "));
    QCOMPARE(label("lblCurrentTask")->text(), QStringLiteral("Creating video..."));
    QCOMPARE(button("btnFinish")->text(), QStringLiteral("Abort"));
    // The false at the end of the call disables Finish and hides the minimise button. Burn Next is
    // not affected by it and stays enabled.
    QVERIFY(!button("btnFinish")->isEnabled());
    QVERIFY(!button("btnBurnNext")->isHidden());
    QVERIFY(button("btnBurnNext")->isEnabled());
    QVERIFY(button("minimizeToTaskbar")->isHidden());
    m_dialog->setDlgStatus(QStringLiteral("\"quoted\" title"), WorkStateTextOnly, QString(), QString(), false, QString(),
                           true);
    // Here the quotation mark is the first character. Cutting the quoted part would take away the
    // beginning of the title, so the text stays whole.
    QCOMPARE(label("lblLargeTitle")->text(), QStringLiteral("\"quoted\" title"));
    // Both later calls were text only and have not touched the state of the first.
    QCOMPARE(int(m_dialog->lastWorkState()), int(WorkStateCreatingTitle));
}

void TestProgressDialog::longPathInTitleWraps()
{
    // A failure that names a path of 1,000 bytes, as a tool writes it, in names of any length.
    QString path;
    // Each name is as long as the path so far, modulo 300, plus its prefix. The path grows from 0
    // to 9, 27, 63, 135, 279, 567, 843 and 1095 characters, so the names range from very short to
    // 287 characters without a place to break.
    while (path.size() < 1000)
        path += QStringLiteral("/holiday-%1").arg(QString(path.size() % 300, QLatin1Char('x')));
    const QString title = QStringLiteral("Failed to create DVD! ERR: Error 21 -- Is a directory -- creating ") + path;
    // Shown before the title is set, so that the sizes checked below come from a real layout.
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    m_dialog->setDlgStatus(title, WorkStateFailed, QString(), QString(), false, QStringLiteral("Close"), true);
    QLabel* large = label("lblLargeTitle");
    // The dialog inserts zero-width spaces, U+200B, to let long names wrap. Without them the text
    // must be the title again, with nothing lost or shortened.
    QCOMPARE(large->text().remove(QChar(0x200B)), title);
    QCOMPARE(m_dialog->width(), 500);
    // Every line fits the label's width, and the label is as tall as its lines: nothing is cut.
    QVERIFY2(large->minimumSizeHint().width() <= large->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(large->minimumSizeHint().width()).arg(large->width())));
    QVERIFY(large->height() >= large->heightForWidth(large->width()));
    QVERIFY2(m_dialog->height() <= m_dialog->screen()->availableGeometry().height(),
             qPrintable(QString::number(m_dialog->height())));
}

void TestProgressDialog::progressAndPercentage()
{
    auto* bar = m_dialog->findChild<QProgressBar*>("pgbCurrentTask");
    m_dialog->setProcess(37);
    QCOMPARE(bar->value(), 37);
    QCOMPARE(label("processCurVal")->text(), QStringLiteral("37%"));
    // The front end sends its overall band value first and the step's own percent second.
    m_dialog->setProcess(61, 20);
    QCOMPARE(bar->value(), 61);
    // The label follows the first value, as the bar does. The 20 is not shown, or the two would
    // contradict each other.
    QCOMPARE(label("processCurVal")->text(), QStringLiteral("61%"));
}

void TestProgressDialog::burnNextOnlyForWriter()
{
    QSignalSpy next(m_dialog, &DVDGenerateProgressDialog::btnburnnextclicked);
    m_dialog->initStepInfo(QStringLiteral("tofolder"), false);
    enter(*m_dialog, WorkStateSucceeded, true);
    // Called directly, as if the button could be reached. For a folder there is no disc to burn
    // again, so no signal may follow even though the status call offered the button.
    m_dialog->doBurnNext();
    QCOMPARE(next.size(), 0);

    m_dialog->initStepInfo(QStringLiteral("toburner"), false);
    enter(*m_dialog, WorkStateSucceeded, true);
    QCOMPARE(rowIcons(*m_dialog), QStringLiteral("success success success success - -"));
    button("btnBurnNext")->click();
    QCOMPARE(next.size(), 1);
    // The signal carries true and an empty text.
    QCOMPARE(next.at(0).at(0).toBool(), true);
    QCOMPARE(next.at(0).at(1).toString(), QString());
    // Title and DVD are already made and stay marked as done. Only checking and burning go back to
    // idle, as those are the steps another disc repeats.
    QCOMPARE(rowIcons(*m_dialog), QStringLiteral("success success idle idle - -"));
    QCOMPARE(label("lblLargeTitle")->text(), QStringLiteral("Creating DVD..."));
    QCOMPARE(button("btnFinish")->text(), QStringLiteral("Abort"));
    QVERIFY(button("btnBurnNext")->isHidden());
    // The new burn starts like a first one: the button says Abort, aborting is allowed and the
    // elapsed time is running.
    QVERIFY(m_dialog->canAbort());
    QVERIFY(m_dialog->elapsedTimerActive());
}

void TestProgressDialog::returnAtTheEndOfABurnCloses()
{
    m_dialog->initStepInfo(QStringLiteral("toburner"), false);
    enter(*m_dialog, WorkStateBurning);
    m_dialog->show();
    // Waits for the active window and not just for an exposed one, because focusWidget() gives
    // null while no window of the application is active.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog));
    QSignalSpy next(m_dialog, &DVDGenerateProgressDialog::btnburnnextclicked);
    QSignalSpy clean(m_dialog, &DVDGenerateProgressDialog::cleantempfolder);

    // The run's end as the front end shows it: Burn Next offered beside the closing button.
    m_dialog->setDlgStatus(QStringLiteral("Created Successfully!"), WorkStateSucceeded, QStringLiteral("Finished"),
                           QString(), true, QStringLiteral("Finished"), true);
    QVERIFY(!button("btnBurnNext")->isHidden());
    // A dialog turns Return into a click on its default button, so this decides what the key does
    // when the focused widget leaves it alone.
    QVERIFY(button("btnFinish")->isDefault());
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);
    // A focused push button in a dialog can take over as the default. If Burn Next had the focus,
    // Return would start another burn instead of closing.
    QVERIFY(focused != button("btnBurnNext"));

    // Return goes where the user's key goes: to the focused widget, then to the dialog.
    QTest::keyClick(focused, Qt::Key_Return);
    // No new burn was requested, and the one clean-up shows that Return went through the closing
    // path at the end of a run.
    QCOMPARE(next.size(), 0);
    QCOMPARE(clean.size(), 1);
    QVERIFY(!m_dialog->isVisible());
}

// Creates a QApplication, which the widgets need, so unlike a test without a GUI this one requires
// a display or a platform plugin that stands in for it.
QTEST_MAIN(TestProgressDialog)
#include "tst_dvdgenerateprogressdialog.moc"
