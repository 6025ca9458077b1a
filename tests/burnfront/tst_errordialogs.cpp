// The wrong-disc dialog and the error list with its ignore-all preference.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include "ozfctesting.h"
#include "ozmburner.h"
#include "ozpref.h"

namespace {

const QString kIgnoreKey = QStringLiteral("IGNORE_ERROR_CONVERT");

// A missing label gives a text that names it, so a comparison fails readably instead of crashing
// on a null pointer.
QString labelText(const QWidget& dialog, const char* name)
{
    const QLabel* label = dialog.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Translates only texts of one context, so that a text shown translated proves its context.
class ContextTranslator : public QTranslator {
public:
    // Only the pointer is kept, so the context string must outlive the translator; the tests pass
    // literals.
    explicit ContextTranslator(const char* context)
        : m_context(context)
    {
    }
    // No translation file is loaded, so the base class would call this translator empty and
    // installTranslator() would report failure.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // For the chosen context "&Ignore" becomes "[&Ignore]". A null string for any other
        // context means no translation, so the source text is shown.
        return qstrcmp(context, m_context) == 0 ? QStringLiteral("[%1]").arg(QLatin1String(source)) : QString();
    }

private:
    const char* m_context;
};

} // namespace

// Qt Test runs init() and cleanup() around every test and every data row. The tests build their
// own dialogs and share only the preferences object, whose store file is switched each time.
class TestErrorDialogs : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void discErrorTexts();
    void discErrorClosing_data();
    void discErrorClosing();
    void warningStartsAbortingAndClearsIgnoreAll();
    void warningButtons();
    void ignoreAllFollowsTheCheckBox();
    void ignoreAllWithoutAStoredValue();
    void appendRow_data();
    void appendRow();
    void headerAlignmentOutlastsLabels();
    void textsTranslateInTheirFormsContext();

private:
    // One folder serves the whole run; the file names inside it keep the tests apart.
    QTemporaryDir m_store;
};

// The file is named after the test function and its data row, as in "appendRow-none.ini". Tests
// without rows have an empty tag, which leaves the name ending in "-.ini".
void TestErrorDialogs::init()
{
    // A fresh store for every test.
    OzPref::instance()->setStoreFile(m_store.filePath(QStringLiteral("%1-%2.ini")
                                                          .arg(QLatin1String(QTest::currentTestFunction()),
                                                               QLatin1String(QTest::currentDataTag()))));
}

void TestErrorDialogs::cleanup()
{
    OzPref::instance()->setStoreFile(QString());
}

