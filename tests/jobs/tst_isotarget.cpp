// An ".iso" target in a folder every user can write: what the job opens, locks, writes and
// replaces there is its own user's, and the image is nobody else's to read until it is whole.
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "descriptor.h"
#include "isotarget.h"
#include "testsupport.h"

// The test is linked with renameat and getcwd wrapped: a hook, while set, runs once at the next
// call, where another user's move does the most harm.
extern "C" int __real_renameat(int fromFd, const char* from, int toFd, const char* to);
extern "C" char* __real_getcwd(char* text, size_t size);

namespace {

std::function<void(int folderFd, const char* name)> renameHook;
std::function<void()> getcwdHook;

} // namespace

extern "C" int __wrap_renameat(int fromFd, const char* from, int toFd, const char* to)
{
    if (renameHook)
        std::exchange(renameHook, nullptr)(fromFd, from);
    return __real_renameat(fromFd, from, toFd, to);
}

extern "C" char* __wrap_getcwd(char* text, size_t size)
{
    char* named = __real_getcwd(text, size);
    if (getcwdHook)
        std::exchange(getcwdHook, nullptr)();
    return named;
}

namespace {

constexpr uid_t kOtherUser = kAnotherUser;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return ::chmod(native(path).constData(), mode) == 0;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::lstat(native(path).constData(), &info);
    return info;
}

mode_t modeOf(const QString& path)
{
    return statOf(path).st_mode & 07777;
}

// The temporary files of the target `name` in `folder`.
QStringList partials(const QString& folder, const QString& name)
{
    return QDir(folder).entryList({QStringLiteral(".") + name + QStringLiteral(".partial-*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

// Runs `body` as an ordinary user: as this one, or, for root (who passes every access check), on a
// thread of its own turned into kAnotherUser with direct system calls (the C library's wrappers
// would turn every thread); false when that thread cannot turn.
bool runAsOrdinaryUser(const std::function<void()>& body)
{
    if (::geteuid() != 0) {
        body();
        return true;
    }
    bool turned = false;
    std::thread ordinary([&] {
        turned = ::syscall(SYS_setgroups, 0, nullptr) == 0
                 && ::syscall(SYS_setresgid, kAnotherUser, kAnotherUser, kAnotherUser) == 0
                 && ::syscall(SYS_setresuid, kAnotherUser, kAnotherUser, kAnotherUser) == 0;
        if (turned)
            body();
    });
    ordinary.join();
    return turned;
}

// Runs with the umask given, the old one back afterwards.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class TestIsoTarget : public QObject {
    Q_OBJECT
private slots:
    void init();
    void modes_data();
    void modes();
    void imageWhereTheMountFixesModes_data();
    void imageWhereTheMountFixesModes();
    void foreignThingsRefused_data();
    void foreignThingsRefused();
    void ownLinkIsFollowed();
    void foreignFileAtTheNameIsNotReplaced();
    void linkShapes_data();
    void linkShapes();
    void kernelShapes_data();
    void kernelShapes();
    void wayStopsNameTheTargetAndTheStop_data();
    void wayStopsNameTheTargetAndTheStop();
    void leftoversNotOursAreKept();
    void swappedLinkIsNotFollowed();
    void swappedFolderIsNotWrittenInto();
    void sharedFolderRaces_data();
    void sharedFolderRaces();
    void claimsMeetAtTheMissingFolder();
    void relativeTargetGoesFromTheCurrentFolder();
    void fenceShapes_data();
    void fenceShapes();
    void unreadableWayUpMayLieInTheFence();
    void whereTheWalkCannotLook_data();
    void whereTheWalkCannotLook();
    void longNames_data();
    void longNames();
    void lockIsOursAlone_data();
    void lockIsOursAlone();
    void temporaryFileTakenAtTheCommit_data();
    void temporaryFileTakenAtTheCommit();
    void targetsOfAnOrdinaryUser_data();
    void targetsOfAnOrdinaryUser();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Sticky and open to all, as a folder users share.
    QString m_shared;
};

void TestIsoTarget::init()
{
    // Where other users can reach, as a shared folder is: below a folder only we can enter, nobody
    // else could reach what the tests share.
    m_dir = folderOthersCanReach();
    QVERIFY(m_dir && m_dir->isValid());
    m_shared = m_dir->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(m_shared));
    QCOMPARE(::chmod(native(m_shared).constData(), 01777), 0);
}

void TestIsoTarget::modes_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("oldMode"); // -1: no old image
    QTest::addColumn<int>("finalMode");

    QTest::newRow("new image, umask 022") << 022 << -1 << 0644;
    QTest::newRow("new image, umask 077") << 077 << -1 << 0600;
    QTest::newRow("new image, umask 002") << 002 << -1 << 0664;
    QTest::newRow("old image of ours keeps its mode") << 077 << 0640 << 0640;
}

// The image is 0600 while it is written and gets its final mode only once whole.
void TestIsoTarget::modes()
{
    QFETCH(int, umask);
    QFETCH(int, oldMode);
    QFETCH(int, finalMode);
    const Umask mask(mode_t(umask & 0777));
    const QString path = m_shared + QStringLiteral("/holiday.iso");
    if (oldMode >= 0)
        QVERIFY(writeFile(path, "old image", mode_t(oldMode)));

    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(path), problem);
    QVERIFY2(target, qPrintable(problem));
    QVERIFY(target->begin());
    QVERIFY(target->write("new image", 9));
    QVERIFY(target->finish());
    const QStringList written = partials(m_shared, QStringLiteral("holiday.iso"));
    QCOMPARE(written.size(), 1);
    QCOMPARE(int(modeOf(m_shared + QLatin1Char('/') + written.first())), 0600);
    if (oldMode >= 0)
        QCOMPARE(contents(path), QByteArray("old image"));
    QVERIFY2(target->commit(), qPrintable(target->problem()));
    QCOMPARE(contents(path), QByteArray("new image"));
    QCOMPARE(int(modeOf(path)), finalMode);
    QCOMPARE(partials(m_shared, QStringLiteral("holiday.iso")), QStringList());
}

void TestIsoTarget::imageWhereTheMountFixesModes_data()
{
    // The stick: the chmod calls as FAT drivers answer them ("fat") or without chmod ("fuse
    // fat") in a folder of ours, or a real FUSE mount; whether others can reach it; the umask;
    // whether an earlier image is there; whether the image is done.
    QTest::addColumn<QString>("stick");
    QTest::addColumn<bool>("othersReach");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<bool>("done");
    for (const int mask : {022, 027, 077}) {
        const QString umask = QStringLiteral(", umask %1").arg(mask, 3, 8, QLatin1Char('0'));
        QTest::newRow(qPrintable("fat" + umask)) << "fat" << false << mask << false << true;
        QTest::newRow(qPrintable("ntfs" + umask)) << "ntfs" << false << mask << false << true;
        QTest::newRow(qPrintable("exfat" + umask)) << "exfat" << false << mask << false << true;
    }
    QTest::newRow("fat, over an earlier image") << "fat" << false << 022 << true << true;
    QTest::newRow("fuse fat") << "fuse fat" << false << 027 << false << true;
    // Where others can reach, an image its mode cannot keep from them is not done.
    QTest::newRow("fat, others reach") << "fat" << true << 022 << false << false;
    QTest::newRow("ntfs, others reach") << "ntfs" << true << 077 << false << false;
    QTest::newRow("exfat, others reach") << "exfat" << true << 022 << false << false;
}

// On a stick whose modes the mount fixes, an image is done where nobody else can reach it; else the
// failure says why and leaves no new image at the name, nor its temporary file.
void TestIsoTarget::imageWhereTheMountFixesModes()
{
    QFETCH(QString, stick);
    QFETCH(bool, othersReach);
    QFETCH(int, mask);
    QFETCH(bool, earlier);
    QFETCH(bool, done);
    QTemporaryDir own;
    QVERIFY(own.isValid());
    std::unique_ptr<FuseStick> mounted;
    QString folder = (othersReach ? m_dir->path() : own.path()) + QStringLiteral("/stick");
    if (stick == QLatin1String("ntfs") || stick == QLatin1String("exfat")) {
        mounted = std::make_unique<FuseStick>(stick == QLatin1String("ntfs") ? FuseStick::Ntfs : FuseStick::Exfat,
                                              othersReach ? FuseStick::Others : FuseStick::OnlyUs);
        if (!mounted->isValid())
            QSKIP(qPrintable(QStringLiteral("no stick can be mounted here: ") + mounted->why()));
        folder = mounted->path();
    } else {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(native(folder).constData(), 0755), 0);
    }
    const QString path = folder + QStringLiteral("/show.iso");
    if (earlier)
        QVERIFY(writeFile(path, "earlier image", 0644));
    std::optional<ModesFixedIn> fixed;
    if (!mounted)
        fixed.emplace(folder, stick == QLatin1String("fat") ? ChmodAnswer::AsFat : ChmodAnswer::WithoutChmod);
    const Umask set{mode_t(mask)};

    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(path), problem);
    QVERIFY2(target, qPrintable(problem));
    QVERIFY(target->begin() && target->write("new image", 9) && target->finish());
    const bool committed = target->commit();
    problem = target->problem();
    target.reset();
    QCOMPARE(partials(folder, QStringLiteral("show.iso")), QStringList());
    if (done) {
        QVERIFY2(committed, qPrintable(problem));
        QCOMPARE(contents(path), QByteArray("new image"));
        return;
    }
    QVERIFY(!committed);
    QVERIFY2(problem == QStringLiteral("'%1' cannot be written: it cannot be given its mode, and its folder can be "
                                       "read or entered by other users (any user)")
                            .arg(path),
             qPrintable(problem));
    QVERIFY(contents(path) != QByteArray("new image"));
}

