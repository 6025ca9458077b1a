/*
 * Drives the preferences dialog through its controls and checks what reaches the OzPref store.
 * Each test works on a store file in a temporary folder of its own. Stored values are set before
 * the dialog is built, because it loads them on construction; the test then edits or clicks
 * through Controls and looks at the store, the disk and the dialog. OK and Apply write, while
 * Cancel and the reset button leave the store alone.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "oz.h"
#include "ozfctesting.h"
#include "ozpref.h"
#include "preferences.h"

namespace {

// The keys are spelled out here and not taken from the dialog, so a key renamed there makes these
// tests fail instead of quietly losing what users have stored.
const QString kTemporaryDir = QStringLiteral("TemporaryDir");
const QString kDeleteTemp = QStringLiteral("DeleteTemp");
const QString kUpdateEnable = QStringLiteral("auto_check_update_enable");
const QString kUpdateInterval = QStringLiteral("auto_check_update_interval");
// anyKeyStored() goes through this list. A new setting has to be added to it, or the checks that
// nothing was stored would miss it.
const QStringList kAllKeys = {kTemporaryDir, kDeleteTemp, kUpdateEnable, kUpdateInterval};

const char* const kIncorrect = "The selected path is incorrect, please select again.";
const char* const kReadOnly = "The selected folder is read-only, please select other folder.";

// The dialog's controls, found by their object names.
struct Controls
{
    // findChild() gives null if no child has that name and type, so renaming a control in the
    // dialog breaks the tests at its first use. The pointers belong to the dialog and are good
    // only while it lives.
    explicit Controls(Preferences& dialog)
        : tabs(dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget")))
        , folder(dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit")))
        , deleteTemp(dialog.findChild<QCheckBox*>(QStringLiteral("deleteTemp")))
        , checkUpdate(dialog.findChild<QCheckBox*>(QStringLiteral("checkUpdate")))
        , updateFreq(dialog.findChild<QComboBox*>(QStringLiteral("updateFreq")))
        , reset(dialog.findChild<QPushButton*>(QStringLiteral("resetToDefault")))
        , power(dialog.findChild<QGroupBox*>(QStringLiteral("groupBox_3")))
    {
        // The button box makes its standard buttons itself, so they are fetched by their role and
        // not by an object name.
        auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ok = box->button(QDialogButtonBox::Ok);
        apply = box->button(QDialogButtonBox::Apply);
        cancel = box->button(QDialogButtonBox::Cancel);
    }

    QTabWidget* tabs;
    QLineEdit* folder;
    QCheckBox* deleteTemp;
    QCheckBox* checkUpdate;
    QComboBox* updateFreq;
    QPushButton* reset;
    QGroupBox* power;
    QPushButton* ok = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* cancel = nullptr;
};

bool anyKeyStored()
{
    for (const QString& key : kAllKeys) {
        if (OzPref::instance()->hasKey(key))
            return true;
    }
    return false;
}

} // namespace

// init() and cleanup() run around each test and each row of a table, so no row sees what another
// one stored.
class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensWithDefaultsAndCancelStoresNothing();
    void folderRule_data();
    void folderRule();
    void okWithUnchangedDefaultsStoresAllKeys();
    void okWithBadPathKeepsDialogOpen_data();
    void okWithBadPathKeepsDialogOpen();
    void okCreatesMissingFolders();
    void applyStoresAndStaysOpen();
    void updateIntervalMapping_data();
    void updateIntervalMapping();
    void leavingTheFieldCreatesOneLevel();
    void resetToDefaultStoresNothingUntilOk();

private:
    QTemporaryDir* m_work = nullptr;
};

// Has to run before a dialog is built: from here on the store is a file in the new folder, which
// starts without any stored key.
void TestPreferences::init()
{
    m_work = new QTemporaryDir;
    QVERIFY(m_work->isValid());
    OzPref::instance()->setStoreFile(m_work->filePath(QStringLiteral("prefs.ini")));
}

void TestPreferences::cleanup()
{
    // The store is switched away from prefs.ini first, because deleting the QTemporaryDir removes
    // the folder with all it contains.
    OzPref::instance()->setStoreFile(QString());
    delete m_work;
    m_work = nullptr;
}

void TestPreferences::opensWithDefaultsAndCancelStoresNothing()
{
    // The folder shown is the one a run works in while none is stored.
    QCOMPARE(appTempFolder(), Oz::tempPath());

    Preferences dialog(nullptr);
    Controls c(dialog);
    QCOMPARE(c.folder->text(), appTempFolder());
    QVERIFY(c.deleteTemp->isChecked());
    QVERIFY(c.checkUpdate->isChecked());
    QCOMPARE(c.updateFreq->currentText(), QStringLiteral("Every Day"));
    QVERIFY(c.updateFreq->isEnabled());
    QVERIFY(!c.apply->isEnabled());
    QCOMPARE(c.tabs->count(), 1);
    QCOMPARE(c.tabs->tabText(0), QStringLiteral("General"));
    // The dialog isn't shown yet, so isVisible() would be false for every control. isHidden() is
    // true only for one that was hidden explicitly.
    QVERIFY(c.power->isHidden());
    QCOMPARE(dialog.size(), QSize(690, 596));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Preferences"));

    dialog.show();
    c.cancel->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!anyKeyStored());
}

// The rule looks at the form of the path: "/data/work" is valid although no test creates it, and
// "/data/../data/work" is refused although it leads to the same place. The root is the one path
// here that may end in a separator.
void TestPreferences::folderRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");

    QTest::newRow("absolute clean") << QStringLiteral("/data/work") << true;
    QTest::newRow("root") << QStringLiteral("/") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("trailing separator") << QStringLiteral("/data/work/") << false;
    QTest::newRow("relative") << QStringLiteral("work") << false;
    QTest::newRow("dot-dot component") << QStringLiteral("/data/../data/work") << false;
    QTest::newRow("dot component") << QStringLiteral("/data/./work") << false;
    QTest::newRow("doubled separator") << QStringLiteral("/data//work") << false;
    // A backslash is an ordinary character in a Unix file name, but the rule refuses it all the
    // same.
    QTest::newRow("backslash") << QStringLiteral("/data\\work") << false;
    QTest::newRow("drive letter") << QStringLiteral("C:\\work") << false;
}

void TestPreferences::folderRule()
{
    QFETCH(QString, path);
    QTEST(Preferences::isValidPath(path), "valid");
}

// With nothing changed Apply is disabled, but OK still writes all four keys, so the defaults
// become stored values. The default folder is created on the way. "Every Day" is stored as 1, the
// number of days.
void TestPreferences::okWithUnchangedDefaultsStoresAllKeys()
{
    // The test's own home: the default folder may be made there.
    Preferences dialog(nullptr);
    Controls c(dialog);
    dialog.show();
    c.ok->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo(appTempFolder()).isDir());
    OzPref* pref = OzPref::instance();
    QCOMPARE(pref->value(kTemporaryDir).toString(), appTempFolder());
    QCOMPARE(pref->value(kDeleteTemp).toBool(), true);
    QCOMPARE(pref->value(kUpdateEnable).toBool(), true);
    QCOMPARE(pref->value(kUpdateInterval).toInt(), 1);
}

void TestPreferences::okWithBadPathKeepsDialogOpen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("relative") << QStringLiteral("work") << QString::fromLatin1(kIncorrect);
    QTest::newRow("empty") << QString() << QString::fromLatin1(kIncorrect);
    // /tmp exists, so this path fails on its form alone.
    QTest::newRow("trailing separator") << QStringLiteral("/tmp/") << QString::fromLatin1(kIncorrect);
    // Even root can't create files there.
    QTest::newRow("read-only") << QStringLiteral("/proc") << QString::fromLatin1(kReadOnly);
    // Here the folder itself can't be made, which gives the message for an incorrect path and not
    // the one for a read-only folder.
    QTest::newRow("cannot be created") << QStringLiteral("/proc/tessaly/work") << QString::fromLatin1(kIncorrect);
}

void TestPreferences::okWithBadPathKeepsDialogOpen()
{
    QFETCH(QString, path);
    QFETCH(QString, message);

    Preferences dialog(nullptr);
    Controls c(dialog);
    dialog.show();
    c.deleteTemp->click();  // a change, so Apply is enabled
    c.folder->setText(path);
    {
        // The expected message is set before the click, because the box comes up and is answered
        // while click() runs; finished() is asked straight afterwards.
        OzMessageBoxScript script;
        script.expect(message);
        c.ok->click();
        QVERIFY(script.finished());
    }
    QVERIFY(dialog.isVisible());
    // A dialog that hasn't ended also gives Rejected, which is 0, so it is isVisible() that shows
    // it is still open. This check rules out Accepted.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!anyKeyStored());
    QCOMPARE(c.tabs->currentIndex(), 0);
    // The field has the focus and its whole text is selected, so the user can type a new path over
    // the bad one.
    QCOMPARE(dialog.focusWidget(), c.folder);
    QCOMPARE(c.folder->selectedText(), path);

    // A failed Apply leaves Apply as it was.
    {
        OzMessageBoxScript script;
        script.expect(message);
        c.apply->click();
    }
    QVERIFY(c.apply->isEnabled());
    QVERIFY(!anyKeyStored());
}

// None of the three levels exists beforehand. OK makes the whole chain, whereas leaving the field
// makes one level at most, see leavingTheFieldCreatesOneLevel().
void TestPreferences::okCreatesMissingFolders()
{
    const QString deep = m_work->filePath(QStringLiteral("a/b/c"));
    Preferences dialog(nullptr);
    Controls c(dialog);
    c.folder->setText(deep);
    dialog.show();
    c.ok->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo(deep).isDir());
    QCOMPARE(OzPref::instance()->value(kTemporaryDir).toString(), deep);
}

void TestPreferences::applyStoresAndStaysOpen()
{
    Preferences dialog(nullptr);
    Controls c(dialog);
    dialog.show();
    c.folder->setText(m_work->path());
    c.deleteTemp->click();
    QVERIFY(c.apply->isEnabled());
    c.apply->click();
    QVERIFY(!c.apply->isEnabled());
    QVERIFY(dialog.isVisible());
    QCOMPARE(OzPref::instance()->value(kDeleteTemp).toBool(), false);
    QCOMPARE(OzPref::instance()->value(kTemporaryDir).toString(), m_work->path());

    // Cancel afterwards keeps what Apply stored.
    c.deleteTemp->click();
    c.cancel->click();
    QCOMPARE(OzPref::instance()->value(kDeleteTemp).toBool(), false);
}

void TestPreferences::updateIntervalMapping_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("written");

    QTest::newRow("missing") << QVariant() << true << QStringLiteral("Every Day") << 1;
    QTest::newRow("day") << QVariant(1) << true << QStringLiteral("Every Day") << 1;
    QTest::newRow("week") << QVariant(7) << true << QStringLiteral("Every Week") << 7;
    QTest::newRow("month") << QVariant(30) << true << QStringLiteral("Every Month") << 30;
    // The list offers 1, 7 and 30 days only. A stored 14 is shown as a week, and OK then replaces
    // it with 7.
    QTest::newRow("other value shows a week") << QVariant(14) << true << QStringLiteral("Every Week") << 7;
    QTest::newRow("check off still stores") << QVariant(30) << false << QStringLiteral("Every Month") << 30;
}

void TestPreferences::updateIntervalMapping()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, enabled);

    // An invalid QVariant stands for a key that isn't stored, so nothing is written for that row.
    if (stored.isValid())
        OzPref::instance()->setValue(kUpdateInterval, stored, false);
    OzPref::instance()->setValue(kUpdateEnable, enabled, false);
    // An existing folder is stored, so OK passes the folder check and the test doesn't depend on
    // the default folder.
    OzPref::instance()->setValue(kTemporaryDir, m_work->path(), false);

    Preferences dialog(nullptr);
    Controls c(dialog);
    QTEST(c.updateFreq->currentText(), "shown");
    QCOMPARE(c.checkUpdate->isChecked(), enabled);
    QCOMPARE(c.updateFreq->isEnabled(), enabled);
    QVERIFY(!c.apply->isEnabled());  // loading is no change
    dialog.show();
    c.ok->click();
    QTEST(OzPref::instance()->value(kUpdateInterval).toInt(), "written");
    QCOMPARE(OzPref::instance()->value(kUpdateEnable).toBool(), enabled);
}

// Leaving the field creates the folder only if its parent exists: "new" is made, "x/y" is not,
// because "x" is missing. A relative path isn't created either.
void TestPreferences::leavingTheFieldCreatesOneLevel()
{
    Preferences dialog(nullptr);
    Controls c(dialog);
    const QString level = m_work->filePath(QStringLiteral("new"));
    const QString twoLevels = m_work->filePath(QStringLiteral("x/y"));

    c.folder->setText(twoLevels);
    // setText() doesn't emit editingFinished, which a line edit sends on Return or when it loses
    // the focus. The signal is therefore invoked by name.
    QMetaObject::invokeMethod(c.folder, "editingFinished");
    QVERIFY(!QFileInfo::exists(twoLevels));
    QVERIFY(c.apply->isEnabled());

    c.folder->setText(QStringLiteral("relative-folder"));
    QMetaObject::invokeMethod(c.folder, "editingFinished");
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("relative-folder"))));

    c.folder->setText(level);
    QMetaObject::invokeMethod(c.folder, "editingFinished");
    QVERIFY(QFileInfo(level).isDir());
    QCOMPARE(c.folder->text(), level);

    // Created at once: a cancel does not take it back, and nothing is stored.
    dialog.show();
    c.cancel->click();
    QVERIFY(QFileInfo(level).isDir());
    QVERIFY(!anyKeyStored());
}

void TestPreferences::resetToDefaultStoresNothingUntilOk()
{
    // All four stored values differ from the defaults, so each control has to change visibly when
    // the reset button is clicked.
    OzPref::instance()->setValue(kTemporaryDir, m_work->path(), false);
    OzPref::instance()->setValue(kDeleteTemp, false, false);
    OzPref::instance()->setValue(kUpdateEnable, false, false);
    OzPref::instance()->setValue(kUpdateInterval, 30, false);

    Preferences dialog(nullptr);
    Controls c(dialog);
    QCOMPARE(c.folder->text(), m_work->path());
    QVERIFY(!c.deleteTemp->isChecked());
    QVERIFY(!c.updateFreq->isEnabled());

    c.reset->click();
    QCOMPARE(c.folder->text(), appTempFolder());
    QVERIFY(c.deleteTemp->isChecked());
    QVERIFY(c.checkUpdate->isChecked());
    QVERIFY(c.updateFreq->isEnabled());
    QCOMPARE(c.updateFreq->currentText(), QStringLiteral("Every Day"));
    QVERIFY(c.apply->isEnabled());
    // The controls show the defaults by now, while the store still has the old folder and the 30
    // days: a reset is an edit like any other and can still be cancelled.
    QCOMPARE(OzPref::instance()->value(kTemporaryDir).toString(), m_work->path());
    QCOMPARE(OzPref::instance()->value(kUpdateInterval).toInt(), 30);
}

// QTEST_MAIN also creates the QApplication, without which no widget can be built.
QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
