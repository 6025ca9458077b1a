/*
 * Tests the burn utilities against real files: settings lookup, the debug log, and the string and
 * file helpers. Before each test init() points the application folder at a temporary one and
 * removes the settings file and both logs, so a test begins with default settings and writes the
 * plist it needs. Log() obeys the log setting, while LogLine() writes without it. The log's place
 * follows TMPDIR, so the tests that change that variable put it back through a scope guard.
 */
#include <QtTest>

#include "fetched.h"

#include <QTemporaryDir>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "appfolder.h"
#include "testsupport.h"
#include "utils.h"

namespace {

// Leaves the plist element open. plist() closes it, and the malformed and non-dict rows append
// their own ending instead.
const char* const kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

QByteArray plist(const QByteArray& dict)
{
    return kPlistHead + QByteArray("<dict>\n") + dict + "</dict>\n</plist>\n";
}

// Asks in the group "del" for every key, although the plists written here are flat and name no
// group.
int setting(const char* key, int defaultValue)
{
    return BurnCDRUtils::GetInitValue(QStringLiteral("del"), QString::fromLatin1(key), defaultValue).toInt();
}

// A failed QVERIFY returns from this helper only: the failure is recorded, but the calling test
// runs on. The bytes are flushed when the QFile is destroyed, so they can be read as soon as the
// call returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A missing file and an empty one both give an empty array, so tests that care about absence ask
// QFile::exists() as well.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test calls a slot ending in _data to fill the table for the slot of the same name, then runs
// that slot once per row, with init() and cleanup() around each row.
class BurnCDRUtilsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void settingsFile_data();
    void settingsFile();
    void settingsAreReadAnew();
    void debugLogFollowsTheSetting();
    void debugLogLineIsCut();
    void debugLogRotates();
    void debugLogRefusesALink();
    void noDebugLogWithoutThePrivateFolder();
    void replaceString_data();
    void replaceString();
    void stringBetween();
    void writablePath();
    void fileLists();
    void audioSizes();
    void isoString_data();
    void isoString();

private:
    // One folder serves the whole run. Only the plist is removed between tests, so other files put
    // here stay until the object is destroyed, and tests need distinct names.
    QTemporaryDir m_appFolder;
    QString plistPath() const { return m_appFolder.filePath(QStringLiteral("test.plist")); }
};

void BurnCDRUtilsTest::init()
{
    qputenv(AppFolder::kOverrideVariable, m_appFolder.path().toLocal8Bit());
    // Without this a log setting of 1 from the previous test would stay in force. Removing a file
    // that does not exist merely returns false.
    QFile::remove(plistPath());
    QFile::remove(BurnCDRUtils::DebugLogPath());
    QFile::remove(BurnCDRUtils::OlderDebugLogPath());
}

void BurnCDRUtilsTest::cleanup()
{
    // The logs live under the system's temporary folder, not in m_appFolder, so its removal would
    // not take them along.
    QFile::remove(BurnCDRUtils::DebugLogPath());
    QFile::remove(BurnCDRUtils::OlderDebugLogPath());
}

