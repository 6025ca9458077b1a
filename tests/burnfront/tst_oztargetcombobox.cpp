/*
 * Drives a target chooser with made-up drives, scripted dialogs and scripted message boxes, and
 * checks which target it ends up with: a writer, a folder or an image file. A test sets the drives
 * through refresh, which has the shared DVDBurner read them before the chooser rebuilds its
 * entries, and then selects an entry. The two entries at the end of the list open a picker,
 * answered from m_pickers, and a message box that follows is answered by an OzMessageBoxScript
 * created beforehand. Choices that are refused, declined or cancelled must leave the earlier
 * target in place.
 */
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "burnrig.h"
#include "ozfctesting.h"
#include "ozmburner.h"
#include "ozpref.h"
#include "readonlymount.h"
#include "testsupport.h"

namespace {

const QString kWriterA = BurnRig::writerName("DVD Writer A");
const QString kWriterB = BurnRig::writerName("BD Writer B");

// Inserting under an existing key replaces its value, so this is the DVD writer with another list
// of writable media. The loaded disc stays a DVD+R, which leaves the media list as the difference
// that defaultTarget's choice can depend on.
QJsonObject bdWriter(const QString& product)
{
    QJsonObject drive = BurnRig::dvdWriter(product, BurnRig::disc("DVD+R", true));
    drive.insert("writes", QJsonArray{"DVD-R", "DVD+R", "BD-R", "BD-RE"});
    return drive;
}

// Picks what the test says instead of showing a file dialog, and remembers what it was offered.
struct Pickers {
    QString folder;
    QString file;
    QString offeredStart;
    // Counts both dialogs together, so zero proves that neither of them was opened.
    int asked = 0;

    // The lambdas hold the address of this object, so it must stay where it is while a chooser can
    // call them. Their answers are read at call time, which lets a test change folder or file
    // after installing.
    void install()
    {
        OzTargetComboBox::setPickers(
            [this](QWidget*, const QString&, const QString& start) {
                ++asked;
                offeredStart = start;
                return folder;
            },
            [this](QWidget*, const QString&, const QString& suggested, const QString&) {
                ++asked;
                // For an image the suggestion includes the file name, while the folder picker is
                // offered a folder alone.
                offeredStart = suggested;
                return file;
            });
    }
};

} // namespace

// The rig and the pickers are shared by all rows, while each row builds its own chooser, so no
// target carries over from one row to the next.
class TestTargetChooser : public QObject {
    Q_OBJECT

private:
    BurnRig m_rig;
    Pickers m_pickers;

    // The order matters: the drives have to be in place before the burner looks for them, and the
    // chooser takes its entries from the burner, so it comes last. Without the last call it would
    // still show the previous drives.
    void refresh(OzTargetComboBox& chooser, const QJsonArray& drives)
    {
        m_rig.setDrives(drives);
        DVDBurner::Instance()->UpdateDevices();
        DVDBurner::Instance()->UpdateDiscs();
        chooser.on_updateDevice();
    }

    // Counts from the end because the writers come first and their number varies. With two writers
    // there are four entries, so the folder is index 2 and the image file index 3. Selecting the
    // entry runs the picker before setCurrentIndex returns, so a test can check the outcome on the
    // next line.
    void chooseFixed(OzTargetComboBox& chooser, const QString& kind)
    {
        chooser.setCurrentIndex(kind == DATA_SFOLDER ? chooser.count() - 2 : chooser.count() - 1);
    }

private slots:
    void initTestCase();
    void cleanup();
    void defaultTarget_data();
    void defaultTarget();
    void writerTargetSurvivesRebuilds();
    void discClass_data();
    void discClass();
    void isoSuffix_data();
    void isoSuffix();
    void isoFileRefused_data();
    void isoFileRefused();
    void folderPicker();
    void questionNamesTheFolderLookedAt();
    void cancelledPickerRestoresFolderTarget();
    void earlierDvdOthersCanChange_data();
    void earlierDvdOthersCanChange();
};

void TestTargetChooser::initTestCase()
{
    QVERIFY(m_rig.isValid());
    m_pickers.install();
}

