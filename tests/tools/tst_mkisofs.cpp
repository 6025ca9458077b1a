/*
 * Runs the staged mkisofs tool on folders, path lists and project files and checks the image it
 * puts into a stream, its messages and its exit code. Most tests fill a temporary folder, make an
 * ImageStream and pass its name as -conduitfile; runMkisofs collects the image, while tests that
 * must catch the tool waiting on an unread stream start a QProcess themselves. A good image passes
 * checkWholeImage and saveImage and is then read back with isoinfo. A refusal must also leave the
 * stream stopped, which is how the reading side learns of it. Three tests call ImageSources or
 * GenIsoImage directly, in this process.
 */
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "agentprotocol.h"
#include "genisoimage.h"
#include "imagesources.h"
#include "imagestream.h"
#include "privatefolder.h"
#include "testsupport.h"

using ToolTest::ImageStream;
using ToolTest::writeFile;

namespace {

// The i / 251 term keeps the bytes from repeating every 256: with seed 'a' (97), byte 0 is 97 and
// byte 256 is 98. Bytes 2048 apart differ by 8 or 9, so a sector that is lost, doubled or out of
// place shows in a comparison.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

// The engine's path-list file: the folder's path, no line end.
QString pathListFor(const QTemporaryDir& work, const QString& folder)
{
    // The name is fixed, so a second call with the same work folder overwrites the first list. The
    // "missing" case of refusesWhatCannotBeImaged relies on that.
    const QString list = work.filePath(QStringLiteral("burn1.txt"));
    writeFile(list, folder.toUtf8());
    return list;
}

// Adds -conduitfile itself, so callers pass only the options under test. The stream has to exist
// already, as the tool is given its name.
ToolTest::ToolRun runMkisofs(ImageStream& stream, const QStringList& args,
                             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                             const QString& program = ToolTest::stagedProgram(QStringLiteral("mkisofs")))
{
    return ToolTest::runImageToolAt(program, args + QStringList{QStringLiteral("-conduitfile"), stream.name()},
                                    stream, environment);
}

// One fixed name for each work folder: a second image saved there replaces the first.
QString saveImage(const QTemporaryDir& work, const QByteArray& image)
{
    const QString path = work.filePath(QStringLiteral("image.iso"));
    writeFile(path, image);
    return path;
}

QStringList isoPaths(const QString& iso)
{
    const QString listing = QString::fromUtf8(
        ToolTest::outputOf(QStringLiteral("isoinfo"), {QStringLiteral("-f"), QStringLiteral("-i"), iso}));
    QStringList paths = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted so that tests can compare with a fixed list, whatever order isoinfo walks the folders
    // in.
    paths.sort();
    return paths;
}

QByteArray isoVolumeId(const QString& iso)
{
    const QByteArray info =
        ToolTest::outputOf(QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), iso});
    for (const QByteArray& line : info.split('\n')) {
        // "Volume id: " is 11 characters long. The rest is returned untrimmed, and "(none)" tells
        // an image without that line from one with an empty label.
        if (line.startsWith("Volume id: "))
            return line.mid(11);
    }
    return QByteArray("(none)");
}

// `path` is written as isoPaths returns it, with the version at the end, as in "/BIG.BIN;1".
QByteArray isoFile(const QString& iso, const QString& path)
{
    return ToolTest::outputOf(QStringLiteral("isoinfo"),
                                {QStringLiteral("-i"), iso, QStringLiteral("-x"), path});
}

// First sector of each file of one image folder, from "isoinfo -l".
QMap<QString, int> isoExtents(const QString& iso, const QString& folder)
{
    const QString listing = QString::fromUtf8(
        ToolTest::outputOf(QStringLiteral("isoinfo"), {QStringLiteral("-l"), QStringLiteral("-i"), iso}));
    QMap<QString, int> extents;
    bool inFolder = false;
    // Takes the first number in the brackets and the name before ";1": "[    345 02]  A.TXT;1"
    // gives 345 and A.TXT. Folders carry no ";1" and so are passed over.
    static const QRegularExpression entry(QStringLiteral("\\[\\s*(\\d+)\\s+\\d+\\]\\s+(\\S+);1"));
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        // Each heading turns the flag on or off, so entries count only until the next folder's
        // heading. The heading is compared whole, which is why callers give the folder with its
        // closing slash, as in "/VIDEO_TS/".
        if (line.startsWith(QLatin1String("Directory listing of ")))
            inFolder = line.trimmed() == QStringLiteral("Directory listing of ") + folder;
        const QRegularExpressionMatch match = entry.match(line);
        if (inFolder && match.hasMatch())
            extents.insert(match.captured(2), match.captured(1).toInt());
    }
    return extents;
}

