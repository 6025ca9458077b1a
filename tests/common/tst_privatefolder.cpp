// The private folders: the one every process of a run meets in, and the user's temporary one.
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "privatefolder.h"
#include "testsupport.h"

namespace {

bool makeFolder(const QString& path, mode_t mode, uid_t owner)
{
    const QByteArray native = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(native.constData(), mode) == 0
        && (owner == ::geteuid() || ::chown(native.constData(), owner, owner) == 0);
}

} // namespace

class TestPrivateFolder : public QObject {
    Q_OBJECT
private slots:
    void runFolder_data();
    void runFolder();
    void missingTemporaryFolderIsNamed();
    void missingSystemTemporaryFolderIsNamed();
    void temporaryFolderWhereTheMountFixesModes_data();
    void temporaryFolderWhereTheMountFixesModes();
    void folderRightUnderTheRoot();
};

void TestPrivateFolder::runFolder_data()
{
    QTest::addColumn<QString>("handedDown"); // "", "ours", "foreign"
    QTest::addColumn<QString>("runtime");    // "", "ours", "open", "foreign", "missing"
    QTest::addColumn<bool>("tempTaken");
    QTest::addColumn<QString>("expected");   // "handed", "runtime", "temp", "" (none)
    QTest::addColumn<QString>("named");      // the folder the problem names

    QTest::newRow("handed down wins") << "ours" << "ours" << false << "handed" << "";
    QTest::newRow("handed down, not ours") << "foreign" << "ours" << false << "" << "handed";
    QTest::newRow("runtime folder of ours") << "" << "ours" << true << "runtime" << "";
    QTest::newRow("runtime folder open to others") << "" << "open" << false << "temp" << "";
    QTest::newRow("runtime folder of another user") << "" << "foreign" << false << "temp" << "";
    QTest::newRow("no runtime folder") << "" << "" << false << "temp" << "";
    // Passed over, not made: only the session makes it, as the user's own.
    QTest::newRow("runtime folder named but missing") << "" << "missing" << false << "temp" << "";
    QTest::newRow("no runtime folder, temporary one taken") << "" << "" << true << "" << "temp";
}