void TestIsoTarget::foreignThingsRefused_data()
{
    QTest::addColumn<QString>("planted"); // what is planted: "link", "lock", "target", "locklink"
    QTest::addColumn<QString>("expected");

    QTest::newRow("link of another user at the target") << QStringLiteral("link")
                                                        << QStringLiteral("is a link of another user");
    QTest::newRow("lock file of another user, open to all") << QStringLiteral("lock")
                                                            << QStringLiteral("belongs to another user");
    QTest::newRow("target of another user, open to all") << QStringLiteral("target")
                                                         << QStringLiteral("belongs to another user");
    QTest::newRow("a link at the lock file's name") << QStringLiteral("locklink")
                                                    << QStringLiteral("cannot be opened");
}

// Another user planted something at the target's names in the shared folder: the job refuses,
// saying which name, and leaves what is there and what it points at as they were.
void TestIsoTarget::foreignThingsRefused()
{
    QFETCH(QString, planted);
    QFETCH(QString, expected);
    const bool otherOwner = planted != QLatin1String("locklink");
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");

    const QString path = m_shared + QStringLiteral("/holiday.iso");
    const QString lockPath = m_shared + QStringLiteral("/.holiday.iso.lock");
    // A file of ours elsewhere, the one a planted link points at.
    const QString victim = m_dir->filePath(QStringLiteral("bashrc"));
    QVERIFY(writeFile(victim, "ours", 0644));
    QString named = path;
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, path));
        QCOMPARE(::lchown(native(path).constData(), kOtherUser, kOtherUser), 0);
    } else if (planted == QLatin1String("lock")) {
        QVERIFY(writeFile(lockPath, "", 0666));
        QCOMPARE(::chown(native(lockPath).constData(), kOtherUser, kOtherUser), 0);
        named = lockPath;
    } else if (planted == QLatin1String("target")) {
        QVERIFY(writeFile(path, "theirs", 0666));
        QCOMPARE(::chown(native(path).constData(), kOtherUser, kOtherUser), 0);
    } else {
        QVERIFY(QFile::link(victim, lockPath));
        named = lockPath;
    }
    const QString plantedPath = planted.startsWith(QLatin1String("lock")) ? lockPath : path;
    const struct stat before = statOf(plantedPath);

    QString problem;
    QVERIFY(!IsoTarget::claim(native(path), problem));
    QVERIFY2(problem.contains(expected) && problem.contains(named), qPrintable(problem));
    const struct stat after = statOf(plantedPath);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(contents(victim), QByteArray("ours"));
    QCOMPARE(int(modeOf(victim)), 0644);
    if (planted == QLatin1String("target"))
        QCOMPARE(contents(path), QByteArray("theirs"));
    QCOMPARE(partials(m_shared, QStringLiteral("holiday.iso")), QStringList());
}

// A link of our own at the target is ours to follow: the image replaces the file it names, and the
// link stays.
void TestIsoTarget::ownLinkIsFollowed()
{
    const QString elsewhere = m_dir->filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString real = elsewhere + QStringLiteral("/real.iso");
    QVERIFY(writeFile(real, "old image", 0640));
    const QString path = m_shared + QStringLiteral("/holiday.iso");
    QVERIFY(QFile::link(real, path));

    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(path), problem);
    QVERIFY2(target, qPrintable(problem));
    QCOMPARE(target->path(), native(real));
    QVERIFY(target->begin() && target->write("new image", 9) && target->finish() && target->commit());
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(contents(real), QByteArray("new image"));
    QCOMPARE(int(modeOf(real)), 0640);
}

// A file that another user put at the name while the image was written is not replaced.
void TestIsoTarget::foreignFileAtTheNameIsNotReplaced()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString path = m_shared + QStringLiteral("/holiday.iso");
    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(path), problem);
    QVERIFY2(target, qPrintable(problem));
    QVERIFY(target->begin() && target->write("new image", 9) && target->finish());
    QVERIFY(writeFile(path, "theirs", 0644));
    QCOMPARE(::chown(native(path).constData(), kOtherUser, kOtherUser), 0);
    QVERIFY(!target->commit());
    QVERIFY2(target->problem().contains(QStringLiteral("belongs to another user")), qPrintable(target->problem()));
    target->abandon();
    QCOMPARE(contents(path), QByteArray("theirs"));
    QCOMPARE(partials(m_shared, QStringLiteral("holiday.iso")), QStringList());
}

// What a killed job left is cleared, but a temporary file's name on a second name of a file of
// ours, or on another user's file, is no leftover of ours: both stay, and so does what they hold.
void TestIsoTarget::leftoversNotOursAreKept()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString prefix = m_shared + QStringLiteral("/.holiday.iso.partial-");
    QVERIFY(writeFile(prefix + QStringLiteral("Killed"), "left", 0600));
    const QString ours = m_dir->filePath(QStringLiteral("kept.txt"));
    QVERIFY(writeFile(ours, "ours", 0644));
    QCOMPARE(::link(native(ours).constData(), native(prefix + QStringLiteral("Linked")).constData()), 0);
    QVERIFY(writeFile(prefix + QStringLiteral("Theirs"), "theirs", 0644));
    QCOMPARE(::chown(native(prefix + QStringLiteral("Theirs")).constData(), kOtherUser, kOtherUser), 0);

    QString problem;
    const std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(m_shared + QStringLiteral("/holiday.iso")), problem);
    QVERIFY2(target, qPrintable(problem));
    QCOMPARE(partials(m_shared, QStringLiteral("holiday.iso")),
             (QStringList{".holiday.iso.partial-Linked", ".holiday.iso.partial-Theirs"}));
    QCOMPARE(contents(ours), QByteArray("ours"));
    QCOMPARE(int(statOf(ours).st_nlink), 2);
    QCOMPARE(contents(prefix + QStringLiteral("Theirs")), QByteArray("theirs"));
}