void BurnCDRUtilsTest::settingsFile_data()
{
    QTest::addColumn<QByteArray>("file"); // a null file: none
    QTest::addColumn<int>("log");
    QTest::addColumn<int>("mkisodirfile");
    QTest::addColumn<int>("bsisoxml");

    // These results are the defaults that settingsFile() passes in: 0, 1, 1. Rows with readable
    // values use the opposite, 1, 0, 0, so that a value read from the file can be told from a
    // default.
    QTest::newRow("no file") << QByteArray() << 0 << 1 << 1;
    QTest::newRow("valid") << plist("<key>log</key><integer>1</integer>\n<key>mkisodirfile</key><integer>0</integer>\n"
                                    "<key>bsisoxml</key><false/>\n")
                           << 1 << 0 << 0;
    QTest::newRow("true, real and string") << plist("<key>log</key><true/><key>mkisodirfile</key><real>0.0</real>"
                                                    "<key>bsisoxml</key><string>0</string>")
                                           << 1 << 0 << 0;
    QTest::newRow("keys missing") << plist("<key>other</key><integer>7</integer>") << 0 << 1 << 1;
    // The log entry is complete and says 1, yet 0 is expected: a file that breaks off later counts
    // for nothing, including the part before the break.
    QTest::newRow("malformed") << QByteArray(kPlistHead) + "<dict><key>log</key><integer>1</integer>" << 0 << 1 << 1;
    QTest::newRow("binary") << QByteArray("bplist00\xd1\x01\x02Slog\x10\x01\x08\x0b\x0f", 20) << 0 << 1 << 1;
    QTest::newRow("not a dict") << QByteArray(kPlistHead) + "<array><integer>1</integer></array></plist>" << 0 << 1 << 1;
    QTest::newRow("wrong types") << plist("<key>log</key><string>often</string><key>mkisodirfile</key><array/>"
                                          "<key>bsisoxml</key><integer>zero</integer>")
                                 << 0 << 1 << 1;
    // A value of a wrong type costs only its own key. The dict under log gives the default 0, and
    // the reader must get past its nested key and value to find bsisoxml, which is still read as
    // 0.
    QTest::newRow("one key of a wrong type") << plist("<key>log</key><dict><key>a</key><true/></dict>"
                                                      "<key>bsisoxml</key><integer>0</integer>")
                                             << 0 << 1 << 0;
}

void BurnCDRUtilsTest::settingsFile()
{
    QFETCH(QByteArray, file);
    // A null array means no file at all; an empty but non-null one would create an empty file.
    if (!file.isNull())
        writeFile(plistPath(), file);
    QCOMPARE(setting("log", 0), fetched<int>("log"));
    QCOMPARE(setting("mkisodirfile", 1), fetched<int>("mkisodirfile"));
    QCOMPARE(setting("bsisoxml", 1), fetched<int>("bsisoxml"));
    // No row contains this key, so its default must come back whatever the file holds.
    QCOMPARE(setting("macrestoredvd", 1), 1);
}

// Nothing may be cached between lookups: each rewrite of the file shows in the next call.
void BurnCDRUtilsTest::settingsAreReadAnew()
{
    writeFile(plistPath(), plist("<key>bsisoxml</key><integer>0</integer>"));
    QCOMPARE(setting("bsisoxml", 1), 0);
    writeFile(plistPath(), plist("<key>bsisoxml</key><integer>1</integer><key>log</key><integer>1</integer>"));
    QCOMPARE(setting("bsisoxml", 1), 1);
    QFile::remove(plistPath());
    // The removed file had log set to 1, so a 0 here can only be the default.
    QCOMPARE(setting("log", 0), 0);
}

