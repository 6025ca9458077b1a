// The probe of whether a folder takes files: made and removed in the folder it looked at, and
// never made where someone else could move it away before it goes.
#include <QtTest>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"
#include "writeprobe.h"

namespace {

bool isProbe(const char* name)
{
    return name && std::strstr(name, ".tessaly-probe-") != nullptr;
}

// The probe files anywhere below `folder`.
QStringList probesIn(const QString& folder)
{
    return treeSnapshot(folder).filter(QStringLiteral(".tessaly-probe-"));
}

} // namespace

class TestWriteProbe : public QObject {
    Q_OBJECT
private slots:
    void init();
    void probesWhereOnlyWeChangeNames_data();
    void probesWhereOnlyWeChangeNames();
    void othersFolderIsAskedOfTheKernel_data();
    void othersFolderIsAskedOfTheKernel();
    void removedFromTheFolderItWasMadeIn();
    void refusedWayIsNamed();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWriteProbe::init()
{
    // Other users reach it: below a folder closed to them, nobody else could change a name.
    m_dir = folderOthersCanReach();
    QVERIFY(m_dir->isValid());
}

void TestWriteProbe::probesWhereOnlyWeChangeNames_data()
{
    // The probed folder's mode and owner, and whether a probe file is made there: only where
    // nobody but us (and root) can rename or replace its names.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("theirs");
    QTest::addColumn<bool>("closedAbove");
    QTest::addColumn<bool>("probed");
    QTest::newRow("private folder of ours") << 0700 << false << false << true;
    QTest::newRow("sticky folder of ours") << 01777 << false << false << true;
    QTest::newRow("0777 folder of ours") << 0777 << false << false << false;
    QTest::newRow("0777 folder of ours inside a 0700 one") << 0777 << false << true << true;
    QTest::newRow("another user's 0777 folder") << 0777 << true << false << false;
    QTest::newRow("another user's sticky folder") << 01777 << true << false << false;
}

// The answer is the file system's either way: the folder takes files, and nothing is left.
void TestWriteProbe::probesWhereOnlyWeChangeNames()
{
    QFETCH(int, mode);
    QFETCH(bool, theirs);
    QFETCH(bool, closedAbove);
    QFETCH(bool, probed);
    if (theirs && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString folder = m_dir->filePath(closedAbove ? QStringLiteral("closed/folder") : QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    if (closedAbove)
        QCOMPARE(::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("closed"))).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    if (theirs)
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kAnotherUser, kAnotherUser), 0);

    int made = 0;
    {
        const BeforeCall count([&made](const char* call, int, const char* name) {
            made += std::strcmp(call, "openat") == 0 && isProbe(name);
        });
        QCOMPARE(WriteProbe::folderWriteError(folder), QString());
    }
    QCOMPARE(made > 0, probed);
    QCOMPARE(probesIn(m_dir->path()), QStringList());
}

void TestWriteProbe::othersFolderIsAskedOfTheKernel_data()
{
    // A folder of root's that others may write, probed by an ordinary user: no probe is made there,
    // and the kernel's answer is whether that user may both write and search it.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("error");
    QTest::newRow("written but not searched") << 0772 << EACCES;
    QTest::newRow("written and searched") << 0773 << 0;
    QTest::newRow("searched but not written") << 0775 << EACCES;
}

void TestWriteProbe::othersFolderIsAskedOfTheKernel()
{
    QFETCH(int, mode);
    QFETCH(int, error);
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    const QString folder = m_dir->filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    int made = 0;
    int answer = -1;
    {
        const ActingAsAnotherUser ordinary;
        QVERIFY(ordinary.isActing());
        const BeforeCall count([&made](const char* call, int, const char* name) {
            made += std::strcmp(call, "openat") == 0 && isProbe(name);
        });
        answer = WriteProbe::folderWriteErrno(folder);
    }
    QCOMPARE(answer, error);
    QCOMPARE(made, mode == 0775 ? 1 : 0);
}

// The probed folder's name is swapped with another folder's just before the probe goes: what is
// removed is the probe in the folder it was made in, and no probe stays in either.
void TestWriteProbe::removedFromTheFolderItWasMadeIn()
{
    const QString first = m_dir->filePath(QStringLiteral("first"));
    const QString second = m_dir->filePath(QStringLiteral("second"));
    for (const QString& folder : {first, second}) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    NameSwapper swapper(m_dir->path(), QStringLiteral("first"), QStringLiteral("second"), Pace::Stepped);
    {
        const BeforeCall swapAtTheRemoval([&swapper](const char* call, int, const char* name) {
            if (std::strcmp(call, "unlinkat") == 0 && isProbe(name))
                swapper.swapNow();
        });
        QCOMPARE(WriteProbe::folderWriteErrno(first), 0);
    }
    QCOMPARE(swapper.swaps(), 1);
    QCOMPARE(probesIn(m_dir->path()), QStringList());
}

// Another user's link on the way is not followed: nothing is probed, and the reason names it.
void TestWriteProbe::refusedWayIsNamed()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a link to another user");
    const QString shared = m_dir->filePath(QStringLiteral("shared"));
    const QString target = m_dir->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(shared) && QDir().mkpath(target));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const int sharedFd = ::open(QFile::encodeName(shared).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(sharedFd >= 0);
    const QByteArray targetName = QFile::encodeName(target);
    const bool planted = asAnotherUser([sharedFd, targetName] {
        return ::symlinkat(targetName.constData(), sharedFd, "link") == 0;
    });
    ::close(sharedFd);
    QVERIFY(planted);

    const QString reason = WriteProbe::folderWriteError(shared + QStringLiteral("/link"));
    QVERIFY2(reason.contains(QStringLiteral("belongs to another user (%1)").arg(anotherUsersName())), qPrintable(reason));
    QCOMPARE(WriteProbe::folderWriteErrno(shared + QStringLiteral("/link")), EACCES);
    QCOMPARE(probesIn(m_dir->path()), QStringList());
}

QTEST_GUILESS_MAIN(TestWriteProbe)
#include "tst_writeprobe.moc"
