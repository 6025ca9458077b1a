/*
 * Runs OzmDVDAuthor with fake mplex and dvdauthor tools and checks the statuses, progress figures,
 * failure reasons and folders that come out of it. init() prepares a fresh application folder with
 * two small sources, useTools() installs the fakes and picks their behaviour, and fill() hands the
 * sources to the author under test. The tools are processes of their own, so what they saw comes
 * back through record files, while a Recorder gathers the author's signals as lines of text.
 * Behaviour is chosen through environment variables, which must be set before the tool that is to
 * read them starts.
 */
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "authoringtestsupport.h"
#include "ozprocess.h"
#include "privatefolder.h"
#include "readonlymount.h"
#include "testsupport.h"

using namespace AuthoringTest;

// Qt Test runs init() and cleanup() around each row of a test, and takes a slot ending in _data as
// the table for the slot of the same name. Helpers have to stay out of the private slots section,
// or they would be run as tests.
class OzmDVDAuthorTest : public QObject {
    Q_OBJECT

private:
    // Owned for one row: init() makes it and cleanup() drops it. The three paths below lie inside
    // it and mean nothing without it.
    std::unique_ptr<FakeAppFolder> m_app;
    QString m_work;
    QString m_video;
    QString m_audio;

    // An empty mode leaves that tool uninstalled, which is how the rows for a missing tool are
    // made. A second call switches the modes for the next run, as failuresSayWhy() does.
    void useTools(const QByteArray& mplexMode, const QByteArray& dvdauthorMode)
    {
        if (!mplexMode.isEmpty()) {
            QVERIFY(m_app->install(QStringLiteral("mplex")));
            qputenv("FAKE_MPLEX", mplexMode);
        }
        if (!dvdauthorMode.isEmpty()) {
            QVERIFY(m_app->install(QStringLiteral("dvdauthor")));
            qputenv("FAKE_DVDAUTHOR", dvdauthorMode);
        }
    }

    // The text goes into a file and just its path into the environment, so a test can hand over
    // several lines and '\r' without any quoting.
    void setToolOutput(const QByteArray& text)
    {
        const QString path = m_app->recordFile(QStringLiteral("dvdauthor.stderr"));
        QVERIFY(writeFile(path, text));
        qputenv("FAKE_STDERR_FILE", QFile::encodeName(path));
    }

    // All titles share the same two files. addVideo() has to come before addAudio() for a title,
    // because audio is refused for an index that has no title yet. A test that needs another work
    // folder calls setTempPath() again afterwards.
    void fill(OzmDVDAuthor& author, int titles = 1)
    {
        for (int i = 0; i < titles; ++i) {
            QVERIFY(author.addVideo(m_video, i));
            QVERIFY(author.addAudio(m_audio, QStringLiteral("English"), i));
        }
        author.setTempPath(m_work);
    }

    // The real folder the fake tool started in, as it recorded it in `recordDir`.
    static QString toolFolder(const QString& recordDir)
    {
        // value(0) gives an empty string when nothing was recorded, where at(0) would be out of
        // range.
        return readLines(recordDir + QStringLiteral("/dvdauthor.cwd")).value(0);
    }