// An environment variable of this process, set until the end of the scope.
class ScopedVariable {
public:
    // The old state is read before the body sets the new value. Only the pointer to the name is
    // kept, so the name must outlive the object, as a literal or a constant does.
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // qgetenv gives an empty value for an unset variable too, so the flag decides between
        // putting back an empty value and removing the variable.
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, at the end of a different scope.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// Runs `body` on a thread of its own as kAnotherUser, with `work` passable (not listable) by that user
// and a folder of that user's in it as the private and the temporary folder; false when the thread
// cannot turn into that user. The system calls are made directly: the C library's wrappers would
// turn every thread of the test, for good. What the body makes (a stream) is that user's, and
// whatever it starts runs as that user.
bool runAsAnotherUser(const QTemporaryDir& work, const std::function<void()>& body)
{
    const QByteArray own = QFile::encodeName(work.filePath(QStringLiteral("nobody")));
    // The work folder gets mode 0711: the other user can pass through it by name but not list it.
    // mkdir fails if "nobody" exists, so this works once for each work folder, and chown to
    // another user needs root.
    if (!QFile::setPermissions(work.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ExeGroup | QFileDevice::ExeOther)
        || ::mkdir(own.constData(), 0700) != 0 || ::chown(own.constData(), kAnotherUser, kAnotherUser) != 0)
        return false;
    // The environment belongs to the whole process, so both variables are set before the thread
    // starts and go back only after it was joined.
    const ScopedVariable runFolder(PrivateFolder::kRunFolderVariable, own);
    const ScopedVariable tempFolder("TMPDIR", own);
    bool turned = false;
    std::thread asNobody([&] {
        // The order matters: after the user id has changed, the thread may no longer change its
        // groups. Real, effective and saved ids are all set, so that it cannot turn back, and &&
        // stops at the first call that fails.
        turned = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, kAnotherUser, kAnotherUser, kAnotherUser) == 0
                 && ::syscall(SYS_setresuid, kAnotherUser, kAnotherUser, kAnotherUser) == 0;
        if (turned)
            body();
    });
    // The body uses variables of its caller by reference, and `turned` is written on the thread;
    // both may be read only after the join.
    asNobody.join();
    return turned;
}

// A failed check here leaves only this function: the test is counted as failed, but the caller
// goes on with its next line.
void checkWholeImage(const ToolTest::ToolRun& run)
{
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("^isosize=(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(run.out));
    QVERIFY2(size.hasMatch(), run.out.constData());
    // Without this an announced size of 0 and no bytes at all would pass both checks below.
    QVERIFY(!run.image.isEmpty());
    QCOMPARE(qint64(run.image.size()), size.captured(1).toLongLong());
    // An image is made of whole sectors of 2048 bytes.
    QCOMPARE(run.image.size() % 2048, 0);
}

} // namespace

// There are no fields: each test that needs a folder or a stream makes its own, so the tests can
// run alone or in another order.
class MkisofsTest : public QObject {
    Q_OBJECT

private slots:
    void imagesAFolder()
    {
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("disc"));
        const QByteArray big = pattern(3 * 1024 * 1024 + 123, 'a'); // more than the ring holds
        // writeFile makes the folders on the way, as nothing has created "disc" before. The names
        // are upper case and fit 8.3, so ISO level 1 keeps them as they are and they can be
        // compared directly.
        QVERIFY(writeFile(folder + QStringLiteral("/BIG.BIN"), big));
        QVERIFY(writeFile(folder + QStringLiteral("/SUB/NOTE.TXT"), "note\n"));
        // A file without content has no data in the image but must still have its entry.
        QVERIFY(writeFile(folder + QStringLiteral("/SUB/EMPTY.TXT"), QByteArray()));

