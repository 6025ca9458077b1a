// An ".iso" target in a folder every user can write: what the job opens, locks, writes and
// replaces there is its own user's, and the image is nobody else's to read until it is whole.
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "isotarget.h"
#include "testsupport.h"

namespace {

constexpr uid_t kOtherUser = 65534;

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
    void foreignThingsRefused_data();
    void foreignThingsRefused();
    void ownLinkIsFollowed();
    void foreignFileAtTheNameIsNotReplaced();
    void linkShapes_data();
    void linkShapes();
    void swappedLinkIsNotFollowed();
    void swappedFolderIsNotWrittenInto();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Sticky and open to all, as a folder users share.
    QString m_shared;
};

void TestIsoTarget::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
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

namespace {

// Claims, writes and puts in place one image; the reason when it could not.
QString writeImage(const QString& path, const QByteArray& image)
{
    QString problem;
    std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(path), problem);
    if (!target)
        return problem;
    if (!target->begin() || !target->write(image.constData(), image.size()) || !target->finish() || !target->commit())
        return target->problem();
    return QString();
}

constexpr int kRaceRuns = 150;

// Makes what a recipe lists below `folder`: "name/" a folder, "name -> text" a link with that text
// ("@" standing for `folder`), "name = text" a file holding the text.
bool build(const QString& folder, const QStringList& recipe)
{
    for (const QString& entry : recipe) {
        const QString link = QStringLiteral(" -> ");
        const QString file = QStringLiteral(" = ");
        bool made = false;
        if (entry.endsWith(QLatin1Char('/'))) {
            made = QDir().mkpath(folder + QLatin1Char('/') + entry);
        } else if (entry.contains(link)) {
            const QString name = folder + QLatin1Char('/') + entry.section(link, 0, 0);
            const QString text = entry.section(link, 1).replace(QLatin1Char('@'), folder);
            made = ::symlink(native(text).constData(), native(name).constData()) == 0;
        } else {
            const QString name = folder + QLatin1Char('/') + entry.section(file, 0, 0);
            made = QDir().mkpath(QFileInfo(name).path()) && writeFile(name, entry.section(file, 1).toUtf8(), 0644);
        }
        if (!made)
            return false;
    }
    return true;
}