    // Links are resolved, so two paths to one place compare equal. A path that does not exist
    // gives an empty string.
    static QString realPath(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    // A tool counts as run once its .args file is in the record folder. The tests mostly use the
    // opposite, to prove that a stage was not reached.
    bool ran(const QString& tool) const
    {
        return QFileInfo::exists(m_app->recordFile(tool + QStringLiteral(".args")));
    }

    // Checks the system and the program's own books: no recorded pid may still be running, and
    // OzProcess must have dropped its entries. It is also called after runs in which a tool never
    // started, so a pid file may be absent.
    void verifyNoToolLeft()
    {
        QVERIFY(!toolStillRuns(m_app->recordFile(QStringLiteral("mplex.pid"))));
        QVERIFY(!toolStillRuns(m_app->recordFile(QStringLiteral("dvdauthor.pid"))));
        QVERIFY(OzProcess::m_processList.isEmpty());
    }

    // Whether `path` names the file or folder `held`.
    static bool names(const QString& path, const struct stat& held)
    {
        struct stat named {};
        // lstat() looks at the name itself, so a symbolic link does not pass for the folder it
        // leads to. Device and inode together tell a file apart from others even after it was
        // renamed.
        return ::lstat(QFile::encodeName(path).constData(), &named) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino;
    }

    static QStringList progressAfterAuthorStarted(const QStringList& events)
    {
        // indexOf() gives -1 when authoring never started. The loop then ends at once and the list
        // stays empty, instead of taking in the progress of multiplexing.
        const int started = events.indexOf(QStringLiteral("status AuthorStarted 0"));
        QStringList progress;
        for (int i = started + 1; started >= 0 && i < events.size(); ++i) {
            // "progress " has nine characters, so "progress 55" leaves "55".
            if (events.at(i).startsWith(QLatin1String("progress ")))
                progress << events.at(i).mid(9);
        }
        return progress;
    }

private slots:
    void init()
    {
        m_app = std::make_unique<FakeAppFolder>();
        QVERIFY(m_app->isValid());
        m_work = m_app->path() + QLatin1Char('/') + awkwardName();
        QVERIFY(QDir().mkpath(m_work));
        m_video = m_work + QStringLiteral("/video.m2v");
        m_audio = m_work + QStringLiteral("/audio.ac3");
        // Filler bytes are enough, since the fake tools take the place of the real ones. The files
        // are not empty here; emptySourcesDivideByNothing() overwrites them to get that case.
        QVERIFY(writeFile(m_video, QByteArray(4096, 'v')));
        QVERIFY(writeFile(m_audio, QByteArray(1024, 'a')));
    }

    void cleanup()
    {
        // The environment belongs to the whole test program, so a mode left set would reach the
        // tools of the next row. Unsetting a variable that was never set does nothing, so the list
        // need not match what the row used.
        for (const char* name : {"FAKE_MPLEX", "FAKE_DVDAUTHOR", "FAKE_VOB_BYTES", "FAKE_STDERR_FILE",
                                 PrivateFolder::kRunFolderVariable})
            qunsetenv(name);
        m_app.reset();
    }

    void settersAndDerivedNames()
    {
        OzmDVDAuthor author;
        QVERIFY(!author.addVideo(m_work + QStringLiteral("/missing.m2v"), 0));
        QVERIFY(author.addVideo(m_video, 5)); // appended whatever the index
        QVERIFY(!author.addVideo(m_video, 0));
        // Three calls leave one title: the missing file and the repeated one were refused without
        // adding anything.
        QCOMPARE(author.titleCount(), 1);
        // Title indexes run from 0 to titleCount() - 1, so with one title both 1 and -1 are
        // refused.
        QVERIFY(!author.addAudio(m_audio, QStringLiteral("English"), author.titleCount()));
        QVERIFY(!author.addAudio(m_audio, QStringLiteral("English"), -1));
        QVERIFY(!author.addAudio(m_work + QStringLiteral("/missing.ac3"), QStringLiteral("English"), 0));
        QVERIFY(author.addAudio(m_audio, QStringLiteral("English"), 0));

        // The work folder loses its trailing slash before other names are built on it. The target
        // is the dvd folder inside it until one is set, and a target that was set is given back as
        // it came, slash included.
        author.setTempPath(QStringLiteral("/w/"));
        QCOMPARE(author.tempFolder(), QStringLiteral("/w"));
        QCOMPARE(author.tempDVDFolder(), QStringLiteral("/w/dvd"));
        QCOMPARE(author.targetFolder(), QStringLiteral("/w/dvd"));
        QCOMPARE(author.authorXmlFilePath(), QStringLiteral("/w/author.xml"));
        author.setTargetFolder(QStringLiteral("/out/"));
        QCOMPARE(author.targetFolder(), QStringLiteral("/out/"));

        QCOMPARE(author.TVStandardStr(), QStringLiteral("ntsc"));
        author.setTVStandard(OzmDVDAuthor::TVStandard(2));
        QCOMPARE(author.TVStandardStr(), QStringLiteral("pal"));
        QCOMPARE(author.aspectRatioStr(), QStringLiteral("4:3"));
        // Two values of the enum share the text 16:9, while a fresh object answers 4:3.
        for (int ratio : {0, 2}) {
            author.setAspectRatio(OzmDVDAuthor::AspectRatio(ratio));
            QCOMPARE(author.aspectRatioStr(), QStringLiteral("16:9"));
        }
    }

    void progressPhases_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("emitted");
        // Each phase has half of the bar, in whole numbers: 99 percent of multiplexing is 99 / 2 =
        // 49, and 1 percent of authoring is 50 + 1 / 2 = 50. A phase that is not known still sends
        // its one signal, with 0.
        QTest::newRow("multiplexing") << 99 << int(OzmDVDAuthor::MplexProgress) << 49;
        QTest::newRow("authoring done") << 100 << int(OzmDVDAuthor::AuthorProgress) << 100;
        QTest::newRow("authoring begun") << 1 << int(OzmDVDAuthor::AuthorProgress) << 50;
        QTest::newRow("unknown phase") << 80 << 7 << 0;
    }

