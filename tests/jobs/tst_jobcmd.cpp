// The job toolbox: stream names, the tools' temporary files and the burn tools' output lines.
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "iconduitfile.h"
#include "jobrig.h"
#include "ozburnerjobcmd.h"
#include "testsupport.h"
#include "workfolder.h"

// Checks the helpers and the stream ownership of OzBurnerJobCmd directly, without starting a job.
// Qt Test runs the slots in the order declared here; a function ending in _data fills the row
// table, and the slot of that name then runs once per row. The class has no members, but the slots
// still share the process: its stream segments, and TMPDIR, which the last slot changes. Each slot
// therefore has to end its holders and put the environment back, or a later check such as the
// empty segment list would fail for a cause that lies elsewhere.
class TestJobCmd : public QObject {
    Q_OBJECT
private slots:
    void lineTests_data();
    void lineTests();
    void valueTests();
    void streamNames();
    void eachHolderOwnsAStream();
    void noSegmentOutlivesItsHolders();
    void pathListFile();
    void noFileInAFolderThatTakesNone();
    void killedJobsAreSweptOnlyWhereNobodyElseRenames_data();
    void killedJobsAreSweptOnlyWhereNobodyElseRenames();
};

// Each row pairs an output line with the key of the one test that must accept it; an empty key
// means that none may. The keys have to be spelled as in the list in lineTests.
void TestJobCmd::lineTests_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("test");
    QTest::newRow("fixating") << QStringLiteral("  Fixating...") << QStringLiteral("startFixating");
    // Shares its first word with the row above, so matching on "Fixating" alone would make two
    // tests answer 1.
    QTest::newRow("fixating time") << QStringLiteral("Fixating time:") << QStringLiteral("endFixating");
    QTest::newRow("session") << QStringLiteral("xxxCannot open new session.") << QStringLiteral("openDisc");
    QTest::newRow("track") << QStringLiteral("x xxxCannot open next track.") << QStringLiteral("openDisc");
    QTest::newRow("disk type") << QStringLiteral("Cannot get disk type.") << QStringLiteral("openDisc2");
    QTest::newRow("write error") << QStringLiteral("xxxA write error occured.") << QStringLiteral("writeDisc");
    QTest::newRow("burn failed") << QStringLiteral("burnfailedmes: burn failed...: no") << QStringLiteral("macWrite");
    QTest::newRow("device") << QStringLiteral("can't open device: sr0") << QStringLiteral("cantOpen");
    QTest::newRow("erase start") << QStringLiteral("begin erasing...") << QStringLiteral("eraseStart");
    QTest::newRow("erase end") << QStringLiteral("finished erase...") << QStringLiteral("eraseEnd");
    QTest::newRow("success") << QStringLiteral("burn successfully.") << QStringLiteral("succeeded");
    QTest::newRow("lower case matches nothing") << QStringLiteral("fixating...") << QString();
    QTest::newRow("final failure is no success") << QStringLiteral("burn failed.") << QString();
}

void TestJobCmd::lineTests()
{
    QFETCH(QString, line);
    QFETCH(QString, test);
    // All the tests see each line, so a row also proves that the others reject it.
    const QList<QPair<QString, int>> results{
        {QStringLiteral("startFixating"), OzBurnerJobCmd::IsStartFixating(line)},
        {QStringLiteral("endFixating"), OzBurnerJobCmd::IsEndFixating(line)},
        {QStringLiteral("openDisc"), OzBurnerJobCmd::IsOpenDiscError(line)},
        {QStringLiteral("openDisc2"), OzBurnerJobCmd::IsOpenDiscError2(line)},
        {QStringLiteral("writeDisc"), OzBurnerJobCmd::IsWriteDiscError(line)},
        {QStringLiteral("macWrite"), OzBurnerJobCmd::IsMacWriteDiscError(line)},
        {QStringLiteral("cantOpen"), OzBurnerJobCmd::IsMacCantOpenDevice(line)},
        {QStringLiteral("eraseStart"), OzBurnerJobCmd::IsMacEraseStart(line)},
        {QStringLiteral("eraseEnd"), OzBurnerJobCmd::IsMacEraseEnd(line)},
        {QStringLiteral("succeeded"), OzBurnerJobCmd::IsBurnSucceeded(line)},
    };
    // For "Fixating time:" only endFixating is expected to give 1; for "burn failed." the key is
    // empty and each expected value is 0.
    for (const auto& result : results)
        QCOMPARE(result.second, result.first == test ? 1 : 0);
}

