// What killed runs left is swept at the next start: only run folders of ours, in a folder whose
// names nobody else can change.
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pidfolder.h"
#include "testsupport.h"

namespace {

const QString kPrefix = QStringLiteral("tessalytest-");

// A folder holding a file, made with `mode`.
bool makeFolder(const QString& path, mode_t mode)
{
    QFile file(path + QStringLiteral("/file"));
    return QDir().mkpath(path) && file.open(QIODevice::WriteOnly) && file.write("x") == 1
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class TestPidFolder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void onlyRunFoldersGo_data();
    void onlyRunFoldersGo();
    void nothingGoesWhereOthersCanChangeNames_data();
    void nothingGoesWhereOthersCanChangeNames();
    void runFolderThatCannotBeEmptiedIsReported();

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

void TestPidFolder::onlyRunFoldersGo_data()
{
    // What stands under a killed run's name (or, for "live", a running one's) in a private folder.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("goes");
    QTest::newRow("run folder of a killed run") << "run" << true;
    QTest::newRow("run folder of a running process") << "live" << false;
    QTest::newRow("folder of ours that others can enter") << "0755" << false;
    QTest::newRow("link to a run folder of ours") << "link" << false;
    QTest::newRow("another user's 0700 folder") << "foreign" << false;
    QTest::newRow("file") << "file" << false;
}

void TestPidFolder::onlyRunFoldersGo()
{
    QFETCH(QString, planted);
    QFETCH(bool, goes);
    if (planted == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString name = planted == QLatin1String("live")
        ? kPrefix + QString::number(::getppid()) + QStringLiteral("-a1B2c3")
        : m_orphanName;
    const QString path = m_work + QLatin1Char('/') + name;
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(makeFolder(outside, 0700));
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(outside, path));
    } else if (planted == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(makeFolder(path, planted == QLatin1String("0755") ? 0755 : 0700));
        if (planted == QLatin1String("foreign"))
            QCOMPARE(::chown(QFile::encodeName(path).constData(), kAnotherUser, kAnotherUser), 0);
    }
    const QStringList outsideBefore = treeSnapshot(outside);
    const QStringList before = treeSnapshot(m_work);

    QCOMPARE(PidFolder::removeOrphans(m_work, kPrefix), QStringList());
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !goes);
    if (!goes)
        QCOMPARE(treeSnapshot(m_work), before);
    QCOMPARE(treeSnapshot(outside), outsideBefore);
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
    QVERIFY(makeFolder(orphan, 0700));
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
    QVERIFY(makeFolder(orphan, 0700) && makeFolder(orphan + QStringLiteral("/theirs"), 0755));
    QCOMPARE(::chown(QFile::encodeName(orphan + QStringLiteral("/theirs")).constData(), kAnotherUser, kAnotherUser), 0);

    const QStringList left = PidFolder::removeOrphans(m_work, kPrefix);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().contains(orphan + QStringLiteral("/theirs")) && left.first().contains(anotherUsersName()),
             qPrintable(left.first()));
    QVERIFY(QFileInfo::exists(orphan + QStringLiteral("/theirs/file")));
    QVERIFY(!QFileInfo::exists(orphan + QStringLiteral("/file")));
}

QTEST_GUILESS_MAIN(TestPidFolder)
#include "tst_pidfolder.moc"
