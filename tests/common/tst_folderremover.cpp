// Removal of folders of ours in a folder others can write: links are removed and never followed,
// and a name swapped for a link while the removal runs leads it nowhere outside.
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "folderremover.h"
#include "pidfolder.h"
#include "testsupport.h"
#include "workfolder.h"

namespace {

constexpr uid_t kOtherUser = 65534;
// Runs of the removal under a swapping name: enough for the swaps to land between its looks and
// its uses many times over.
constexpr int kRaceRuns = 150;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A folder of files and folders three deep.
bool makeTree(const QString& root)
{
    if (!QDir().mkpath(root + QStringLiteral("/sub/deeper")))
        return false;
    for (int i = 0; i < 8; ++i) {
        if (!writeFile(root + QStringLiteral("/f%1.vob").arg(i), "x")
            || !writeFile(root + QStringLiteral("/sub/g%1").arg(i), "y"))
            return false;
    }
    return writeFile(root + QStringLiteral("/sub/deeper/h.ifo"), "z");
}

// A tree in a folder made as a run makes its own, at `root`: made by this process and renamed, as
// the folder of a killed run keeps its maker's id in its name.
bool makeRunFolder(const QString& root)
{
    QString problem;
    const std::unique_ptr<WorkFolder> made =
        PidFolder::makeIn(QFileInfo(root).path(), QStringLiteral("tessalytest-"), problem);
    if (!made)
        return false;
    made->setAutoRemove(false);
    return makeTree(made->path()) && QFile::rename(made->path(), root);
}

bool isLink(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Removes whatever stands at the name once no one swaps it any more.
void clearName(const QString& path)
{
    if (isLink(path))
        QFile::remove(path);
    else
        FolderRemover().removeFolder(path);
}

// Whether `problem` is the remover's refusal of `path` after it was swapped for a link: at its
// look, when that came after a caller saw a folder there, or between its look and its use.
bool refusedAsSwapped(const QString& problem, const QString& path)
{
    return problem.contains(path)
        && (problem.contains(QStringLiteral("is not a folder"))
            || problem.contains(QStringLiteral("changed while it was removed")));
}

} // namespace

class TestFolderRemover : public QObject {
    Q_OBJECT
private slots:
    void init();
    void removesLinksWithoutFollowing();
    void refusesWhatIsNoFolderOfOurs_data();
    void refusesWhatIsNoFolderOfOurs();
    void keepsWhatItIsTold();
    void mountInsideIsKept_data();
    void mountInsideIsKept();
    void missingParentIsNothingToRemove();
    void removesTheFolderItMade_data();
    void removesTheFolderItMade();
    void anotherUsersLinkOnTheWayIsRefused();
    void swappedFolderInsideIsNotFollowed_data();
    void swappedFolderInsideIsNotFollowed();
    void swappedFolderItselfIsNotFollowed();
    void swappedOrphanIsNotFollowed();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Sticky and open to all, as a folder users share.
    QString m_shared;
    // A folder of ours outside, the one a swapped-in link leads to, and what it holds.
    QString m_outside;
    QStringList m_outsideBefore;
};

void TestFolderRemover::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_shared = m_dir->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(m_shared));
    QCOMPARE(::chmod(QFile::encodeName(m_shared).constData(), 01777), 0);
    m_outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(makeTree(m_outside));
    m_outsideBefore = treeSnapshot(m_outside);
}

void TestFolderRemover::removesLinksWithoutFollowing()
{
    const QString work = m_shared + QStringLiteral("/work");
    QVERIFY(makeTree(work));
    QVERIFY(QFile::link(m_outside, work + QStringLiteral("/sub/folder.lnk")));
    QVERIFY(QFile::link(m_outside + QStringLiteral("/f0.vob"), work + QStringLiteral("/file.lnk")));
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone")), work + QStringLiteral("/broken.lnk")));
    QCOMPARE(::mkfifo(QFile::encodeName(work + QStringLiteral("/sub/fifo")).constData(), 0600), 0);
    QVERIFY(writeFile(work + QStringLiteral("/.hidden"), "h"));

    FolderRemover remover;
    QVERIFY2(remover.removeFolder(work), qPrintable(remover.problems().join(QLatin1Char('\n'))));
    QVERIFY(!QFileInfo::exists(work) && !isLink(work));
    QCOMPARE(treeSnapshot(m_outside), m_outsideBefore);
    // Nothing there is nothing to remove.
    QVERIFY(remover.removeFolder(work));
    QVERIFY(remover.clearFolder(work));
    QCOMPARE(remover.problems(), QStringList());
}

void TestFolderRemover::refusesWhatIsNoFolderOfOurs_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to a folder") << "link" << "is not a folder";
    QTest::newRow("file") << "file" << "is not a folder";
    QTest::newRow("folder of another user") << "foreign" << "belongs to another user";
}