void TestErrorDialogs::discErrorTexts()
{
    DiscErrorDialog dialog;
    QCOMPARE(dialog.windowTitle(), OzPref::instance()->product_name());
    QCOMPARE(labelText(dialog, "reasonLabel"), QStringLiteral("Please insert a blank and recordable disc."));
    QCOMPARE(labelText(dialog, "needDiscTypeLabel"), QStringLiteral("Required disc type:"));
    QCOMPARE(labelText(dialog, "currentDiscTypeLabel"), QStringLiteral("Disc type in the recorder:"));
    QCOMPARE(dialog.findChild<QPushButton*>("cancelButton")->text(), QStringLiteral("&Cancel"));
    // The needed type comes first and the disc in the recorder second. Both are strings, so two
    // different values are used to show up a swap.
    dialog.setDiscInfo(QStringLiteral("CD-R/RW"), QStringLiteral("DVD-R"));
    QCOMPARE(labelText(dialog, "needDiscTypeValueLabel"), QStringLiteral("CD-R/RW"));
    QCOMPARE(labelText(dialog, "currentDiscTypeValueLabel"), QStringLiteral("DVD-R"));
    dialog.setMyTitle(QStringLiteral("Audio CD"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Audio CD"));
}

// All five ways of closing must reject the dialog; the rows differ in whether a device change is
// reported as the cause.
void TestErrorDialogs::discErrorClosing_data()
{
    QTest::addColumn<int>("how"); // 0 Cancel, 1 Escape, 2 close box, 3 and 4 closed from outside
    QTest::addColumn<bool>("byDeviceChange");

    QTest::newRow("cancel") << 0 << false;
    QTest::newRow("escape") << 1 << false;
    QTest::newRow("close box") << 2 << false;
    QTest::newRow("disc changed") << 3 << true;
    QTest::newRow("closed from outside") << 4 << false;
}

void TestErrorDialogs::discErrorClosing()
{
    QFETCH(int, how);
    QFETCH(bool, byDeviceChange);
    DiscErrorDialog dialog;
    // A device change before this showing must not count for it.
    dialog.closeWindow(true);
    // The earlier closeWindow(true) leaves a device change behind, and four of the five rows
    // expect false at the end. Showing the dialog therefore has to clear it.
    dialog.show();
    // The window must be on screen before the key press and the visibility check mean anything.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    switch (how) {
    case 0: dialog.findChild<QPushButton*>("cancelButton")->click(); break;
    case 1: QTest::keyClick(&dialog, Qt::Key_Escape); break;
    case 2: dialog.close(); break;
    case 3: dialog.closeWindow(true); break;
    case 4: dialog.closeWindow(false); break;
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Cases 3 and 4 make the same call and differ only in its argument, so this shows that the
    // argument decides the answer.
    QCOMPARE(dialog.closedByDeviceChange(), byDeviceChange);
}

void TestErrorDialogs::warningStartsAbortingAndClearsIgnoreAll()
{
    // The preference is turned on first and checked, because otherwise finding it off after
    // construction would prove nothing.
    setIgnoreConvertErrorAll(true);
    QVERIFY(ignoreConvertErrorAll());
    WarningMsgBox box;
    QVERIFY(box.isAbort());
    QVERIFY(!ignoreConvertErrorAll());
    // The stored value is read as well as the function's answer, so both must have been reset.
    QCOMPARE(OzPref::instance()->value(kIgnoreKey).toInt(), 0);
    QCOMPARE(box.windowTitle(), OzPref::instance()->product_name());
    QCOMPARE(box.findChild<QCheckBox*>("checkBox")->text(),
             QStringLiteral("Do not show this message again. Ignore all errors."));
    box.setErrorMsg(QStringLiteral("Some files could not be converted."));
    QCOMPARE(labelText(box, "labelinfo"), QStringLiteral("Some files could not be converted."));
    QTableWidget* table = box.findChild<QTableWidget*>("tableWidget");
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // A new box has no columns, so tests that add rows call setColumnCount() first.
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 0);
}

void TestErrorDialogs::warningButtons()
{
    // Each button gets a new box, since a click closes it and settles the result.
    for (const char* button : {"ignoreButton", "abortButton"}) {
        WarningMsgBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.findChild<QPushButton*>(button)->click();
        const bool ignore = qstrcmp(button, "ignoreButton") == 0;
        QVERIFY(!box.isVisible());
        QCOMPARE(box.result(), int(ignore ? QDialog::Accepted : QDialog::Rejected));
        // A new box already counts as aborting, so it is the Ignore click that has to change the
        // state; Abort has to leave it alone.
        QCOMPARE(box.isAbort(), !ignore);
    }
}

void TestErrorDialogs::ignoreAllFollowsTheCheckBox()
{
    // The box comes first because its constructor clears the preference. The checks then follow
    // each toggle directly, with no button pressed, so the check box itself must store the value.
    WarningMsgBox box;
    QCheckBox* check = box.findChild<QCheckBox*>("checkBox");
    check->setChecked(true);
    QVERIFY(ignoreConvertErrorAll());
    QCOMPARE(OzPref::instance()->value(kIgnoreKey).toInt(), 1);
    check->setChecked(false);
    QVERIFY(!ignoreConvertErrorAll());
    QCOMPARE(OzPref::instance()->value(kIgnoreKey).toInt(), 0);
}

// No WarningMsgBox is made here, as that would reset the preference before the missing value could
// be read.
void TestErrorDialogs::ignoreAllWithoutAStoredValue()
{
    QVERIFY(!OzPref::instance()->hasKey(kIgnoreKey));
    QVERIFY(!ignoreConvertErrorAll());
    // Only 1 means ignore.
    OzPref::instance()->setValue(kIgnoreKey, 2);
    // The stored 2 would pass a plain non-zero test, so this holds the reading to an exact match.
    QVERIFY(!ignoreConvertErrorAll());
}

// With three columns, four texts give 3 and the fourth is dropped. Two texts give 2, yet the new
// row stays blank instead of being partly filled. An empty list gives 0 and still adds a blank
// row.
void TestErrorDialogs::appendRow_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("cells"); // the new row's texts

    QTest::newRow("one per column") << QStringList{"a.wav", "unreadable", "skip"} << 3
                                    << QStringList{"a.wav", "unreadable", "skip"};
    QTest::newRow("more than columns") << QStringList{"a", "b", "c", "d"} << 3 << QStringList{"a", "b", "c"};
    QTest::newRow("fewer than columns") << QStringList{"a", "b"} << 2 << QStringList{"", "", ""};
    QTest::newRow("none") << QStringList() << 0 << QStringList{"", "", ""};
}

