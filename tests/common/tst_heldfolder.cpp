// Folders held to be written into: another user's folder at the name is refused with its owner,
// whether it was there at the look, came in before the open or before the name was made; what is
// made follows the umask but never lets group or others write, and keeps the setgid bit it
// inherits; a folder made in a held one is only ever the one made.
#include <QtTest>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "testsupport.h"

namespace {

const QString kOtherUser = QStringLiteral("belongs to another user (%1)").arg(anotherUsersName());

int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets the umask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask)
        : m_before(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_before); }

private:
    mode_t m_before;
};

} // namespace

class TestHeldFolder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void otherUsersFolderIsRefused_data();
    void otherUsersFolderIsRefused();
    void madeFoldersFollowTheUmask_data();
    void madeFoldersFollowTheUmask();
    void madeInAHeldFolderIsOnlyWhatWasMade_data();
    void madeInAHeldFolderIsOnlyWhatWasMade();
    void madeWhereTheMountFixesModes_data();
    void madeWhereTheMountFixesModes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_shared;
    int m_sharedFd = -1;
};

void TestHeldFolder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_shared = m_dir->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(m_shared));
    QCOMPARE(::chmod(QFile::encodeName(m_shared).constData(), 0777), 0);
    m_sharedFd = ::open(QFile::encodeName(m_shared).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(m_sharedFd >= 0);
}

void TestHeldFolder::cleanup()
{
    ::close(m_sharedFd);
    m_sharedFd = -1;
    m_dir.reset();
}

void TestHeldFolder::otherUsersFolderIsRefused_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("there at the look") << "look";
    QTest::newRow("renamed in right before the open") << "open";
    QTest::newRow("renamed in right before the name is made") << "making";
}

// The other user renames a folder of theirs to the name at one step of the hold, stepped there.
void TestHeldFolder::otherUsersFolderIsRefused()
{
    QFETCH(QString, when);
    if (::geteuid() != 0)
        QSKIP("only root can start another user's process");
    const int shared = m_sharedFd;
    QVERIFY(asAnotherUser([shared] { return ::mkdirat(shared, "theirs", 0755) == 0; }));
    AnotherUsersProcess other([shared] { return ::renameat(shared, "theirs", shared, "dvd") == 0; }, Pace::Stepped);
    if (when == QLatin1String("look"))
        QVERIFY(other.moveNow());
    bool moved = false;
    int opens = 0;
    Descriptors::HeldFolder held;
    {
        // The walk looks at the name first; the hold's own open comes second.
        const BeforeCall step([&](const char* call, int folderFd, const char* name) {
            if (moved || qstrcmp(name, "dvd") != 0 || !isFolder(folderFd, m_shared))
                return;
            if ((when == QLatin1String("making") && qstrcmp(call, "mkdirat") == 0)
                || (when == QLatin1String("open") && qstrcmp(call, "openat") == 0 && ++opens == 2))
                moved = other.moveNow();
        });
        held = Descriptors::holdFolder(QFile::encodeName(m_shared + "/dvd"), Descriptors::MissingFolder::IsMade);
    }
    QVERIFY(when == QLatin1String("look") || moved);
    QVERIFY(!held.folder.isValid());
    QVERIFY(!held.madeParent.isValid());
    QVERIFY2(held.problem.contains(m_shared + "/dvd") && held.problem.contains(kOtherUser),
             qPrintable(held.problem));
    // Only looked at, as for what is removed in it, it is held.
    QVERIFY(Descriptors::holdFolder(QFile::encodeName(m_shared + "/dvd"), Descriptors::MissingFolder::Stops)
                .folder.isValid());
}

void TestHeldFolder::madeFoldersFollowTheUmask_data()
{
    // The umask, whether the folder they are made in has the setgid bit (a family's 2775 folder),
    // and the mode the made folders then have.
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("setgid");
    QTest::addColumn<int>("mode");
    QTest::newRow("umask 0") << 0 << false << 0755;
    QTest::newRow("umask 002") << 002 << false << 0755;
    QTest::newRow("umask 022") << 022 << false << 0755;
    QTest::newRow("umask 027") << 027 << false << 0750;
    QTest::newRow("umask 077") << 077 << false << 0700;
    QTest::newRow("umask 002, in a setgid folder") << 002 << true << 02755;
    QTest::newRow("umask 077, in a setgid folder") << 077 << true << 02700;
}