namespace {

// Claims, writes and puts in place one image; the reason when it could not.
QString writeImage(const QByteArray& path, const QByteArray& image)
{
    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(path, problem);
    if (!target)
        return problem;
    if (!target->begin() || !target->write(image.constData(), image.size()) || !target->finish() || !target->commit())
        return target->problem();
    return QString();
}

constexpr int kRaceRuns = 150;

// Another user's link `name` -> `text` in the folder open at `folderFd`, made by that user.
bool anotherUsersLink(int folderFd, const QByteArray& text, const QByteArray& name)
{
    return asAnotherUser([&] { return ::symlinkat(text.constData(), folderFd, name.constData()) == 0; });
}

// Makes the folder `path` and the missing ones above it, by the bytes of their names.
bool makeFolders(const QByteArray& path)
{
    for (int slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1)) {
        if (::mkdir(path.left(slash).constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return ::mkdir(path.constData(), 0755) == 0 || errno == EEXIST;
}

// Makes what a recipe lists below `folder`, names as bytes: "name/" a folder, "name/ 1777" one of
// that mode, "name/!" a folder of another user open to all, "name -> text" a link with that text
// ("@" standing for `folder`), "name => text" such a link made by another user, "name = text" a
// file holding the text.
bool build(const QByteArray& folder, const QByteArrayList& recipe)
{
    for (const QByteArray& entry : recipe) {
        const int link = entry.indexOf(" -> ");
        const int theirs = entry.indexOf(" => ");
        const int file = entry.indexOf(" = ");
        bool made = false;
        if (link > 0 || theirs > 0) {
            const int at = link > 0 ? link : theirs;
            const QByteArray name = folder + '/' + entry.left(at);
            const QByteArray text = entry.mid(at + 4).replace('@', folder);
            if (link > 0) {
                made = ::symlink(text.constData(), name.constData()) == 0;
            } else {
                const int parent = ::open(name.left(name.lastIndexOf('/')).constData(), O_PATH | O_DIRECTORY);
                made = parent >= 0 && anotherUsersLink(parent, text, name.mid(name.lastIndexOf('/') + 1));
                ::close(parent);
            }
        } else if (file > 0) {
            const QByteArray name = folder + '/' + entry.left(file);
            const QByteArray bytes = entry.mid(file + 3);
            const int fd = makeFolders(name.left(name.lastIndexOf('/')))
                               ? ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                               : -1;
            made = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
            if (fd >= 0)
                ::close(fd);
        } else {
            const int slash = entry.lastIndexOf('/');
            const QByteArray name = folder + '/' + entry.left(slash);
            const QByteArray how = entry.mid(slash + 1);
            made = makeFolders(name);
            if (how == "!")
                made = made && ::chown(name.constData(), kOtherUser, kOtherUser) == 0 && ::chmod(name.constData(), 0777) == 0;
            else if (!how.isEmpty())
                made = made && ::chmod(name.constData(), mode_t(how.trimmed().toUInt(nullptr, 8))) == 0;
        }
        if (!made)
            return false;
    }
    return true;
}

// Links l1 -> l2 -> ... -> l<count> -> real.iso: `count` of them before the end.
QByteArrayList linkChain(int count)
{
    QByteArrayList recipe;
    for (int link = 1; link < count; ++link)
        recipe << "l" + QByteArray::number(link) + " -> l" + QByteArray::number(link + 1);
    return recipe << "l" + QByteArray::number(count) + " -> real.iso";
}

// The plain files below `folder` that hold `bytes`, links left out.
QStringList filesHolding(const QString& folder, const QByteArray& bytes)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (contents(path) == bytes)
            found << path;
    }
    return found;
}

// A path as its folder's real path and its name; cleaned where the folder does not exist yet.
QString byRealFolder(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(path) : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

namespace {

// One entry below a folder, as bytes: its path, what it is and whose, and what it holds.
struct Entry {
    QByteArray path;
    struct stat info;
    QByteArray held; // a file's bytes, a link's text
};

QList<Entry> entriesBelow(const QByteArray& folder)
{
    QList<Entry> entries;
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return entries;
    while (const dirent* found = ::readdir(listing)) {
        const QByteArray name(found->d_name);
        if (name == "." || name == "..")
            continue;
        Entry entry{folder + '/' + name, {}, {}};
        ::lstat(entry.path.constData(), &entry.info);
        if (S_ISLNK(entry.info.st_mode)) {
            char text[PATH_MAX];
            const ssize_t length = ::readlink(entry.path.constData(), text, sizeof text);
            entry.held = QByteArray(text, int(qMax<ssize_t>(length, 0)));
        } else if (S_ISREG(entry.info.st_mode)) {
            QFile file;
            const int fd = ::open(entry.path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                entry.held = file.readAll();
        }
        entries << entry;
        if (S_ISDIR(entry.info.st_mode))
            entries << entriesBelow(entry.path);
    }
    ::closedir(listing);
    return entries;
}

// Every entry below `folder` by the bytes of its name, with its kind, owner and what it holds.
QByteArrayList byteTree(const QByteArray& folder)
{
    QByteArrayList tree;
    for (const Entry& entry : entriesBelow(folder))
        tree << entry.path + ' ' + QByteArray::number(entry.info.st_mode, 8) + ' ' + QByteArray::number(entry.info.st_uid)
                    + ' ' + entry.held.toHex();
    std::sort(tree.begin(), tree.end());
    return tree;
}

// The plain files below `folder` that hold `bytes`.
QByteArrayList filesHolding(const QByteArray& folder, const QByteArray& bytes)
{
    QByteArrayList found;
    for (const Entry& entry : entriesBelow(folder)) {
        if (S_ISREG(entry.info.st_mode) && entry.held == bytes)
            found << entry.path;
    }
    return found;
}

// Where the kernel finds the file a path names, links followed; empty when it finds none.
QByteArray kernelEnd(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    char text[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), text, sizeof text);
    ::close(fd);
    return QByteArray(text, int(qMax<ssize_t>(length, 0)));
}

// Removes whatever stands at `path`, a folder with what it holds, by the bytes of the names.
void clearName(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        const QList<Entry> below = entriesBelow(path);
        // The deepest first: each folder is empty when its turn comes.
        for (auto entry = below.rbegin(); entry != below.rend(); ++entry)
            ::unlinkat(AT_FDCWD, entry->path.constData(), S_ISDIR(entry->info.st_mode) ? AT_REMOVEDIR : 0);
        ::rmdir(path.constData());
    } else {
        ::unlink(path.constData());
    }
}

// A path as its folder's real path and its name.
QByteArray byRealFolder(const QByteArray& path)
{
    char* folder = ::realpath(path.left(path.lastIndexOf('/')).constData(), nullptr);
    const QByteArray named = folder ? QByteArray(folder) + path.mid(path.lastIndexOf('/')) : QByteArray();
    ::free(folder);
    return named;
}

// The work folder, in the current folder `from` (empty: none changed) for the time of a test.
class CurrentFolder {
public:
    explicit CurrentFolder(const QByteArray& from) : m_old(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
        m_valid = from.isEmpty() || ::chdir(from.constData()) == 0;
    }
    ~CurrentFolder()
    {
        if (::fchdir(m_old) != 0)
            qWarning("the current folder could not be set back");
        ::close(m_old);
    }
    bool isValid() const { return m_valid; }

private:
    int m_old;
    bool m_valid = false;
};

} // namespace

void TestIsoTarget::linkShapes_data()
{
    QTest::addColumn<QByteArrayList>("recipe");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("lands"); // where the kernel leads; empty: refused as too many links

    // Each "decoy" lies where the link texts, read as text alone, would lead.
    const QByteArrayList folderLink{"real/sub/", "a -> real/sub"};
    QTest::newRow("a folder link before a relative link that climbs out")
        << (folderLink + QByteArrayList{"real/sub/L -> ../f", "real/f = old image", "f = decoy"}) << QStringLiteral("a/L")
        << QStringLiteral("real/f");
    QTest::newRow("a folder link before ..") << (folderLink + QByteArrayList{"x.iso = decoy"})
                                             << QStringLiteral("a/../x.iso") << QStringLiteral("real/x.iso");
    QTest::newRow("a relative target that climbs out of a folder link in its own text")
        << QByteArrayList{"real/sub/", "b -> real/sub", "L -> b/../f", "f = decoy"} << QStringLiteral("L")
        << QStringLiteral("real/f");
    QTest::newRow("a chain of relative links through folder links")
        << (folderLink + QByteArrayList{"t -> a/one", "real/sub/one -> ../two", "real/two -> sub/../three", "two = decoy"})
        << QStringLiteral("t") << QStringLiteral("real/three");
    QTest::newRow("an absolute target through a folder link and ..")
        << (folderLink + QByteArrayList{"L -> @/a/../x.iso", "x.iso = decoy"}) << QStringLiteral("L")
        << QStringLiteral("real/x.iso");
    QTest::newRow("a missing last name after a relative link")
        << (folderLink + QByteArrayList{"real/sub/L -> ../new.iso", "new.iso = decoy"}) << QStringLiteral("a/L")
        << QStringLiteral("real/new.iso");
    QTest::newRow("a missing folder, made where the kernel looks for it")
        << (folderLink + QByteArrayList{"made/x.iso = decoy"}) << QStringLiteral("a/../made/x.iso")
        << QStringLiteral("real/made/x.iso");
    QTest::newRow("eight links reach the end") << linkChain(8) << QStringLiteral("l1") << QStringLiteral("real.iso");
    QTest::newRow("nine links are too many") << linkChain(9) << QStringLiteral("l1") << QString();
    QTest::newRow("a loop") << QByteArrayList{"a -> b", "b -> a"} << QStringLiteral("a") << QString();
}

// The end of a path is where the kernel finds it, looked at without making anything, and the image
// lands there, where reading the same name leads; no decoy is touched.
void TestIsoTarget::linkShapes()
{
    QFETCH(QByteArrayList, recipe);
    QFETCH(QString, target);
    QFETCH(QString, lands);
    const QString work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work) && build(native(work), recipe));
    const QString name = work + QLatin1Char('/') + target;
    const QStringList before = treeSnapshot(work);

    const Descriptors::LinkEnd looked = Descriptors::followLinks(native(name), Descriptors::MissingFolder::Stops);
    QCOMPARE(treeSnapshot(work), before);
    if (lands.isEmpty()) {
        QCOMPARE(int(looked.stop), int(Descriptors::LinkEnd::TooManyLinks));
        const QString problem = writeImage(native(name), "image");
        QVERIFY2(problem.contains(QStringLiteral("too many links")), qPrintable(problem));
        QCOMPARE(treeSnapshot(work), before);
        return;
    }
    const QString end = QFileInfo(work).canonicalFilePath() + QLatin1Char('/') + lands;
    const bool folderThere = QFileInfo(QFileInfo(end).absolutePath()).isDir();
    QCOMPARE(int(looked.stop), int(folderThere ? Descriptors::LinkEnd::Reached : Descriptors::LinkEnd::NoFolder));
    QCOMPARE(byRealFolder(QFile::decodeName(looked.path)), end);
    if (QFileInfo::exists(name))
        QCOMPARE(QFileInfo(name).canonicalFilePath(), end);

    const QString problem = writeImage(native(name), "image");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(QFileInfo(name).canonicalFilePath(), end);
    QCOMPARE(contents(name), QByteArray("image"));
    QCOMPARE(filesHolding(work, "image"), QStringList{work + QLatin1Char('/') + lands});
    for (const QByteArray& entry : recipe) {
        if (entry.endsWith(" = decoy"))
            QCOMPARE(contents(work + QLatin1Char('/') + QString::fromUtf8(entry.left(entry.indexOf(' ')))), QByteArray("decoy"));
    }
}

