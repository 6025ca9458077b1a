// Who else can change names in a folder, judged as the kernel would let them: the mode bits, the
// access list and the groups, and whether other users can reach the folder at all; asked of the
// rule itself and of the sweep and the private folder, which go by it.
#include <QtTest>

#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pidfolder.h"
#include "privatefolder.h"
#include "sharedfolder.h"
#include "testsupport.h"
#include "workfolder.h"

namespace {

const QString kWritten = QStringLiteral("can be written by other users");
const QString kPrefix = QStringLiteral("ruletest-");

bool makeFolder(const QString& path, mode_t mode, gid_t group = gid_t(-1))
{
    const QByteArray native = QFile::encodeName(path);
    return QDir().mkpath(path) && (group == gid_t(-1) || ::chown(native.constData(), uid_t(-1), group) == 0)
        && ::chmod(native.constData(), mode) == 0;
}

// Gives what `path` names, and all below it, to the tests' other user.
bool giveToAnotherUser(const QString& path, gid_t group)
{
    QStringList paths{path};
    for (const QString& entry : treeSnapshot(path))
        paths << entry.section(QLatin1Char(' '), 0, -2);
    for (const QString& each : paths) {
        if (::lchown(QFile::encodeName(each).constData(), kAnotherUser, group) != 0)
            return false;
    }
    return true;
}

Descriptor placeOf(const QString& path)
{
    return Descriptor(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

class TestSharedFolder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void accessListsCountEverywhere_data();
    void accessListsCountEverywhere();
    void aClosedFolderKeepsOthersOutBelowIt_data();
    void aClosedFolderKeepsOthersOutBelowIt();
    void aFolderCountsAsReachedByEveryMount_data();
    void aFolderCountsAsReachedByEveryMount();
    void accessListReadWithoutProc_data();
    void accessListReadWithoutProc();
    void aWayThatCannotBeLookedAtCountsAsOpen();
    void othersAreNamed();

private:
    std::unique_ptr<QTemporaryDir> m_reach;
};

void TestSharedFolder::init()
{
    m_reach = folderOthersCanReach();
    QVERIFY(m_reach->isValid());
}

void TestSharedFolder::accessListsCountEverywhere_data()
{
    // A 0775 folder of a group that holds no other user, with these access list entries (or, for
    // the rows so named, a group without an entry, or one with another member): `refused` when
    // another user can write it. `acting` runs the rule as an ordinary user, on a folder of theirs.
    QTest::addColumn<QString>("entries"); // "", "user", "group", "masked", "unknown group", "entry of unknown group",
                                          // "root, member group", "member group, 0755"
    QTest::addColumn<bool>("acting");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no entry") << "" << false << false;
    QTest::newRow("another user's entry") << "user" << false << true;
    QTest::newRow("an entry of a group with another member") << "group" << false << true;
    QTest::newRow("another user's entry masked to read") << "masked" << false << false;
    QTest::newRow("0775 folder of a group that has no entry") << "unknown group" << false << true;
    QTest::newRow("an entry of a group that has no entry") << "entry of unknown group" << false << true;
    QTest::newRow("root's entry, the folder's group with another member") << "root, member group" << false << true;
    QTest::newRow("0755 folder of a group with another member") << "member group, 0755" << false << false;
    QTest::newRow("no entry, as an ordinary user") << "" << true << false;
    QTest::newRow("another user's entry, as an ordinary user") << "user" << true << true;
    QTest::newRow("another user's entry masked to read, as an ordinary user") << "masked" << true << false;
}

// The folder as the DVD folder, as a folder on the way to the work folder, as the folder swept for
// killed runs' folders, and as the folder above the private folder.
void TestSharedFolder::accessListsCountEverywhere()
{
    QFETCH(QString, entries);
    QFETCH(bool, acting);
    QFETCH(bool, refused);
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to groups and users, or act as another user");
    // Root's own group holds nobody else, neither for root nor for an ordinary user: root is no
    // other user to anyone.
    const gid_t noOtherUser = 0;
    const uid_t yetAnother = yetAnotherUser();
    const gid_t withAnotherMember = groupWithAnotherMember();
    if (yetAnother == uid_t(-1) || withAnotherMember == gid_t(-1))
        QSKIP("the machine has no such user or group");
    const QString folder = m_reach->filePath(QStringLiteral("folder"));
    const gid_t group = entries == QLatin1String("unknown group") ? groupWithoutEntry()
        : entries.contains(QStringLiteral("member group")) ? withAnotherMember
                                                           : noOtherUser;
    QVERIFY(makeFolder(folder, entries.endsWith(QStringLiteral("0755")) ? 0755 : 0775, group));
    const QMap<QString, QList<AccessEntry>> lists{
        {QStringLiteral("user"), {{kNamedUserEntry, 7, yetAnother}}},
        {QStringLiteral("root, member group"), {{kNamedUserEntry, 7, 0}}},
        {QStringLiteral("group"), {{kNamedGroupEntry, 7, withAnotherMember}}},
        {QStringLiteral("masked"), {{kNamedUserEntry, 7, yetAnother}, {kMaskEntry, 5, 0}}},
        {QStringLiteral("entry of unknown group"), {{kNamedGroupEntry, 7, groupWithoutEntry()}}}};
    if (lists.contains(entries))
        QVERIFY(setAccessList(folder, lists.value(entries)));
    const QString work = folder + QStringLiteral("/work");
    const QString orphan = folder + QLatin1Char('/') + kPrefix + QString::number(endedProcessId()) + QStringLiteral("-a1B2c3");
    QVERIFY(makeFolder(work, 0700));
    // A killed run's folder: made as a run makes its own, renamed as it keeps its maker's id.
    QString notMade;
    const std::unique_ptr<WorkFolder> made = PidFolder::makeIn(folder, kPrefix, notMade);
    QVERIFY2(made, qPrintable(notMade));
    made->setAutoRemove(false);
    QVERIFY(QFile::rename(made->path(), orphan));
    if (acting)
        QVERIFY(giveToAnotherUser(folder, group));
    const Descriptor place = placeOf(folder);
    QVERIFY(place.isValid());

    std::optional<ActingAsAnotherUser> ordinary;
    if (acting) {
        ordinary.emplace();
        QVERIFY(ordinary->isActing());
    }
    const QString asDvdFolder = SharedFolder::whoElseCanChangeNamesIn(place.fd());
    const QString onTheWay = SharedFolder::holdFolderOnlyWeCanChange(work, Descriptors::MissingFolder::Stops).problem;
    const QStringList swept = PidFolder::removeOrphans(folder, kPrefix);
    const bool orphanStays = QFileInfo::exists(orphan);
    const bool privateHeld = PrivateFolder::ensure(folder + QStringLiteral("/private"));
    const QString privateProblem = PrivateFolder::problem();
    ordinary.reset();

    QCOMPARE(asDvdFolder.contains(kWritten), refused);
    QVERIFY2(onTheWay.contains(kWritten) == refused && (refused || onTheWay.isEmpty()), qPrintable(onTheWay));
    QVERIFY2(swept.size() == (refused ? 1 : 0) && swept.join(QString()).contains(kWritten) == refused,
             qPrintable(swept.join(QLatin1Char('\n'))));
    QCOMPARE(orphanStays, refused);
    QVERIFY2(privateHeld != refused && (!refused || privateProblem.contains(kWritten)), qPrintable(privateProblem));
}

void TestSharedFolder::aClosedFolderKeepsOthersOutBelowIt_data()
{
    // A 0777 folder "open" below the folders of `way`, each "<name>:<mode>[:<group>][:<entry>]"
    // (the group "own", "member", or "theirs": then the folder is the tests' other user's),
    // outermost first, in a folder every other user can reach; whether the open folder, and the
    // way to it, count as others'.
    QTest::addColumn<QStringList>("way");
    QTest::addColumn<bool>("folderRefused");
    QTest::addColumn<QString>("wayRefusedAt"); // the folder named, empty when the way is accepted
    QTest::newRow("inside a 0700 folder of ours") << QStringList{"closed:0700"} << false << "";
    QTest::newRow("inside a 0750 folder of a group that holds no other user")
        << QStringList{"closed:0750:own"} << false << "";
    QTest::newRow("inside a 0755 folder") << QStringList{"outer:0755"} << true << "open";
    QTest::newRow("inside a 0751 folder") << QStringList{"outer:0751"} << true << "open";
    QTest::newRow("inside a 0750 folder of a group with another member")
        << QStringList{"outer:0750:member"} << true << "open";
    QTest::newRow("inside a 0700 folder of another user") << QStringList{"outer:0700:theirs"} << true << "open";
    QTest::newRow("inside a 0750 folder whose access list lets another user search")
        << QStringList{"outer:0750:own:search"} << true << "open";
    QTest::newRow("inside a 0750 folder whose access list lets another user search, masked to read")
        << QStringList{"closed:0750:own:masked"} << false << "";
    // Closed below, but its own name is in a folder others can change.
    QTest::newRow("inside a 0700 folder in a 0777 one") << QStringList{"shared:0777", "closed:0700"} << false
                                                        << "shared";
    QTest::newRow("inside a 0700 folder inside a 0755 one") << QStringList{"outer:0755", "closed:0700"} << false << "";
}

void TestSharedFolder::aClosedFolderKeepsOthersOutBelowIt()
{
    QFETCH(QStringList, way);
    QFETCH(bool, folderRefused);
    QFETCH(QString, wayRefusedAt);
    const QString shown = way.join(QLatin1Char(' '));
    const bool needsRoot = shown.contains(QStringLiteral(":own")) || shown.contains(QStringLiteral("member"))
        || shown.contains(QStringLiteral("theirs"));
    if (needsRoot && ::geteuid() != 0)
        QSKIP("only root can give a folder to a group");
    QString path = m_reach->path();
    for (const QString& folder : way) {
        const QStringList parts = folder.split(QLatin1Char(':'));
        path += QLatin1Char('/') + parts.at(0);
        const QString group = parts.value(2);
        const gid_t gid = group == QLatin1String("own") ? ownGroup()
            : group == QLatin1String("member")          ? groupWithAnotherMember()
                                                        : gid_t(-1);
        if (!group.isEmpty() && group != QLatin1String("theirs") && gid == gid_t(-1))
            QSKIP("the machine has no such group");
        QVERIFY(makeFolder(path, mode_t(parts.at(1).toUInt(nullptr, 8)), gid));
        if (group == QLatin1String("theirs"))
            QCOMPARE(::chown(QFile::encodeName(path).constData(), kAnotherUser, anotherUsersMainGroup()), 0);
        const QString entry = parts.value(3);
        if (!entry.isEmpty()) {
            const uid_t yetAnother = yetAnotherUser();
            if (yetAnother == uid_t(-1))
                QSKIP("the machine has no other user");
            QVERIFY(setAccessList(path, entry == QLatin1String("masked")
                                            ? QList<AccessEntry>{{kNamedUserEntry, 1, yetAnother}, {kMaskEntry, 4, 0}}
                                            : QList<AccessEntry>{{kNamedUserEntry, 1, yetAnother}}));
        }
    }
    const QString open = path + QStringLiteral("/open");
    QVERIFY(makeFolder(open, 0777));
    const Descriptor place = placeOf(open);
    QVERIFY(place.isValid());

    const QString asFolder = SharedFolder::whoElseCanChangeNamesIn(place.fd());
    QVERIFY2(asFolder.contains(kWritten) == folderRefused && (folderRefused || asFolder.isEmpty()), qPrintable(asFolder));
    const QString onTheWay = SharedFolder::whoCouldChangeTheWayTo(place.fd(), open);
    if (wayRefusedAt.isEmpty()) {
        QCOMPARE(onTheWay, QString());
        return;
    }
    const QString named = m_reach->path() + QLatin1Char('/')
        + (wayRefusedAt == QLatin1String("open") ? way.join(QLatin1Char('/')).section(QLatin1Char(':'), 0, 0) + "/open"
                                                : wayRefusedAt);
    QVERIFY2(onTheWay.startsWith(QStringLiteral("'%1' ").arg(named) + kWritten), qPrintable(onTheWay));
}

void TestSharedFolder::aFolderCountsAsReachedByEveryMount_data()
{
    // In a folder every other user can reach: "home" 0700, "home/disk" and "home/disk/sub" 0777;
    // "open" 0755 holding "src" 0777; "closed" 0700; the places "share" (0755), "closed/inner"
    // and "a share/closed/place" (in a 0755 folder whose name the mount table escapes, a 0700 one). Each of `mounts` is "<source>><place>", an empty source an empty file
    // system, "/proc" hid by one. Whether the 0777 folder `folder` counts as others' (and so its
    // folder "dvd" as one whose way others can change).
    QTest::addColumn<QStringList>("mounts");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("refused");
    QTest::newRow("in a closed folder") << QStringList{} << "home/disk" << false;
    QTest::newRow("in a closed folder, mounted again at an open place")
        << QStringList{"home/disk>share"} << "home/disk" << true;
    QTest::newRow("in a closed folder, mounted again in a closed one")
        << QStringList{"home/disk>a share/closed/place"} << "home/disk" << false;
    QTest::newRow("mounted again at an open place that another mount covers")
        << QStringList{"home/disk>share", ">share"} << "home/disk" << false;
    QTest::newRow("above a folder of it mounted at an open place")
        << QStringList{"home/disk/sub>share"} << "home/disk" << false;
    QTest::newRow("a folder of it mounted at an open place") << QStringList{"home/disk/sub>share"}
                                                             << "home/disk/sub" << true;
    QTest::newRow("held where it is mounted in a closed folder, from an open place")
        << QStringList{"open/src>closed/inner"} << "closed/inner" << true;
    QTest::newRow("in a closed folder, the mount table unreadable") << QStringList{">/proc"} << "home/disk" << true;
}

// The same file system mounted twice: a folder closed to others one way is still open the other.
void TestSharedFolder::aFolderCountsAsReachedByEveryMount()
{
    QFETCH(QStringList, mounts);
    QFETCH(QString, folder);
    QFETCH(bool, refused);
    const QString base = m_reach->path() + QLatin1Char('/');
    for (const auto& [path, mode] : std::initializer_list<std::pair<const char*, mode_t>>{
             {"home", 0700}, {"home/disk", 0777}, {"home/disk/sub", 0777}, {"home/disk/dvd", 0700},
             {"home/disk/sub/dvd", 0700}, {"open", 0755}, {"open/src", 0777}, {"open/src/dvd", 0700},
             {"closed", 0700}, {"closed/inner", 0700}, {"share", 0755}, {"a share", 0755}, {"a share/closed", 0700},
             {"a share/closed/place", 0700}})
        QVERIFY(makeFolder(base + QLatin1String(path), mode));
    QList<MountStep> steps;
    for (const QString& mount : mounts) {
        const QString source = mount.section(QLatin1Char('>'), 0, 0);
        const QString place = mount.section(QLatin1Char('>'), 1);
        steps.append({source.isEmpty() ? source : base + source, place.startsWith(QLatin1Char('/')) ? place : base + place});
    }
    const QString judged = base + folder;

    const std::optional<QByteArray> answers = withMounts(steps, [&] {
        const Descriptor place = placeOf(judged);
        if (!place.isValid())
            return QByteArray("cannot be held");
        return QStringList{SharedFolder::whoElseCanChangeNamesIn(place.fd()), SharedFolder::whoElseCanLookIn(place.fd()),
                           SharedFolder::holdFolderOnlyWeCanChange(judged + "/dvd", Descriptors::MissingFolder::Stops)
                               .problem}
            .join(QLatin1Char('\n'))
            .toUtf8();
    });
    if (!answers)
        QSKIP("no mount namespace of its own can be made here (as root, or in a user namespace)");
    const QStringList seen = QString::fromUtf8(*answers).split(QLatin1Char('\n'));
    QCOMPARE(seen.size(), 3);
    const QString names = refused ? kWritten + " (any user)" : QString();
    const QString look = refused ? QStringLiteral("can be read or entered by other users (any user)") : QString();
    const QString way = refused ? QStringLiteral("'%1' ").arg(judged) + kWritten + " (any user)" : QString();
    QVERIFY2(seen[0].startsWith(names) && (refused || seen[0].isEmpty()), qPrintable(seen[0]));
    QCOMPARE(seen[1], look);
    QVERIFY2(seen[2].startsWith(way) && (refused || seen[2].isEmpty()), qPrintable(seen[2]));
}

void TestSharedFolder::accessListReadWithoutProc_data()
{
    // A 0370 folder of a group that holds no other user: its owner may write and search it but not
    // list it, so without /proc an ordinary user cannot open it to read its access list. What
    // cannot be read could name anyone.
    QTest::addColumn<bool>("acting");
    QTest::addColumn<bool>("hideProc");
    QTest::addColumn<bool>("entry");
    QTest::addColumn<QString>("who"); // empty when accepted
    QTest::newRow("root, without /proc, another user's entry") << false << true << true << "the user ";
    QTest::newRow("root, without /proc, no entry") << false << true << false << "";
    QTest::newRow("an ordinary user, another user's entry") << true << false << true << "the user ";
    QTest::newRow("an ordinary user, no entry") << true << false << false << "";
    QTest::newRow("an ordinary user, without /proc, no entry")
        << true << true << false << "whoever its access list names, as it cannot be read";
    QTest::newRow("an ordinary user, without /proc, another user's entry")
        << true << true << true << "whoever its access list names, as it cannot be read";
}

void TestSharedFolder::accessListReadWithoutProc()
{
    QFETCH(bool, acting);
    QFETCH(bool, hideProc);
    QFETCH(bool, entry);
    QFETCH(QString, who);
    if (::geteuid() != 0)
        QSKIP("only root can hide /proc or act as another user");
    const uid_t yetAnother = yetAnotherUser();
    if (yetAnother == uid_t(-1))
        QSKIP("the machine has no other user");
    const QString folder = m_reach->filePath(QStringLiteral("folder"));
    QVERIFY(makeFolder(folder, 0370, 0));
    if (entry)
        QVERIFY(setAccessList(folder, {{kNamedUserEntry, 7, yetAnother}}));
    if (acting)
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kAnotherUser, gid_t(-1)), 0);
    const Descriptor place = placeOf(folder);
    QVERIFY(place.isValid());