// The folders a hold makes (one on the way and the held one) and one made in a held folder.
void TestHeldFolder::madeFoldersFollowTheUmask()
{
    QFETCH(int, mask);
    QFETCH(bool, setgid);
    QFETCH(int, mode);
    const QString parent = m_dir->filePath(QStringLiteral("parent"));
    QVERIFY(QDir().mkpath(parent));
    QCOMPARE(::chmod(QFile::encodeName(parent).constData(), setgid ? 02775 : 0775), 0);
    const Umask set{mode_t(mask)};
    const QString folder = parent + QStringLiteral("/made/dvd");
    const Descriptors::HeldFolder held =
        Descriptors::holdFolder(QFile::encodeName(folder), Descriptors::MissingFolder::IsMade);
    QVERIFY2(held.folder.isValid(), qPrintable(held.problem));
    const Descriptors::HeldFolder inside =
        Descriptors::makeFolderAt(held.folder.fd(), "VIDEO_TS", QFile::encodeName(folder + "/VIDEO_TS"));
    QVERIFY2(inside.folder.isValid(), qPrintable(inside.problem));
    // Asked for more, it is still never group or other writable.
    const Descriptors::HeldFolder open =
        Descriptors::makeFolderAt(held.folder.fd(), "open", QFile::encodeName(folder + "/open"), 0777);
    QVERIFY2(open.folder.isValid(), qPrintable(open.problem));
    QCOMPARE((QList<int>{modeOf(parent + "/made"), modeOf(folder), modeOf(folder + "/VIDEO_TS"), modeOf(folder + "/open")}),
             (QList<int>{mode, mode, mode, mode}));
}

void TestHeldFolder::madeInAHeldFolderIsOnlyWhatWasMade_data()
{
    QTest::addColumn<QString>("there");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("nothing") << "" << "";
    QTest::newRow("a folder of ours") << "ours" << "is already there";
    QTest::newRow("another user's folder") << "folder" << kOtherUser;
    QTest::newRow("another user's link") << "link" << QStringLiteral("is a link that ") + kOtherUser;
}

void TestHeldFolder::madeInAHeldFolderIsOnlyWhatWasMade()
{
    QFETCH(QString, there);
    QFETCH(QString, refusal);
    const int shared = m_sharedFd;
    if ((there == QLatin1String("folder") || there == QLatin1String("link")) && ::geteuid() != 0)
        QSKIP("only root can act as another user");
    if (there == QLatin1String("ours"))
        QVERIFY(QDir().mkpath(m_shared + "/VIDEO_TS"));
    if (there == QLatin1String("folder"))
        QVERIFY(asAnotherUser([shared] { return ::mkdirat(shared, "VIDEO_TS", 0777) == 0; }));
    if (there == QLatin1String("link"))
        QVERIFY(asAnotherUser([shared] { return ::symlinkat("/", shared, "VIDEO_TS") == 0; }));
    const Umask open(0);
    const QByteArray path = QFile::encodeName(m_shared + "/VIDEO_TS");
    const Descriptors::HeldFolder made = Descriptors::makeFolderAt(m_sharedFd, "VIDEO_TS", path);
    if (refusal.isEmpty()) {
        QVERIFY2(made.folder.isValid(), qPrintable(made.problem));
        QVERIFY(isFolder(made.folder.fd(), m_shared + "/VIDEO_TS"));
        QCOMPARE(modeOf(m_shared + "/VIDEO_TS"), 0755);
        const Descriptors::HeldFolder links = Descriptors::makeFolderAt(m_sharedFd, "links", path, 0700);
        QVERIFY2(links.folder.isValid(), qPrintable(links.problem));
        QCOMPARE(modeOf(m_shared + "/links"), 0700);
        return;
    }
    QVERIFY(!made.folder.isValid());
    QVERIFY2(made.problem.contains(m_shared + "/VIDEO_TS") && made.problem.contains(refusal),
             qPrintable(made.problem));
}