void TestIsoTarget::kernelShapes_data()
{
    QTest::addColumn<QByteArrayList>("recipe");
    QTest::addColumn<QByteArray>("from");   // the current folder, below the work folder; empty: none
    QTest::addColumn<QByteArray>("target"); // "^": as many "../" as reach the root
    QTest::addColumn<int>("stop");          // the walk's, looking without making anything
    QTest::addColumn<QByteArray>("stopsAt"); // a refused way: the name it stops at
    QTest::addColumn<int>("kernelError");    // a refused way: the kernel's refusal of the name, if it has one

    using End = Descriptors::LinkEnd;
    const QByteArray dots40 = QByteArray("dot/").repeated(40);
    // Each decoy lies where a text answer (a link's text decoded, a slash dropped, a ".." cleaned
    // away, a bound of links counted per folder) would lead.
    QTest::newRow("another user's link on a folder of the way")
        << QByteArrayList{"home/out.iso = decoy", "S/ 1777", "S/new => @/home"} << QByteArray() << QByteArray("S/new/out.iso")
        << int(End::ForeignLink) << QByteArray("S/new") << 0;
    QTest::newRow("another user's link on the way our link's text names")
        << QByteArrayList{"home/real.iso = decoy", "S/ 1777", "S/sub => @/home", "S/out.iso -> sub/real.iso"}
        << QByteArray() << QByteArray("S/out.iso") << int(End::ForeignLink) << QByteArray("S/sub") << 0;
    QTest::newRow("another user's folder on the way is entered, as the kernel does")
        << QByteArrayList{"S/ 1777", "S/theirs/!"} << QByteArray() << QByteArray("S/theirs/x.iso") << int(End::Reached)
        << QByteArray() << 0;
    QTest::newRow("40 links in all") << QByteArrayList{"dot -> .", "src/"} << QByteArray() << dots40 + "src/t.iso"
                                     << int(End::Reached) << QByteArray() << 0;
    QTest::newRow("41 links in all") << QByteArrayList{"dot -> .", "src/t.iso = decoy"} << QByteArray()
                                     << dots40 + "dot/src/t.iso" << int(End::TooManyLinks) << QByteArray() << ELOOP;
    QTest::newRow("a link's text not UTF-8")
        << QByteArrayList{"t.iso -> im\xff" "age.iso", "im\xef\xbf\xbd" "age.iso = decoy"} << QByteArray()
        << QByteArray("t.iso") << int(End::Reached) << QByteArray() << 0;
    QTest::newRow("a folder in a link's text not UTF-8")
        << QByteArrayList{"d\xff/", "t.iso -> d\xff/x.iso", "d\xef\xbf\xbd/x.iso = decoy"} << QByteArray()
        << QByteArray("t.iso") << int(End::Reached) << QByteArray() << 0;
    QTest::newRow("a missing folder not UTF-8") << QByteArrayList{"n\xef\xbf\xbd" "ew/x.iso = decoy"} << QByteArray()
                                                << QByteArray("n\xff" "ew/x.iso") << int(End::NoFolder) << QByteArray() << 0;
    QTest::newRow("a current folder not UTF-8") << QByteArrayList{"c\xff/", "c\xef\xbf\xbd/x.iso = decoy"}
                                                << QByteArray("c\xff") << QByteArray("x.iso") << int(End::Reached)
                                                << QByteArray() << 0;
    QTest::newRow("a trailing slash on a file, in a link's text")
        << QByteArrayList{"real.iso = decoy", "t.iso -> real.iso/"} << QByteArray() << QByteArray("t.iso")
        << int(End::NotAFolder) << QByteArray("real.iso") << EISDIR;
    QTest::newRow("a trailing slash on a file, in the target") << QByteArrayList{"f = decoy"} << QByteArray()
                                                               << QByteArray("f/") << int(End::NotAFolder)
                                                               << QByteArray("f") << EISDIR;
    QTest::newRow("a trailing slash on a missing name") << QByteArrayList{"t.iso -> new.iso/"} << QByteArray()
                                                        << QByteArray("t.iso") << int(End::NoFolder) << QByteArray()
                                                        << EISDIR;
    QTest::newRow("a missing folder, then .. and a link")
        << QByteArrayList{"src/sub/", "L -> src/sub", "t.iso = decoy"} << QByteArray()
        << QByteArray("new/../L/../t.iso") << int(End::Reached) << QByteArray() << 0;
    QByteArrayList chain{"d42/t.iso = decoy"};
    for (int folder = 1; folder <= 41; ++folder) {
        const QByteArray name = "d" + QByteArray::number(folder);
        chain << name + "/" << name + "/L -> ../d" + QByteArray::number(folder + 1);
    }
    QTest::newRow("41 links in all, one in each folder")
        << chain << QByteArray() << "d1/" + QByteArray("L/").repeated(41) + "t.iso" << int(End::TooManyLinks)
        << QByteArray() << ELOOP;
    // Refused further on, a way makes nothing, not even the folder the ".." passes.
    QTest::newRow("our link into a missing folder, past a missing folder's ..")
        << QByteArrayList{"L -> missing/x.iso"} << QByteArray() << QByteArray("new1/../L") << int(End::NoFolder)
        << QByteArray("missing") << ENOENT;
    QTest::newRow("another user's link, past a missing folder's ..")
        << QByteArrayList{"S/ 1777", "decoy.iso = decoy", "S/theirs.iso => @/decoy.iso"} << QByteArray()
        << QByteArray("S/new2/../theirs.iso") << int(End::ForeignLink) << QByteArray("S/theirs.iso") << ENOENT;
    QTest::newRow("another user's folder link, past a missing folder's ..")
        << QByteArrayList{"S/ 1777", "home/", "S/foreign => @/home"} << QByteArray() << QByteArray("S/new3/../foreign/x.iso")
        << int(End::ForeignLink) << QByteArray("S/foreign") << ENOENT;
    QTest::newRow("the root") << QByteArrayList{} << QByteArray() << QByteArray("^") << int(End::NoFolder)
                              << QByteArray() << EISDIR;
}

// The walk's end against the kernel's: where the image lands is where the kernel opens the name
// (once the folders are made), and every decoy stays as it was; a way the walk refuses is refused
// whole, making nothing, and where the kernel refuses the name too, it does.
void TestIsoTarget::kernelShapes()
{
    QFETCH(QByteArrayList, recipe);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, target);
    QFETCH(int, stop);
    QFETCH(QByteArray, stopsAt);
    QFETCH(int, kernelError);
    if (::geteuid() != 0 && (recipe.join().contains(" => ") || recipe.join().contains("/!")))
        QSKIP("only root can act as another user");
    const QByteArray work = native(QFileInfo(m_dir->filePath(QStringLiteral("work"))).absoluteFilePath());
    QVERIFY(makeFolders(work));
    const QByteArray real = native(QFileInfo(QFile::decodeName(work)).canonicalFilePath());
    QVERIFY(build(real, recipe));
    const QByteArray up = QByteArray("../").repeated(int(real.count('/')));
    const QByteArray path = from.isEmpty() ? real + '/' + QByteArray(target).replace("^", up) : target;
    // Names that are not UTF-8 are beyond what the temporary folder's own removal reaches.
    const auto removeWork = qScopeGuard([&] { clearName(real); });
    const CurrentFolder current(from.isEmpty() ? QByteArray() : real + '/' + from);
    QVERIFY(current.isValid());
    const QByteArrayList before = byteTree(real);

    const Descriptors::LinkEnd looked = Descriptors::followLinks(path, Descriptors::MissingFolder::Stops);
    QCOMPARE(byteTree(real), before);
    QCOMPARE(int(looked.stop), stop);
    const QString problem = writeImage(path, "image");
    if (!stopsAt.isEmpty()) {
        QCOMPARE(looked.path, real + '/' + stopsAt);
        if (stop == Descriptors::LinkEnd::ForeignLink) {
            QCOMPARE(looked.owner, kOtherUser);
            QVERIFY2(problem.contains(anotherUsersName()), qPrintable(problem));
        }
    }
    if (kernelError != 0 || !stopsAt.isEmpty()) {
        QVERIFY2(!problem.isEmpty(), "written where it had to be refused");
        QCOMPARE(byteTree(real), before);
        if (kernelError != 0) {
            QCOMPARE(::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), -1);
            QCOMPARE(errno, kernelError);
        }
        return;
    }
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QByteArray end = kernelEnd(path);
    QVERIFY(!end.isEmpty());
    QCOMPARE(byRealFolder(looked.path), end);
    QCOMPARE(filesHolding(real, "image"), QByteArrayList{end});
    for (const QByteArray& entry : recipe) {
        if (entry.endsWith(" = decoy"))
            QCOMPARE(filesHolding(real, "decoy").count(real + '/' + entry.left(entry.indexOf(" = "))), 1);
    }
}