// Which folder a process takes; where none of ours can be had it says which one is not ours and
// makes no other in its place.
void TestPrivateFolder::runFolder()
{
    QFETCH(QString, handedDown);
    QFETCH(QString, runtime);
    QFETCH(bool, tempTaken);
    QFETCH(QString, expected);
    QFETCH(QString, named);
    const bool needsRoot = handedDown == QLatin1String("foreign") || runtime == QLatin1String("foreign") || tempTaken;
    if (needsRoot && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");

    // Where others can reach: an open folder below one only we can enter is open to nobody.
    const std::unique_ptr<QTemporaryDir> dir = folderOthersCanReach();
    QVERIFY(dir && dir->isValid());
    const QString handedPath = dir->filePath(QStringLiteral("handed"));
    const QString runtimePath = dir->filePath(QStringLiteral("runtime"));
    const QString temp = dir->filePath(QStringLiteral("tmp"));
    const QString tempFolder = temp + QStringLiteral("/tessaly-%1").arg(::geteuid());
    QVERIFY(makeFolder(temp, 01777, ::geteuid()));
    if (!handedDown.isEmpty())
        QVERIFY(makeFolder(handedPath, 0700, handedDown == QLatin1String("ours") ? ::geteuid() : 65534));
    if (!runtime.isEmpty() && runtime != QLatin1String("missing"))
        QVERIFY(makeFolder(runtimePath, runtime == QLatin1String("open") ? 0755 : 0700,
                           runtime == QLatin1String("foreign") ? 65534 : ::geteuid()));
    if (tempTaken)
        QVERIFY(makeFolder(tempFolder, 0700, 65534));

    const QByteArray saved[] = {qgetenv(PrivateFolder::kRunFolderVariable), qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR")};
    const auto restore = qScopeGuard([&] {
        qputenv(PrivateFolder::kRunFolderVariable, saved[0]);
        qputenv("XDG_RUNTIME_DIR", saved[1]);
        qputenv("TMPDIR", saved[2]);
    });
    qputenv(PrivateFolder::kRunFolderVariable, handedDown.isEmpty() ? QByteArray() : QFile::encodeName(handedPath));
    qputenv("XDG_RUNTIME_DIR", runtime.isEmpty() ? QByteArray() : QFile::encodeName(runtimePath));
    qputenv("TMPDIR", QFile::encodeName(temp));

    const QMap<QString, QString> paths{{QStringLiteral("handed"), handedPath},
                                       {QStringLiteral("runtime"), runtimePath + QStringLiteral("/tessaly")},
                                       {QStringLiteral("temp"), tempFolder}};
    const QString folder = PrivateFolder::runFolder();
    QCOMPARE(folder, paths.value(expected));
    if (!folder.isEmpty()) {
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QCOMPARE(info.st_uid, ::geteuid());
        QCOMPARE(PrivateFolder::withRunFolder({}).value(QLatin1String(PrivateFolder::kRunFolderVariable)), folder);
    } else {
        QVERIFY2(PrivateFolder::problem().contains(paths.value(named) + QStringLiteral("' is not ours")),
                 qPrintable(PrivateFolder::problem()));
        QVERIFY(!PrivateFolder::withRunFolder({}).contains(QLatin1String(PrivateFolder::kRunFolderVariable)));
    }
    QCOMPARE(QFileInfo::exists(runtimePath), !runtime.isEmpty() && runtime != QLatin1String("missing"));
    // Nothing made beside a name somebody else took.
    QCOMPARE(QDir(temp).entryList({QStringLiteral("tessaly-*")}, QDir::AllEntries | QDir::System).size(),
             expected == QLatin1String("temp") || tempTaken ? 1 : 0);
}

// A TMPDIR that does not exist is what is named, not a private folder at the root.
void TestPrivateFolder::missingTemporaryFolderIsNamed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString gone = dir.filePath(QStringLiteral("gone"));
    const QByteArray saved = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", saved); });
    qputenv("TMPDIR", QFile::encodeName(gone));

    QCOMPARE(PrivateFolder::userTempFolder(), QString());
    QCOMPARE(PrivateFolder::problem(), QStringLiteral("the temporary folder '%1' does not exist").arg(gone));
    QVERIFY(!QFileInfo::exists(gone));
}

// Without TMPDIR and without /tmp, /tmp is what is named.
void TestPrivateFolder::missingSystemTemporaryFolderIsNamed()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray saved = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", saved); });
    qunsetenv("TMPDIR");
    QString folder = QStringLiteral("not asked");
    QString problem;
    if (!withRootAt(root.path(), [&] {
            folder = PrivateFolder::userTempFolder();
            problem = PrivateFolder::problem();
        }))
        QSKIP("only root can give a thread a root folder of its own");
    QCOMPARE(folder, QString());
    QCOMPARE(problem, QStringLiteral("the temporary folder '/tmp' does not exist"));
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestPrivateFolder::temporaryFolderWhereTheMountFixesModes_data()
{
    // The stick; whether others can reach it; and the refusal (empty: the folder is had).
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("othersReach");
    QTest::addColumn<QString>("refusal");
    for (const FuseStick::Kind kind : {FuseStick::Ntfs, FuseStick::Exfat}) {
        const QString name = FuseStick::kindName(kind);
        QTest::newRow(qPrintable(name)) << int(kind) << false << QString();
        // NTFS shows 0777: the way to it is open to all; exFAT's 0755 lets others look in.
        QTest::newRow(qPrintable(name + ", others reach"))
            << int(kind) << true
            << (kind == FuseStick::Ntfs ? QStringLiteral("can be written by other users (any user)")
                                        : QStringLiteral("can be read or entered by other users (any user)"));
    }
}

// TMPDIR on a stick that shows 0777 or 0755 on every folder: private where nobody else can reach
// it, refused (and not left behind) where others can.
void TestPrivateFolder::temporaryFolderWhereTheMountFixesModes()
{
    QFETCH(int, kind);
    QFETCH(bool, othersReach);
    QFETCH(QString, refusal);
    const FuseStick stick(FuseStick::Kind(kind), othersReach ? FuseStick::Others : FuseStick::OnlyUs);
    if (!stick.isValid())
        QSKIP(qPrintable(QStringLiteral("no stick can be mounted here: ") + stick.why()));
    const QByteArray saved = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", saved); });
    const QString temp = stick.path() + QStringLiteral("/temp");
    QVERIFY(QDir().mkpath(temp));
    qputenv("TMPDIR", QFile::encodeName(temp));
    const QString expected = temp + QStringLiteral("/tessaly-%1").arg(::geteuid());

    // Made now, and found there again.
    for (int round = 0; round < 2; ++round) {
        const QString folder = PrivateFolder::userTempFolder();
        if (refusal.isEmpty()) {
            QVERIFY2(folder == expected, qPrintable(PrivateFolder::problem()));
        } else {
            QCOMPARE(folder, QString());
            QVERIFY2(PrivateFolder::problem().contains(refusal), qPrintable(PrivateFolder::problem()));
            QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
    }
}

// A private folder whose parent is the root itself.
void TestPrivateFolder::folderRightUnderTheRoot()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    bool ensured = false;
    QString problem;
    if (!withRootAt(root.path(), [&] {
            ensured = PrivateFolder::ensure(QStringLiteral("/private"));
            problem = PrivateFolder::problem();
        }))
        QSKIP("only root can give a thread a root folder of its own");
    QVERIFY2(ensured, qPrintable(problem));
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(root.filePath(QStringLiteral("private"))).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0700);
}

QTEST_GUILESS_MAIN(TestPrivateFolder)
#include "tst_privatefolder.moc"
