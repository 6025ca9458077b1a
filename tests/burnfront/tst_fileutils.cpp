#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "fileutils.h"
#include "testsupport.h"

namespace {

void writeFile(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

class TestFileUtils : public QObject {
    Q_OBJECT

private slots:
    void fileNames_data();
    void fileNames();
    void folderEmptiness();
    void nearestFolderAndDriveValidity();
    void freeSpace();
    void clearingKeepsWhatItMust();
    void clearingNeverFollowsLinks();
    void clearingUnderASwappedNameStaysInside();
    void folderOfPath();
};

void TestFileUtils::fileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("default label") << "My DVD" << true;
    QTest::newRow("non-ASCII") << QString::fromUtf8("Fotos Ærø") << true;
    QTest::newRow("tab inside") << "a\tb" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading dot") << ".dvd" << false;
    QTest::newRow("leading blank") << " dvd" << false;
    QTest::newRow("leading tab") << "\tdvd" << false;
    QTest::newRow("trailing dot") << "dvd." << false;
    QTest::newRow("trailing blank") << "dvd " << false;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("question mark") << "a?b" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("quote") << "a\"b" << false;
    QTest::newRow("pipe") << "a|b" << false;
}

void TestFileUtils::fileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(IsFileNameValid(name), valid);
}

void TestFileUtils::folderEmptiness()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString hiddenOnly = dir.filePath("hidden");
    const QString oneFile = dir.filePath("one");
    QVERIFY(QDir().mkpath(hiddenOnly) && QDir().mkpath(oneFile));
    writeFile(hiddenOnly + "/.keep");
    writeFile(oneFile + "/a.txt");

    QVERIFY(isFolderEmpty(oneFile + "/a.txt"));
    QVERIFY(isFolderEmpty(dir.filePath("missing")));
    QVERIFY(isFolderEmpty(hiddenOnly));
    QVERIFY(!isFolderEmpty(oneFile));
}

void TestFileUtils::nearestFolderAndDriveValidity()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = QDir(dir.path()).canonicalPath();
    writeFile(root + "/file");

    QCOMPARE(nearestExistingFolder(root), root);
    QCOMPARE(nearestExistingFolder(root + "/not/yet/there"), root);
    // Not under the first path component: the folder a new entry would really go to.
    QVERIFY(IsDriverValid(root + "/not/yet/there"));
    QCOMPARE(nearestExistingFolder(root + "/file"), root);
    QVERIFY(!IsDriverValid(root + "/file/below"));
    QVERIFY(!IsDriverValid("relative/path"));
    QVERIFY(!IsDriverValid(QString()));
}

void TestFileUtils::freeSpace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    unsigned long long total = 1;
    unsigned long long free = 1;
    QVERIFY(!CheckDiscSizeInfo("relative", 0, total, free));
    QCOMPARE(total, 0ULL);
    QCOMPARE(free, 0ULL);

    QVERIFY(CheckDiscSizeInfo(dir.path(), 0, total, free));
    QVERIFY(total > 0);
    QVERIFY(free > 0 && free <= total);

    // The file system is asked about the nearest existing folder; more than the need must be free.
    QString asked;
    setFreeSpaceQuery([&asked](const QString& folder, unsigned long long& t, unsigned long long& f) {
        asked = folder;
        t = 10000;
        f = 5000;
        return true;
    });
    QVERIFY(!CheckDiscSizeInfo(dir.path() + "/new/dvd", 5000, total, free));
    QCOMPARE(asked, QDir::cleanPath(dir.path()));
    QCOMPARE(free, 5000ULL);
    QVERIFY(CheckDiscSizeInfo(dir.path(), 4999, total, free));
    setFreeSpaceQuery([](const QString&, unsigned long long&, unsigned long long&) { return false; });
    QVERIFY(!CheckDiscSizeInfo(dir.path(), 0, total, free));
    QCOMPARE(total, 0ULL);
    setFreeSpaceQuery(nullptr);
}

void TestFileUtils::clearingKeepsWhatItMust()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    QVERIFY(QDir().mkpath(root + "/VIDEO_TS") && QDir().mkpath(root + "/Keep") && QDir().mkpath(root + "/held"));
    writeFile(root + "/VIDEO_TS/VTS_01_0.IFO");
    writeFile(root + "/.hidden");
    writeFile(root + "/a.vob");
    writeFile(root + "/b.ifo");
    writeFile(root + "/Keep/inside.ifo");
    writeFile(root + "/held/.hidden");

    QVERIFY(ClearDirContents(root, true, true, "keep", "VOB"));
    QVERIFY(!QFileInfo::exists(root + "/VIDEO_TS"));
    QVERIFY(!QFileInfo::exists(root + "/b.ifo"));
    QVERIFY(QFileInfo::exists(root + "/a.vob"));
    QVERIFY(QFileInfo::exists(root + "/Keep/inside.ifo"));
    QVERIFY(QFileInfo::exists(root + "/.hidden"));
    // A folder that still holds a hidden entry stays.
    QVERIFY(QFileInfo::exists(root + "/held/.hidden"));

    // Empty keep arguments: files without a suffix are kept all the same.
    writeFile(root + "/noSuffix");
    QVERIFY(ClearDirContents(root, true, true, QString(), QString()));
    QVERIFY(QFileInfo::exists(root + "/noSuffix"));
    QVERIFY(!QFileInfo::exists(root + "/a.vob"));
    QVERIFY(!QFileInfo::exists(root + "/Keep"));
    QVERIFY(ClearDirContents(root + "/missing", true, true, QString(), QString()));
}