// Runs after each data row as well as after each plain test. Clearing the answers and the count
// keeps a path picked in one row from answering a dialog in another, and folderPicker needs the
// count to start at zero.
void TestTargetChooser::cleanup()
{
    m_pickers = Pickers();
    m_pickers.install();
}

// The item count is the number of drives that can write plus the two fixed entries, so two writers
// give 4 and no writer gives 2.
void TestTargetChooser::defaultTarget_data()
{
    QTest::addColumn<QJsonArray>("drives");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("items");

    const QJsonObject a = BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true));
    const QJsonObject a2 = BurnRig::dvdWriter("DVD Writer A2", BurnRig::disc("DVD+R", true));
    QJsonObject reader = BurnRig::dvdWriter("Reader", BurnRig::disc("DVD-ROM", false));
    reader.remove("writes");
    // An empty list makes this a drive that writes nothing. It stands first in its row, so a
    // chooser that simply took the first drive would fail.
    reader.insert("writes", QJsonArray());
    QTest::newRow("two DVD writers: the first") << QJsonArray{a, a2} << kWriterA << 4;
    QTest::newRow("a BD writer second: the BD writer") << QJsonArray{a, bdWriter("BD Writer B")} << kWriterB << 4;
    QTest::newRow("a drive that writes nothing is left out") << QJsonArray{reader, a} << kWriterA << 3;
    QTest::newRow("no writers: nothing chosen") << QJsonArray{} << QString() << 2;
}

void TestTargetChooser::defaultTarget()
{
    QFETCH(QJsonArray, drives);
    QFETCH(QString, target);
    QFETCH(int, items);

    OzTargetComboBox chooser;
    // A new chooser is disabled until its first rebuild. That rebuild enables it even without a
    // writer, since the folder and image entries can still be used.
    QVERIFY(!chooser.isEnabled());
    QSignalSpy speedStatus(&chooser, &OzTargetComboBox::setSpeedStatus);
    refresh(chooser, drives);

    QVERIFY(chooser.isEnabled());
    QCOMPARE(chooser.count(), items);
    QCOMPARE(chooser.targetValue(), target);
    QCOMPARE(chooser.targetType(), target.isEmpty() ? QString() : DATA_SBURNER);
    // With no writer the index has to be -1: resting on index 0 would mark the folder entry as
    // chosen although nobody picked a folder.
    QCOMPARE(chooser.currentIndex(), target.isEmpty() ? -1 : chooser.findText(target));
    QVERIFY(!speedStatus.isEmpty());
    // The last signal counts, as a rebuild may send several. Speed applies to a writer target
    // alone, so it is off when nothing is chosen.
    QCOMPARE(speedStatus.last().at(0).toBool(), !target.isEmpty());
}

void TestTargetChooser::writerTargetSurvivesRebuilds()
{
    OzTargetComboBox chooser;
    const QJsonObject a = BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true));
    const QJsonObject second = BurnRig::dvdWriter("Second", BurnRig::disc("DVD+R", true));
    refresh(chooser, QJsonArray{a, second});
    // Takes the second writer because the first is the default, so keeping the choice can be told
    // apart from choosing anew.
    chooser.setCurrentIndex(1);
    QCOMPARE(chooser.targetValue(), BurnRig::writerName("Second"));

    // The same drive, named in other letter case, is still the target, under the name first chosen.
    QJsonObject renamed = second;
    renamed.insert("product", "SECOND");
    refresh(chooser, QJsonArray{a, renamed});
    QCOMPARE(chooser.currentIndex(), 1);
    QCOMPARE(chooser.targetValue(), BurnRig::writerName("Second"));

    // Once the chosen drive is gone the chooser falls back to the default, here the one writer
    // left, rather than holding on to a name without an entry.
    refresh(chooser, QJsonArray{a});
    QCOMPARE(chooser.targetValue(), kWriterA);
    QCOMPARE(chooser.targetType(), DATA_SBURNER);
}