// Links l1 -> l2 -> ... -> l<count> -> real.iso: `count` of them before the end.
QStringList linkChain(int count)
{
    QStringList recipe;
    for (int link = 1; link < count; ++link)
        recipe << QStringLiteral("l%1 -> l%2").arg(link).arg(link + 1);
    return recipe << QStringLiteral("l%1 -> real.iso").arg(count);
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

void TestIsoTarget::linkShapes_data()
{
    QTest::addColumn<QStringList>("recipe");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("lands"); // where the kernel leads; empty: refused as too many links

    // Each "decoy" lies where the link texts, read as text alone, would lead.
    const QStringList folderLink{QStringLiteral("real/sub/"), QStringLiteral("a -> real/sub")};
    QTest::newRow("a folder link before a relative link that climbs out")
        << (folderLink + QStringList{"real/sub/L -> ../f", "real/f = old image", "f = decoy"}) << QStringLiteral("a/L")
        << QStringLiteral("real/f");
    QTest::newRow("a folder link before ..") << (folderLink + QStringList{"x.iso = decoy"})
                                             << QStringLiteral("a/../x.iso") << QStringLiteral("real/x.iso");
    QTest::newRow("a relative target that climbs out of a folder link in its own text")
        << QStringList{"real/sub/", "b -> real/sub", "L -> b/../f", "f = decoy"} << QStringLiteral("L")
        << QStringLiteral("real/f");
    QTest::newRow("a chain of relative links through folder links")
        << (folderLink + QStringList{"t -> a/one", "real/sub/one -> ../two", "real/two -> sub/../three", "two = decoy"})
        << QStringLiteral("t") << QStringLiteral("real/three");
    QTest::newRow("an absolute target through a folder link and ..")
        << (folderLink + QStringList{"L -> @/a/../x.iso", "x.iso = decoy"}) << QStringLiteral("L")
        << QStringLiteral("real/x.iso");
    QTest::newRow("a missing last name after a relative link")
        << (folderLink + QStringList{"real/sub/L -> ../new.iso", "new.iso = decoy"}) << QStringLiteral("a/L")
        << QStringLiteral("real/new.iso");
    QTest::newRow("a missing folder, made where the kernel looks for it")
        << (folderLink + QStringList{"made/x.iso = decoy"}) << QStringLiteral("a/../made/x.iso")
        << QStringLiteral("real/made/x.iso");
    QTest::newRow("eight links reach the end") << linkChain(8) << QStringLiteral("l1") << QStringLiteral("real.iso");
    QTest::newRow("nine links are too many") << linkChain(9) << QStringLiteral("l1") << QString();
    QTest::newRow("a loop") << QStringList{"a -> b", "b -> a"} << QStringLiteral("a") << QString();
}

// The end of a path is where the kernel finds it, looked at without making anything, and the image
// lands there, where reading the same name leads; no decoy is touched.
void TestIsoTarget::linkShapes()
{
    QFETCH(QStringList, recipe);
    QFETCH(QString, target);
    QFETCH(QString, lands);
    const QString work = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work) && build(work, recipe));
    const QString name = work + QLatin1Char('/') + target;
    const QStringList before = treeSnapshot(work);

    const Descriptors::LinkEnd looked = Descriptors::followLinks(native(name), Descriptors::MissingFolder::Stops);
    QCOMPARE(treeSnapshot(work), before);
    if (lands.isEmpty()) {
        QCOMPARE(int(looked.stop), int(Descriptors::LinkEnd::TooManyLinks));
        const QString problem = writeImage(name, "image");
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

    const QString problem = writeImage(name, "image");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(QFileInfo(name).canonicalFilePath(), end);
    QCOMPARE(contents(name), QByteArray("image"));
    QCOMPARE(filesHolding(work, "image"), QStringList{work + QLatin1Char('/') + lands});
    for (const QString& entry : recipe) {
        if (entry.endsWith(QLatin1String(" = decoy")))
            QCOMPARE(contents(work + QLatin1Char('/') + entry.section(QLatin1Char(' '), 0, 0)), QByteArray("decoy"));
    }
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
            const QString problem = writeImage(path, "image");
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
    // Runs in which the names swapped between the start of the image and its rename: without one,
    // the race was not run.
    int swappedDuring = 0;
    int run = 0;
    for (; raceRunsOn(run, kRaceRuns, swappedDuring > 0); ++run) {
        QString problem;
        std::unique_ptr<IsoTarget> target = IsoTarget::claim(native(disc + QStringLiteral("/holiday.iso")), problem);
        QVERIFY2(target, qPrintable(problem));
        {
            NameSwapper swapper(m_shared, QStringLiteral("disc"), QStringLiteral("decoy"));
            QVERIFY(swapper.waitForFirstSwap());
            const int swapsBefore = swapper.swaps();
            const QByteArray image = QByteArray::number(run);
            QVERIFY(target->begin() && target->write(image.constData(), image.size()) && target->finish());
            QVERIFY2(target->commit(), qPrintable(target->problem()));
            swappedDuring += swapper.swaps() > swapsBefore;
            target.reset();
        }
        QCOMPARE(treeSnapshot(victims), before);
        // The names back as they were for the next run.
        if (QFileInfo(disc).isSymLink())
            QCOMPARE(::renameat2(AT_FDCWD, native(disc).constData(), AT_FDCWD,
                                 native(m_shared + QStringLiteral("/decoy")).constData(), RENAME_EXCHANGE),
                     0);
        QCOMPARE(contents(disc + QStringLiteral("/holiday.iso")), QByteArray::number(run));
    }
    const QString tried = QStringLiteral("%1 runs: names swapped during %2").arg(run).arg(swappedDuring);
    QVERIFY2(swappedDuring > 0, qPrintable(tried));
    qInfo("%s", qPrintable(tried));
}

QTEST_GUILESS_MAIN(TestIsoTarget)
#include "tst_isotarget.moc"
