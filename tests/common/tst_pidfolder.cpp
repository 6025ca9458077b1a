// What killed runs left is swept at the next start: only the folders those runs made, in a folder
// whose names nobody else can change.
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pidfolder.h"
#include "testsupport.h"
#include "workfolder.h"

namespace {

const QString kPrefix = QStringLiteral("tessalytest-");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A folder holding a file, made with `mode`.
bool makeFolder(const QString& path, mode_t mode)
{
    return QDir().mkpath(path) && writeFile(path + QStringLiteral("/file"), "x")
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A run folder as a run makes it, holding a file, at `path` in `work`: made by this process and
// renamed, as the folder of a killed run keeps its maker's id in its name. Empty, or why not.
QString makeRunFolder(const QString& work, const QString& path)
{
    QString problem;
    const std::unique_ptr<WorkFolder> made = PidFolder::makeIn(work, kPrefix, problem);
    if (!made)
        return problem;
    made->setAutoRemove(false);
    if (!writeFile(made->filePath(QStringLiteral("file")), "x"))
        return QStringLiteral("no file in ") + made->path();
    if (!QFile::rename(made->path(), path))
        return QStringLiteral("'%1' cannot be renamed to '%2'").arg(made->path(), path);
    return QString();
}

// The mark in a run folder as it was made: the one entry there beside the run's own file.
QString markIn(const QString& runFolder)
{
    const QStringList hidden = QDir(runFolder).entryList(QDir::Files | QDir::Hidden | QDir::System)
                                   .filter(QRegularExpression(QStringLiteral("^\\.")));
    return hidden.size() == 1 ? runFolder + QLatin1Char('/') + hidden.first() : QString();
}

// What a line of the sweep says of a folder that stays: its path, and about the mark.
bool namesUnmarked(const QStringList& left, const QString& path)
{
    return left.size() == 1 && left.first().startsWith(QStringLiteral("'%1' stays: ").arg(path))
        && left.first().contains(QStringLiteral("mark"));
}

} // namespace

class TestPidFolder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void onlyFoldersARunMadeGo_data();
    void onlyFoldersARunMadeGo();
    void runFolderGoesWhereTheFileSystemFixesModes_data();
    void runFolderGoesWhereTheFileSystemFixesModes();
    void folderRenamedThroughASecondMountStays();
    void nothingGoesWhereOthersCanChangeNames_data();
    void nothingGoesWhereOthersCanChangeNames();
    void runFolderThatCannotBeEmptiedIsReported();
    void folderWithoutItsMarkIsNotMade();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_work;
    QString m_orphanName;
};

void TestPidFolder::init()
{
    // Other users reach it: in a folder closed to them, nobody else could change a name.
    m_dir = folderOthersCanReach();
    QVERIFY(m_dir->isValid());
    m_work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(m_work));
    QCOMPARE(::chmod(QFile::encodeName(m_work).constData(), 0700), 0);
    const qint64 pid = endedProcessId();
    QVERIFY(pid > 0);
    m_orphanName = kPrefix + QString::number(pid) + QStringLiteral("-a1B2c3");
}

void TestPidFolder::onlyFoldersARunMadeGo_data()
{
    // What stands under a killed run's name (or, for "live", a running one's): whether it goes, and
    // whether the sweep names it as a folder of ours that stays for want of its mark.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("goes");
    QTest::addColumn<bool>("named");
    QTest::newRow("run folder of a killed run") << "run" << true << false;
    QTest::newRow("run folder shown 0755 that nobody else can reach") << "run 0755" << true << false;
    QTest::newRow("run folder of a running process") << "live" << false << false;
    QTest::newRow("run folder others can look in") << "open" << false << false;
    QTest::newRow("link to a run folder") << "link" << false << false;
    QTest::newRow("file") << "file" << false << false;
    QTest::newRow("another user's run folder") << "foreign" << false << false;
    QTest::newRow("folder of ours without a mark (an older version's, or renamed there)") << "unmarked" << false << true;
    QTest::newRow("mark moved in from another run folder") << "moved mark" << false << true;
    QTest::newRow("mark that is a link") << "linked mark" << false << true;
    QTest::newRow("mark with a second name") << "hard-linked mark" << false << true;
    QTest::newRow("mark of another user's") << "foreign mark" << false << true;
}