    QString reason;
    bool actingAs = !acting;
    const auto judge = [&] {
        std::optional<ActingAsAnotherUser> ordinary;
        if (acting) {
            ordinary.emplace();
            actingAs = ordinary->isActing();
        }
        reason = SharedFolder::whoElseCanChangeNamesIn(place.fd());
    };
    if (hideProc)
        QVERIFY(withoutProc(judge));
    else
        judge();
    QVERIFY(actingAs);
    if (who.isEmpty())
        QCOMPARE(reason, QString());
    else
        QVERIFY2(reason.startsWith(kWritten + QStringLiteral(" (") + who), qPrintable(reason));
}

// A folder whose way up cannot be looked at (it cannot be searched, not even by its owner, who is
// judging it) could be open to anyone above: a 0666 folder in a 0700 one counts as others', and
// its way as one that cannot be judged.
void TestSharedFolder::aWayThatCannotBeLookedAtCountsAsOpen()
{
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const QString closed = m_reach->filePath(QStringLiteral("closed"));
    const QString blind = closed + QStringLiteral("/blind");
    QVERIFY(makeFolder(blind, 0666) && makeFolder(closed, 0700));
    QVERIFY(giveToAnotherUser(closed, anotherUsersMainGroup()));
    const Descriptor place = placeOf(blind);
    QVERIFY(place.isValid());

    QString reason;
    QString way;
    {
        const ActingAsAnotherUser ordinary;
        QVERIFY(ordinary.isActing());
        reason = SharedFolder::whoElseCanChangeNamesIn(place.fd());
        way = SharedFolder::whoCouldChangeTheWayTo(place.fd(), blind);
    }
    QVERIFY2(reason.startsWith(kWritten + QStringLiteral(" (any user)")), qPrintable(reason));
    QCOMPARE(way, QStringLiteral("the folders above '%1' cannot be looked at").arg(blind));
}