// Neither removal nor clearing touches it, or what a link there leads to, and both say why.
void TestFolderRemover::refusesWhatIsNoFolderOfOurs()
{
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    const QString path = m_shared + QStringLiteral("/work");
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(m_outside, path));
    } else if (planted == QLatin1String("file")) {
        QVERIFY(writeFile(path, "theirs"));
    } else {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QVERIFY(makeTree(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
    }
    const QStringList before = treeSnapshot(m_shared);

    FolderRemover remover;
    QVERIFY(!remover.removeFolder(path));
    QVERIFY(!remover.clearFolder(path));
    QCOMPARE(remover.problems().size(), 2);
    QVERIFY2(remover.problems().first().contains(path) && remover.problems().first().contains(reason),
             qPrintable(remover.problems().first()));
    QCOMPARE(treeSnapshot(m_shared), before);
    QCOMPARE(treeSnapshot(m_outside), m_outsideBefore);
}

void TestFolderRemover::mountInsideIsKept_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<bool>("clear");
    QTest::newRow("a stick, the folder cleared") << "stick" << true;
    QTest::newRow("a stick, the folder removed") << "stick" << false;
    // The same file system as the folder: only the mount tells it.
    QTest::newRow("a folder of ours bound there, the folder cleared") << "bind" << true;
}