void TestPidFolder::onlyFoldersARunMadeGo()
{
    QFETCH(QString, planted);
    QFETCH(bool, goes);
    QFETCH(bool, named);
    if (planted.startsWith(QLatin1String("foreign")) && ::geteuid() != 0)
        QSKIP("only root can give a folder or file to another user");
    const QString name = planted == QLatin1String("live")
        ? kPrefix + QString::number(::getppid()) + QStringLiteral("-a1B2c3")
        : m_orphanName;
    const QString path = m_work + QLatin1Char('/') + name;
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(makeFolder(outside, 0700));
    if (planted == QLatin1String("link")) {
        VERIFY_NO_FAILURE(makeRunFolder(m_work, outside + QStringLiteral("/run")));
        QVERIFY(QFile::link(outside + QStringLiteral("/run"), path));
    } else if (planted == QLatin1String("file")) {
        QVERIFY(writeFile(path, "x"));
    } else if (planted == QLatin1String("unmarked")) {
        QVERIFY(makeFolder(path, 0700));
    } else {
        VERIFY_NO_FAILURE(makeRunFolder(m_work, path));
    }
    const QString mark = markIn(path);
    const QByteArray nativePath = QFile::encodeName(path);
    if (planted == QLatin1String("run 0755")) {
        QCOMPARE(::chmod(nativePath.constData(), 0755), 0);
    } else if (planted == QLatin1String("open")) {
        QCOMPARE(::chmod(nativePath.constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_work).constData(), 0755), 0);
    } else if (planted == QLatin1String("foreign")) {
        QCOMPARE(::chown(nativePath.constData(), kAnotherUser, kAnotherUser), 0);
    } else if (planted == QLatin1String("moved mark")) {
        const QString other = m_work + QStringLiteral("/other run");
        VERIFY_NO_FAILURE(makeRunFolder(m_work, other));
        QVERIFY(QFile::remove(mark));
        QVERIFY(QFile::rename(markIn(other), mark));
    } else if (planted == QLatin1String("linked mark")) {
        // Its text still names this folder: only being a link keeps it.
        QVERIFY(QFile::rename(mark, outside + QStringLiteral("/mark")));
        QVERIFY(QFile::link(outside + QStringLiteral("/mark"), mark));
    } else if (planted == QLatin1String("hard-linked mark")) {
        QCOMPARE(::link(QFile::encodeName(mark).constData(), QFile::encodeName(outside + QStringLiteral("/mark")).constData()), 0);
    } else if (planted == QLatin1String("foreign mark")) {
        QCOMPARE(::chown(QFile::encodeName(mark).constData(), kAnotherUser, kAnotherUser), 0);
    }
    const QStringList outsideBefore = treeSnapshot(outside);
    const QStringList before = treeSnapshot(m_work);

    const QStringList left = PidFolder::removeOrphans(m_work, kPrefix);
    if (named)
        QVERIFY2(namesUnmarked(left, path), qPrintable(left.join(QLatin1Char('\n'))));
    else
        QCOMPARE(left, QStringList());
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !goes);
    if (!goes)
        QCOMPARE(treeSnapshot(m_work), before);
    QCOMPARE(treeSnapshot(outside), outsideBefore);
}

void TestPidFolder::runFolderGoesWhereTheFileSystemFixesModes_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("NTFS") << int(FuseStick::Ntfs);
    QTest::newRow("exFAT") << int(FuseStick::Exfat);
}

// Such a file system shows 0777 on every folder; below a folder nobody else can enter, a killed
// run's folder there is still private, and goes.
void TestPidFolder::runFolderGoesWhereTheFileSystemFixesModes()
{
    QFETCH(int, kind);
    const FuseStick disk{FuseStick::Kind(kind)};
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    const QString stick = disk.path();
    const QString orphan = stick + QLatin1Char('/') + m_orphanName;
    VERIFY_NO_FAILURE(makeRunFolder(stick, orphan));
    QCOMPARE(QFileInfo(orphan).permissions() & QFileDevice::ExeOther, QFileDevice::ExeOther);

    QCOMPARE(PidFolder::removeOrphans(stick, kPrefix), QStringList());
    QVERIFY(!QFileInfo::exists(orphan));
}

// A work folder closed to others by the folder above it, mounted a second time where others can
// reach it: another user renames a folder of ours there to a killed run's name, and the sweep
// keeps it whole.
void TestPidFolder::folderRenamedThroughASecondMountStays()
{
    if (::geteuid() != 0)
        QSKIP("only root can bind-mount a folder and act as another user");
    const QString work = m_work + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    QCOMPARE(::chmod(QFile::encodeName(work).constData(), 0777), 0);
    const QString mine = work + QStringLiteral("/mine");
    QVERIFY(makeFolder(mine, 0700));
    for (int i = 0; i < 3; ++i)
        QVERIFY(writeFile(mine + QStringLiteral("/photo%1.jpg").arg(i), "jpeg"));
    const QString open = m_dir->filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(open));
    const QByteArray openNative = QFile::encodeName(open);
    if (::mount(QFile::encodeName(work).constData(), openNative.constData(), nullptr, MS_BIND, nullptr) != 0)
        QSKIP(qPrintable(QStringLiteral("nothing can be mounted here: ") + QString::fromLocal8Bit(std::strerror(errno))));
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        openNative.constData(), [](const char* path) { ::umount2(path, MNT_DETACH); });
    const QByteArray closedWay = QFile::encodeName(work);
    QVERIFY2(!asAnotherUser([closedWay] { return ::open(closedWay.constData(), O_PATH | O_DIRECTORY) >= 0; }),
             "the work folder's own way is open to another user");
    const QByteArray renamed = QFile::encodeName(m_orphanName);
    QVERIFY(asAnotherUser([openNative, renamed] {
        const int shared = ::open(openNative.constData(), O_PATH | O_DIRECTORY);
        return shared >= 0 && ::renameat(shared, "mine", shared, renamed.constData()) == 0;
    }));
    const QString orphan = work + QLatin1Char('/') + m_orphanName;
    const QStringList before = treeSnapshot(work);
    QCOMPARE(before.filter(orphan + QLatin1Char('/')).size(), 4);

    const QStringList left = PidFolder::removeOrphans(work, kPrefix);
    QCOMPARE(treeSnapshot(work), before);
    // Named either as a folder of ours without its mark or, where the second way is seen, as a
    // folder in which nothing is removed.
    QVERIFY2(left.size() == 1 && left.first().contains(work), qPrintable(left.join(QLatin1Char('\n'))));
}