void TestIsoTarget::wayStopsNameTheTargetAndTheStop_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("target"); // below the shared folder
    QTest::addColumn<QString>("at");     // where the way stops, below the shared folder
    // How the refusal begins: <target> and <at> stand for the paths, <user> for the other user's name.
    QTest::addColumn<QString>("message");
    QTest::newRow("a file on the way") << "file" << "f/x.iso" << "f" << "'<target>' cannot be written: '<at>' is not a folder";
    QTest::newRow("a folder another user made first")
        << "theirs" << "new/x.iso" << "new" << "'<target>' cannot be written: the folder '<at>' was made meanwhile by another user (<user>)";
    QTest::newRow("a .. without /proc") << "no proc" << "sub/../x.iso" << "sub/.."
                                        << "'<target>' cannot be written: the real path of '<at>' cannot be read from /proc (";
}

// A way that stops short names both the target asked for and what stopped it, each in its place.
void TestIsoTarget::wayStopsNameTheTargetAndTheStop()
{
    QFETCH(QString, stop);
    QFETCH(QString, target);
    QFETCH(QString, at);
    QFETCH(QString, message);
    if (::geteuid() != 0 && stop != QLatin1String("file"))
        QSKIP("only root can act as another user or hide /proc");
    const QString shared = QFileInfo(m_shared).canonicalFilePath();
    const QString path = shared + QLatin1Char('/') + target;
    if (stop == QLatin1String("file"))
        QVERIFY(writeFile(shared + QStringLiteral("/f"), "a file", 0644));
    else if (stop == QLatin1String("no proc"))
        QVERIFY(QDir().mkpath(shared + QStringLiteral("/sub")));
    const BeforeCall theirFirst([&](const char* call, int folderFd, const char* name) {
        if (stop == QLatin1String("theirs") && qstrcmp(call, "mkdirat") == 0 && qstrcmp(name, "new") == 0)
            asAnotherUser([folderFd] { return ::mkdirat(folderFd, "new", 0755) == 0; });
    });
    QString problem;
    if (stop == QLatin1String("no proc")) {
        if (!::withoutProc([&] { problem = writeImage(native(path), "image"); }))
            QSKIP("/proc cannot be hidden here");
    } else {
        problem = writeImage(native(path), "image");
    }
    const QString expected = QString(message)
                                 .replace(QLatin1String("<target>"), path)
                                 .replace(QLatin1String("<at>"), shared + QLatin1Char('/') + at)
                                 .replace(QLatin1String("<user>"), anotherUsersName());
    QVERIFY2(problem.startsWith(expected), qPrintable(problem));
}

// Our link at the target and another user's link swap names again and again while jobs take the
// target: each link's owner and its text are one inode's, so the other user's never leads a job to
// a file of ours.
void TestIsoTarget::swappedLinkIsNotFollowed()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a link to another user");
    const QString victims = m_dir->filePath(QStringLiteral("victims"));
    QVERIFY(QDir().mkpath(victims));
    QVERIFY(writeFile(victims + QStringLiteral("/bashrc"), "ours", 0644));
    const QStringList before = treeSnapshot(victims);
    const QString images = m_dir->filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images));
    const QString path = m_shared + QStringLiteral("/holiday.iso");
    QVERIFY(QFile::link(images + QStringLiteral("/real.iso"), path));
    const QString theirs = m_shared + QStringLiteral("/theirs.iso");
    QVERIFY(QFile::link(victims + QStringLiteral("/bashrc"), theirs));
    QCOMPARE(::lchown(native(theirs).constData(), kOtherUser, kOtherUser), 0);

    // Jobs while the names swapped, jobs that took our link and jobs that met theirs: without each,
    // the race was not run.
    int swappedDuring = 0;
    int written = 0;
    int refused = 0;
    int run = 0;
    {
        NameSwapper swapper(m_shared, QStringLiteral("holiday.iso"), QStringLiteral("theirs.iso"));
        QVERIFY(swapper.waitForFirstSwap());
        for (; raceRunsOn(run, kRaceRuns, swappedDuring > 0 && written > 0 && refused > 0); ++run) {
            const int swapsBefore = swapper.swaps();
            const QString problem = writeImage(native(path), "image");
            swappedDuring += swapper.swaps() > swapsBefore;
            QVERIFY2(problem.isEmpty() || problem.contains(QStringLiteral("is a link of another user")),
                     qPrintable(problem));
            written += problem.isEmpty();
            refused += !problem.isEmpty();
        }
    }
    QCOMPARE(treeSnapshot(victims), before);
    const QString tried = QStringLiteral("%1 runs: names swapped during %2, %3 images written, %4 refused")
                              .arg(run).arg(swappedDuring).arg(written).arg(refused);
    QVERIFY2(swappedDuring > 0 && written > 0 && refused > 0, qPrintable(tried));
    QCOMPARE(contents(images + QStringLiteral("/real.iso")), QByteArray("image"));
    qInfo("%s", qPrintable(tried));
}

// The target's folder swaps names with a link to a folder of ours while the image is written:
// the lock, the temporary file and the rename stay in the folder that was taken.
void TestIsoTarget::swappedFolderIsNotWrittenInto()
{
    const QString victims = m_dir->filePath(QStringLiteral("victims"));
    QVERIFY(QDir().mkpath(victims));
    QVERIFY(writeFile(victims + QStringLiteral("/holiday.iso"), "ours", 0644));
    const QStringList before = treeSnapshot(victims);
    const QString disc = m_shared + QStringLiteral("/disc");
    QVERIFY(QDir().mkpath(disc));
    QVERIFY(QFile::link(victims, m_shared + QStringLiteral("/decoy")));
    // Runs in which the swaps while the image was begun and written left the folder's name on the
    // link at the commit: without one, the race was not run where it matters.
    int swappedAtCommit = 0;
    int run = 0;
    for (; raceRunsOn(run, kRaceRuns, swappedAtCommit > 0); ++run) {
        QString problem;
        std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(disc + QStringLiteral("/holiday.iso")), problem);
        QVERIFY2(target, qPrintable(problem));
        const QByteArray image = QByteArray::number(run);
        {
            NameSwapper swapper(m_shared, QStringLiteral("disc"), QStringLiteral("decoy"));
            QVERIFY(swapper.waitForFirstSwap());
            QVERIFY(target->begin() && target->write(image.constData(), image.size()) && target->finish());
        }
        const bool swapped = QFileInfo(disc).isSymLink();
        QVERIFY2(target->commit(), qPrintable(target->problem()));
        swappedAtCommit += swapped;
        target.reset();
        QCOMPARE(treeSnapshot(victims), before);
        // The names back as they were for the next run.
        if (swapped)
            QCOMPARE(::renameat2(AT_FDCWD, native(disc).constData(), AT_FDCWD,
                                 native(m_shared + QStringLiteral("/decoy")).constData(), RENAME_EXCHANGE),
                     0);
        QCOMPARE(contents(disc + QStringLiteral("/holiday.iso")), image);
    }
    const QString tried = QStringLiteral("%1 runs: the name on the link at the commit %2 times").arg(run).arg(swappedAtCommit);
    QVERIFY2(swappedAtCommit > 0, qPrintable(tried));
    qInfo("%s", qPrintable(tried));
}

namespace {

// A folder entry as getdents64 gives it.
struct FolderEntry {
    ino64_t inode;
    off64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Another user's move in a shared folder: gives the first temporary file of `target` it finds there
// its own file's content, by renaming its file "mine" over it. Runs in the other user's process:
// system calls only.
bool replaceTemporaryFile(int listFd, const char* prefix, size_t prefixLength)
{
    alignas(FolderEntry) char entries[4096];
    if (::lseek(listFd, 0, SEEK_SET) != 0)
        return false;
    const long length = ::syscall(SYS_getdents64, listFd, entries, sizeof entries);
    for (long at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const FolderEntry*>(entries + at);
        at += entry->length;
        if (std::strncmp(entry->name, prefix, prefixLength) != 0 || ::renameat(listFd, "mine", listFd, entry->name) != 0)
            continue;
        const int mine = ::openat(listFd, "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (mine >= 0) {
            ssize_t written = ::write(mine, "theirs", 6);
            (void)written;
            ::close(mine);
        }
        return true;
    }
    return false;
}

} // namespace

void TestIsoTarget::sharedFolderRaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("attack");
    const QStringList attacks{"swaps a folder of the way with a link", "plants the missing folder as a link",
                              "makes the missing folder", "renames the temporary file"};
    const QStringList kinds{"open to all", "sticky, the other user's", "sticky, root's"};
    for (const QString& kind : kinds) {
        for (const QString& attack : attacks)
            QTest::newRow(qPrintable(kind + QStringLiteral(": ") + attack)) << kind << attack;
        // In a sticky folder of root's, only the one who made a name may move it.
        if (kind != QLatin1String("sticky, root's"))
            QTest::newRow(qPrintable(kind + QStringLiteral(": swaps the folder just made with a link")))
                << kind << QStringLiteral("swaps the folder just made with a link");
    }
}