void TestFileUtils::clearingNeverFollowsLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("target");
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(target) && QDir().mkpath(outside));
    writeFile(outside + "/precious.txt");
    QVERIFY(QFile::link(outside, target + "/linked.dir"));
    QVERIFY(QFile::link(outside + "/precious.txt", target + "/linked.txt"));
    QVERIFY(QFile::link(dir.filePath("gone"), target + "/broken.lnk"));

    QVERIFY(ClearDirContents(target, true, true, QString(), QString()));
    QVERIFY(QDir(target).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(QFileInfo::exists(outside + "/precious.txt"));

    // A link given as the folder itself is not descended either, and says so.
    QVERIFY(QFile::link(outside, dir.filePath("alias")));
    QStringList problems;
    QVERIFY(!ClearDirContents(dir.filePath("alias"), true, true, QString(), QString(), &problems));
    QVERIFY2(problems.join(' ').contains(dir.filePath("alias") + "' is a link"), qPrintable(problems.join(' ')));
    QVERIFY(QFileInfo::exists(outside + "/precious.txt"));
}

// A DVD folder target in a shared folder: a sub-folder and a link beside it to a folder of ours
// swap names again and again while the target is cleared; nothing the link leads to is touched.
void TestFileUtils::clearingUnderASwappedNameStaysInside()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(outside + "/VIDEO_TS"));
    // Named as the files the target holds, so that a removal by name led there would take them.
    for (int i = 0; i < 6; ++i)
        writeFile(outside + QStringLiteral("/VTS_01_%1.VOB").arg(i));
    writeFile(outside + "/VIDEO_TS/VTS_01_1.VOB");
    const QStringList before = treeSnapshot(outside);
    const QString target = dir.filePath("shared/target");
    QVERIFY(QDir().mkpath(target));
    QCOMPARE(::chmod(QFile::encodeName(dir.filePath("shared")).constData(), 01777), 0);
    constexpr int kRuns = 150;
    // Runs in which a name changed between the clearing's look and its use, so that it skipped it.
    int skipped = 0;
    Race race(kRuns);
    while (race.runsOn(skipped > 0)) {
        // Names with a suffix: whichever ends up under which, clearing takes it.
        QVERIFY(QDir().mkpath(target + "/title.d"));
        for (int i = 0; i < 6; ++i)
            writeFile(target + QStringLiteral("/title.d/VTS_01_%1.VOB").arg(i));
        QVERIFY(QFile::link(outside, target + "/alias.lnk"));
        bool cleared = false;
        {
            const bool stepped = race.stepped();
            NameSwapper swapper(target, "title.d", "alias.lnk", stepped ? Pace::Stepped : Pace::Free);
            QVERIFY(stepped || swapper.waitForFirstSwap());
            // Stepped: the names swap once, as the clearing takes the first of them it looked at.
            const BeforeCall use([&](const char* call, int folderFd, const char* name) {
                const bool taking = (qstrcmp(call, "openat") == 0 && qstrcmp(name, "title.d") == 0)
                                    || (qstrcmp(call, "unlinkat") == 0 && qstrcmp(name, "alias.lnk") == 0);
                if (stepped && swapper.swaps() == 0 && taking && isFolder(folderFd, target))
                    swapper.swapNow();
            });
            cleared = ClearDirContents(target, true, true, QString(), QString());
        }
        QCOMPARE(treeSnapshot(outside), before);
        // Nothing there is kept: what stays was skipped, and the clearing said so.
        skipped += !isFolderEmpty(target);
        QCOMPARE(cleared, isFolderEmpty(target));
        QVERIFY(ClearDirContents(target, true, true, QString(), QString()));
        QVERIFY(isFolderEmpty(target));
    }
    // Else no swap came between a look and a use: nothing was tried.
    QVERIFY2(skipped > 0, qPrintable(QStringLiteral("no name changed under the clearing in ") + race.summary()));
    qInfo("names changed under the clearing in %d of %s", skipped, qPrintable(race.summary()));
}

void TestFileUtils::folderOfPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    writeFile(root + "/image.iso");
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    QCOMPARE(GetDirWithSeprator(root + "/image.iso"), root + "/");
    QCOMPARE(GetDirWithSeprator(root), root + "/");
    QCOMPARE(GetDirWithSeprator(root + "/later.iso"), root + "/");
    QCOMPARE(GetDirWithSeprator(root + "/missing/later.iso"), documents + "/");
    QCOMPARE(GetDirWithSeprator("name.iso"), documents + "/");
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