void TestPidFolder::nothingGoesWhereOthersCanChangeNames_data()
{
    // The work folder's mode, or that of the folder above it, and which group it is given: where
    // another user could rename a folder of ours to a killed run's name, no name there is trusted.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("anotherUsersGroup");
    QTest::newRow("0777 work folder") << "work" << 0777 << false;
    QTest::newRow("0777 folder on the way") << "." << 0777 << false;
    QTest::newRow("0770 work folder of another user's main group") << "work" << 0770 << true;
}

void TestPidFolder::nothingGoesWhereOthersCanChangeNames()
{
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(bool, anotherUsersGroup);
    if (anotherUsersGroup && ::geteuid() != 0)
        QSKIP("only root can give a folder to a group of another user's");
    const QString orphan = m_work + QLatin1Char('/') + m_orphanName;
    VERIFY_NO_FAILURE(makeRunFolder(m_work, orphan));
    const QByteArray changed = QFile::encodeName(m_dir->filePath(folder));
    QCOMPARE(::chmod(changed.constData(), mode_t(mode)), 0);
    if (anotherUsersGroup)
        QCOMPARE(::chown(changed.constData(), uid_t(-1), kAnotherUser), 0);
    const QStringList before = treeSnapshot(m_work);

    const QStringList left = PidFolder::removeOrphans(m_work, kPrefix);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().contains(QStringLiteral("can be written by other users")), qPrintable(left.first()));
    QCOMPARE(treeSnapshot(m_work), before);
}

// A killed run's folder holding another user's folder: what is ours in it goes, the rest stays,
// and the sweep says which and why.
void TestPidFolder::runFolderThatCannotBeEmptiedIsReported()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString orphan = m_work + QLatin1Char('/') + m_orphanName;
    VERIFY_NO_FAILURE(makeRunFolder(m_work, orphan));
    QVERIFY(makeFolder(orphan + QStringLiteral("/theirs"), 0755));
    QCOMPARE(::chown(QFile::encodeName(orphan + QStringLiteral("/theirs")).constData(), kAnotherUser, kAnotherUser), 0);

    const QStringList left = PidFolder::removeOrphans(m_work, kPrefix);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().contains(orphan + QStringLiteral("/theirs")) && left.first().contains(anotherUsersName()),
             qPrintable(left.first()));
    QVERIFY(QFileInfo::exists(orphan + QStringLiteral("/theirs/file")));
    QVERIFY(!QFileInfo::exists(orphan + QStringLiteral("/file")));
}

// A full file system takes the folder but not its mark: the making is refused, saying why, and
// leaves nothing.
void TestPidFolder::folderWithoutItsMarkIsNotMade()
{
    const QString full = m_work + QStringLiteral("/full");
    QVERIFY(QDir().mkpath(full));
    const QByteArray native = QFile::encodeName(full);
    if (::mount("tessaly-test", native.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("nothing can be mounted here: ") + QString::fromLocal8Bit(std::strerror(errno))));
    const std::unique_ptr<const char, void (*)(const char*)> unmount(
        native.constData(), [](const char* path) { ::umount2(path, MNT_DETACH); });
    QVERIFY(writeFile(full + QStringLiteral("/filler"), QByteArray(4096, 'x')));
    QVERIFY(!writeFile(full + QStringLiteral("/more"), "x"));
    QVERIFY(QFile::remove(full + QStringLiteral("/more")));

    QString problem;
    QVERIFY(!PidFolder::makeIn(full, kPrefix, problem));
    QVERIFY2(problem.contains(QStringLiteral("cannot be marked")) && problem.contains(QStringLiteral("No space left")),
             qPrintable(problem));
    QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"filler"});
}

QTEST_GUILESS_MAIN(TestPidFolder)
#include "tst_pidfolder.moc"
