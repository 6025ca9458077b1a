// Folders held the way Descriptors::holdFolder() walks to them: what was looked at is what is held,
// whatever comes in its place meanwhile, and the folders it made are the ones it names.
#include <QtTest>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "folderplace.h"
#include "testsupport.h"

namespace {

using Descriptors::HeldFolder;
using Descriptors::LinkEnd;
using Descriptors::MissingFolder;

bool makeFolder(const QByteArray& path, mode_t mode)
{
    return ::mkdir(path.constData(), mode) == 0 && ::chmod(path.constData(), mode) == 0;
}

struct stat statOf(const QByteArray& path)
{
    struct stat info {};
    ::lstat(path.constData(), &info);
    return info;
}

bool isFolderAt(const Descriptor& folder, const QByteArray& path)
{
    return folder.isValid() && isFolder(folder.fd(), QFile::decodeName(path));
}

QString shown(const HeldFolder& held)
{
    return QStringLiteral("held: %1, path '%2', problem: %3")
        .arg(held.folder.isValid())
        .arg(QFile::decodeName(held.path), held.problem);
}

// A folder whose real path is exactly `length` bytes, below `base`, made level by level on
// descriptors: the kernel takes no path that long as one text. Removed with its levels.
class DeepFolder {
public:
    DeepFolder(const QByteArray& base, int length) : m_path(base)
    {
        m_levels.push_back(::open(base.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        while (m_levels.back() >= 0 && m_path.size() < length) {
            const int left = length - m_path.size() - 1;
            // Never a last level too short to be a name.
            const QByteArray name(left > 255 ? 200 : left, 'd');
            if (::mkdirat(m_levels.back(), name.constData(), 0755) != 0)
                break;
            m_names.push_back(name);
            m_levels.push_back(::openat(m_levels.back(), name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            m_path += '/' + name;
        }
    }
    ~DeepFolder()
    {
        for (size_t level = m_names.size(); level > 0; --level) {
            ::unlinkat(m_levels[level], "child", AT_REMOVEDIR);
            ::unlinkat(m_levels[level - 1], m_names[level - 1].constData(), AT_REMOVEDIR);
        }
        for (const int fd : m_levels) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    bool isValid(int length) const { return m_levels.back() >= 0 && m_path.size() == length; }
    QByteArray path() const { return m_path; }
    QByteArray name() const { return m_names.back(); }
    int fd() const { return m_levels.back(); }

private:
    QByteArray m_path;
    std::vector<QByteArray> m_names;
    std::vector<int> m_levels;
};

// The current folder set to the one open at `folderFd` for the time of a test.
class CurrentFolder {
public:
    explicit CurrentFolder(int folderFd)
        : m_old(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)), m_valid(::fchdir(folderFd) == 0)
    {
    }
    ~CurrentFolder()
    {
        if (::fchdir(m_old) != 0)
            qWarning("the current folder could not be set back");
        ::close(m_old);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    bool isValid() const { return m_valid; }

private:
    int m_old;
    bool m_valid;
};

} // namespace

class TestDescriptor : public QObject {
    Q_OBJECT
private slots:
    void init();
    void linkSwappedInIsNotHeld_data();
    void linkSwappedInIsNotHeld();
    void folderMadeMeanwhile_data();
    void folderMadeMeanwhile();
    void topmostMadeFolderIsNamed_data();
    void topmostMadeFolderIsNamed();
    void realPathAtTheLimit_data();
    void realPathAtTheLimit();
    void relativeTargetWithoutProc();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // The temporary folder's real path: what the walk names things by.
    QByteArray m_base;
};

void TestDescriptor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_base = QFile::encodeName(QFileInfo(m_dir->path()).canonicalFilePath());
}

void TestDescriptor::linkSwappedInIsNotHeld_data()
{
    QTest::addColumn<QString>("how"); // held "looking", held "making" what is missing, reached as a "place"
    QTest::newRow("looking") << "looking";
    QTest::newRow("making what is missing") << "making";
    QTest::newRow("reached as a place") << "place";
}

// The folder the walk looked at swaps names with a link, our own, to a folder outside, just
// before it is opened to be held: the open follows no link, since its way was never checked.
void TestDescriptor::linkSwappedInIsNotHeld()
{
    QFETCH(QString, how);
    const QByteArray shared = m_base + "/shared";
    const QByteArray outside = m_base + "/outside";
    QVERIFY(makeFolder(shared, 01777) && makeFolder(shared + "/dvd", 0755) && makeFolder(outside, 0755));
    QCOMPARE(::symlink(outside.constData(), (shared + "/alias").constData()), 0);
    NameSwapper swapper(QFile::decodeName(shared), QStringLiteral("dvd"), QStringLiteral("alias"), Pace::Stepped);
    int opens = 0;
    bool swapped = false;
    HeldFolder held;
    QString why;
    {
        const BeforeCall swapping([&](const char* call, int folderFd, const char* name) {
            // The first open of the name is the walk's look at it; the next is the hold's.
            if (qstrcmp(call, "openat") == 0 && qstrcmp(name, "dvd") == 0
                && isFolder(folderFd, QFile::decodeName(shared)) && ++opens == 2)
                swapped = swapper.swapNow();
        });
        if (how == QLatin1String("place"))
            held.folder = Descriptors::reachFolderPlace(QFile::decodeName(shared + "/dvd"), why);
        else
            held = Descriptors::holdFolder(shared + "/dvd",
                                           how == QLatin1String("making") ? MissingFolder::IsMade : MissingFolder::Stops);
    }
    QVERIFY2(swapped, "the name was never opened after the walk looked at it");
    QVERIFY2(!held.folder.isValid(), qPrintable(shown(held) + (isFolderAt(held.folder, outside) ? " (outside)" : "")));
    if (how == QLatin1String("place")) {
        QVERIFY(!why.isEmpty());
        return;
    }
    // The kernel says a link opened as a folder, not followed, is no folder.
    QVERIFY2(held.problem == QStringLiteral("'%1/dvd' is not a folder").arg(QFile::decodeName(shared)),
             qPrintable(shown(held)));
}

void TestDescriptor::folderMadeMeanwhile_data()
{
    QTest::addColumn<QByteArray>("target"); // below the shared folder
    QTest::addColumn<QByteArray>("met");    // the name the move is made at
    QTest::addColumn<bool>("theirs");       // made by another user, else by us
    QTest::addColumn<bool>("afterOurs");    // ours made, then swapped for theirs before it is opened

    // Someone of ours, another run perhaps, made it between the walk's look and its making.
    QTest::newRow("a folder on the way, made by us") << QByteArray("new/dvd") << QByteArray("new") << false << false;
    QTest::newRow("the folder itself, made by us") << QByteArray("dvd") << QByteArray("dvd") << false << false;
    QTest::newRow("a folder on the way, made by another user")
        << QByteArray("new/dvd") << QByteArray("new") << true << false;
    QTest::newRow("the folder itself, made by another user") << QByteArray("dvd") << QByteArray("dvd") << true << false;
    QTest::newRow("a folder on the way, ours swapped for theirs")
        << QByteArray("new/dvd") << QByteArray("new") << true << true;
    QTest::newRow("the folder itself, ours swapped for theirs") << QByteArray("dvd") << QByteArray("dvd") << true << true;
}

// A missing folder is made by someone else just before the walk makes it, or ours is swapped for
// another user's just after: ours is taken as it is, another user's is refused with its owner and
// nothing is made in it.
void TestDescriptor::folderMadeMeanwhile()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, met);
    QFETCH(bool, theirs);
    QFETCH(bool, afterOurs);
    if (theirs && ::geteuid() != 0)
        QSKIP("only root can act as another user");
    const QByteArray shared = m_base + "/shared";
    // Not sticky, another user may rename our folder away and put theirs in its place.
    QVERIFY(makeFolder(shared, afterOurs ? 0777 : 01777));
    const Descriptor sharedFolder(::open(shared.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(sharedFolder.isValid());
    const int sharedFd = sharedFolder.fd();
    const char* name = met.constData();
    const auto move = [=] {
        if (!theirs)
            return ::mkdirat(sharedFd, name, 0755) == 0;
        return asAnotherUser([=] {
            return (!afterOurs || ::renameat(sharedFd, name, sharedFd, "ours") == 0)
                && ::mkdirat(sharedFd, name, 0777) == 0;
        });
    };
    bool ourMaking = false;
    bool moved = false;
    HeldFolder held;
    {
        const BeforeCall meeting([&](const char* call, int folderFd, const char* at) {
            if (moved || qstrcmp(at, name) != 0 || !isFolder(folderFd, QFile::decodeName(shared)))
                return;
            const bool making = qstrcmp(call, "mkdirat") == 0;
            ourMaking = ourMaking || making;
            if (afterOurs ? ourMaking && !making : making)
                moved = move();
        });
        held = Descriptors::holdFolder(shared + '/' + target, MissingFolder::IsMade);
    }
    QVERIFY2(moved, "the move found no making to meet");
    if (!theirs) {
        QVERIFY2(isFolderAt(held.folder, shared + '/' + target), qPrintable(shown(held)));
        QCOMPARE(held.path, shared + '/' + target);
        // What the other run of ours made is not this hold's to remove.
        QVERIFY(held.madeParent.isValid() == (target != met));
        if (target != met)
            QCOMPARE(held.madeName, target.mid(met.size() + 1));
        return;
    }
    QVERIFY2(!held.folder.isValid(), qPrintable(shown(held)));
    QVERIFY2(held.problem
                 == QStringLiteral("'%1/%2' belongs to another user (%3)")
                        .arg(QFile::decodeName(shared), QFile::decodeName(met), anotherUsersName()),
             qPrintable(shown(held)));
    QCOMPARE(statOf(shared + '/' + met).st_uid, kAnotherUser);
    QCOMPARE(treeSnapshot(QFile::decodeName(shared + '/' + met)), QStringList());
}

void TestDescriptor::topmostMadeFolderIsNamed_data()
{
    QTest::addColumn<QByteArray>("there"); // below the temporary folder; empty: none
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("made");  // the topmost folder made; empty: none

    QTest::newRow("nothing missing") << QByteArray("have") << QByteArray("have") << QByteArray();
    QTest::newRow("one missing") << QByteArray() << QByteArray("m1") << QByteArray("m1");
    QTest::newRow("two missing") << QByteArray() << QByteArray("m1/m2") << QByteArray("m1");
    QTest::newRow("three missing below one there") << QByteArray("have") << QByteArray("have/m1/m2/m3")
                                                   << QByteArray("have/m1");
}

// The folder to remove if the run fails is the topmost one made, named in the folder that was
// there before, and known by its own inode.
void TestDescriptor::topmostMadeFolderIsNamed()
{
    QFETCH(QByteArray, there);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, made);
    if (!there.isEmpty())
        QVERIFY(makeFolder(m_base + '/' + there, 0755));

    const HeldFolder held = Descriptors::holdFolder(m_base + '/' + target, MissingFolder::IsMade);
    QVERIFY2(isFolderAt(held.folder, m_base + '/' + target), qPrintable(shown(held)));
    if (made.isEmpty()) {
        QVERIFY(!held.madeParent.isValid());
        return;
    }
    const QByteArray madePath = m_base + '/' + made;
    QVERIFY(isFolderAt(held.madeParent, madePath.left(madePath.lastIndexOf('/'))));
    QCOMPARE(held.madeName, madePath.mid(madePath.lastIndexOf('/') + 1));
    const struct stat info = statOf(madePath);
    QCOMPARE(held.madeDevice, info.st_dev);
    QCOMPARE(held.madeInode, info.st_ino);
}

void TestDescriptor::realPathAtTheLimit_data()
{
    QTest::addColumn<int>("length");   // of the folder's real path
    QTest::addColumn<QByteArray>("shape"); // the target: "~" stands for the folder; relative ones go from it
    QTest::addColumn<bool>("reached");

    for (const int length : {PATH_MAX - 1, PATH_MAX}) {
        const bool fits = length < PATH_MAX;
        const QByteArray bytes = " of " + QByteArray::number(length) + " bytes";
        QTest::newRow("up by .. to a folder" + bytes) << length << QByteArray("~/child/..") << fits;
        QTest::newRow("a folder named with a trailing slash" + bytes) << length << QByteArray("~/") << fits;
        QTest::newRow("a relative target in a current folder" + bytes) << length << QByteArray("x.iso") << fits;
    }
}

// Where the walk needs a folder's real path, one of PATH_MAX bytes cannot be given: the walk stops
// there and says so; one byte shorter, it goes on.
void TestDescriptor::realPathAtTheLimit()
{
    QFETCH(int, length);
    QFETCH(QByteArray, shape);
    QFETCH(bool, reached);
    const DeepFolder deep(m_base, length);
    QVERIFY(deep.isValid(length));
    QCOMPARE(::mkdirat(deep.fd(), "child", 0755), 0);
    const bool relative = !shape.startsWith('~');

    std::optional<CurrentFolder> current;
    if (relative) {
        current.emplace(deep.fd());
        QVERIFY(current->isValid());
    }
    const LinkEnd end = Descriptors::followLinks(QByteArray(shape).replace('~', deep.path()), MissingFolder::Stops);
    current.reset();
    const QString why = Descriptors::whyNotReached(end);
    if (!reached) {
        QCOMPARE(int(end.stop), int(LinkEnd::NoRealPath));
        QCOMPARE(end.error, ENAMETOOLONG);
        QVERIFY2(why.endsWith(QStringLiteral("' has a real path of %1 bytes or longer").arg(PATH_MAX)),
                 qPrintable(why.right(160)));
        return;
    }
    QVERIFY2(end.stop == LinkEnd::Reached, qPrintable(why.right(160)));
    QCOMPARE(end.path, relative ? deep.path() + '/' + shape : deep.path());
    QCOMPARE(end.name, relative ? shape : deep.name());
}

// Without /proc the real path of the current folder cannot be read: a relative target is named by
// the current folder's path, and goes on from the current folder itself.
void TestDescriptor::relativeTargetWithoutProc()
{
    const QByteArray here = m_base + "/here";
    QVERIFY(makeFolder(here, 0755));
    LinkEnd end;
    HeldFolder held;
    bool changed = false;
    const bool hidden = withoutProc([&] {
        changed = ::chdir(here.constData()) == 0;
        end = Descriptors::followLinks("x.iso", MissingFolder::Stops);
        held = Descriptors::holdFolder("new", MissingFolder::IsMade);
    });
    if (!hidden)
        QSKIP("/proc cannot be hidden here");
    QVERIFY(changed);
    QVERIFY2(end.stop == LinkEnd::Reached, qPrintable(Descriptors::whyNotReached(end)));
    QCOMPARE(end.path, here + "/x.iso");
    QVERIFY2(isFolderAt(held.folder, here + "/new"), qPrintable(shown(held)));
    QCOMPARE(held.path, here + "/new");
}

QTEST_GUILESS_MAIN(TestDescriptor)
#include "tst_descriptor.moc"