void BurnCDRUtilsTest::debugLogFollowsTheSetting()
{
    // With logging off the call still returns true, and it must not even create the file.
    QVERIFY(BurnCDRUtils::Log("step %d", 1));
    QVERIFY(!QFile::exists(BurnCDRUtils::DebugLogPath()));

    writeFile(plistPath(), plist("<key>log</key><integer>1</integer>"));
    // The argument contains a conversion of its own. It must arrive as plain text, which fails if
    // the finished line is used as a format a second time.
    BurnCDRUtils::Log("step %d of %s", 2, "%n outside text");
    const QByteArray log = readFile(BurnCDRUtils::DebugLogPath());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : "
                                               "step 2 of %n outside text\n$"))
                 .match(QString::fromLocal8Bit(log))
                 .hasMatch(),
             log.constData());
    QCOMPARE(QFile(BurnCDRUtils::DebugLogPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
}

void BurnCDRUtilsTest::debugLogLineIsCut()
{
    writeFile(plistPath(), plist("<key>log</key><integer>1</integer>"));
    const QByteArray longText(3000, 'x');
    BurnCDRUtils::Log("%s", longText.constData());
    const QByteArray line = readFile(BurnCDRUtils::DebugLogPath());
    // The colons inside the time have no blanks around them, so the first " : " ends the time
    // stamp. The stamp takes 23 characters and the text starts at 26; of the 3000 characters 1023
    // remain, and the subtracted 1 is the line break.
    const qsizetype text = line.indexOf(" : ") + 3;
    QCOMPARE(line.size() - text - 1, 1023);
    QVERIFY(line.endsWith("x\n"));
}

void BurnCDRUtilsTest::debugLogRotates()
{
    // A '1' on the way before the name's own, as in the private folder of a uid that holds one:
    // the older log differs in the name's alone.
    const QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString holdingAOne = temporary.filePath(QStringLiteral("tmp1"));
    QVERIFY(QDir().mkdir(holdingAOne));
    const QByteArray saved = qgetenv("TMPDIR");
    // Runs on an early return from a failed check too. It is declared after the temporary folder,
    // so TMPDIR is back before that folder is deleted.
    const auto restore = qScopeGuard([&saved] { qputenv("TMPDIR", saved); });
    qputenv("TMPDIR", QFile::encodeName(holdingAOne));
    const QString current = BurnCDRUtils::DebugLogPath();
    const QString older = BurnCDRUtils::OlderDebugLogPath();
    QCOMPARE(QFileInfo(current).path(), holdingAOne + QStringLiteral("/tessaly-%1").arg(::geteuid()));
    QCOMPARE(older, QFileInfo(current).path() + QStringLiteral("/burnlogtest.2.log"));
    // The first line makes the private folder.
    BurnCDRUtils::LogLine(QStringLiteral("the first line"));
    // An older log is already there, so the rotation has to replace it; the check for "aaaa" below
    // shows that this text is gone.
    writeFile(older, "stale\n");
    // A line that takes the file from 102399 bytes or less to more is written, then the file turns older.
    writeFile(current, QByteArray(102390, 'a'));
    BurnCDRUtils::LogLine(QStringLiteral("the line that fills it"));
    QVERIFY(!QFile::exists(current));
    QVERIFY(readFile(older).endsWith(" : the line that fills it\n"));
    QVERIFY(readFile(older).startsWith("aaaa"));

    BurnCDRUtils::LogLine(QStringLiteral("a new file"));
    QVERIFY(readFile(current).endsWith(" : a new file\n"));

    // Exactly at the limit the file stays.
    const QByteArray oneLine = readFile(current);
    // The same text is logged again and the time stamp has a fixed width, so the new line is as
    // long as oneLine. Padding of 102399 minus that length makes the file end at exactly 102399
    // bytes.
    writeFile(current, QByteArray(102399 - oneLine.size(), 'b'));
    BurnCDRUtils::LogLine(QStringLiteral("a new file"));
    QCOMPARE(QFileInfo(current).size(), 102399);
}

void BurnCDRUtilsTest::debugLogRefusesALink()
{
    QCOMPARE(QFileInfo(BurnCDRUtils::DebugLogPath()).path(),
             QDir::tempPath() + QStringLiteral("/tessaly-%1").arg(::geteuid()));
    const QString victim = m_appFolder.filePath(QStringLiteral("victim"));
    writeFile(victim, "mine\n");
    QVERIFY(QFile::link(victim, BurnCDRUtils::DebugLogPath()));
    BurnCDRUtils::LogLine(QStringLiteral("planted"));
    QCOMPARE(readFile(victim), QByteArray("mine\n"));
    // Removes the link itself; the victim stays for the next two attempts.
    QFile::remove(BurnCDRUtils::DebugLogPath());

    // A second name of the victim, and a FIFO, which nobody reads: neither receives a line nor
    // holds the writer (and every other thread that logs) in its open.
    QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(BurnCDRUtils::DebugLogPath()).constData()), 0);
    BurnCDRUtils::LogLine(QStringLiteral("planted"));
    QCOMPARE(readFile(victim), QByteArray("mine\n"));
    QFile::remove(BurnCDRUtils::DebugLogPath());
    QCOMPARE(::mkfifo(QFile::encodeName(BurnCDRUtils::DebugLogPath()).constData(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader. The call therefore runs on its own
    // thread and has to be finished within ten seconds.
    auto written = std::async(std::launch::async, [] { return BurnCDRUtils::LogLine(QStringLiteral("planted")); });
    QCOMPARE(written.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QFile::remove(BurnCDRUtils::DebugLogPath());
}

// A temporary folder others can write without the sticky bit: the private folder in it is refused,
// and no other place takes the log, neither that folder nor one named without it.
void BurnCDRUtilsTest::noDebugLogWithoutThePrivateFolder()
{
    writeFile(plistPath(), plist("<key>log</key><integer>1</integer>"));
    const std::unique_ptr<QTemporaryDir> place = folderOthersCanReach();
    QVERIFY(place->isValid());
    const QString shared = place->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(shared));
    // A separate chmod, because the umask would take write permission away from the mode given
    // when the folder is created.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    // The path that results when an empty folder name is joined with the log's name: a file in the
    // root folder. It must be absent beforehand, or the check after logging would prove nothing.
    const QString unnamed = QStringLiteral("/burnlogtest.1.log");
    QVERIFY(!QFileInfo::exists(unnamed));
    const QByteArray saved = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&saved] { qputenv("TMPDIR", saved); });
    qputenv("TMPDIR", QFile::encodeName(shared));

    QCOMPARE(BurnCDRUtils::DebugLogPath(), QString());
    QCOMPARE(BurnCDRUtils::OlderDebugLogPath(), QString());
    // Logging is switched on here, yet having no place to write still counts as success for the
    // caller.
    QVERIFY(BurnCDRUtils::Log("step %d", 1));
    QVERIFY(BurnCDRUtils::LogLine(QStringLiteral("a line")));
    // Removed in the same call that tells it was there.
    QVERIFY(!QFile::remove(unnamed));
    // Hidden and System bring in dot files, FIFOs and broken links, so that no kind of leftover
    // escapes the two listings.
    const auto entries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(place->path()).entryList(entries), QStringList{QStringLiteral("tmp")});
    QCOMPARE(QDir(shared).entryList(entries), QStringList());
}

