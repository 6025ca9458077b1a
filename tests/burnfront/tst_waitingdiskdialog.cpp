/*
 * Checks how the disc prompt ends and what its flags then say, with the abort question answered by
 * a script instead of a person. A data table pairs the two modes, check and burn, with ways a user
 * can close the prompt; separate tests cover a disc arriving, the modal run and the hint row. Each
 * test builds its own dialog, so flags don't carry over between them. An abort answer has to be
 * scripted before the prompt is closed, since the question comes up while the click or key press
 * is still being handled.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ozfctesting.h"
#include "waitingdiskdialog.h"

namespace {

const char kAbortQuestion[] = "Are you sure you want to abort?";

enum class Close { Ignore, Cancel, Escape, CloseBox };

void closeBy(WaitingDiskDialog& dialog, Close how)
{
    switch (how) {
    case Close::Ignore:
        dialog.findChild<QPushButton*>("ignoreButton")->click();
        break;
    case Close::Cancel:
        dialog.findChild<QPushButton*>("cancelButton")->click();
        break;
    case Close::Escape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    case Close::CloseBox:
        dialog.close();
        break;
    }
}

void showFresh(WaitingDiskDialog& dialog)
{
    dialog.setWaitDiscInfo("DVD-R/RW,DVD+R/RW", "Empty", "4.38 GB(4482.27 MB)", "N/A", QString());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

} // namespace

// Lets a Close value travel through a QVariant, which the data table's columns need; it stands
// outside the namespace because the macro specializes a global Qt template.
Q_DECLARE_METATYPE(Close)

class TestWaitingDiskDialog : public QObject {
    Q_OBJECT

private slots:
    void closedByTheUser_data();
    void closedByTheUser();
    void discArrivalAfterRefusedEscape();
    void discArrivalEndsModalRun();
    void closeWindowOnHiddenPromptOnlySetsFlags();
    void hintRowFollowsHint();
};

void TestWaitingDiskDialog::closedByTheUser_data()
{
    QTest::addColumn<bool>("check");
    QTest::addColumn<Close>("how");
    QTest::addColumn<int>("abortAnswer"); // the answer to the abort question; NoButton: none is asked
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<bool>("manualCancel");
    QTest::addColumn<bool>("ignore");

    // An int, as are the casts below: QTestData checks each value against its column's type, and
    // abortAnswer is declared int.
    const int none = QMessageBox::NoButton;
    QTest::newRow("check, ignore") << true << Close::Ignore << none << false << true << true;
    QTest::newRow("check, cancel") << true << Close::Cancel << none << false << true << false;
    QTest::newRow("check, escape") << true << Close::Escape << none << false << true << false;
    QTest::newRow("check, close box") << true << Close::CloseBox << none << false << true << false;
    QTest::newRow("burn, cancel, yes") << false << Close::Cancel << int(QMessageBox::Yes) << false << true << false;
    // Refusing the abort leaves the prompt open with both flags false, so this row differs from
    // the one above in stillOpen and manualCancel.
    QTest::newRow("burn, cancel, no") << false << Close::Cancel << int(QMessageBox::No) << true << false << false;
    QTest::newRow("burn, escape, yes") << false << Close::Escape << int(QMessageBox::Yes) << false << true << false;
    QTest::newRow("burn, escape, no") << false << Close::Escape << int(QMessageBox::No) << true << false << false;
    QTest::newRow("burn, close box, no") << false << Close::CloseBox << int(QMessageBox::No) << true << false << false;
}

void TestWaitingDiskDialog::closedByTheUser()
{
    QFETCH(bool, check);
    QFETCH(Close, how);
    QFETCH(int, abortAnswer);
    QFETCH(bool, stillOpen);
    QFETCH(bool, manualCancel);
    QFETCH(bool, ignore);

    OzMessageBoxScript script;
    if (abortAnswer != QMessageBox::NoButton)
        script.expect(kAbortQuestion, QMessageBox::StandardButton(abortAnswer));
    WaitingDiskDialog dialog;
    dialog.setIsCheck(check);
    dialog.closeWindow(true); // a previous showing ended by a disc arriving
    showFresh(dialog);

    closeBy(dialog, how);
    QCOMPARE(dialog.isVisible(), stillOpen);
    QCOMPARE(dialog.manualCancel(), manualCancel);
    QCOMPARE(dialog.ignore(), ignore);
    QVERIFY(!dialog.closedByDeviceChange());
    QVERIFY(script.finished());
}

// Escape whose abort was refused must not read as a cancel once a disc closes the prompt.
void TestWaitingDiskDialog::discArrivalAfterRefusedEscape()
{
    OzMessageBoxScript script;
    script.expect(kAbortQuestion, QMessageBox::No);
    WaitingDiskDialog dialog;
    dialog.setIsCheck(false);
    showFresh(dialog);

    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    // The scripted No went to Escape, so this close must go through without a question, and
    // manualCancel() must still be false.
    dialog.closeWindow(true);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.closedByDeviceChange());
    QVERIFY(!dialog.manualCancel());
    QVERIFY(!dialog.ignore());
    QVERIFY(script.finished());
}

void TestWaitingDiskDialog::discArrivalEndsModalRun()
{
    OzMessageBoxScript script; // no question: a disc arriving closes without asking
    WaitingDiskDialog dialog;
    dialog.setIsCheck(false);
    dialog.setWaitDiscInfo("DVD-R/RW,DVD+R/RW", "Empty", "1", "N/A", QString());
    // exec() blocks, so the close is queued first and runs once its event loop starts.
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.closeWindow(true); });
    // The result is Rejected though nobody cancelled, so the flags below carry the reason.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(dialog.closedByDeviceChange());
    QVERIFY(!dialog.manualCancel());
}

void TestWaitingDiskDialog::closeWindowOnHiddenPromptOnlySetsFlags()
{
    OzMessageBoxScript script; // nothing may be asked
    WaitingDiskDialog dialog;
    dialog.setIsCheck(false);
    dialog.closeWindow(true);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.closedByDeviceChange());
    QVERIFY(!dialog.manualCancel());
    // The flag follows the latest argument: true set it above, false clears it.
    dialog.closeWindow(false);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.closedByDeviceChange());
}

void TestWaitingDiskDialog::hintRowFollowsHint()
{
    WaitingDiskDialog dialog;
    QLabel* hint = dialog.findChild<QLabel*>("labelalerm");
    QVERIFY(hint);
    // A hint of blanks alone counts as none. isVisibleTo() is asked because the dialog is never
    // shown here, and isVisible() would be false for both hints.
    dialog.setWaitDiscInfo("a", "b", "c", "d", "  ");
    QVERIFY(!hint->isVisibleTo(&dialog));
    dialog.setWaitDiscInfo("a", "b", "c", "d", "Click Ignore");
    QVERIFY(hint->isVisibleTo(&dialog));
    QCOMPARE(hint->text(), QString("Click Ignore"));
    QCOMPARE(dialog.findChild<QLabel*>("labeldisctypevalue")->text(), QString("b"));
}

QTEST_MAIN(TestWaitingDiskDialog)
#include "tst_waitingdiskdialog.moc"