        ImageStream stream;
        QVERIFY(stream.created());
        const ToolTest::ToolRun run = runMkisofs(stream, {QStringLiteral("-UDF"), QStringLiteral("-iso-level"),
                                            QStringLiteral("1"), QStringLiteral("-volid"),
                                            QStringLiteral("My DVD"), QStringLiteral("--path-list"),
                                            pathListFor(work, folder)});
        // Has to come first: isoinfo can say something useful only about an image that arrived
        // whole.
        checkWholeImage(run);
        const QString iso = saveImage(work, run.image);
        QCOMPARE(isoPaths(iso), (QStringList{QStringLiteral("/BIG.BIN;1"), QStringLiteral("/SUB"),
                                             QStringLiteral("/SUB/EMPTY.TXT;1"),
                                             QStringLiteral("/SUB/NOTE.TXT;1")}));
        QCOMPARE(isoFile(iso, QStringLiteral("/BIG.BIN;1")), big);
        QCOMPARE(isoVolumeId(iso), QByteArray("My DVD"));
        // The writer's release marks the stream ended, and it stopped nothing.
        QCOMPARE(stream->IsStoped(), 0);
    }

    void dvdFolderGetsTheDvdVideoOrder()
    {
        QTemporaryDir work;
        const QString mpeg = work.filePath(QStringLiteral("title.mpg"));
        const QString dvd = work.filePath(QStringLiteral("dvd"));
        // A one-second PAL title, authored into a DVD-Video folder.
        QVERIFY(ToolTest::runChecked(QStringLiteral("ffmpeg"),
                                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=720x576:rate=25"), QStringLiteral("-t"),
                                      QStringLiteral("1"), QStringLiteral("-target"), QStringLiteral("pal-dvd"),
                                      QStringLiteral("-y"), mpeg}));
        QProcess author;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // dvdauthor takes the video standard from this variable when its arguments do not give
        // one.
        environment.insert(QStringLiteral("VIDEO_FORMAT"), QStringLiteral("PAL"));
        author.setProcessEnvironment(environment);
        author.start(QStringLiteral("dvdauthor"), {QStringLiteral("-o"), dvd, QStringLiteral("-t"), mpeg});
        QVERIFY(author.waitForFinished(60000) && author.exitCode() == 0);
        // The second run, with -T, writes the disc's own VIDEO_TS files from the title sets that
        // are already in the folder, so it must follow the run that adds the title.
        author.start(QStringLiteral("dvdauthor"), {QStringLiteral("-o"), dvd, QStringLiteral("-T")});
        QVERIFY(author.waitForFinished(60000) && author.exitCode() == 0);

        ImageStream stream;
        const ToolTest::ToolRun run = runMkisofs(stream, {QStringLiteral("-UDF"), QStringLiteral("-iso-level"),
                                            QStringLiteral("1"), QStringLiteral("-volid"),
                                            QStringLiteral("My DVD"), QStringLiteral("--path-list"),
                                            pathListFor(work, dvd)});
        checkWholeImage(run);
        const QString iso = saveImage(work, run.image);
        QVERIFY(isoPaths(iso).contains(QStringLiteral("/AUDIO_TS")));
        const QMap<QString, int> at = isoExtents(iso, QStringLiteral("/VIDEO_TS/"));
        // Two VIDEO_TS files and three of the title set. The count matters for the comparisons
        // below: value() gives 0 for a name that is not in the map, and 0 would pass as the
        // smaller side.
        QCOMPARE(at.size(), 5);
        // The video manager first, then each title set's IFO, VOBs and BUP; by name BUP comes first.
        QVERIFY(at.value(QStringLiteral("VIDEO_TS.IFO")) < at.value(QStringLiteral("VIDEO_TS.BUP")));
        QVERIFY(at.value(QStringLiteral("VIDEO_TS.BUP")) < at.value(QStringLiteral("VTS_01_0.IFO")));
        QVERIFY(at.value(QStringLiteral("VTS_01_0.IFO")) < at.value(QStringLiteral("VTS_01_1.VOB")));
        QVERIFY(at.value(QStringLiteral("VTS_01_1.VOB")) < at.value(QStringLiteral("VTS_01_0.BUP")));
    }

    void volumeLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("volumeId");
        QTest::newRow("blanks") << QStringLiteral("My Summer 2009") << QByteArray("My Summer 2009");
        // A label that begins with a dash must be taken as the value of -volid, not as the next
        // option.
        QTest::newRow("quotes and a leading dash")
            << QStringLiteral("-x \"q\" it's") << QByteArray("-x \"q\" it's");
        // The label has 40 characters of one byte each, and the first 32 remain. In the row after
        // this one, 31 bytes are used when a two-byte character comes: it is dropped whole, and so
        // is the "x" behind it, although one more byte would fit.
        QTest::newRow("too long") << QStringLiteral("A Very Long Volume Label Of Forty Chars!")
                                  << QByteArray("A Very Long Volume Label Of Fort");
        // 31 bytes of "e" and one two-byte character that would pass the 32-byte limit.
        QTest::newRow("cut at a character")
            << QString(31, QLatin1Char('e')) + QStringLiteral("\u00e9x") << QByteArray(31, 'e');
    }

    void volumeLabels()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, volumeId);
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("disc"));
        QVERIFY(writeFile(folder + QStringLiteral("/A.TXT"), "a"));

        ImageStream stream;
        const ToolTest::ToolRun run = runMkisofs(stream, {QStringLiteral("-UDF"), QStringLiteral("-volid"), label,
                                            QStringLiteral("--path-list"), pathListFor(work, folder)});
        checkWholeImage(run);
        QCOMPARE(isoVolumeId(saveImage(work, run.image)), volumeId);
    }

    void projectFile()
    {
        QTemporaryDir work;
        // genisoimage's graft points use "=" between the image path and the disk path, so a file
        // name that holds one must still arrive as one name. Level 1 has no "=" in names and the
        // image shows A_B.JPG.
        QVERIFY(writeFile(work.filePath(QStringLiteral("photos/A=B.JPG")), "jpeg"));
        QVERIFY(writeFile(work.filePath(QStringLiteral("photos/DEEP/C.JPG")), "deep"));
        QVERIFY(writeFile(work.filePath(QStringLiteral("song.mp3")), "song"));
        const QString project = work.filePath(QStringLiteral("disc.project"));
        // Covers each form of line: a comment, an empty line, a path alone, which lands in the
        // root under its own name, and an image folder with a tab and a path. The last line ends
        // in CR LF, and the CR must not become part of the path.
        QVERIFY(writeFile(project, "# a disc of photos and one song\n\n" + work.filePath(QStringLiteral("photos")).toUtf8()
                                       + "\n/MUSIC/2009\t" + work.filePath(QStringLiteral("song.mp3")).toUtf8()
                                       + "\r\n"));

        ImageStream stream;
        const ToolTest::ToolRun run = runMkisofs(stream, {QStringLiteral("-iso-level"), QStringLiteral("1"),
                                            QStringLiteral("-project"), project});
        checkWholeImage(run);
        const QString iso = saveImage(work, run.image);
        const QStringList paths = isoPaths(iso);
        for (const char* path : {"/PHOTOS/A_B.JPG;1", "/PHOTOS/DEEP/C.JPG;1", "/MUSIC/2009/SONG.MP3;1"})
            QVERIFY2(paths.contains(QLatin1String(path)), qPrintable(paths.join(QLatin1Char(' '))));
        QCOMPARE(isoFile(iso, QStringLiteral("/MUSIC/2009/SONG.MP3;1")), QByteArray("song"));
    }

    // Exit code 1 goes with a source that cannot be imaged, 2 with an option value out of range.
    void refusesWhatCannotBeImaged_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line"); // what the engine reads; WORK is the work folder
        QTest::newRow("missing folder") << "missing" << 1 << "Non-existent or inaccessible: 'WORK/gone'";
        QTest::newRow("missing path list") << "no list" << 1 << "Non-existent or inaccessible: 'WORK/nolist.txt'";
        QTest::newRow("link in the folder") << "link" << 1 << "Cannot open 'WORK/disc/LINK.TXT'";
        QTest::newRow("pipe in the folder") << "pipe" << 1 << "Cannot open 'WORK/disc/PIPE'";
        QTest::newRow("unreadable file") << "unreadable" << 1 << "Cannot open 'WORK/disc/SECRET.TXT': Permission denied";
        // The tree goes on to folder 8, but the message names folder 7, the first one that is too
        // deep.
        QTest::newRow("folders too deep") << "deep" << 1 << "Cannot open 'WORK/disc/1/2/3/4/5/6/7'";
        QTest::newRow("bad iso level") << "level" << 2 << "-iso-level takes 1 to 4";
    }

    void refusesWhatCannotBeImaged()
    {
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        // Root reads files whatever their permissions: the unreadable file is tried as another
        // user, who must reach the folder and the tool.
        const bool asAnother = fault == QLatin1String("unreadable") && ::geteuid() == 0;
        QTemporaryDir work(asAnother ? temporaryFolderAnotherUserCanReach() + QStringLiteral("/mkisofs-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/mkisofs-XXXXXX"));
        QVERIFY(work.isValid());
        const QString folder = work.filePath(QStringLiteral("disc"));
        // A good file is always there, so the refusal can only come from the fault added below.
        QVERIFY(writeFile(folder + QStringLiteral("/A.TXT"), "a"));
        // The list is the second argument and, at this point, the last. The cases below replace it
        // through last(), and the chown further down finds it with at(1).
        QStringList args{QStringLiteral("--path-list"), pathListFor(work, folder)};
        if (fault == QLatin1String("missing")) {
            args.last() = pathListFor(work, work.filePath(QStringLiteral("gone")));
        } else if (fault == QLatin1String("no list")) {
            args.last() = work.filePath(QStringLiteral("nolist.txt"));
        } else if (fault == QLatin1String("link")) {
            QVERIFY(QFile::link(folder + QStringLiteral("/A.TXT"), folder + QStringLiteral("/LINK.TXT")));
        } else if (fault == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(QFile::encodeName(folder + QStringLiteral("/PIPE")).constData(), 0600), 0);
        } else if (fault == QLatin1String("unreadable")) {
            QVERIFY(writeFile(folder + QStringLiteral("/SECRET.TXT"), "s"));
            // No permission bits at all, so that even the owner is refused unless it is root.
            QVERIFY(QFile::setPermissions(folder + QStringLiteral("/SECRET.TXT"), QFileDevice::Permissions()));
        } else if (fault == QLatin1String("deep")) {
            QVERIFY(writeFile(folder + QStringLiteral("/1/2/3/4/5/6/7/8/DEEP.TXT"), "d"));
        } else {
            args << QStringLiteral("-iso-level") << QStringLiteral("7");
        }
        // The list is the user's who runs the tool.
        if (asAnother)
            QCOMPARE(::chown(QFile::encodeName(args.at(1)).constData(), kAnotherUser, kAnotherUser), 0);

        const QString tool = asAnother ? programAnotherUserCanRun(ToolTest::stagedProgram(QStringLiteral("mkisofs")),
                                                                  work.filePath(QStringLiteral("tool")))
                                       : ToolTest::stagedProgram(QStringLiteral("mkisofs"));
        QVERIFY(!tool.isEmpty());
        // The results live outside the lambda because the lambda may run on the other user's
        // thread, while the checks belong on the test's own thread.
        ToolTest::ToolRun run;
        // -1 means that the tool's run was never reached, which is neither of the stream's two
        // states.
        int stopped = -1;
        // The stream is made inside, so that it belongs to the user who runs the tool. It ends
        // with the lambda, so its state has to be read before that.
        const auto refuse = [&] {
            ImageStream stream;
            run = runMkisofs(stream, args, QProcessEnvironment::systemEnvironment(), tool);
            stopped = stream->IsStoped();
        };
        if (asAnother)
            QVERIFY2(runAsAnotherUser(work, refuse), "the test cannot run the tool as an unprivileged user");
        else
            refuse();
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        // replace() changes the string it is called on, so it works on a copy of the fetched text.
        QVERIFY2(run.err.contains(QString(line).replace(QLatin1String("WORK"), work.path()).toUtf8()), run.err.constData());
        // No size may be announced for an image that will not come.
        QVERIFY(!run.out.contains("isosize="));
        QCOMPARE(stopped, 1);
    }

    // A list that is not a regular file of a sane size would be read without end, or block in its
    // open; one of another user's, or reached through another user's link, names what they chose.
    // Each is refused at once and the stream stopped.
    void listFilesMustBeOursRegularAndSmall_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Both options take a list file, so both have to pass the same checks.
        for (const char* option : {"--path-list", "-project"}) {
            QTest::addRow("%s FIFO", option) << option << "fifo" << "not a regular file";
            QTest::addRow("%s device", option) << option << "/dev/zero" << "not a regular file";
            QTest::addRow("%s 200 MB", option) << option << "huge" << "larger than";
            QTest::addRow("%s of another user", option) << option << "foreign file" << "belongs to another user";
            QTest::addRow("%s, a link of another user", option)
                << option << "foreign link" << "is a link that belongs to another user";
            QTest::addRow("%s, through a folder link of another user", option)
                << option << "foreign way/list" << "is a link that belongs to another user";
        }
    }

    void listFilesMustBeOursRegularAndSmall()
    {
        QFETCH(QString, option);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const bool foreign = kind.startsWith(QLatin1String("foreign"));
        // The link and file rows need chown or lchown to another user; the FIFO, device and size
        // rows run for any user.
        if (foreign && ::geteuid() != 0)
            QSKIP("only root can give a file or link to another user");
        QTemporaryDir work;
        // A list the tool would take, had it not been reached as it is.
        const QString folder = work.filePath(QStringLiteral("disc"));
        QVERIFY(writeFile(folder + QStringLiteral("/A.TXT"), "a"));
        const QString ours = work.filePath(QStringLiteral("own/list"));
        QVERIFY(writeFile(ours, folder.toUtf8()));
        // `kind` doubles as the file's name. "/dev/zero" is used as it is, "fifo" becomes a name
        // in the work folder, and "foreign way/list" leads through the link made below to
        // own/list.
        const QString list = kind.startsWith(QLatin1Char('/')) ? kind : work.filePath(kind);
        const QByteArray encoded = QFile::encodeName(list);
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        } else if (kind == QLatin1String("huge")) {
            // Growing the file from one byte leaves a hole, so the 200 MB take hardly any room on
            // disk.
            QVERIFY(writeFile(list, "x") && QFile::resize(list, 200 * 1000 * 1000));
        } else if (kind == QLatin1String("foreign file")) {
            QVERIFY(writeFile(list, folder.toUtf8()));
            QCOMPARE(::chown(encoded.constData(), kAnotherUser, kAnotherUser), 0);
        } else if (kind == QLatin1String("foreign link")) {
            QVERIFY(QFile::link(ours, list));
            // lchown gives away the link itself. chown would follow it and give away our list,
            // which is the foreign file case instead.
            QCOMPARE(::lchown(encoded.constData(), kAnotherUser, kAnotherUser), 0);
        } else if (foreign) {
            const QByteArray way = QFile::encodeName(work.filePath(QStringLiteral("foreign way")));
            // Here the list and its folder are ours, and only the link on the way to them is not.
            QVERIFY(QFile::link(work.filePath(QStringLiteral("own")), QFile::decodeName(way)));
            QCOMPARE(::lchown(way.constData(), kAnotherUser, kAnotherUser), 0);
        }

        ImageStream stream;
        QProcess tool;
        tool.start(ToolTest::stagedProgram(QStringLiteral("mkisofs")),
                   {option, list, QStringLiteral("-conduitfile"), stream.name()});
        // Nobody writes the FIFO: a tool that opens it blocks until the guard ends it.
        const bool ended = tool.waitForFinished(15000);
        // Killed before the check below, which would leave the function with the tool still
        // blocked.
        if (!ended)
            tool.kill();
        QVERIFY2(ended, "the tool did not give up on the list");
        QCOMPARE(tool.exitCode(), 1);
        const QByteArray err = tool.readAllStandardError();
        // Both the path as it was given and the reason are needed: the path alone would also match
        // a refusal for another cause.
        QVERIFY2(err.contains(QStringLiteral("Cannot open '%1': ").arg(list).toUtf8()) && err.contains(reason.toUtf8()),
                 err.constData());
        QCOMPARE(stream->IsStoped(), 1);
    }

    // A list is read whole up to the limit, only where it is, and on the name the walk reached: a
    // byte more is refused, folders on its way that are missing are not made, and a link put at
    // its name once the walk has looked (our own link, which the walk would have followed) is not
    // followed to what it names.
    void listFileTakenAsTheWalkFoundIt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: read whole
        QTest::newRow("exactly the limit") << "limit" << QString();
        QTest::newRow("one byte more") << "over"
                                       << QStringLiteral("larger than %1 bytes").arg(ImageSources::kListFileLimit);
        QTest::newRow("in folders that are missing") << "missing" << QString::fromLatin1(AgentProtocol::kInaccessible);
        QTest::newRow("a link put at its name after the walk") << "swapped"
                                                               << "a link put at its name is not followed";
    }

    void listFileTakenAsTheWalkFoundIt()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir work;
        const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
        QVERIFY(writeFile(elsewhere, "/another/folder"));
        QString list = work.filePath(QStringLiteral("list"));
        // The two size rows replace this with a pattern of kListFileLimit bytes, where the
        // comparison with "over" adds 0 or 1. The assignment inside the call keeps the written
        // bytes for the comparison after the read.
        QByteArray written = "/the/folder";
        if (kind == QLatin1String("missing"))
            list = work.filePath(QStringLiteral("new/newer/list"));
        else if (kind == QLatin1String("swapped"))
            QVERIFY(writeFile(list, written));
        else
            QVERIFY(writeFile(list, written = pattern(int(ImageSources::kListFileLimit) + (kind == QLatin1String("over")), 'l')));
        int listOpens = 0;
        bool swapped = false;
        // The walk opens the name first, as a place; the read opens it next.
        const BeforeCall linkPut([&](const char* call, int folderFd, const char* name) {
            // ++listOpens stands last in the condition, so only an openat of "list" in the
            // "swapped" row is counted. The first one passes, and the second finds the link
            // already in place.
            if (kind != QLatin1String("swapped") || qstrcmp(call, "openat") != 0 || qstrcmp(name, "list") != 0
                || ++listOpens != 2)
                return;
            // Both calls work relative to the descriptor the open itself uses, so the link lands
            // in the very folder the walk reached.
            swapped = ::unlinkat(folderFd, name, 0) == 0
                && ::symlinkat(QFile::encodeName(elsewhere).constData(), folderFd, name) == 0;
        });
        QByteArray bytes;
        QString error;
        const bool read = ImageSources::readListFile(list, bytes, error);
        // Without this check a swap that did not happen could go unnoticed, and the row would
        // prove nothing about links.
        if (kind == QLatin1String("swapped"))
            QVERIFY(swapped);
        if (reason.isEmpty()) {
            QVERIFY2(read, qPrintable(error));
            QCOMPARE(bytes.size(), written.size());
            QVERIFY(bytes == written);
            return;
        }
        QVERIFY(!read);
        // The error has to name the list as the caller gave it, in quotes, beside the reason.
        QVERIFY2(error.contains(QLatin1Char('\'') + list + QLatin1Char('\'')) && error.contains(reason),
                 qPrintable(error));
        // Matters for the "missing" row, whose list lies in new/newer; the other rows never name
        // that folder.
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("new"))));
    }

    // The list the tool hands genisoimage has no name anywhere: nothing of it is in a folder where
    // another user could swap it, while the tool waits on a full ring or when it is ended.
    void makesNoFileOfItsOwn_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("SIGTERM") << false;
        QTest::newRow("SIGINT") << true;
    }

    void makesNoFileOfItsOwn()
    {
        QFETCH(bool, interrupt);
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("disc"));
        // More than the ring holds, so the tool is still at work when the folder is looked at and
        // the signal is sent.
        QVERIFY(writeFile(folder + QStringLiteral("/BIG.BIN"), pattern(4 * 1024 * 1024, 's')));
        const QString temporary = work.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The temporary folder and the working directory both lie inside the work folder, so a
        // file the tool left in either would show in the snapshot.
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        environment.insert(QString::fromLatin1(PrivateFolder::kRunFolderVariable), PrivateFolder::runFolder());
        const QString list = pathListFor(work, folder);
        // Taken after the path list is written, as that file is the test's own and must not count
        // as a difference.
        const QStringList before = treeSnapshot(work.path());

        ImageStream stream;
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.setWorkingDirectory(temporary);
        tool.start(ToolTest::stagedProgram(QStringLiteral("mkisofs")),
                   {QStringLiteral("--path-list"), list, QStringLiteral("-conduitfile"), stream.name()});
        // Nobody reads: the tool waits on the full ring, genisoimage reading its list.
        QVERIFY(stream.waitForSize(tool) > 0);
        QCOMPARE(treeSnapshot(work.path()), before);
        ::kill(pid_t(tool.processId()), interrupt ? SIGINT : SIGTERM);
        QVERIFY(tool.waitForFinished(10000));
        // CrashExit means that the signal itself ended the process. The tool had no chance to tidy
        // up, so the unchanged snapshot shows that there was nothing to remove.
        QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
        QCOMPARE(treeSnapshot(work.path()), before);
    }

    // UDF stores names in 16-bit units: a name it cannot hold is named in the engine's line.
    void namesUdfCannotHold_data()
    {
        QTest::addColumn<bool>("udf");
        QTest::newRow("UDF") << true;
        QTest::newRow("ISO-9660 only") << false;
    }

    void namesUdfCannotHold()
    {
        QFETCH(bool, udf);
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("disc"));
        // These four bytes are U+1F600, which lies above U+FFFF and so does not fit into one
        // 16-bit unit.
        const QString name = folder + QString::fromUtf8("/smile \xf0\x9f\x98\x80.txt");
        QVERIFY(writeFile(name, "s"));
        ImageStream stream;
        QStringList args{QStringLiteral("--path-list"), pathListFor(work, folder)};
        if (udf)
            args.prepend(QStringLiteral("-UDF"));
        const ToolTest::ToolRun run = runMkisofs(stream, args);
        // Without UDF the same name is no obstacle: the ISO-9660 name is a changed one anyway, and
        // the image must come whole.
        if (!udf) {
            checkWholeImage(run);
            return;
        }
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Cannot open '%1'").arg(name).toUtf8()), run.err.constData());
        QCOMPARE(stream->IsStoped(), 1);
    }

    // Only UDF carries a file of 4 GiB or more whole; without it the file is named.
    void filesOf4GiB_data()
    {
        QTest::addColumn<bool>("udf");
        QTest::newRow("UDF") << true;
        QTest::newRow("ISO-9660 only") << false;
    }

    void filesOf4GiB()
    {
        QFETCH(bool, udf);
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("disc"));
        const QString big = folder + QStringLiteral("/BIG.BIN");
        // ISO-9660 keeps a file's length in 32 bits, at most 4294967295, and this file is one byte
        // longer than that.
        QVERIFY(writeFile(big, "b") && QFile::resize(big, Q_INT64_C(4) * 1024 * 1024 * 1024)); // sparse
        ImageStream stream;
        QProcess tool;
        QStringList args{QStringLiteral("--path-list"), pathListFor(work, folder), QStringLiteral("-conduitfile"),
                         stream.name()};
        if (udf)
            args.prepend(QStringLiteral("-UDF"));
        tool.start(ToolTest::stagedProgram(QStringLiteral("mkisofs")), args);
        // Gives the announced size, or -1 when the tool ends without announcing one.
        const qint64 size = stream.waitForSize(tool);
        // The announced size is all this test needs. The stop saves moving more than 4 GiB through
        // the stream.
        stream->Stop();
        // waitForFinished returns false for a process that has already ended, as in the row
        // without UDF, so the state is asked first.
        QVERIFY(tool.state() == QProcess::NotRunning || tool.waitForFinished(30000));
        // Both rows end with 1, one because the stream was stopped and the other because the file
        // was refused. The size and the message tell them apart.
        QCOMPARE(tool.exitCode(), 1);
        if (udf) {
            // Larger, not equal: the image holds the whole file and the file system's own
            // structures.
            QVERIFY(size > Q_INT64_C(4) * 1024 * 1024 * 1024);
        } else {
            QCOMPARE(size, -1LL);
            const QByteArray err = tool.readAllStandardError();
            QVERIFY2(err.contains(QStringLiteral("Cannot open '%1'").arg(big).toUtf8()), err.constData());
        }
    }

    void stoppedStreamEndsTheTool()
    {
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("disc"));
        QVERIFY(writeFile(folder + QStringLiteral("/BIG.BIN"), pattern(16 * 1024 * 1024, 'z')));

        ImageStream stream;
        QProcess tool;
        tool.start(ToolTest::stagedProgram(QStringLiteral("mkisofs")),
                   {QStringLiteral("-UDF"), QStringLiteral("--path-list"), pathListFor(work, folder),
                    QStringLiteral("-conduitfile"), stream.name()});
        QVERIFY(stream.waitForSize(tool) > 16 * 1024 * 1024);
        // Nobody reads: the tool waits on the full ring until the stop.
        QTest::qWait(200);
        // If the tool had ended by itself, the stop below would be tested on nothing.
        QCOMPARE(tool.state(), QProcess::Running);
        QElapsedTimer timer;
        timer.start();
        stream->Stop();
        // The wait allows more time than the 5 seconds checked next, so a slow end is reported as
        // slow and not as a tool that hangs.
        QVERIFY(tool.waitForFinished(10000));
        QVERIFY2(timer.elapsed() < 5000, "the tool did not end promptly");
        // Unlike after a signal, the tool notices the stop itself and ends in an orderly way with
        // its own message.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(tool.readAllStandardError().contains("stopped"));
    }

    // genisoimage misbehaving in ways the real one cannot be made to show on demand.
    void imageToolFaults_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("problem");
        // The announced image is 16 sectors of 2048 bytes, 32768 in all. The short one lacks the
        // last sector: 15 times 2048 is 30720.
        QTest::newRow("short image") << "short" << "ended after 30720 of 32768 bytes";
        QTest::newRow("long image") << "long" << "more than the 32768 bytes";
        QTest::newRow("failing genisoimage") << "fails" << "exit code 3";
        QTest::newRow("message about a file") << "shrinks" << "Cannot read '/photos/IMG_1.JPG'";
    }

    void imageToolFaults()
    {
        QFETCH(QString, mode);
        QFETCH(QString, problem);
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("disc"));
        QVERIFY(writeFile(folder + QStringLiteral("/A.TXT"), "a"));
        ImageStream stream;
        const ToolTest::ToolRun run = runMkisofs(stream, {QStringLiteral("--path-list"), pathListFor(work, folder)},
                                                 ToolTest::withFakeGenisoimage(mode));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // The size is out before the fault shows, so a reader already expects 32768 bytes and only
        // the stopped stream tells it that they are not coming.
        QVERIFY(run.out.contains("isosize=32768"));
        QVERIFY2(run.err.contains(problem.toUtf8()), run.err.constData());
        QCOMPARE(stream->IsStoped(), 1);
    }

    void translatesGenisoimageMessages_data()
    {
        // The rows cover paths with and without quotes, and text after the path such as "-
        // ignoring" or "(7) max is 6", which must not end up in the translated line.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing") << "genisoimage: No such file or directory. Invalid node - '/d/x'."
                                 << "Non-existent or inaccessible: '/d/x'";
        QTest::newRow("unreadable") << "genisoimage: Permission denied. File /d/s is not readable - ignoring"
                                    << "Cannot open '/d/s'";
        QTest::newRow("folder") << "genisoimage: Permission denied. Unable to open directory /d/sub"
                                << "Cannot open '/d/sub'";
        QTest::newRow("vanished") << "genisoimage: No such file or directory. cannot open '/d/x'"
                                  << "Cannot open '/d/x'";
        QTest::newRow("link") << "genisoimage: Symlink /d/l ignored - continuing." << "Cannot open '/d/l'";
        QTest::newRow("too deep")
            << "genisoimage: Directories too deep for '/d/a/b/c/d/e/f/g' (7) max is 6; ignored - continuing."
            << "Cannot open '/d/a/b/c/d/e/f/g'";
        // The file was opened and then came up short, so the line says "Cannot read" where the
        // others speak of opening.
        QTest::newRow("shrunk") << "genisoimage: File '/d/b' did shrink." << "Cannot read '/d/b'";
        // A message about no particular file has no translation and gives an empty string.
        QTest::newRow("other") << "genisoimage: Volume ID string too long" << "";
    }

    void translatesGenisoimageMessages()
    {
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(GenIsoImage::translateMessage(message), line);
    }

    void sizeFromPrintSize_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<qint64>("bytes");
        // The number is a count of sectors: 489 times 2048 is 1001472 bytes.
        QTest::newRow("small") << QByteArray("489\n") << qint64(489) * 2048;
        // Past 4 GiB and past 2^31 sectors' worth of bytes in 32 bits.
        QTest::newRow("above 4 GiB") << QByteArray("2621441\n") << Q_INT64_C(5368711168);
        // From here on the output gives no usable size. -1 stands for that, so a caller cannot
        // take it for an empty image.
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
        QTest::newRow("not a number") << QByteArray("Total extents scheduled\n") << qint64(-1);
        QTest::newRow("zero") << QByteArray("0\n") << qint64(-1);
        // This is 2^63 - 1, which still fits into 64 bits as a count, but not after it is
        // multiplied by 2048.
        QTest::newRow("overflow") << QByteArray("9223372036854775807\n") << qint64(-1);
    }

    void sizeFromPrintSize()
    {
        QFETCH(QByteArray, output);
        QFETCH(qint64, bytes);
        QCOMPARE(GenIsoImage::imageBytesFromPrintSize(output), bytes);
    }
};

// The guiless main creates no GUI application, so the tests run on a machine without a display.
QTEST_GUILESS_MAIN(MkisofsTest)
#include "tst_mkisofs.moc"