void TestErrorDialogs::appendRow()
{
    QFETCH(QStringList, texts);
    QFETCH(int, result);
    QFETCH(QStringList, cells);
    WarningMsgBox box;
    box.setColumnCount(3);
    // This full row takes index 0, so the row under test is index 1 and must be added below it.
    QCOMPARE(box.appendRow({"first", "row", "here"}), 3);
    QCOMPARE(box.appendRow(texts), result);
    QTableWidget* table = box.findChild<QTableWidget*>("tableWidget");
    QCOMPARE(table->rowCount(), 2);
    QStringList shown;
    for (int column = 0; column < 3; ++column)
        shown << (table->item(1, column) ? table->item(1, column)->text() : QString());
    QCOMPARE(shown, cells);
    // The earlier row must keep its text whatever was appended after it.
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("here"));
}

// The alignment is set before the labels on purpose: setHeaderData() must not put the header cells
// back to their default alignment.
void TestErrorDialogs::headerAlignmentOutlastsLabels()
{
    WarningMsgBox box;
    box.setColumnCount(2);
    box.setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    box.setHeaderData({"File", "Error"});
    QTableWidget* table = box.findChild<QTableWidget*>("tableWidget");
    for (int column = 0; column < 2; ++column) {
        QCOMPARE(table->horizontalHeaderItem(column)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    }
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Error"));
}

// Each form is checked under its own context. With the disc dialog's translator installed, its
// label changes while the warning's button keeps the source text, so the two contexts are shown to
// be separate.
void TestErrorDialogs::textsTranslateInTheirFormsContext()
{
    DiscErrorDialog disc;
    WarningMsgBox warning;
    ContextTranslator discContext("DiscErrorDialogClass");
    QCoreApplication::installTranslator(&discContext);
    // retranslate() is called directly so that the new texts are in place before the comparisons,
    // with no need to wait for events.
    disc.retranslate();
    warning.retranslate();
    QCOMPARE(labelText(disc, "needDiscTypeLabel"), QStringLiteral("[Required disc type:]"));
    QCOMPARE(warning.findChild<QPushButton*>("ignoreButton")->text(), QStringLiteral("&Ignore"));
    // Removed before the second translator goes in, so that only one context is translated at a
    // time.
    QCoreApplication::removeTranslator(&discContext);

    ContextTranslator warningContext("WarningMsgBoxClass");
    QCoreApplication::installTranslator(&warningContext);
    warning.retranslate();
    QCOMPARE(warning.findChild<QPushButton*>("ignoreButton")->text(), QStringLiteral("[&Ignore]"));
    QCoreApplication::removeTranslator(&warningContext);
}

// Widgets need a full QApplication, which QTEST_MAIN creates when Qt Widgets is in use.
QTEST_MAIN(TestErrorDialogs)
#include "tst_errordialogs.moc"