void TestJobCmd::valueTests()
{
    // The 7 is a marker that none of the lines below can produce, so it shows whether a call wrote
    // to its output.
    long long bytes = 7;
    QCOMPARE(OzBurnerJobCmd::IsWriteSize(QStringLiteral("xxxnowwritedisosize: 1048576"), bytes), 1);
    QCOMPARE(bytes, 1048576);
    // The prefix alone decides the return value: with no readable number after it the line still
    // counts as a size line, and the size becomes 0.
    QCOMPARE(OzBurnerJobCmd::IsWriteSize(QStringLiteral("xxxnowwritedisosize:abc"), bytes), 1);
    QCOMPARE(bytes, 0);
    bytes = 7;
    // A line that does not match must leave the caller's value untouched.
    QCOMPARE(OzBurnerJobCmd::IsWriteSize(QStringLiteral("writing 1048576"), bytes), 0);
    QCOMPARE(bytes, 7);
    QString speed;
    // Blanks on both sides of the value are dropped: "  8x " gives "8x".
    QCOMPARE(OzBurnerJobCmd::IsWriteSpeed(QStringLiteral("xxxDrive current speed:  8x "), speed), 1);
    QCOMPARE(speed, QStringLiteral("8x"));
    long long track = 0;
    QCOMPARE(OzBurnerJobCmd::IsGetOpenTrack(QStringLiteral("xxxOpentrack 3"), track), 1);
    QCOMPARE(track, 3);

    QCOMPARE(OzBurnerJobCmd::IsD5Type(0x1B), 1);
    QCOMPARE(OzBurnerJobCmd::IsD9Type(0x2B), 1);
    QCOMPARE(OzBurnerJobCmd::IsD5Type(0x15), 0);
    QCOMPARE(OzBurnerJobCmd::IsD9Type(0x1A), 0);
    // -1 belongs to neither type. With answers of 0 or 1, the sum is 0 only if both are 0.
    QCOMPARE(OzBurnerJobCmd::IsD5Type(-1) + OzBurnerJobCmd::IsD9Type(-1), 0);
}

void TestJobCmd::streamNames()
{
    QCOMPARE(OzBurnerJobCmd::GetConduitName(QStringLiteral("burn42.txt")), QStringLiteral("burn42.txt.xxx_mem"));
    // Fresh on every call, also within one millisecond.
    const QString first = OzBurnerJobCmd::GetTempMemName();
    const QString second = OzBurnerJobCmd::GetTempMemName();
    QVERIFY(QRegularExpression(QStringLiteral("^burn\\d+\\.txt$")).match(first).hasMatch());
    QVERIFY(first != second);
}

void TestJobCmd::eachHolderOwnsAStream()
{
    // Two holders at once get two streams; ending the holder ends its stream for a reader.
    OzBurnerJobCmd one;
    OzBurnerJobCmd two;
    QString firstName;
    QString secondName = QStringLiteral("unchanged");
    QCOMPARE(one.GetCanUseMem(firstName), 1);
    // The name must really be filled in: the starting text would differ from firstName too, but
    // the reader below opens the stream by this name.
    QCOMPARE(two.GetCanUseMem(secondName), 1);
    QVERIFY(firstName != secondName);
    QVERIFY(firstName.endsWith(QStringLiteral(".xxx_mem")));
    // The streams' segments, as the system lists them (what the job tests count on).
    QVERIFY(!ownSegments().isEmpty());
    // No image size has been stored in the new stream yet, which reads as -1 and not as 0.
    QCOMPARE(one.GetISOSize(), -1LL);

    IConduitFile* reader = IConduitFile::CreateInstance();
    // Open takes a writable char pointer, so the name needs a buffer of its own that lives through
    // the call.
    QByteArray key = secondName.toLatin1();
    QCOMPARE(reader->Open(key.data()), 1);
    // The holder "two" is still alive, so its stream has not ended.
    QCOMPARE(reader->IsEnd(), 0);
    {
        OzBurnerJobCmd gone;
        QString name;
        QCOMPARE(gone.GetCanUseMem(name), 1);
        IConduitFile* late = IConduitFile::CreateInstance();
        QByteArray lateKey = name.toLatin1();
        QCOMPARE(late->Open(lateKey.data()), 1);
        // The late reader takes over the variable and outlives "gone", whose destructor runs at
        // the closing brace. The first reader is released before its pointer is overwritten, which
        // leaves exactly one to release at the end.
        reader->Release();
        reader = late;
    }
    QCOMPARE(reader->IsEnd(), 1);
    reader->Release();
}

void TestJobCmd::noSegmentOutlivesItsHolders()
{
    {
        OzBurnerJobCmd holder;
        QString name;
        QCOMPARE(holder.GetCanUseMem(name), 1);
        QVERIFY(!ownSegments().isEmpty());
    }
    // No reader was attached, so the holder's end alone must remove the segment. The list covers
    // the whole process, so streams left by earlier slots would show here too.
    QCOMPARE(ownSegments(), QStringList());
}

void TestJobCmd::pathListFile()
{
    QTemporaryDir folder;
    const QString text = QStringLiteral("/data/Ünïcode folder \"quoted\"");
    const QString path = OzBurnerJobCmd::AppendFolderByTempFile(folder.path(), text);
    QVERIFY(QRegularExpression(QStringLiteral("/burn\\d+\\.txt$")).match(path).hasMatch());
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // An exact comparison: the path is stored as plain UTF-8, with its quotes and blank unescaped
    // and no line end added.
    QCOMPARE(file.readAll(), text.toUtf8());

    // A second file never replaces the first.
    const QString other = OzBurnerJobCmd::AppendFolderByTempFile(folder.path() + QLatin1Char('/'), QStringLiteral("x"));
    // The folder was passed with a trailing slash this time, which must work as well.
    QVERIFY(!other.isEmpty() && other != path);
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), text.toUtf8());

    const QString job = OzBurnerJobCmd::GetBDConfigXMLFilePath(folder.path());
    QVERIFY(QRegularExpression(QStringLiteral("/burnbd\\d+\\.xml$")).match(job).hasMatch());
    QCOMPARE(QFileInfo(job).size(), 0);
}