// A file system mounted inside the folder keeps its files: the removal goes no further than the
// file system it started on, and says what it left.
void TestFolderRemover::mountInsideIsKept()
{
    QFETCH(QString, mount);
    QFETCH(bool, clear);
    const QString dvd = m_dir->filePath(QStringLiteral("dvd"));
    QVERIFY(makeTree(dvd));
    const QString point = dvd + QStringLiteral("/sub/stick");
    QVERIFY(QDir().mkpath(point));
    const QByteArray native = QFile::encodeName(point);
    const int mounted = mount == QLatin1String("bind")
        ? ::mount(QFile::encodeName(m_outside).constData(), native.constData(), nullptr, MS_BIND, nullptr)
        : ::mount("tessaly-test", native.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m");
    if (mounted != 0)
        QSKIP(qPrintable(QStringLiteral("nothing can be mounted here: ") + QString::fromLocal8Bit(std::strerror(errno))));
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        native.constData(), [](const char* path) { ::umount2(path, MNT_DETACH); });
    if (mount == QLatin1String("stick"))
        QVERIFY(makeTree(point));
    const QStringList onTheMount = treeSnapshot(point);

    FolderRemover remover;
    const bool done = clear ? remover.clearFolder(dvd) : remover.removeFolder(dvd);
    QCOMPARE(treeSnapshot(point), onTheMount);
    // Kept as the rule keeps a hidden file: a clearing goes on, a removal of the whole does not.
    QCOMPARE(done, clear);
    QCOMPARE(remover.problems(), QStringList{QStringLiteral("'%1' is another file system mounted there, left as it is")
                                                 .arg(dvd + QStringLiteral("/sub/stick"))});
    // Around it, everything else went.
    QCOMPARE(QDir(dvd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
    QCOMPARE(QDir(dvd + QStringLiteral("/sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"stick"});
    QCOMPARE(treeSnapshot(m_outside), m_outsideBefore);
}

// What the keeping rule keeps stays, and so does every folder on its way; the rest goes.
void TestFolderRemover::keepsWhatItIsTold()
{
    const QString work = m_shared + QStringLiteral("/work");
    QVERIFY(makeTree(work));
    QVERIFY(QDir().mkpath(work + QStringLiteral("/empty/inner")));
    QStringList asked;
    const auto keep = [&asked](const QString& name, bool folder, int depth) {
        asked << QStringLiteral("%1 %2 %3").arg(name).arg(folder).arg(depth);
        return name.endsWith(QLatin1String(".ifo"));
    };
    FolderRemover remover;
    QVERIFY2(remover.clearFolder(work, keep), qPrintable(remover.problems().join(QLatin1Char('\n'))));
    QVERIFY(QFileInfo::exists(work + QStringLiteral("/sub/deeper/h.ifo")));
    for (const char* gone : {"/f0.vob", "/sub/g0", "/empty"})
        QVERIFY2(!QFileInfo::exists(work + QLatin1String(gone)), gone);
    QVERIFY(asked.contains(QStringLiteral("sub 1 0")) && asked.contains(QStringLiteral("deeper 1 1"))
            && asked.contains(QStringLiteral("h.ifo 0 2")) && asked.contains(QStringLiteral("inner 1 1")));
    QCOMPARE(remover.problems(), QStringList());
}

// A path whose folders are not there holds nothing to remove, and nothing is made on its way.
void TestFolderRemover::missingParentIsNothingToRemove()
{
    const QString path = m_shared + QStringLiteral("/gone/deeper/work");
    const QStringList before = treeSnapshot(m_shared);
    FolderRemover remover;
    QVERIFY(remover.removeFolder(path));
    QVERIFY(remover.removeEntry(path));
    QVERIFY(remover.clearFolder(path));
    QCOMPARE(remover.problems(), QStringList());
    QCOMPARE(treeSnapshot(m_shared), before);
}

void TestFolderRemover::removesTheFolderItMade_data()
{
    QTest::addColumn<QString>("target"); // below the shared folder, where "have" is there
    QTest::addColumn<QString>("made");   // the topmost folder made; empty: none
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("removed");

    QTest::newRow("nothing made") << "have" << "" << "" << true;
    QTest::newRow("one made") << "m1" << "m1" << "" << true;
    QTest::newRow("three made, the topmost with what is below") << "have/m1/m2/m3" << "have/m1" << "" << true;
    QTest::newRow("gone already") << "m1/m2" << "m1" << "gone" << true;
    // Another folder of ours at its name since: not the one this run made.
    QTest::newRow("another folder at its name") << "m1/m2" << "m1" << "replaced" << false;
}

// What a run made on the way to its folder goes, whole, while its name still holds that folder;
// what was there before stays.
void TestFolderRemover::removesTheFolderItMade()
{
    QFETCH(QString, target);
    QFETCH(QString, made);
    QFETCH(QString, meanwhile);
    QFETCH(bool, removed);
    QVERIFY(makeTree(m_shared + QStringLiteral("/have")));
    const QString targetPath = m_shared + QLatin1Char('/') + target;
    const Descriptors::HeldFolder held =
        Descriptors::holdFolder(QFile::encodeName(targetPath), Descriptors::MissingFolder::IsMade);
    QVERIFY2(held.folder.isValid(), qPrintable(held.problem));
    QVERIFY(writeFile(targetPath + QStringLiteral("/written"), "w"));
    const QString madePath = m_shared + QLatin1Char('/') + made;
    if (meanwhile == QLatin1String("gone"))
        QVERIFY(QDir(madePath).removeRecursively());
    // Moved aside, not removed: its inode number stays taken, so the new folder has another.
    if (meanwhile == QLatin1String("replaced"))
        QVERIFY(QDir().rename(madePath, madePath + QStringLiteral(".old")) && makeTree(madePath));
    const QStringList before = treeSnapshot(m_shared);

    FolderRemover remover;
    QCOMPARE(remover.removeMadeFolder(held), removed);
    if (!removed) {
        const QString name = QFileInfo(made).fileName();
        QCOMPARE(remover.problems(), QStringList{QStringLiteral("'%1' is no longer the folder that was made").arg(name)});
        QCOMPARE(treeSnapshot(m_shared), before);
        return;
    }
    QCOMPARE(remover.problems(), QStringList());
    QStringList left;
    for (const QString& entry : before) {
        const bool below = entry.startsWith(madePath + QLatin1Char('/')) || entry.startsWith(madePath + QLatin1Char(' '));
        if (made.isEmpty() || !below)
            left << entry;
    }
    QCOMPARE(treeSnapshot(m_shared), left);
    QVERIFY(made.isEmpty() || !QFileInfo::exists(madePath));
}

// The other user plants a link in the shared folder to a folder of ours: removing or clearing
// anything through it is refused, named with the link and its owner, and nothing outside goes.
void TestFolderRemover::anotherUsersLinkOnTheWayIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("only root can start another user's process");
    const int shared = ::open(QFile::encodeName(m_shared).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(shared >= 0);
    const QByteArray outside = QFile::encodeName(m_outside);
    const char* target = outside.constData();
    const bool planted = asAnotherUser([=] { return ::symlinkat(target, shared, "way") == 0; });
    ::close(shared);
    QVERIFY(planted);
    const QString way = m_shared + QStringLiteral("/way");

    FolderRemover remover;
    QVERIFY(!remover.removeFolder(way + QStringLiteral("/sub")));
    QVERIFY(!remover.removeEntry(way + QStringLiteral("/f0.vob")));
    QVERIFY(!remover.clearFolder(way + QStringLiteral("/sub")));
    QCOMPARE(remover.problems().size(), 3);
    for (const QString& problem : remover.problems())
        QVERIFY2(problem.contains(QStringLiteral("'%1' is a link that belongs to another user (%2)").arg(way, anotherUsersName())),
                 qPrintable(problem));
    QCOMPARE(treeSnapshot(m_outside), m_outsideBefore);
}

void TestFolderRemover::swappedFolderInsideIsNotFollowed_data()
{
    QTest::addColumn<bool>("clearing");
    QTest::newRow("removing") << false;
    QTest::newRow("clearing") << true;
}

// A folder inside and a link beside it to a folder of ours outside swap names again and again
// while the walk runs: the walk removes links as names and skips the folder when it changed.
void TestFolderRemover::swappedFolderInsideIsNotFollowed()
{
    QFETCH(bool, clearing);
    const QString work = m_shared + QStringLiteral("/work");
    int changed = 0;
    int run = 0;
    for (; raceRunsOn(run, kRaceRuns, changed > 0); ++run) {
        QVERIFY(makeTree(work));
        // To the outside folder that holds the same names as "sub".
        QVERIFY(QFile::link(m_outside + QStringLiteral("/sub"), work + QStringLiteral("/alias")));
        FolderRemover remover;
        {
            NameSwapper swapper(work, QStringLiteral("sub"), QStringLiteral("alias"));
            QVERIFY(swapper.waitForFirstSwap());
            clearing ? remover.clearFolder(work) : remover.removeFolder(work);
        }
        changed += remover.problems().filter(QStringLiteral("changed while it was removed")).size();
        QCOMPARE(treeSnapshot(m_outside), m_outsideBefore);
        clearName(work);
        QVERIFY(!QFileInfo::exists(work));
    }
    // Else no swap came between the walk's look at a name and its use of it: nothing was tried.
    QVERIFY2(changed > 0, qPrintable(QStringLiteral("no name changed under the walk in %1 runs").arg(run)));
    qInfo("%d names changed under the walk in %d runs", changed, run);
}

// The folder itself swaps names with a link to a folder of ours outside: only the folder's own
// descriptor is walked, and its name is removed only while it is a folder.
void TestFolderRemover::swappedFolderItselfIsNotFollowed()
{
    const QString work = m_shared + QStringLiteral("/work");
    const QString decoy = m_shared + QStringLiteral("/decoy");
    int changed = 0;
    int run = 0;
    for (; raceRunsOn(run, kRaceRuns, changed > 0); ++run) {
        QVERIFY(makeTree(work));
        QVERIFY(QFile::link(m_outside, decoy));
        FolderRemover remover;
        {
            NameSwapper swapper(m_shared, QStringLiteral("work"), QStringLiteral("decoy"));
            QVERIFY(swapper.waitForFirstSwap());
            remover.removeFolder(work);
        }
        for (const QString& problem : remover.problems())
            QVERIFY2(refusedAsSwapped(problem, work), qPrintable(problem));
        changed += remover.problems().filter(QStringLiteral("changed while it was removed")).size();
        QCOMPARE(treeSnapshot(m_outside), m_outsideBefore);
        clearName(work);
        clearName(decoy);
    }
    // Else no swap came between the look at the folder's name and its opening or removal.
    QVERIFY2(changed > 0, qPrintable(QStringLiteral("the folder never changed under the removal in %1 runs").arg(run)));
    qInfo("the folder changed under the removal %d times in %d runs", changed, run);
}

// A killed run's folder swaps names with a link while the orphans are removed.
void TestFolderRemover::swappedOrphanIsNotFollowed()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForStarted());
    const qint64 pid = gone.processId();
    QVERIFY(gone.waitForFinished());
    const QString name = QStringLiteral("tessalytest-%1-abcdef").arg(pid);
    const QString orphan = m_shared + QLatin1Char('/') + name;
    const QString decoy = m_shared + QStringLiteral("/decoy");
    int changed = 0;
    int run = 0;
    for (; raceRunsOn(run, kRaceRuns, changed > 0); ++run) {
        QVERIFY(makeRunFolder(orphan));
        QVERIFY(QFile::link(m_outside, decoy));
        QStringList kept;
        {
            NameSwapper swapper(m_shared, name, QStringLiteral("decoy"));
            QVERIFY(swapper.waitForFirstSwap());
            kept = PidFolder::removeOrphans(m_shared, QStringLiteral("tessalytest-"));
        }
        // Each a folder when listed, and a link when the remover looked again or opened it.
        for (const QString& problem : kept)
            QVERIFY2(refusedAsSwapped(problem, orphan), qPrintable(problem));
        changed += kept.size();
        QCOMPARE(treeSnapshot(m_outside), m_outsideBefore);
        clearName(orphan);
        clearName(decoy);
    }
    QVERIFY2(changed > 0, qPrintable(QStringLiteral("the orphan never changed under its removal in %1 runs").arg(run)));
    qInfo("the orphan changed under its removal %d times in %d runs", changed, run);
    // Without a swap, the orphan goes whole.
    QVERIFY(makeRunFolder(orphan));
    QCOMPARE(PidFolder::removeOrphans(m_shared, QStringLiteral("tessalytest-")), QStringList());
    QVERIFY(!QFileInfo::exists(orphan));
}

QTEST_GUILESS_MAIN(TestFolderRemover)
#include "tst_folderremover.moc"