    void progressPhases()
    {
        QFETCH(int, percent);
        QFETCH(int, type);
        QFETCH(int, emitted);
        OzmDVDAuthor author;
        QSignalSpy spy(&author, &OzmDVDAuthor::progressChanged);
        author.makeProgressChange(percent, OzmDVDAuthor::ProgressType(type));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toInt(), emitted);
    }

    void withoutTitlesNothingHappens()
    {
        useTools("ok", "ok");
        OzmDVDAuthor author;
        author.setTempPath(m_work);
        Recorder recorder(&author);
        // Both tools are installed and would work, so the silence comes from the missing titles:
        // the run ends by itself and sends neither a status nor progress.
        QVERIFY(runToEnd(author));
        QCOMPARE(recorder.events, QStringList());
        QVERIFY(!ran(QStringLiteral("mplex")));
    }

    void goodRunReportsEachStepInOrder_data()
    {
        QTest::addColumn<int>("standard");
        QTest::addColumn<bool>("ownTarget");
        QTest::addColumn<QString>("videoFormat");
        QTest::newRow("PAL into the work folder") << int(OzmDVDAuthor::PAL) << false << "PAL";
        QTest::newRow("NTSC into a folder of the user") << int(OzmDVDAuthor::NTSC) << true << "NTSC";
    }

    void goodRunReportsEachStepInOrder()
    {
        QFETCH(int, standard);
        QFETCH(bool, ownTarget);
        QFETCH(QString, videoFormat);
        useTools("ok", "ok");
        // The title is 10 MB, so the figures 2 MB and 5 MB below are 20 and 50 percent of
        // authoring, which are sent as 50 + 10 = 60 and 50 + 25 = 75.
        qputenv("FAKE_VOB_BYTES", QByteArray::number(10 * 1048576));
        // Progress pieces end in '\r' as well as '\n'; other STAT lines are no progress.
        setToolOutput("STAT: Processing x.vob...\nSTAT: VOBU 1 at 2MB, 1 PGCs\rSTAT: VOBU 9 at 5MB, 1 PGCs\n"
                      "STAT: fixed 9 VOBUs\n");
        OzmDVDAuthor author;
        fill(author);
        author.setTVStandard(OzmDVDAuthor::TVStandard(standard));
        const QString target = m_app->path() + QStringLiteral("/my dvd");
        if (ownTarget)
            author.setTargetFolder(target);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));

        // The whole list is compared, so a surplus signal fails too. Progress 50 marks the end of
        // multiplexing and comes before AuthorStarted, and the last 100 comes after
        // AuthorSucceeded.
        QCOMPARE(recorder.events,
                 (QStringList{"status TitleMplexing 0", "status TitleMplexOk 0", "status TitleSpumuxing 0",
                              "status TitleSpumuxOk 0", "progress 50", "status AuthorStarted 0", "progress 60",
                              "progress 75", "status AuthorSucceeded 0", "progress 100"}));
        const QString output = ownTarget ? target : m_work + QStringLiteral("/dvd");
        // The tool's VIDEO_TS, from its working folder, is the one made in the output folder.
        QCOMPARE(readLines(m_app->recordFile("dvdauthor.args")),
                 (QStringList{"-o", ".", "-x", m_work + QStringLiteral("/author.xml")}));
        QCOMPARE(readLines(m_app->recordFile("dvdauthor.videots")).value(0),
                 QFileInfo(output + QStringLiteral("/VIDEO_TS")).canonicalFilePath());
        QCOMPARE(readLines(m_app->recordFile("dvdauthor.format")), QStringList{videoFormat});
        QVERIFY(QFileInfo::exists(output + QStringLiteral("/VIDEO_TS/VIDEO_TS.IFO")));
        // The multiplexed title stays in the work folder after a good run, even where the DVD goes
        // to another folder.
        QVERIFY(QFileInfo::exists(m_work + QStringLiteral("/title_0.vob")));
        verifyNoToolLeft();
    }

    void progressAcrossTitlesAndLargeFigures()
    {
        useTools("ok", "ok");
        // Two titles of 4000 MiB each (sparse files): figures above 2047 MB must not overflow.
        qputenv("FAKE_VOB_BYTES", QByteArray::number(qint64(4000) * 1048576));
        setToolOutput("STAT: VOBU 10 at 900MB, 1 PGCs\n"
                      "STAT: VOBU 11 at 3MB, 1 PGCs\n"       // next title: 900 MB are done
                      "STAT: VOBU 12 at 6MB, 1 PGCs\n"       // (900 + 6) * 100 / 8000 = 11
                      "STAT: VOBU 13 at 3000MB, 1 PGCs\n"    // (900 + 3000) * 100 / 8000 = 48
                      "STAT: VOBU 13 at 3000MB, 1 PGCs\n"    // equal: nothing
                      "STAT: VOBU 14 at\n"                   // four fields: nothing
                      " STAT: VOBU 15 at 7000MB, 1 PGCs\n"); // not at the start: nothing
        OzmDVDAuthor author;
        fill(author, 2);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        // The titles share the multiplexing half of the bar: with two of them, the first ends at
        // 25 and the second at 50.
        QCOMPARE(recorder.events.mid(0, 10),
                 (QStringList{"status TitleMplexing 0", "status TitleMplexOk 0", "status TitleSpumuxing 0",
                              "status TitleSpumuxOk 0", "progress 25", "status TitleMplexing 1",
                              "status TitleMplexOk 1", "status TitleSpumuxing 1", "status TitleSpumuxOk 1",
                              "progress 50"}));
        // 900 * 100 / 8000 = 11 gives 50 + 11 / 2 = 55, and 906 MB gives 11 and so 55 once more.
        // 3900 MB gives 48 and 50 + 24 = 74. The step back from 900 to 3 sends nothing itself; it
        // shows that a new title began. The last 100 belongs to the success.
        QCOMPARE(progressAfterAuthorStarted(recorder.events), (QStringList{"55", "55", "74", "100"}));
        // The sum is 8388608000 bytes, more than 32 bits can hold, so the factor is widened before
        // the multiplication.
        QCOMPARE(author.totalDVDSize(), quint64(8000) * 1048576);
    }

    void progressReadInPieces()
    {
        useTools("ok", "split-progress");
        qputenv("FAKE_VOB_BYTES", QByteArray::number(10 * 1048576));
        OzmDVDAuthor author;
        fill(author);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        // With a title of 10 MB, 60 and 70 stand for 2 MB and 4 MB. A progress line that arrives
        // in fragments has to be joined before its figure is read, or these values would be
        // missing or wrong.
        QCOMPARE(progressAfterAuthorStarted(recorder.events), (QStringList{"60", "70", "100"}));
    }

    void emptySourcesDivideByNothing()
    {
        useTools("ok", "ok");
        qputenv("FAKE_VOB_BYTES", "0");
        // The title has no bytes, so there is no total to take a share of. This line must then
        // send nothing, and progress goes from 50 straight to 100.
        setToolOutput("STAT: VOBU 1 at 2MB, 1 PGCs\n");
        QVERIFY(writeFile(m_video, QByteArray()));
        QVERIFY(writeFile(m_audio, QByteArray()));
        OzmDVDAuthor author;
        fill(author);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        // The four statuses of the title come first and are skipped.
        QCOMPARE(recorder.events.mid(4),
                 (QStringList{"progress 50", "status AuthorStarted 0", "status AuthorSucceeded 0", "progress 100"}));
    }

    void failuresEndInAStatus_data()
    {
        QTest::addColumn<QByteArray>("mplexMode");
        QTest::addColumn<QByteArray>("dvdauthorMode");
        QTest::addColumn<QStringList>("statuses");
        const QStringList multiplexed{"TitleMplexing 0", "TitleMplexOk 0", "TitleSpumuxing 0", "TitleSpumuxOk 0"};
        const QStringList mplexFailed{"TitleMplexing 0", "TitleMplexFailed 0"};
        QTest::newRow("mplex error line") << QByteArray("error") << QByteArray("ok") << mplexFailed;
        QTest::newRow("mplex crash") << QByteArray("crash") << QByteArray("ok") << mplexFailed;
        // TitleMplexing is sent before the tool is started, so it appears even where there is no
        // mplex to start.
        QTest::newRow("mplex missing") << QByteArray() << QByteArray("ok") << mplexFailed;
        QTest::newRow("dvdauthor exit code") << QByteArray("ok") << QByteArray("fail")
                                             << multiplexed + QStringList{"AuthorStarted 0", "AuthorFailed 0"};
        QTest::newRow("dvdauthor crash: one failure, no abort")
            << QByteArray("ok") << QByteArray("crash") << multiplexed + QStringList{"AuthorStarted 0", "AuthorFailed 0"};
        // Unlike TitleMplexing, AuthorStarted waits until the tool runs. A dvdauthor that cannot
        // be started therefore leads straight to AuthorFailed.
        QTest::newRow("dvdauthor missing") << QByteArray("ok") << QByteArray()
                                           << multiplexed + QStringList{"AuthorFailed 0"};
    }

    void failuresEndInAStatus()
    {
        QFETCH(QByteArray, mplexMode);
        QFETCH(QByteArray, dvdauthorMode);
        QFETCH(QStringList, statuses);
        useTools(mplexMode, dvdauthorMode);
        OzmDVDAuthor author;
        fill(author);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        QCOMPARE(recorder.statuses(), statuses);
        // A title that failed ends the run: building a DVD without it must not even be tried.
        if (statuses.contains(QStringLiteral("TitleMplexFailed 0")))
            QVERIFY(!ran(QStringLiteral("dvdauthor")));
        verifyNoToolLeft();
    }

    void failuresSayWhy_data()
    {
        QTest::addColumn<QByteArray>("mplexMode");
        QTest::addColumn<QByteArray>("dvdauthorMode");
        QTest::addColumn<QString>("reason");
        // Texts ending in a colon and a blank are just the beginning of the reason. A path or the
        // system's own words follow and differ between machines, which is why the test compares
        // with startsWith().
        QTest::newRow("mplex error line") << QByteArray("error") << QByteArray("ok")
                                          << "**ERROR: [mplex] Could not open for writing: ";
        QTest::newRow("mplex crash") << QByteArray("crash") << QByteArray("ok") << "mplex crashed";
        QTest::newRow("mplex exit code") << QByteArray("exit3") << QByteArray("ok") << "mplex ended with exit code 3";
        QTest::newRow("mplex missing") << QByteArray() << QByteArray("ok") << "mplex did not start: ";
        // The same mode serves as the exit code row of failuresEndInAStatus(), so an error line
        // from the tool is preferred to the bare exit code. The exit3 row shows the text used when
        // there is no such line.
        QTest::newRow("dvdauthor error line") << QByteArray("ok") << QByteArray("fail") << "ERR:  Cannot open VOB";
        QTest::newRow("dvdauthor crash") << QByteArray("ok") << QByteArray("crash") << "dvdauthor crashed";
        QTest::newRow("dvdauthor missing") << QByteArray("ok") << QByteArray() << "dvdauthor did not start: ";
    }

    // The folders take files here, so the tool's own words are the whole reason; a later run that
    // succeeds has none.
    void failuresSayWhy()
    {
        QFETCH(QByteArray, mplexMode);
        QFETCH(QByteArray, dvdauthorMode);
        QFETCH(QString, reason);
        useTools(mplexMode, dvdauthorMode);
        OzmDVDAuthor author;
        fill(author);
        // Looked at on the authoring thread as the status is sent: the reason is there already.
        QString reasonAtStatus;
        // The test object lives in the main thread, so a default connection would queue the call
        // and read the reason some time after the status. The direct one runs inside the emit. The
        // string needs no lock, because it is read here after the run has ended.
        connect(
            &author, &OzmDVDAuthor::statusChanged, this,
            [&](OzmDVDAuthor::AuthorStatus status, int) {
                if (status == OzmDVDAuthor::TitleMplexFailed || status == OzmDVDAuthor::AuthorFailed)
                    reasonAtStatus = author.failureReason();
            },
            Qt::DirectConnection);
        QVERIFY(runToEnd(author));
        QVERIFY2(reasonAtStatus.startsWith(reason), qPrintable(reasonAtStatus));
        QCOMPARE(author.failureReason(), reasonAtStatus);
        // A failed run wrote no DVD to check for.
        struct stat folder {};
        struct stat videoTs {};
        QVERIFY(!author.writtenDvd(folder, videoTs));

        // The same object runs again without another fill(): titles and paths outlive a run, while
        // status, reason and the written DVD belong to the latest one.
        useTools("ok", "ok");
        QVERIFY(runToEnd(author));
        QCOMPARE(author.processStatus(), OzmDVDAuthor::AuthorSucceeded);
        QCOMPARE(author.failureReason(), QString());
        QVERIFY(author.writtenDvd(folder, videoTs));
    }

    void abortStopsEveryStage_data()
    {
        QTest::addColumn<QByteArray>("mplexMode");
        QTest::addColumn<QByteArray>("dvdauthorMode");
        QTest::addColumn<QString>("waitFor");
        QTest::addColumn<QStringList>("statuses");
        // waitFor names the pid file that shows a stage has been reached, so the abort falls into
        // that stage and the statuses can be foretold.
        QTest::newRow("while multiplexing") << QByteArray("hang") << QByteArray("ok") << "mplex.pid"
                                            << QStringList{"TitleMplexing 0", "TitleMplexAborted 0"};
        QTest::newRow("while building the folder")
            << QByteArray("ok") << QByteArray("hang") << "dvdauthor.pid"
            << QStringList{"TitleMplexing 0", "TitleMplexOk 0", "TitleSpumuxing 0", "TitleSpumuxOk 0",
                           "AuthorStarted 0", "AuthorAborted 0"};
        // Nothing is waited for, so the thread may be anywhere when the abort comes. The empty
        // list stands for "not known beforehand" and selects the looser check in the test.
        QTest::newRow("right after start") << QByteArray("hang") << QByteArray("hang") << "" << QStringList();
    }

    void abortStopsEveryStage()
    {
        QFETCH(QByteArray, mplexMode);
        QFETCH(QByteArray, dvdauthorMode);
        QFETCH(QString, waitFor);
        QFETCH(QStringList, statuses);
        useTools(mplexMode, dvdauthorMode);
        OzmDVDAuthor author;
        fill(author);
        Recorder recorder(&author);
        author.start();
        if (!waitFor.isEmpty())
            QTRY_VERIFY(QFileInfo::exists(m_app->recordFile(waitFor)));
        QElapsedTimer clock;
        clock.start();
        author.abort();
        // A hanging tool does not end by itself, so the abort has to end it. Five seconds is where
        // the test gives up waiting; the limit asked for is the three seconds below.
        QVERIFY(author.wait(QDeadlineTimer(5000)));
        QVERIFY(clock.elapsed() < 3000);
        // wait() runs no event loop. Signals queued by the authoring thread are delivered here,
        // before the recorded list is read.
        QCoreApplication::sendPostedEvents();

        if (statuses.isEmpty()) {
            // Wherever the thread was, the caller learns that the run was aborted.
            QVERIFY(!recorder.statuses().isEmpty());
            QVERIFY2(recorder.statuses().last().contains(QStringLiteral("Aborted")), qPrintable(recorder.events.join(';')));
        } else {
            QCOMPARE(recorder.statuses(), statuses);
        }
        // Holds for all rows: an aborted run must not report success as well, however late the
        // abort came.
        QVERIFY(!recorder.statuses().contains(QStringLiteral("AuthorSucceeded 0")));
        verifyNoToolLeft();
    }

    void destructionStopsARunningTool()
    {
        useTools("hang", "ok");
        auto* author = new OzmDVDAuthor;
        fill(*author);
        author->start();
        QTRY_VERIFY(QFileInfo::exists(m_app->recordFile(QStringLiteral("mplex.pid"))));
        QElapsedTimer clock;
        clock.start();
        // No abort() goes before this, so the destructor itself has to stop the tool and wait for
        // the thread. Qt ends the program when a QThread is destroyed while it still runs.
        delete author;
        QVERIFY(clock.elapsed() < 3000);
        verifyNoToolLeft();
    }

    // The tool writes into the VIDEO_TS that was made and held, not into whatever has its name.
    void toolWritesIntoTheFolderHeld()
    {
        useTools("ok", "swap");
        const QString target = m_work + QStringLiteral("/dvd");
        // The tool is given "." as its output folder, so it learns from this variable where the
        // DVD folder is whose VIDEO_TS it swaps.
        qputenv("FAKE_DVD_FOLDER", QFile::encodeName(target));
        OzmDVDAuthor author;
        fill(author);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        qunsetenv("FAKE_DVD_FOLDER");
        QCOMPARE(recorder.statuses().last(), QStringLiteral("AuthorSucceeded 0"));
        // The tool's file lies in the folder that was renamed, and the new folder with the old
        // name stayed empty: the writing followed the folder, not the name.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/VIDEO_TS.moved/VIDEO_TS.IFO")));
        QVERIFY(QDir(target + QStringLiteral("/VIDEO_TS")).isEmpty());
        // What the run says it wrote is what the tool wrote into, not what has the name now.
        struct stat folder {};
        struct stat videoTs {};
        QVERIFY(author.writtenDvd(folder, videoTs));
        QVERIFY(names(target, folder));
        QVERIFY(names(target + QStringLiteral("/VIDEO_TS.moved"), videoTs));
        // The tool started in a folder of links of the private run folder, which goes with the run.
        const QString links = toolFolder(m_app->recordDir());
        QVERIFY2(links.startsWith(realPath(PrivateFolder::runFolder()) + QStringLiteral("/dvdauthor-")), qPrintable(links));
        QVERIFY(!QFileInfo::exists(links));
    }

    // Two runs of one user author at once: each has its own folder of links, and neither takes the
    // other's while its tool runs.
    void runsAtOnceKeepTheirOwnLinks()
    {
        // "hang" keeps the first tool running, so its links are in use while the second run makes
        // and removes its own.
        useTools("ok", "hang");
        OzmDVDAuthor first;
        fill(first);
        first.start();
        const QString firstRecord = m_app->recordDir();
        // Waits for a line and not just for the file, which may exist for a moment before anything
        // is in it.
        QTRY_VERIFY_WITH_TIMEOUT(!readLines(firstRecord + QStringLiteral("/dvdauthor.earlier")).value(0).isEmpty(), 30000);
        const QString firstLinks = toolFolder(firstRecord);
        const QString firstVideoTs = realPath(m_work + QStringLiteral("/dvd/VIDEO_TS"));

        const QString secondRecord = m_app->path() + QStringLiteral("/record2");
        const QString secondWork = m_app->path() + QStringLiteral("/work2");
        QVERIFY(QDir().mkpath(secondRecord) && QDir().mkpath(secondWork));
        // A process gets its environment when it starts. The first dvdauthor already runs and
        // keeps its record folder and mode, so these two changes reach the second run alone.
        qputenv("FAKE_RECORD_DIR", QFile::encodeName(secondRecord));
        qputenv("FAKE_DVDAUTHOR", "ok");
        OzmDVDAuthor second;
        fill(second);
        // Replaces the work folder set by fill(), which the first run is still using.
        second.setTempPath(secondWork);
        Recorder recorder(&second);
        QVERIFY(runToEnd(second));
        QCOMPARE(recorder.statuses().last(), QStringLiteral("AuthorSucceeded 0"));
        QVERIFY2(toolFolder(secondRecord) != firstLinks, qPrintable(firstLinks));
        // The first run's links still lead to the first run's folders.
        QCOMPARE(realPath(firstLinks + QStringLiteral("/VIDEO_TS")), firstVideoTs);
        QVERIFY(QFileInfo(firstLinks + QStringLiteral("/AUDIO_TS")).isDir());

        // The first tool would hang on, so the run is ended by force; its folder of links has to
        // go after an abort too.
        first.abort();
        QVERIFY(first.wait(QDeadlineTimer(30000)));
        QVERIFY(!QFileInfo::exists(firstLinks));
        verifyNoToolLeft();
    }

    void linksGoWhereLinksCanBeMade_data()
    {
        // The private run folder handed down: "refused" a link, "stick" a folder on an exFAT stick.
        QTest::addColumn<QString>("privateFolder");
        QTest::addColumn<bool>("workOnStick");
        QTest::newRow("private folder refused") << "refused" << false;
        QTest::newRow("private folder on exFAT") << "stick" << false;
        // The one row in which neither place can hold links, and so the one that has to fail.
        QTest::newRow("private folder refused, work folder on exFAT") << "refused" << true;
    }

    // The tool's links go into the private run folder; where it is refused or holds no links, into
    // the work folder; where neither holds them, the run fails naming both, before the earlier DVD
    // is touched. No folder of links stays.
    void linksGoWhereLinksCanBeMade()
    {
        QFETCH(QString, privateFolder);
        QFETCH(bool, workOnStick);
        std::unique_ptr<FuseStick> stick;
        if (privateFolder == QLatin1String("stick") || workOnStick) {
            stick = std::make_unique<FuseStick>(FuseStick::Exfat);
            if (!stick->isValid())
                QSKIP(qPrintable(QStringLiteral("no stick here: ") + stick->why()));
        }
        // A stick is also there when the work folder lies on it, so its presence alone does not
        // decide. Just the row with the private folder on exFAT points into the stick; the others
        // use a path in the application folder.
        const QString handedDown = stick && !workOnStick ? stick->path() + QStringLiteral("/tessaly")
                                                         : m_app->path() + QStringLiteral("/private");
        // A link in the place of the private folder is refused even though it leads to a folder
        // that can be written.
        if (privateFolder == QLatin1String("refused"))
            QVERIFY(QFile::link(m_app->path(), handedDown));
        qputenv(PrivateFolder::kRunFolderVariable, QFile::encodeName(handedDown));
        const QString work = workOnStick ? stick->path() + QStringLiteral("/work") : m_work;
        QVERIFY(QDir().mkpath(work));
        useTools("ok", "ok");
        // The DVD folder is never on the stick, so the rows differ in nothing but the places for
        // the links.
        const QString target = m_app->path() + QStringLiteral("/dvd");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/VIDEO_TS")));
        QVERIFY(writeFile(target + QStringLiteral("/VIDEO_TS/VTS_02_1.VOB"), "old"));
        const QStringList earlier = treeSnapshot(target);

        OzmDVDAuthor author;
        fill(author);
        author.setTempPath(work);
        author.setTargetFolder(target);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        const QStringList linkFolders{QStringLiteral("dvdauthor-*")};
        // Hidden and System are asked for as well, because QDir counts a broken link among the
        // system entries and would leave it out otherwise.
        QCOMPARE(QDir(work).entryList(linkFolders, QDir::AllEntries | QDir::Hidden | QDir::System), QStringList());
        QCOMPARE(QDir(handedDown).entryList(linkFolders, QDir::AllEntries | QDir::Hidden | QDir::System), QStringList());
        // In both rows that succeed the private folder was of no use, so the recorded folder of
        // the tool has to lie in the work folder.
        if (!workOnStick) {
            QCOMPARE(recorder.statuses().last(), QStringLiteral("AuthorSucceeded 0"));
            const QString links = toolFolder(m_app->recordDir());
            QVERIFY2(links.startsWith(realPath(work) + QStringLiteral("/dvdauthor-")), qPrintable(links));
            return;
        }
        // Multiplexing went well on the stick, since it needs no links. What follows its four
        // statuses is the failure alone, without AuthorStarted.
        QCOMPARE(recorder.statuses().mid(4), QStringList{"AuthorFailed 0"});
        const QString reason = author.failureReason();
        QVERIFY2(reason.contains(QStringLiteral("the private folder '%1' is a link").arg(handedDown)), qPrintable(reason));
        // The end of the folder's name is not known beforehand, so a pattern stands for it. The
        // path is escaped because characters in it could have a meaning in a regular expression.
        QVERIFY2(reason.contains(QRegularExpression(QRegularExpression::escape(work + QStringLiteral("/dvdauthor-"))
                                                    + QStringLiteral("[^/]+/VIDEO_TS' cannot be made: "))),
                 qPrintable(reason));
        QVERIFY(!ran(QStringLiteral("dvdauthor")));
        QCOMPARE(treeSnapshot(target), earlier);
    }

    void dvdFoldersThatCannotBeMadeEndTheRun_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<int>("error");
        QTest::newRow("a full disk") << "full" << ENOSPC;
        QTest::newRow("a read-only remount") << "readonly" << EROFS;
        QTest::newRow("a folder we may not write") << "closed" << EACCES;
    }

    // The DVD's own folders cannot be made in the DVD folder: the run is told it failed, and why,
    // and the tool never runs.
    void dvdFoldersThatCannotBeMadeEndTheRun()
    {
        QFETCH(QString, place);
        QFETCH(int, error);
        useTools("ok", "ok");
        const QString target = m_work + QStringLiteral("/stick");
        std::unique_ptr<ReadOnlyMount> mount;
        if (place == QLatin1String("closed")) {
            if (::geteuid() == 0)
                QSKIP("root may write in any folder");
            QVERIFY(QDir().mkpath(target));
            // With 0555 the folder can be read and entered, but nothing can be made in it.
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0555), 0);
        } else {
            // Full: its root and one file take all it has room for.
            mount = std::make_unique<ReadOnlyMount>(target, 1 << 20, place == QLatin1String("full") ? 2 : 0);
            if (!mount->isValid())
                QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: ") + mount->error()));
            // Written while the mount still takes files. In the "full" row it uses up the last
            // free place, so the next folder fails with ENOSPC; in the other row the mount is made
            // read-only after it, and the failure becomes EROFS.
            QVERIFY(writeFile(target + QStringLiteral("/note.txt"), "mine"));
            if (place == QLatin1String("readonly"))
                QVERIFY(mount->makeReadOnly());
        }
        OzmDVDAuthor author;
        fill(author);
        author.setTargetFolder(target);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        ::chmod(QFile::encodeName(target).constData(), 0755);
        // The titles were multiplexed in the work folder, which is writable. The DVD's folders are
        // made before the tool is started, so the failure comes without AuthorStarted.
        QCOMPARE(recorder.statuses().mid(4), QStringList{"AuthorFailed 0"});
        QCOMPARE(author.processStatus(), OzmDVDAuthor::AuthorFailed);
        const QString reason = author.failureReason();
        // The expected words are taken from strerror() and not written out, so they follow the
        // wording and language of the system.
        QVERIFY2(reason.contains(QStringLiteral("'%1/VIDEO_TS' cannot be made: %2")
                                     .arg(target, QString::fromLocal8Bit(std::strerror(error)))),
                 qPrintable(reason));
        QVERIFY(!ran(QStringLiteral("dvdauthor")));
        verifyNoToolLeft();
    }

    void earlierDvdIsRemovedWithoutFollowingLinks()
    {
        useTools("ok", "ok");
        const QString target = m_work + QStringLiteral("/dvd");
        const QString outside = m_app->path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(target + QStringLiteral("/VIDEO_TS")));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(target + QStringLiteral("/VIDEO_TS/VTS_02_1.VOB"), "old"));
        QVERIFY(writeFile(target + QStringLiteral("/notes.txt"), "mine"));
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
        // Two links lead outside: one among the files of the old VIDEO_TS, one in the place of
        // AUDIO_TS itself. Removing the old DVD must take the links and leave keep.txt behind
        // them.
        QVERIFY(QFile::link(outside, target + QStringLiteral("/VIDEO_TS/linked")));
        QVERIFY(QFile::link(outside, target + QStringLiteral("/AUDIO_TS")));

        OzmDVDAuthor author;
        fill(author);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        QCOMPARE(recorder.statuses().last(), QStringLiteral("AuthorSucceeded 0"));
        // "no" was recorded by the tool itself, so the old files were gone before it ran and not
        // just at the end.
        QCOMPARE(readLines(m_app->recordFile("dvdauthor.earlier")), QStringList{"no"});
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/VIDEO_TS/VTS_02_1.VOB")));
        QCOMPARE(readLines(outside + QStringLiteral("/keep.txt")), QStringList{"keep"});
        // Clearing is limited to the DVD's own folders; a file of the user beside them stays as it
        // was.
        QCOMPARE(readLines(target + QStringLiteral("/notes.txt")), QStringList{"mine"});
    }
};

// Queued signals and child processes need a QCoreApplication, which this provides without asking
// for a display.
QTEST_GUILESS_MAIN(OzmDVDAuthorTest)
#include "tst_ozmdvdauthor.moc"