void TestTargetChooser::discClass_data()
{
    QTest::addColumn<QJsonValue>("disc");
    QTest::addColumn<QString>("type");
    // 8,543,666,176 bytes: a recordable dual-layer DVD.
    QTest::newRow("dual layer, writable") << QJsonValue(BurnRig::disc("DVD+R DL", true, 4171712)) << "D9";
    // A tenth of the capacity between 7.9 and 8.0 GiB, bounds included and excluded.
    QTest::newRow("just under 7.9 GiB") << QJsonValue(BurnRig::disc("DVD+R DL", true, 4141875)) << "D5";
    QTest::newRow("just over 7.9 GiB") << QJsonValue(BurnRig::disc("DVD+R DL", true, 4141876)) << "D9";
    QTest::newRow("just under 8.0 GiB") << QJsonValue(BurnRig::disc("DVD+R DL", true, 4194303)) << "D9";
    QTest::newRow("8.0 GiB") << QJsonValue(BurnRig::disc("DVD+R DL", true, 4194304)) << "D5";
    QTest::newRow("dual layer, not writable") << QJsonValue(BurnRig::disc("DVD-ROM", false, 4171712)) << "D5";
    QTest::newRow("single layer") << QJsonValue(BurnRig::disc("DVD+R", true, 2295104)) << "D5";
    QTest::newRow("no disc") << QJsonValue() << "D5";
}

void TestTargetChooser::discClass()
{
    QFETCH(QJsonValue, disc);
    QFETCH(QString, type);

    OzTargetComboBox chooser;
    // Both spies are attached before the rebuild, so the single disc class expected below covers
    // the rebuild and on_updateDiscs together. A second announcement from either would fail the
    // test.
    QSignalSpy discType(&chooser, &OzTargetComboBox::setDiscType);
    QSignalSpy speeds(&chooser, qOverload<QVector<QString>>(&OzTargetComboBox::updateSpeedList));
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", disc)});
    chooser.on_updateDiscs();
    QCOMPARE(discType.count(), 1);
    QCOMPARE(discType.last().at(0).toString(), type);
    QVERIFY(!speeds.isEmpty());
    // This holds for the row without a disc too: the speed list then still has an entry to offer.
    QVERIFY(!speeds.last().at(0).value<QVector<QString>>().isEmpty());

    // A folder target has no disc class.
    m_pickers.folder = m_rig.path(QString());
    chooser.setVolumeName("My DVD");
    chooseFixed(chooser, DATA_SFOLDER);
    QCOMPARE(chooser.targetType(), DATA_SFOLDER);
    // Drops what was recorded so far, so that the zero below speaks of the folder target alone.
    discType.clear();
    chooser.on_updateDiscs();
    QCOMPARE(discType.count(), 0);
}

void TestTargetChooser::isoSuffix_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("target");
    const QString folder = QDir::tempPath();
    // The suffix is compared without regard to letter case and added only where it is missing, so
    // a.ISO is left as typed instead of becoming a.ISO.iso.
    QTest::newRow("upper-case suffix kept") << folder + "/a.ISO" << folder + "/a.ISO";
    QTest::newRow("no suffix") << folder + "/a" << folder + "/a.iso";
    QTest::newRow("a shorter suffix") << folder + "/a.is" << folder + "/a.is.iso";
    // A name needs something in front of the suffix: .iso alone is taken as a bare name and gets
    // the suffix added.
    QTest::newRow("only the suffix") << ".iso" << ".iso.iso";
}

void TestTargetChooser::isoSuffix()
{
    QFETCH(QString, picked);
    QFETCH(QString, target);
    OzTargetComboBox chooser;
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
    m_pickers.file = picked;
    chooseFixed(chooser, DATA_SISO);
    QCOMPARE(chooser.targetType(), DATA_SISO);
    QCOMPARE(chooser.targetValue(), target);
    // No entry stays selected for a picked path. Selecting the image entry again is therefore a
    // change of index, which a combo box needs before it signals anything.
    QCOMPARE(chooser.currentIndex(), -1);
    // The first suggestion is the default save folder and the label, without a suffix.
    QCOMPARE(m_pickers.offeredStart, OzTargetComboBox::defaultSavePath() + "My DVD");
}

void TestTargetChooser::isoFileRefused_data()
{
    QTest::addColumn<bool>("readOnly");
    // Nothing can open a folder for writing, whoever runs the test.
    QTest::newRow("held by another program") << false;
    // The file system's reason, as a new image in that folder gets when the run starts.
    QTest::newRow("on a read-only file system") << true;
}