void BurnCDRUtilsTest::replaceString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("with");
    QTest::addColumn<QString>("result");
    // One pass is not enough here: a run of six blanks becomes three, then two, then one. The
    // replacing goes on until no pair is left.
    QTest::newRow("runs of blanks") << "A   B      C  " << "  " << " " << "A B C ";
    QTest::newRow("nothing to replace") << "A B" << "  " << " " << "A B";
    // Repeating would never end in this case, since each result contains the pattern again. One
    // pass is expected, giving two dashes.
    QTest::newRow("replacement holds the pattern") << "a-b" << "-" << "--" << "a--b";
    QTest::newRow("replacement is the pattern") << "a  b" << "  " << "  " << "a  b";
    QTest::newRow("empty pattern") << "ab" << "" << "x" << "ab";
}

void BurnCDRUtilsTest::replaceString()
{
    // QFETCH makes a local copy, which ReplaceString() can change in place; fetched() returns a
    // const reference into the table.
    QFETCH(QString, text);
    BurnCDRUtils::ReplaceString(text, fetched<QString>("what"), fetched<QString>("with"));
    QCOMPARE(text, fetched<QString>("result"));
}

void BurnCDRUtilsTest::stringBetween()
{
    const QString quote = QStringLiteral("'");
    QCOMPARE(BurnCDRUtils::GetStringBetween(QStringLiteral("Cannot open '/a b/c.jpg' here"), quote, quote),
             QStringLiteral("/a b/c.jpg"));
    // Without a closing mark the result is empty, not the rest of the text. As both marks are the
    // same, the search for the second has to start behind the first.
    QCOMPARE(BurnCDRUtils::GetStringBetween(QStringLiteral("Cannot open '/a b"), quote, quote), QString());
    QCOMPARE(BurnCDRUtils::GetStringBetween(QStringLiteral("<a>x</a>"), QStringLiteral("<a>"), QStringLiteral("</a>")),
             QStringLiteral("x"));
}

void BurnCDRUtilsTest::writablePath()
{
    const QString path = m_appFolder.filePath(QStringLiteral("new/folder/image.iso"));
    // With 0 a missing file gives 0 and nothing is created. With 1 the missing folders and an
    // empty file are made.
    QCOMPARE(BurnCDRUtils::CheckFilePathValidWrite(path, 0), 0);
    QVERIFY(!QFileInfo::exists(m_appFolder.filePath(QStringLiteral("new"))));
    QCOMPARE(BurnCDRUtils::CheckFilePathValidWrite(path, 1), 1);
    QCOMPARE(QFileInfo(path).size(), 0);
    // Root may write despite the file's permissions, so the refusal can be checked only for other
    // users.
    if (::geteuid() != 0) {
        QFile(path).setPermissions(QFile::ReadOwner);
        QCOMPARE(BurnCDRUtils::CheckFilePathValidWrite(path, 1), 0);
    }
}