void TestHeldFolder::madeWhereTheMountFixesModes_data()
{
    // The stick: a seam in a folder of ours ("fat": chmod as FAT drivers answer, "fuse fat": no
    // chmod at all) or a real FUSE mount; whether other users can reach it; the umask; and the
    // refusals of a folder written into and of a private one (empty: made).
    QTest::addColumn<QString>("stick");
    QTest::addColumn<bool>("othersReach");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("writtenRefusal");
    QTest::addColumn<QString>("privateRefusal");
    const QString written = QStringLiteral("can be written by other users (any user)");
    const QString lookedIn = QStringLiteral("can be read or entered by other users (any user)");
    for (const int mask : {022, 027, 077}) {
        const QString umask = QStringLiteral(", umask %1").arg(mask, 3, 8, QLatin1Char('0'));
        QTest::newRow(qPrintable("fat" + umask)) << "fat" << false << mask << "" << "";
        QTest::newRow(qPrintable("fuse fat" + umask)) << "fuse fat" << false << mask << "" << "";
        QTest::newRow(qPrintable("ntfs" + umask)) << "ntfs" << false << mask << "" << "";
        QTest::newRow(qPrintable("exfat" + umask)) << "exfat" << false << mask << "" << "";
    }
    // Shown 0777 or 0755 where others can reach: what the modes show is then what they can do.
    QTest::newRow("ntfs others reach") << "ntfs" << true << 022 << written << written;
    QTest::newRow("exfat others reach") << "exfat" << true << 077 << "" << lookedIn;
}

// On a stick whose modes the mount fixes, a folder is made where nobody else could do what its mode
// would keep them from; elsewhere it is refused with why, and what was made goes again.
void TestHeldFolder::madeWhereTheMountFixesModes()
{
    QFETCH(QString, stick);
    QFETCH(bool, othersReach);
    QFETCH(int, mask);
    QFETCH(QString, writtenRefusal);
    QFETCH(QString, privateRefusal);
    std::unique_ptr<FuseStick> mounted;
    QString root = m_dir->filePath(QStringLiteral("stick"));
    if (stick == QLatin1String("ntfs") || stick == QLatin1String("exfat")) {
        mounted = std::make_unique<FuseStick>(stick == QLatin1String("ntfs") ? FuseStick::Ntfs : FuseStick::Exfat,
                                              othersReach ? FuseStick::Others : FuseStick::OnlyUs);
        if (!mounted->isValid())
            QSKIP(qPrintable(QStringLiteral("no stick can be mounted here: ") + mounted->why()));
        root = mounted->path();
    } else {
        QVERIFY(QDir().mkpath(root));
    }
    std::optional<ModesFixedIn> fixed;
    if (!mounted)
        fixed.emplace(root, stick == QLatin1String("fat") ? ChmodAnswer::AsFat : ChmodAnswer::WithoutChmod);
    const Umask set{mode_t(mask)};

    const QString folder = root + QStringLiteral("/new/My DVD");
    const Descriptors::HeldFolder held =
        Descriptors::holdFolder(QFile::encodeName(folder), Descriptors::MissingFolder::IsMade);
    if (!writtenRefusal.isEmpty()) {
        QVERIFY2(!held.folder.isValid() && held.problem.contains(writtenRefusal), qPrintable(held.problem));
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    QVERIFY2(held.folder.isValid(), qPrintable(held.problem));
    const Descriptors::HeldFolder videoTs =
        Descriptors::makeFolderAt(held.folder.fd(), "VIDEO_TS", QFile::encodeName(folder + "/VIDEO_TS"));
    QVERIFY2(videoTs.folder.isValid(), qPrintable(videoTs.problem));
    const Descriptors::HeldFolder links =
        Descriptors::makeFolderAt(held.folder.fd(), "links", QFile::encodeName(folder + "/links"), 0700);
    if (privateRefusal.isEmpty()) {
        QVERIFY2(links.folder.isValid(), qPrintable(links.problem));
    } else {
        QVERIFY2(!links.folder.isValid() && links.problem.contains(privateRefusal), qPrintable(links.problem));
        QVERIFY(!QFileInfo::exists(folder + "/links"));
    }
}

QTEST_GUILESS_MAIN(TestHeldFolder)
#include "tst_heldfolder.moc"