// Another user by login name, one the user database does not know by uid, a group by its name, and
// what to do.
void TestSharedFolder::othersAreNamed()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to another user or group");
    const gid_t withAnotherMember = groupWithAnotherMember();
    if (withAnotherMember == gid_t(-1))
        QSKIP("the machine has no such group");
    const QString theirs = m_reach->filePath(QStringLiteral("theirs"));
    const QString grouped = m_reach->filePath(QStringLiteral("grouped"));
    QVERIFY(makeFolder(theirs + "/work", 0700) && makeFolder(grouped + "/work", 0700));
    QCOMPARE(::chown(QFile::encodeName(theirs).constData(), kAnotherUser, kAnotherUser), 0);
    QVERIFY(makeFolder(grouped, 0770, withAnotherMember));
    const QString groupName = QString::fromLocal8Bit(::getgrgid(withAnotherMember)->gr_name);
    const QString unknown = m_reach->filePath(QStringLiteral("unknown"));
    uid_t nobodyKnown = 4000000;
    while (::getpwuid(nobodyKnown))
        ++nobodyKnown;
    QVERIFY(makeFolder(unknown + "/work", 0700));
    QCOMPARE(::chown(QFile::encodeName(unknown).constData(), nobodyKnown, gid_t(-1)), 0);

    QCOMPARE(SharedFolder::holdFolderOnlyWeCanChange(theirs + "/work", Descriptors::MissingFolder::Stops).problem,
             QStringLiteral("'%1' belongs to another user (%2): choose a folder only you can change")
                 .arg(theirs, anotherUsersName()));
    QCOMPARE(SharedFolder::holdFolderOnlyWeCanChange(unknown + "/work", Descriptors::MissingFolder::Stops).problem,
             QStringLiteral("'%1' belongs to another user (uid %2): choose a folder only you can change")
                 .arg(unknown)
                 .arg(nobodyKnown));
    QCOMPARE(SharedFolder::holdFolderOnlyWeCanChange(grouped + "/work", Descriptors::MissingFolder::Stops).problem,
             QStringLiteral("'%1' can be written by other users (the group %2, which holds other users): choose a "
                            "folder only you can change, or remove the others' write access")
                 .arg(grouped, groupName));
}

QTEST_GUILESS_MAIN(TestSharedFolder)
#include "tst_sharedfolder.moc"