// Another user's process works in the folder shared with them while images are written there: it
// swaps a folder of the way with its link to our home, plants its link or its folder where a
// folder is to be made, swaps the folder made with its link, or gives the temporary file its own
// content. Every image is written where the user's own links lead, or refused; no file of the
// user's is touched; an image said to be written is the user's, with the bytes written.
void TestIsoTarget::sharedFolderRaces()
{
    QFETCH(QString, kind);
    QFETCH(QString, attack);
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const QByteArray home = native(m_dir->filePath(QStringLiteral("home")));
    QVERIFY(build(home, {"out.iso = ours", "sub/out.iso = ours"}));
    const QByteArrayList homeBefore = byteTree(home);
    const QByteArray shared = native(m_dir->filePath(QStringLiteral("S")));
    QVERIFY(makeFolders(shared));
    QCOMPARE(::chmod(shared.constData(), kind == QLatin1String("open to all") ? 0777 : 01777), 0);
    if (kind == QLatin1String("sticky, the other user's"))
        QCOMPARE(::chown(shared.constData(), kOtherUser, kOtherUser), 0);
    const int sharedFd = ::open(shared.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(sharedFd >= 0);
    const auto closeShared = qScopeGuard([&] { ::close(sharedFd); });
    // Where only one's own names may be moved, the other user moves names of its own.
    const bool ownNamesOnly = kind == QLatin1String("sticky, root's");
    const auto theirFolder = [](int folderFd, const char* name) {
        return asAnotherUser([&] { return ::mkdirat(folderFd, name, 0777) == 0; });
    };

    QByteArray target;
    QByteArray landedSign;
    std::function<bool()> act;
    std::function<bool()> reset = [] { return true; };
    int listFd = -1;
    if (attack.startsWith(QLatin1String("swaps a folder of the way"))) {
        QVERIFY(ownNamesOnly ? theirFolder(sharedFd, "dir") : makeFolders(shared + "/dir"));
        QVERIFY(anotherUsersLink(sharedFd, home, "alt"));
        target = shared + "/dir/out.iso";
        landedSign = "is a link of another user";
        act = [sharedFd] { return ::renameat2(sharedFd, "dir", sharedFd, "alt", RENAME_EXCHANGE) == 0; };
    } else if (attack.startsWith(QLatin1String("plants"))) {
        target = shared + "/new/out.iso";
        landedSign = "is a link of another user";
        // Its link there one move, gone the next.
        act = [sharedFd, home] {
            return ::symlinkat(home.constData(), sharedFd, "new") == 0 || (::unlinkat(sharedFd, "new", 0), false);
        };
        reset = [&] { clearName(shared + "/new"); return true; };
    } else if (attack.startsWith(QLatin1String("makes"))) {
        target = shared + "/new/out.iso";
        landedSign = "made meanwhile by another user";
        act = [sharedFd] {
            return ::mkdirat(sharedFd, "new", 0777) == 0 || (::unlinkat(sharedFd, "new", AT_REMOVEDIR), false);
        };
        reset = [&] { clearName(shared + "/new"); return true; };
    } else if (attack.startsWith(QLatin1String("renames"))) {
        const QByteArray folder = ownNamesOnly ? shared + "/theirs" : shared;
        QVERIFY(!ownNamesOnly || theirFolder(sharedFd, "theirs"));
        listFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(listFd >= 0);
        target = folder + "/out.iso";
        landedSign = "replaced meanwhile|took the image's place";
        act = [listFd] { return replaceTemporaryFile(listFd, ".out.iso.partial-", 17); };
        // Its file back, and what it left at our names gone, for the next run.
        reset = [&, folder, listFd] {
            for (const Entry& entry : entriesBelow(folder)) {
                if (entry.info.st_uid != ::geteuid())
                    clearName(entry.path);
            }
            return asAnotherUser([listFd] {
                const int mine = ::openat(listFd, "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                return mine >= 0 && ::write(mine, "theirs", 6) == 6 && ::close(mine) == 0;
            });
        };
    } else {
        target = shared + "/new/out.iso";
        landedSign = "is a link of another user";
        act = [sharedFd] { return ::renameat2(sharedFd, "new", sharedFd, "alt", RENAME_EXCHANGE) == 0; };
        reset = [&] {
            clearName(shared + "/new");
            clearName(shared + "/alt");
            return anotherUsersLink(sharedFd, home, "alt");
        };
    }
    const auto closeList = qScopeGuard([&] {
        if (listFd >= 0)
            ::close(listFd);
    });
    const QStringList signs = QString::fromUtf8(landedSign).split(QLatin1Char('|'));
    // Refusals that a move of the other user may cause besides the one looked for: a folder it
    // removed under the walk, or a name it took.
    const QStringList allowed = signs + QStringList{"its folder cannot be made", "cannot be opened", "No such file",
                                                    "belongs to another user"};
    const auto saysAnyOf = [](const QString& problem, const QStringList& texts) {
        return std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return problem.contains(text); });
    };

    constexpr int kWarmMoves = 100;
    const bool movesFirst = !attack.startsWith(QLatin1String("renames")) && !attack.contains(QLatin1String("just made"));
    // Where the move meets the making of the missing folder, it can be put right before it.
    const bool atTheMaking = attack.startsWith(QLatin1String("plants")) || attack.startsWith(QLatin1String("makes"));
    int landed = 0;
    int written = 0;
    Race race(kRaceRuns / 3);
    while (race.runsOn(landed > 0)) {
        QVERIFY(reset());
        // Each image its own bytes, so that where it went can be told.
        const QByteArray image = "image " + QByteArray::number(race.runs()) + QByteArray(65536, 'x');
        const bool stepped = atTheMaking && race.stepped();
        QString problem;
        {
            AnotherUsersProcess other(act, stepped ? Pace::Stepped : Pace::Free);
            bool moved = false;
            const BeforeCall making([&](const char* call, int folderFd, const char* name) {
                if (stepped && !moved && qstrcmp(call, "mkdirat") == 0 && qstrcmp(name, "new") == 0
                    && isFolder(folderFd, QFile::decodeName(shared)))
                    moved = other.moveNow();
            });
            // Moves on what the image makes wait for it; the others are well under way before it
            // starts, past the first moves of a process just forked.
            QVERIFY(stepped || !movesFirst || other.waitForActions(kWarmMoves));
            problem = writeImage(target, image);
            QVERIFY(!stepped || moved);
        }
        QCOMPARE(byteTree(home), homeBefore);
        if (problem.isEmpty()) {
            ++written;
            const QByteArrayList found = filesHolding(native(m_dir->path()), image);
            QCOMPARE(found.size(), 1);
            QVERIFY2(found.first().startsWith(shared + '/'), found.first().constData());
            QCOMPARE(statOf(QFile::decodeName(found.first())).st_uid, ::geteuid());
            // A folder of the way swapped while the image was written: it went where the folder went.
            if (attack.startsWith(QLatin1String("swaps")))
                landed += found.first() != target;
            else
                QCOMPARE(found.first(), target);
            continue;
        }
        QVERIFY2(saysAnyOf(problem, allowed), qPrintable(problem));
        landed += saysAnyOf(problem, signs);
    }
    const QString tried = QStringLiteral("%1: the other user's move landed in %2, %3 images written")
                              .arg(race.summary()).arg(landed).arg(written);
    QVERIFY2(landed > 0, qPrintable(tried));
    qInfo("%s", qPrintable(tried));
}

// Claims of targets in one missing folder, started together: where two meet at making it, the one
// that finds it made by the other takes it as it is, since it is ours.
void TestIsoTarget::claimsMeetAtTheMissingFolder()
{
    constexpr int kClaims = 4;
    const QString folder = m_shared + QStringLiteral("/new");
    // Runs in which two claims found the folder missing just before they began: without one, no
    // two were at the making together.
    int met = 0;
    Race race(kRaceRuns);
    while (race.runsOn(met > 0)) {
        std::atomic<int> ready{0};
        std::atomic<int> sawMissing{0};
        QString problems[kClaims];
        std::unique_ptr<IsoTarget> targets[kClaims];
        // Stepped: the first claim at the making waits there for a second, within a bound.
        std::atomic<int> making{0};
        const bool stepped = race.stepped();
        const BeforeCall meeting([&](const char* call, int folderFd, const char* name) {
            if (!stepped || qstrcmp(call, "mkdirat") != 0 || qstrcmp(name, "new") != 0 || !isFolder(folderFd, m_shared))
                return;
            ++making;
            const QDeadlineTimer bound(10000);
            while (making < 2 && !bound.hasExpired())
                std::this_thread::yield();
        });
        std::vector<std::thread> claims;
        for (int i = 0; i < kClaims; ++i) {
            const QByteArray path = native(folder + QStringLiteral("/a%1.iso").arg(i));
            claims.emplace_back([&, i, path] {
                ++ready;
                while (ready < kClaims)
                    std::this_thread::yield();
                sawMissing += !QFileInfo::exists(folder);
                targets[i] = IsoTarget::claim(path, problems[i]);
            });
        }
        for (std::thread& claim : claims)
            claim.join();
        for (int i = 0; i < kClaims; ++i)
            QVERIFY2(targets[i], qPrintable(problems[i]));
        met += sawMissing >= 2;
        for (std::unique_ptr<IsoTarget>& target : targets)
            target.reset();
        QVERIFY(QDir(folder).removeRecursively());
    }
    QVERIFY2(met > 0, qPrintable(QStringLiteral("no two claims met in ") + race.summary()));
    qInfo("two claims or more met at the missing folder in %d of %s", met, qPrintable(race.summary()));
}