void BurnCDRUtilsTest::fileLists()
{
    QTemporaryDir folder;
    for (const char* name : {"b.wav", ".hidden.wav", "a.txt", "c d.wav"})
        writeFile(folder.filePath(QString::fromLatin1(name)), "x");
    QDir(folder.path()).mkdir(QStringLiteral("sub.wav"));
    QStringList wavs = BurnCDRUtils::GetFileListFromFolder(folder.path(), QStringLiteral("*.wav"));
    // The helper's order is not part of the check. Hidden files count, while the folder sub.wav
    // does not, although its name matches.
    wavs.sort();
    QCOMPARE(wavs, (QStringList{folder.filePath(QStringLiteral(".hidden.wav")), folder.filePath(QStringLiteral("b.wav")),
                                folder.filePath(QStringLiteral("c d.wav"))}));

    // All or nothing: the count if every file exists, and 0 as soon as one is missing.
    QCOMPARE(BurnCDRUtils::CheckFileListExist(wavs), 3);
    QCOMPARE(BurnCDRUtils::CheckFileListExist({}), 0);
    QStringList withMissing = wavs;
    withMissing.insert(1, folder.filePath(QStringLiteral("missing.wav")));
    QCOMPARE(BurnCDRUtils::CheckFileListExist(withMissing), 0);

    // Here a missing file is skipped instead, and each remaining path is quoted with a blank
    // before it.
    QStringList two{wavs.at(1), folder.filePath(QStringLiteral("missing.wav")), wavs.at(2)};
    QCOMPARE(BurnCDRUtils::AppendAudioFileList(two),
             QStringLiteral(" \"%1\" \"%2\"").arg(wavs.at(1), wavs.at(2)));
}

void BurnCDRUtilsTest::audioSizes()
{
    QTemporaryDir folder;
    QStringList paths;
    for (int size : {0, 2172, 2173, 2352}) {
        paths.append(folder.filePath(QString::number(size)));
        writeFile(paths.last(), QByteArray(size, '\0'));
    }
    paths.append(folder.filePath(QStringLiteral("missing")));
    // The terms belong to 0, 2172, 2173 and 2352 bytes, and the missing file adds nothing. They
    // fit 180 bytes added to each size and the sum rounded up to a multiple of 2352: 2172 gives
    // 2352 exactly, 2173 gives 2353 and so 4704.
    QCOMPARE(BurnCDRUtils::GetAudioFileDataSize(paths), qint64(2352 + 2352 + 4704 + 4704));
}

void BurnCDRUtilsTest::isoString_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("padded word") << QByteArray("CDROM   ") << "CDROM";
    QTest::newRow("all blanks") << QByteArray("        ") << "";
    QTest::newRow("0x01 padding") << QByteArray("DISC\x01\x01 ") << "DISC";
    QTest::newRow("inner blank kept") << QByteArray("MY DISC ") << "MY DISC";
    // The length is given because the constructor would otherwise stop at the zero byte and lose
    // the rest of the field.
    QTest::newRow("zero byte ends it") << QByteArray("AB\0CD   ", 8) << "AB";
}

void BurnCDRUtilsTest::isoString()
{
    QFETCH(QByteArray, field);
    // An exactly sized copy, so that a read past the field shows under a sanitizer.
    std::unique_ptr<char[]> exact(new char[size_t(field.size())]);
    // QByteArray keeps a zero behind its data, which would quietly stop a read that runs too far;
    // this copy has none.
    memcpy(exact.get(), field.constData(), size_t(field.size()));
    QCOMPARE(BurnCDRUtils::GetISOString(exact.get(), int(field.size())), fetched<QString>("text"));
}

QTEST_GUILESS_MAIN(BurnCDRUtilsTest)
#include "tst_burncdrutils.moc"