void TestTargetChooser::isoFileRefused()
{
    QFETCH(bool, readOnly);
    const QString folder = m_rig.path(readOnly ? "read-only" : "busy");
    const QString image = folder + "/old.iso";
    // Stays null in the row without a mount. Declared ahead of the chooser, it is destroyed after
    // it, so the file system is there for as long as the chooser exists.
    std::unique_ptr<ReadOnlyMount> mount;
    QString message = "'" + image + "' is being used by another program";
    if (readOnly) {
        mount = std::make_unique<ReadOnlyMount>(folder);
        if (!mount->isValid())
            QSKIP(qPrintable("no file system can be mounted here: " + mount->error()));
        // The old image has to be created while the folder can still be written.
        QFile old(image);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Closed before the switch, because Linux refuses to make a mount read-only while a file
        // on it is open for writing.
        old.close();
        QVERIFY(mount->makeReadOnly());
        message = "Cannot write in the folder " + QDir::toNativeSeparators(folder) + ": "
            + QString::fromLocal8Bit(std::strerror(EROFS)) + ".";
    } else {
        // Makes a folder at the image's own path, creating the folder around it on the way, so
        // opening that path for writing fails even for root.
        QVERIFY(QDir().mkpath(image));
    }
    OzTargetComboBox chooser;
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
    m_pickers.file = image;
    OzMessageBoxScript script;
    script.expect(message);
    chooseFixed(chooser, DATA_SISO);
    QVERIFY(script.finished());
    // The refused image leaves no trace: the writer is the target again and its entry is selected,
    // not the image entry that was clicked.
    QCOMPARE(chooser.targetType(), DATA_SBURNER);
    QCOMPARE(chooser.currentIndex(), 0);
}

// Takes one chooser through a blank label, a declined question and an accepted folder, in that
// order. The writer must still be the target after each of the first two.
void TestTargetChooser::folderPicker()
{
    OzTargetComboBox chooser;
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
    const QString empty = m_rig.path("empty-parent");
    const QString used = m_rig.path("used-parent");
    QVERIFY(QDir().mkpath(empty) && QDir().mkpath(used + "/Holiday"));

    {
        OzMessageBoxScript script;
        script.expect("Input volume label");
        chooser.setVolumeName("   ");
        m_pickers.folder = empty;
        chooseFixed(chooser, DATA_SFOLDER);
        QVERIFY(script.finished());
        // A label of spaces counts as blank and is refused before the dialog opens, so the user
        // does not pick a folder in vain.
        QCOMPARE(m_pickers.asked, 0);
        QCOMPARE(chooser.targetType(), DATA_SBURNER);
        QCOMPARE(chooser.currentIndex(), 0);
    }

    chooser.setVolumeName("Holiday");
    {
        OzMessageBoxScript script;
        // The question is about the folder named by the label below the picked one. Holiday is
        // empty here, so its being there is enough to ask.
        script.expect("The folder \"" + QDir::toNativeSeparators(used + "/Holiday") + "\" will be cleared",
                      QMessageBox::No);
        m_pickers.folder = used;
        chooseFixed(chooser, DATA_SFOLDER);
        QVERIFY(script.finished());
        QCOMPARE(chooser.targetType(), DATA_SBURNER);
        QVERIFY(QFileInfo(used + "/Holiday").isDir());
    }
    {
        OzMessageBoxScript script; // an empty folder asks nothing
        m_pickers.folder = empty;
        chooseFixed(chooser, DATA_SFOLDER);
        QVERIFY(script.finished());
        QCOMPARE(chooser.targetType(), DATA_SFOLDER);
        // The target is the picked folder itself, without the label added.
        QCOMPARE(chooser.targetValue(), empty);
        QCOMPARE(chooser.currentIndex(), -1);
        // The start is still the default folder: the pick of used-parent that was declined above
        // is not remembered.
        QCOMPARE(m_pickers.offeredStart, OzTargetComboBox::defaultSavePath());
    }
    QVERIFY(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/"
                      + OzPref::instance()->company_root_key() + "/" + OzPref::instance()->product_key())
                .isDir());
}