// Failure is reported as an empty path, for a missing folder and for an empty folder name alike.
void TestJobCmd::noFileInAFolderThatTakesNone()
{
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(OzBurnerJobCmd::AppendFolderByTempFile(QStringLiteral("/nonexistent/folder"), QStringLiteral("x")),
             QString());
    QCOMPARE(OzBurnerJobCmd::GetBDConfigXMLFilePath(QStringLiteral("/nonexistent/folder")), QString());
    QCOMPARE(OzBurnerJobCmd::AppendFolderByTempFile(QString(), QStringLiteral("x")), QString());
    // No fresh file name can succeed in a missing folder, so the limit catches a long run of
    // retries.
    QVERIFY(clock.elapsed() < 1000);
}

void TestJobCmd::killedJobsAreSweptOnlyWhereNobodyElseRenames_data()
{
    QTest::addColumn<int>("mode"); // the temporary folder's
    QTest::addColumn<bool>("orphanGoes");
    QTest::newRow("private temporary folder") << 0700 << true;
    // Without the sticky bit, anyone who can write to a folder may rename entries in it that
    // belong to others.
    QTest::newRow("0777 temporary folder") << 0777 << false;
}

// A killed job's work folder goes at the next job, from the private folder; where another user could
// rename folders of ours to a killed job's name, neither there nor in a private folder inside is
// anything removed.
void TestJobCmd::killedJobsAreSweptOnlyWhereNobodyElseRenames()
{
    QFETCH(int, mode);
    QFETCH(bool, orphanGoes);
    // Other users reach it: below a folder closed to them, nobody else could rename there.
    const std::unique_ptr<QTemporaryDir> dir = folderOthersCanReach();
    QVERIFY(dir->isValid());
    const QString temp = dir->filePath(QStringLiteral("tmp"));
    const QString own = temp + QStringLiteral("/tessaly-%1").arg(::geteuid());
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForStarted());
    // The id is read while the process object still has it; once the process has finished,
    // processId() gives 0. Waiting for the end then makes it the id of a dead process.
    const QString name = QStringLiteral("burnjob-%1-a1B2c3").arg(gone.processId());
    QVERIFY(gone.waitForFinished());
    QVERIFY(QDir().mkpath(temp));
    const QByteArray saved = qgetenv("TMPDIR");
    // A failed check returns from the slot early, so the guard is what puts the old folder back on
    // each way out.
    const auto restore = qScopeGuard([&saved] { qputenv("TMPDIR", saved); });
    // Has to be set before the work folder is made, so that it lands below this test's own folder.
    qputenv("TMPDIR", QFile::encodeName(temp));
    // In the private folder, a job's folder as a job makes it, renamed as a killed job's keeps its
    // maker's id; beside it, a folder of that name that no job made there.
    QString problem;
    const std::unique_ptr<WorkFolder> made = OzBurnerJobCmd::MakeWorkFolder(problem);
    QVERIFY2(made, qPrintable(problem));
    // The folder is renamed away from under its object and has to remain when that object ends.
    made->setAutoRemove(false);
    QVERIFY(QFile::rename(made->path(), own + QLatin1Char('/') + name));
    QVERIFY(QDir().mkpath(temp + QLatin1Char('/') + name));
    for (const QString& folder : {own + QLatin1Char('/') + name, temp + QLatin1Char('/') + name}) {
        QFile file(folder + QStringLiteral("/file"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        // Both folders get the same file and mode, so neither can tell the sweep which one a job
        // made.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    // Set last and with chmod, since mkpath is subject to the umask. The private folder keeps 0700
    // in both rows, so only the mode of its parent differs.
    QCOMPARE(::chmod(QFile::encodeName(temp).constData(), mode_t(mode)), 0);
    QStringList expected = treeSnapshot(temp);
    const QString orphan = own + QLatin1Char('/') + name;
    if (orphanGoes)
        expected.removeIf([&orphan](const QString& entry) {
            // A blank or a slash must follow the path, so the folder's own entry and those inside
            // it match, but not a longer name that merely starts the same.
            return entry.startsWith(orphan + QLatin1Char(' ')) || entry.startsWith(orphan + QLatin1Char('/'));
        });

    OzBurnerJobCmd::ClearOrphanedWorkFolders();
    // Comparing the whole tree shows both that the orphan went where it should and that nothing
    // else changed.
    QCOMPARE(treeSnapshot(temp), expected);
}

// Runs without a GUI, so no display is needed. The class with Q_OBJECT is defined in this source
// file, which is why its moc file is included below.
QTEST_GUILESS_MAIN(TestJobCmd)
#include "tst_jobcmd.moc"