namespace {

struct stat statOf(const QByteArray& path)
{
    struct stat info {};
    ::lstat(path.constData(), &info);
    return info;
}

// `folder` made open to all and not sticky, where another user may put its files over names of
// ours; opened for that user's moves.
Descriptor openedToAll(const QByteArray& folder)
{
    if (::chmod(folder.constData(), 0777) != 0)
        return Descriptor();
    return Descriptor(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Another user's file holding "theirs", put at `name` in the folder open at `folderFd`.
bool theirFileAt(int folderFd, const char* name)
{
    return asAnotherUser([folderFd, name] {
        const int mine = ::openat(folderFd, "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = mine >= 0 && ::write(mine, "theirs", 6) == 6;
        if (mine >= 0)
            ::close(mine);
        return written && ::renameat(folderFd, "mine", folderFd, name) == 0;
    });
}

} // namespace

// The job stands in a folder of its own below a folder others can write, and another user swaps
// the folder above it with one of theirs at the moment a walk by the current folder's name would
// read that name: the image goes into the folder the job stands in, wherever it now is.
void TestIsoTarget::relativeTargetGoesFromTheCurrentFolder()
{
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const QByteArray shared = native(m_dir->filePath(QStringLiteral("S")));
    QVERIFY(build(shared, {"a/proj/"}));
    const Descriptor opened = openedToAll(shared);
    QVERIFY(opened.isValid());
    const int sharedFd = opened.fd();
    QVERIFY(asAnotherUser([sharedFd] {
        if (::mkdirat(sharedFd, "b", 0777) != 0)
            return false;
        const int theirs = ::openat(sharedFd, "b", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool made = theirs >= 0 && ::mkdirat(theirs, "proj", 0777) == 0;
        ::close(theirs);
        return made;
    }));
    const struct stat ours = statOf(shared + "/a/proj");
    QString problem;
    {
        const CurrentFolder current(shared + "/a/proj");
        QVERIFY(current.isValid());
        getcwdHook = [sharedFd] {
            asAnotherUser([sharedFd] { return ::renameat2(sharedFd, "a", sharedFd, "b", RENAME_EXCHANGE) == 0; });
        };
        problem = writeImage("x.iso", "image");
        getcwdHook = nullptr;
    }
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QByteArrayList found = filesHolding(shared, "image");
    QCOMPARE(found.size(), 1);
    QVERIFY2(Descriptors::sameInode(statOf(found.first().left(found.first().lastIndexOf('/'))), ours),
             found.first().constData());
}

void TestIsoTarget::fenceShapes_data()
{
    QTest::addColumn<QByteArrayList>("recipe");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("fence");
    QTest::addColumn<bool>("otherDevice"); // the fence as a folder of another device with the same inode number
    QTest::addColumn<int>("looked");       // the walk's stop, making nothing
    QTest::addColumn<bool>("written");

    using End = Descriptors::LinkEnd;
    QTest::newRow("a missing folder inside the fence")
        << QByteArrayList{"src/f = decoy"} << QByteArray("src/new/x.iso") << QByteArray("src") << false
        << int(End::InFence) << false;
    // Looked at, the end lies outside; made, the way would leave a folder in the fence.
    QTest::newRow("a missing folder inside the fence, passed through")
        << QByteArrayList{"src/f = decoy"} << QByteArray("src/new/../../x.iso") << QByteArray("src") << false
        << int(End::Reached) << false;
    QTest::newRow("a folder of another device with the fence's inode number")
        << QByteArrayList{"out/"} << QByteArray("out/x.iso") << QByteArray("out") << true << int(End::Reached) << true;
}

// The folder a target must keep out of: nothing is made in it, an end in it is refused, and only
// that folder counts, not one elsewhere that shares its inode number.
void TestIsoTarget::fenceShapes()
{
    QFETCH(QByteArrayList, recipe);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, fence);
    QFETCH(bool, otherDevice);
    QFETCH(int, looked);
    QFETCH(bool, written);
    const QByteArray real = native(QFileInfo(m_dir->path()).canonicalFilePath()) + "/work";
    QVERIFY(build(real, recipe));
    struct stat fenced = statOf(real + '/' + fence);
    if (otherDevice)
        fenced.st_dev += 1;
    const QByteArrayList before = byteTree(real);

    QCOMPARE(int(Descriptors::followLinks(real + '/' + target, Descriptors::MissingFolder::Stops, &fenced).stop), looked);
    QCOMPARE(byteTree(real), before);
    QString problem;
    std::unique_ptr<IsoTarget> claimed = IsoTarget::claim(real + '/' + target, problem, &fenced);
    if (!written) {
        QVERIFY(!claimed);
        QVERIFY2(problem.contains(QStringLiteral("lies inside the folder being imaged")), qPrintable(problem));
        QCOMPARE(byteTree(real), before);
        return;
    }
    QVERIFY2(claimed, qPrintable(problem));
    QVERIFY(claimed->begin() && claimed->write("image", 5) && claimed->finish() && claimed->commit());
    QCOMPARE(filesHolding(real, "image"), QByteArrayList{real + '/' + target});
}

// A user who cannot go up past a folder of the way cannot tell that a folder lies outside the
// fence: for it, the folder lies inside.
void TestIsoTarget::unreadableWayUpMayLieInTheFence()
{
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const QByteArray top = native(m_dir->filePath(QStringLiteral("top")));
    QVERIFY(build(top, {"closed/ 700", "closed/open/ 755"}));
    const struct stat fence = statOf(top);
    const int openFd = ::open((top + "/closed/open").constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(openFd >= 0);
    const auto closeOpen = qScopeGuard([&] { ::close(openFd); });
    QVERIFY(Descriptors::withinFolder(openFd, fence));
    QVERIFY(asAnotherUser([openFd, &fence] { return Descriptors::withinFolder(openFd, fence); }));
}

void TestIsoTarget::whereTheWalkCannotLook_data()
{
    QTest::addColumn<bool>("withoutProc");
    QTest::addColumn<QByteArray>("target"); // below the folder; "~" stands for one of 4096 bytes or more
    QTest::addColumn<QString>("reason");     // empty: written

    QTest::newRow("without /proc, a .. in the target") << true << QByteArray("sub/../x.iso") << QStringLiteral("from /proc");
    QTest::newRow("without /proc, no ..") << true << QByteArray("sub/x.iso") << QString();
    QTest::newRow("up from a folder whose real path is 4096 bytes or more")
        << false << QByteArray("~/../x.iso") << QStringLiteral("real path is 4096 bytes or longer");
}

// Where the kernel cannot give a folder's real path, a ".." cannot be placed: the target is
// refused with that reason, and nothing is made.
void TestIsoTarget::whereTheWalkCannotLook()
{
    QFETCH(bool, withoutProc);
    QFETCH(QByteArray, target);
    QFETCH(QString, reason);
    const QByteArray base = native(m_dir->filePath(QStringLiteral("w")));
    QVERIFY(makeFolders(base + "/sub"));
    // Each level open, since the deep path is beyond what the kernel takes as one text.
    const QByteArray level(250, 'd');
    std::vector<int> levels{::open(base.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const auto removeLevels = qScopeGuard([&] {
        for (size_t at = levels.size() - 1; at > 0; --at) {
            ::unlinkat(levels[at], "x.iso", 0);
            ::unlinkat(levels[at - 1], level.constData(), AT_REMOVEDIR);
        }
        for (const int fd : levels)
            ::close(fd);
    });
    QByteArray deep = base;
    while (target.startsWith('~') && deep.size() < PATH_MAX + level.size() + 1) {
        QCOMPARE(::mkdirat(levels.back(), level.constData(), 0755), 0);
        levels.push_back(::openat(levels.back(), level.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(levels.back() >= 0);
        deep += '/' + level;
    }
    const QByteArray path = base + '/' + QByteArray(target).replace("~", deep.mid(base.size() + 1));
    const QByteArrayList before = byteTree(base);

    QString problem;
    bool looked = true;
    if (withoutProc) {
        looked = ::withoutProc([&] { problem = writeImage(path, "image"); });
    } else {
        problem = writeImage(path, "image");
    }
    if (!looked)
        QSKIP("/proc cannot be hidden here");
    if (reason.isEmpty()) {
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(contents(QFile::decodeName(path)), QByteArray("image"));
        return;
    }
    QVERIFY2(problem.contains(reason) && !problem.contains(QStringLiteral("cannot be made")), qPrintable(problem));
    QCOMPARE(byteTree(base), before);
}

void TestIsoTarget::longNames_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("taken"); // whether the kernel takes a name that long

    QTest::newRow("240 bytes") << 240 << true;
    QTest::newRow("250 bytes") << 250 << true;
    QTest::newRow("255 bytes") << 255 << true;
    QTest::newRow("256 bytes") << 256 << false;
}

// Every name the kernel takes is a target, locked and written beside itself like any other, and
// what a killed job of it left is found again; one it does not take is refused at the claim,
// naming the target.
void TestIsoTarget::longNames()
{
    QFETCH(int, length);
    QFETCH(bool, taken);
    const QByteArray name = QByteArray(length - 4, 'n') + ".iso";
    const QByteArray path = native(m_shared) + '/' + name;
    const auto entries = [&] {
        return QDir(m_shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(path, problem);
    if (!taken) {
        QVERIFY(!target);
        QVERIFY2(problem.startsWith(QLatin1Char('\'') + QFile::decodeName(path) + QStringLiteral("' cannot be written"))
                     && problem.contains(Descriptors::systemError(ENAMETOOLONG)),
                 qPrintable(problem));
        QCOMPARE(entries(), QStringList());
        return;
    }
    QVERIFY2(target, qPrintable(problem));
    // A temporary file that a killed job of this target left, under the name it had, goes at the
    // next claim.
    QVERIFY(target->begin());
    const QStringList partial = entries().filter(QStringLiteral(".partial-"));
    QCOMPARE(partial.size(), 1);
    target.reset();
    QVERIFY(writeFile(m_shared + QLatin1Char('/') + partial.first(), "left", 0600));
    target = IsoTarget::claim(path, problem);
    QVERIFY2(target, qPrintable(problem));
    QCOMPARE(entries().filter(QStringLiteral(".partial-")), QStringList());
    QString second;
    QVERIFY(!IsoTarget::claim(path, second));
    QVERIFY2(second.contains(QStringLiteral("is being written by another job")), qPrintable(second));
    QVERIFY2(target->begin() && target->write("image", 5) && target->finish() && target->commit(),
             qPrintable(target->problem()));
    target.reset();
    QCOMPARE(contents(QFile::decodeName(path)), QByteArray("image"));
    QCOMPARE(entries(), QStringList{QFile::decodeName(name)});
}

void TestIsoTarget::lockIsOursAlone_data()
{
    QTest::addColumn<bool>("planted"); // before the claim; else put there while the lock is held
    QTest::newRow("a second name of a file of ours at the lock's name") << true;
    QTest::newRow("another user's file put at the lock's name while it is held") << false;
}

// The lock is a plain file of ours with no other name, and its name is removed at the end only
// while it still stands for it.
void TestIsoTarget::lockIsOursAlone()
{
    QFETCH(bool, planted);
    const QString path = m_shared + QStringLiteral("/out.iso");
    const QString lockPath = m_shared + QStringLiteral("/.out.iso.lock");
    QString problem;
    if (planted) {
        const QString ours = m_dir->filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(ours, "ours", 0600));
        QCOMPARE(::link(native(ours).constData(), native(lockPath).constData()), 0);
        QVERIFY(!IsoTarget::claim(native(path), problem));
        QVERIFY2(problem.contains(QStringLiteral("hard link")) && problem.contains(lockPath), qPrintable(problem));
        QCOMPARE(contents(ours), QByteArray("ours"));
        QCOMPARE(int(statOf(ours).st_nlink), 2);
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const Descriptor shared = openedToAll(native(m_shared));
    QVERIFY(shared.isValid());
    const int sharedFd = shared.fd();
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(path), problem);
    QVERIFY2(target, qPrintable(problem));
    QVERIFY(theirFileAt(sharedFd, ".out.iso.lock"));
    target.reset();
    QCOMPARE(contents(lockPath), QByteArray("theirs"));
    QCOMPARE(statOf(lockPath).st_uid, kOtherUser);
}

void TestIsoTarget::temporaryFileTakenAtTheCommit_data()
{
    QTest::addColumn<bool>("inTheRename"); // moved as the rename is called; else just before the commit
    QTest::addColumn<bool>("theirsPut");   // another user's file put at the temporary name
    QTest::addColumn<QString>("reason");

    QTest::newRow("renamed away as it is put in place") << true << false << Descriptors::systemError(ENOENT);
    QTest::newRow("renamed away as it is put in place, another user's file at its name")
        << true << true << QStringLiteral("took the image's place as it was put there, a file that belongs to "
                                          "another user (%1)").arg(anotherUsersName());
    QTest::newRow("another user's file over it before the commit")
        << false << true << QStringLiteral("replaced meanwhile");
}

// In a folder others can write, another user takes the temporary file's name just before the
// image is put in place: the commit fails saying so, what another user put there stays, and no
// copy of the image is left, under the name they gave it or any other. Until in place, the image
// is 0600.
void TestIsoTarget::temporaryFileTakenAtTheCommit()
{
    QFETCH(bool, inTheRename);
    QFETCH(bool, theirsPut);
    QFETCH(QString, reason);
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const Descriptor shared = openedToAll(native(m_shared));
    QVERIFY(shared.isValid());
    const int sharedFd = shared.fd();
    const QString path = m_shared + QStringLiteral("/out.iso");
    const QByteArray image = "image " + QByteArray(65536, 'x');
    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(path), problem);
    QVERIFY2(target, qPrintable(problem));
    QVERIFY(target->begin() && target->write(image.constData(), image.size()) && target->finish());
    const QStringList temporary = partials(m_shared, QStringLiteral("out.iso"));
    QCOMPARE(temporary.size(), 1);
    const QByteArray tempName = native(temporary.first());

    int modeAtTheRename = -1;
    bool moved = false;
    if (inTheRename) {
        renameHook = [&](int folderFd, const char* name) {
            modeAtTheRename = int(statOf(native(m_shared) + '/' + name).st_mode & 07777);
            moved = asAnotherUser([sharedFd, name] { return ::renameat(sharedFd, name, sharedFd, "stolen") == 0; })
                 && (!theirsPut || theirFileAt(folderFd, name));
        };
    } else {
        moved = theirFileAt(sharedFd, tempName.constData());
    }
    const bool committed = target->commit();
    renameHook = nullptr;
    QVERIFY(moved);
    QVERIFY(!committed);
    QVERIFY2(target->problem().contains(reason), qPrintable(target->problem()));
    target.reset();

    QCOMPARE(filesHolding(m_shared, image), QStringList());
    if (inTheRename) {
        QCOMPARE(modeAtTheRename, 0600);
        const struct stat stolen = statOf(m_shared + QStringLiteral("/stolen"));
        QCOMPARE(int(stolen.st_size), 0);
        QCOMPARE(int(stolen.st_mode & 07777), 0600);
    }
    if (theirsPut)
        QCOMPARE(contents(inTheRename ? path : m_shared + QLatin1Char('/') + temporary.first()), QByteArray("theirs"));
}

void TestIsoTarget::targetsOfAnOrdinaryUser_data()
{
    QTest::addColumn<QString>("target"); // in the user's folder
    QTest::addColumn<int>("oldMode");    // of an image of the user's already there; -1: none
    QTest::addColumn<QString>("refusal"); // empty: the image is written
    QTest::newRow("over an image of ours that we may write") << QStringLiteral("holiday.iso") << 0644 << QString();
    QTest::newRow("over a read-only image of ours") << QStringLiteral("holiday.iso") << 0444
                                                    << Descriptors::systemError(EACCES);
    QTest::newRow("in folders not made yet") << QStringLiteral("new/deeper/holiday.iso") << -1 << QString();
}

// What the kernel would let an ordinary user do decides, not what root may: an image of theirs
// they may not write is not replaced, and folders missing on the way are made.
void TestIsoTarget::targetsOfAnOrdinaryUser()
{
    QFETCH(QString, target);
    QFETCH(int, oldMode);
    QFETCH(QString, refusal);
    QTemporaryDir place(temporaryFolderAnotherUserCanReach() + QStringLiteral("/isotarget-XXXXXX"));
    QVERIFY(place.isValid());
    QCOMPARE(::chmod(native(place.path()).constData(), 0755), 0);
    const QString home = place.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    const QString path = home + QLatin1Char('/') + target;
    if (oldMode >= 0)
        QVERIFY(writeFile(path, "old image", mode_t(oldMode)));
    if (::geteuid() == 0) {
        QCOMPARE(::chown(native(home).constData(), kAnotherUser, kAnotherUser), 0);
        if (oldMode >= 0)
            QCOMPARE(::chown(native(path).constData(), kAnotherUser, kAnotherUser), 0);
    }

    QString problem;
    bool written = false;
    QVERIFY2(runAsOrdinaryUser([&] {
                 std::unique_ptr<IsoTarget> claimed = IsoTarget::claim(native(path), problem);
                 written = claimed && claimed->begin() && claimed->write("new image", 9) && claimed->finish()
                           && claimed->commit();
                 if (claimed && problem.isEmpty())
                     problem = claimed->problem();
             }),
             "the test cannot turn a thread into an ordinary user");
    if (refusal.isEmpty()) {
        QVERIFY2(written, qPrintable(problem));
        QCOMPARE(contents(path), QByteArray("new image"));
    } else {
        QVERIFY(!written);
        QVERIFY2(problem.contains(path) && problem.contains(refusal), qPrintable(problem));
        QCOMPARE(contents(path), QByteArray("old image"));
        QCOMPARE(int(modeOf(path)), oldMode);
    }
    QCOMPARE(partials(QFileInfo(path).path(), QFileInfo(path).fileName()), QStringList());
}

QTEST_GUILESS_MAIN(TestIsoTarget)
#include "tst_isotarget.moc"
