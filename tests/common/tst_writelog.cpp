/*
 * Sends lines through WriteLog and WriteLogHeader and reads the files back from disk, to pin the
 * text, the length limit, the move to a second file and the refusal of planted names. The return
 * value cannot tell these apart: the tests expect 1 for a written line and for a refused one
 * alike. The cases share the same two log paths, so they have to run one after another, starting
 * from the state init() leaves.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "writelog.h"

class WriteLogTest : public QObject {
    Q_OBJECT

private:
    QString firstLog() const { return WriteLogPath(); }
    QString secondLog() const { return QFileInfo(WriteLogPath()).path() + QStringLiteral("/writelog.2.log"); }
    // A file that is missing or cannot be opened reads as empty, so an empty result does not show
    // that the file exists.
    QByteArray read(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A failed QVERIFY in here returns from this helper only: the test is marked as failed but its
    // next lines still run.
    void writeFile(const QString& path, const QByteArray& bytes) const
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private slots:
    // Qt Test runs this before each test function and each data row. A second file left by an
    // earlier rotation would break the row that expects none.
    void init()
    {
        QFile::remove(firstLog());
        QFile::remove(secondLog());
    }

    void namesTheFileAfterTheExecutable()
    {
        QCOMPARE(WriteLog("%s %d", "hello", 42), 1);
        QCOMPARE(firstLog(), QDir::tempPath() + QStringLiteral("/tessaly-%1/writelog.1.log").arg(::geteuid()));
        QCOMPARE(read(firstLog()), QByteArray("hello 42\n"));
        // Neither the group nor others may have the read bit on the log's folder: 0700 passes,
        // 0755 does not.
        QCOMPARE(QFileInfo(QFileInfo(firstLog()).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
    }

    // Whatever somebody planted under the log's names, a line neither blocks nor reaches it.
    void plantedFilesGetNothing_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("second link to a file") << "hard link";
        QTest::newRow("file of another user") << "other owner";
    }

    void plantedFilesGetNothing()
    {
        QFETCH(QString, planted);
        const QString victim = QDir::tempPath() + QStringLiteral("/victim");
        writeFile(victim, "keep\n");
        // The name the log had in the shared folder is no longer used at all.
        const QString oldName = QDir::tempPath() + QStringLiteral("/writelog.1.log");
        writeFile(oldName, "keep\n");
        if (planted == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(firstLog()).constData(), 0600), 0);
        } else if (planted == QLatin1String("hard link")) {
            // Both names now stand for one file, so a line appended under the log's name would
            // show up in the victim.
            QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(firstLog()).constData()), 0);
        } else {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            writeFile(firstLog(), "keep\n");
            QCOMPARE(::chown(QFile::encodeName(firstLog()).constData(), 65534, 65534), 0);
        }
        // Opening a FIFO for writing normally waits for a reader, and there is none here. The call
        // therefore runs on its own thread and counts as blocked when it is not ready within ten
        // seconds.
        auto written = std::async(std::launch::async, [] { return WriteLog("planted"); });
        QCOMPARE(written.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        QCOMPARE(written.get(), 1);
        QCOMPARE(read(victim), QByteArray("keep\n"));
        QCOMPARE(read(oldName), QByteArray("keep\n"));
        // Root could write to this file whatever its mode, so unchanged bytes mean the line was
        // held back because of the owner. The FIFO is not read here, as opening it could wait for
        // a writer.
        if (planted == QLatin1String("other owner"))
            QCOMPARE(read(firstLog()), QByteArray("keep\n"));
        QFile::remove(firstLog());
    }

    void cutsAt1023Characters()
    {
        const QByteArray longText(2000, 'x');
        WriteLog("%s", longText.constData());
        // The newline comes on top of the limit: 2000 characters become 1023 and a newline, 1024
        // bytes in the file.
        QCOMPARE(read(firstLog()), QByteArray(1023, 'x') + '\n');
    }

    void headerThenEmptyMessage()
    {
        WriteLogHeader("conduitfileimp", 147);
        WriteLog("%s", "");
        // The first newline ends the header; the second is all that the empty message adds.
        const QByteArray text = read(firstLog());
        QVERIFY2(QRegularExpression(QStringLiteral(
                     "^conduitfileimp\\(147\\) : \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d 00000000\\n\\n$"))
                     .match(QString::fromLatin1(text)).hasMatch(),
                 text.constData());
    }

    void rotation_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<bool>("olderSecondFile");
        QTest::addColumn<bool>("rotated");
        // Line lengths include the newline the writer adds.
        QTest::newRow("reaches 8191, kept") << 8100 << 91 << false << false;
        QTest::newRow("reaches 8192, moved") << 8100 << 92 << false << true;
        QTest::newRow("moved over an older second file") << 8100 << 92 << true << true;
    }

    void rotation()
    {
        QFETCH(int, before);
        QFETCH(int, lineLength);
        QFETCH(bool, olderSecondFile);
        QFETCH(bool, rotated);
        const QByteArray existing(before, 'a');
        writeFile(firstLog(), existing);
        if (olderSecondFile)
            writeFile(secondLog(), "old\n");

        const QByteArray line(lineLength - 1, 'b');
        WriteLog("%s", line.constData());

        // The line that reaches the limit is still written to the first file and moves with it:
        // 8100 bytes, 91 letters and a newline make 8192.
        const QByteArray expected = existing + line + '\n';
        if (rotated) {
            QVERIFY(!QFile::exists(firstLog()));
            // An older second file is replaced, not appended to: its "old" line must be gone.
            QCOMPARE(read(secondLog()), expected);
            WriteLog("next");
            QCOMPARE(read(firstLog()), QByteArray("next\n"));
        } else {
            QCOMPARE(read(firstLog()), expected);
            QCOMPARE(QFile::exists(secondLog()), olderSecondFile);
        }
    }

    void doesNotFollowASymbolicLink()
    {
        const QString target = QDir::tempPath() + QStringLiteral("/linked");
        writeFile(target, "keep\n");
        QVERIFY(QFile::link(target, firstLog()));
        QCOMPARE(WriteLog("planted"), 1);
        QCOMPARE(read(target), QByteArray("keep\n"));
        // Removes the link itself; the target stays.
        QFile::remove(firstLog());
    }

    void unwritableFolderDoesNothing()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const QString folder = QDir::tempPath() + QStringLiteral("/readonly");
        QDir().mkpath(folder);
        // The owner may list and enter the folder but make no names in it.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", folder.toLocal8Bit());
        QCOMPARE(WriteLog("lost"), 1);
        qputenv("TMPDIR", saved);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/writelog.1.log")));
    }
};

QTEST_GUILESS_MAIN(WriteLogTest)
#include "tst_writelog.moc"