// Picked through a link of ours, the earlier DVD asked about is named where it was looked at.
void TestTargetChooser::questionNamesTheFolderLookedAt()
{
    OzTargetComboBox chooser;
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
    const QString real = m_rig.path("looked-at");
    const QString link = m_rig.path("via");
    // The VIDEO_TS folder makes Holiday look like an earlier DVD. QFile::link takes the existing
    // path first and the new link second.
    QVERIFY(QDir().mkpath(real + "/Holiday/VIDEO_TS") && QFile::link(real, link));
    chooser.setVolumeName("Holiday");
    m_pickers.folder = link;
    OzMessageBoxScript script;
    // The canonical path is used because the rig's own folder may be reached through a link as
    // well, and then the plain path would not match the message.
    script.expect("The folder \"" + QDir::toNativeSeparators(QFileInfo(real).canonicalFilePath() + "/Holiday")
                      + "\" will be cleared",
                  QMessageBox::No);
    chooseFixed(chooser, DATA_SFOLDER);
    QVERIFY(script.finished());
    QCOMPARE(chooser.targetType(), DATA_SBURNER);
}

void TestTargetChooser::cancelledPickerRestoresFolderTarget()
{
    OzTargetComboBox chooser;
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
    chooser.setVolumeName("My DVD");
    // Nothing named My DVD exists below this folder, so the pick raises no question and needs no
    // script.
    const QString parent = m_rig.path("parent");
    QVERIFY(QDir().mkpath(parent));
    m_pickers.folder = parent;
    chooseFixed(chooser, DATA_SFOLDER);
    QCOMPARE(chooser.targetType(), DATA_SFOLDER);

    m_pickers.file.clear(); // the image dialog is cancelled
    // Created after the folder was chosen, so it records only what the cancelled dialog causes.
    QSignalSpy speedStatus(&chooser, &OzTargetComboBox::setSpeedStatus);
    chooseFixed(chooser, DATA_SISO);
    QCOMPARE(chooser.targetType(), DATA_SFOLDER);
    QCOMPARE(chooser.targetValue(), parent);
    // The folder target has no entry of its own, so going back to it means no selection, not a
    // return to the writer at index 0.
    QCOMPARE(chooser.currentIndex(), -1);
    QCOMPARE(speedStatus.last().at(0).toBool(), false);

    // A rebuild keeps the folder target.
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
    // A writer is available, yet the rebuild does not put it in place of the folder. The default
    // writer is for a chooser whose target is missing.
    QCOMPARE(chooser.targetType(), DATA_SFOLDER);
    QCOMPARE(chooser.targetValue(), parent);
}

void TestTargetChooser::earlierDvdOthersCanChange_data()
{
    // The chosen folder "chosen" below "outer" (every other user can reach the folder above it),
    // holding an earlier DVD in "My DVD", each "<mode>[:<group>][:<entry>]": <group> "own" for one
    // that holds no other user, <entry> an access list entry "user" for yet another user, "group"
    // for a group with another member, "masked" for that user masked to read and search. Whether
    // the earlier DVD is refused before the question that it will be cleared, and for which folder.
    QTest::addColumn<QString>("outer");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("dvd");
    QTest::addColumn<QString>("refusedFor");
    // Open modes do no harm here, as other users cannot get through the outer folder.
    QTest::newRow("0777 inside a 0700 folder of ours") << "0700" << "0777" << "0777" << "";
    QTest::newRow("0777 inside a 0750 folder of our own group") << "0750:own" << "0777" << "0777" << "";
    QTest::newRow("0777 inside a 0755 folder") << "0755" << "0777" << "0777" << "My DVD";
    QTest::newRow("0775 of our own group") << "0755" << "0755" << "0775:own" << "";
    // Another user could have put another folder of ours at its name.
    QTest::newRow("0755 inside a 0777 folder") << "0755" << "0777" << "0755" << "chosen";
    QTest::newRow("0775 of our own group with another user's entry") << "0755" << "0755" << "0775:own:user" << "My DVD";
    QTest::newRow("0775 of our own group with an entry of a group with another member")
        << "0755" << "0755" << "0775:own:group" << "My DVD";
    // The entry grants 7 but the mask is 5, and 7 & 5 leaves 5: read and search without the write
    // bit. The folder is therefore accepted.
    QTest::newRow("0775 of our own group with another user's entry masked to read")
        << "0755" << "0755" << "0775:own:masked" << "";
}

void TestTargetChooser::earlierDvdOthersCanChange()
{
    QFETCH(QString, outer);
    QFETCH(QString, chosen);
    QFETCH(QString, dvd);
    QFETCH(QString, refusedFor);
    const bool refused = !refusedFor.isEmpty();
    // Owns the temporary folder until the test returns, so the paths below stay valid for the
    // chooser.
    const std::unique_ptr<QTemporaryDir> reachable = folderOthersCanReach();
    QVERIFY(reachable->isValid());
    const QString chosenPath = reachable->filePath("outer/chosen");
    const QString dvdPath = chosenPath + "/My DVD";
    QVERIFY(QDir().mkpath(dvdPath + "/VIDEO_TS"));
    const QList<std::pair<QString, QString>> folders{
        {reachable->filePath("outer"), outer}, {chosenPath, chosen}, {dvdPath, dvd}};
    for (const auto& [path, recipe] : folders) {
        // A recipe such as 0775:own:user splits into mode, group and entry. For a plain 0755 the
        // last two are missing, and value() then gives an empty string where at() would assert.
        const QStringList parts = recipe.split(':');
        const QByteArray native = QFile::encodeName(path);
        if (parts.value(1) == "own") {
            if (ownGroup() == gid_t(-1))
                QSKIP("our main group holds another user");
            // An owner of -1 tells chown to leave the owner as it is and change the group alone.
            QCOMPARE(::chown(native.constData(), uid_t(-1), ownGroup()), 0);
        }
        // The text is read as octal, so 0775 becomes 509. Setting the mode explicitly also keeps
        // the umask out of it, which mkpath's folders are subject to.
        QCOMPARE(::chmod(native.constData(), mode_t(parts.at(0).toUInt(nullptr, 8))), 0);
        const QString entry = parts.value(2);
        if (entry.isEmpty())
            continue;
        if (yetAnotherUser() == uid_t(-1) || groupWithAnotherMember() == gid_t(-1))
            QSKIP("the machine has no such user or group");
        // The access list comes after chmod, because on a folder that has one, chmod changes the
        // list's mask through the group bits and could alter what the entry grants.
        QVERIFY(setAccessList(path, entry == "group" ? QList<AccessEntry>{{kNamedGroupEntry, 7, groupWithAnotherMember()}}
                                    : entry == "masked"
                                        ? QList<AccessEntry>{{kNamedUserEntry, 7, yetAnotherUser()}, {kMaskEntry, 5, 0}}
                                        : QList<AccessEntry>{{kNamedUserEntry, 7, yetAnotherUser()}}));
    }
    OzTargetComboBox chooser;
    refresh(chooser, QJsonArray{BurnRig::dvdWriter("DVD Writer A", BurnRig::disc("DVD+R", true))});
    chooser.setVolumeName("My DVD");
    m_pickers.folder = chosenPath;
    {
        OzMessageBoxScript script;
        // A refusal must come instead of the question, so each row scripts exactly one message.
        // Only the accepted rows get the chance to answer Yes.
        if (refused)
            script.expect("'" + (refusedFor == "chosen" ? chosenPath : dvdPath) + "' can be written by other users");
        else
            script.expect("The folder \"" + QDir::toNativeSeparators(dvdPath) + "\" will be cleared", QMessageBox::Yes);
        chooseFixed(chooser, DATA_SFOLDER);
        QVERIFY(script.finished());
    }
    QCOMPARE(chooser.targetType(), refused ? DATA_SBURNER : DATA_SFOLDER);
    // The earlier DVD is still there even after Yes: choosing the target only asks, and clears
    // nothing.
    QVERIFY(QFileInfo(dvdPath + "/VIDEO_TS").isDir());
}

QTEST_MAIN(TestTargetChooser)
#include "tst_oztargetcombobox.moc"
