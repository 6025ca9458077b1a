/*
 * Takes single titles through multiplexing with a fake mplex that records its arguments and
 * process id and behaves as the FAKE_MPLEX environment variable tells it. A typical test creates
 * the streams, gives their paths and the work folder to a Title, calls mplex(), which blocks until
 * the tool is done, and then compares the return value, the status and the recorded files. The
 * variable belongs to the whole process, so tests that set it clear it at their end.
 */
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include "authoringtestsupport.h"
#include "ozprocess.h"
#include "testsupport.h"
#include "title.h"

using namespace AuthoringTest;

// Lets QVariant carry the enum, which QTest::addColumn() and QFETCH need for the status column.
Q_DECLARE_METATYPE(Title::TitleConvertingStatus)

class TitleTest : public QObject {
    Q_OBJECT

private:
    // A work folder with an awkward name, holding a video and two audio streams.
    struct Streams {
        QString work;
        QString video;
        QString audioEn;
        QString audioFr;
    };

    // The sizes 3000, 200 and 100 are chosen so that each combination has its own sum: 3000 for
    // the video alone, 3200 with one audio and 3300 with both. Blanks and quotes in the names
    // would expose any step that splits or unquotes the arguments.
    Streams makeStreams(const FakeAppFolder& app)
    {
        Streams streams;
        streams.work = app.path() + QLatin1Char('/') + awkwardName();
        QDir().mkpath(streams.work);
        streams.video = streams.work + QStringLiteral("/video.m2v");
        streams.audioEn = streams.work + QStringLiteral("/audio en.ac3");
        streams.audioFr = streams.work + QStringLiteral("/audio \"fr\".ac3");
        writeFile(streams.video, QByteArray(3000, 'v'));
        writeFile(streams.audioEn, QByteArray(200, 'a'));
        writeFile(streams.audioFr, QByteArray(100, 'b'));
        return streams;
    }

private slots:
    void argumentsReachTheToolWhole_data()
    {
        QTest::addColumn<int>("audioCount");
        QTest::newRow("no audio: the silence file") << 0;
        QTest::newRow("one audio") << 1;
        QTest::newRow("two audios") << 2;
    }

    void argumentsReachTheToolWhole()
    {
        QFETCH(int, audioCount);
        FakeAppFolder app;
        QVERIFY(app.install(QStringLiteral("mplex")));
        const Streams streams = makeStreams(app);

        Title title;
        title.addVideo(streams.video);
        QStringList audios;
        if (audioCount > 0)
            audios << streams.audioEn;
        if (audioCount > 1)
            audios << streams.audioFr;
        for (const QString& audio : audios)
            title.addAudio(audio, QStringLiteral("English"));
        // The trailing slash is deliberate: the expected VOB path below has just one slash before
        // the file name.
        title.setTempPath(streams.work + QLatin1Char('/'));
        QVERIFY(title.mplex(3));
        QCOMPARE(title.processStatus(), Title::MplexDone);

        const QString vob = streams.work + QStringLiteral("/title_3.vob");
        QCOMPARE(title.vobPath(), vob);
        QVERIFY2(QFileInfo::exists(vob), "the tool must be told the VOB name with its '%' intact");
        // The tool reads its output name as a number pattern, so each '%' is passed doubled: "a%b"
        // goes out as "a%%b" and the file is still called "a%b".
        QStringList expected{"-v", "1", "-f", "8", "-o", QString(vob).replace("%", "%%"), streams.video};
        expected << (audios.isEmpty() ? QStringList{app.silencePath()} : audios);
        // The recorded list is compared as a whole, so an argument split at a blank would show up
        // as an extra entry.
        QCOMPARE(readLines(app.recordFile("mplex.args")), expected);

        // The silence file is no source of the title.
        QCOMPARE(title.sourceFilesSize(), qint64(3000 + (audioCount > 0 ? 200 : 0) + (audioCount > 1 ? 100 : 0)));
    }

    // The mode selects the fake tool's behaviour, written is the expected return value of mplex(),
    // and status is what processStatus() must say afterwards.
    void outcomeOfTheTool_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("written");
        QTest::addColumn<Title::TitleConvertingStatus>("status");
        QTest::newRow("success") << "ok" << true << Title::MplexDone;
        QTest::newRow("error line") << "error" << false << Title::MplexError;
        // This tool does not exit by itself, so the error line alone has to end the step and the
        // tool.
        QTest::newRow("error line, tool keeps running") << "error-hang" << false << Title::MplexError;
        QTest::newRow("under-run line excuses the exit code") << "underrun" << true << Title::MplexDone;
        // A message cut between two reads must still be recognised, so matching has to work on
        // whole lines and not on single reads.
        QTest::newRow("under-run line read in two parts") << "underrun-split" << true << Title::MplexDone;
        QTest::newRow("under-run line without newline") << "underrun-unterminated" << true << Title::MplexDone;
        QTest::newRow("indented error text is no error line") << "indented-error" << true << Title::MplexDone;
        QTest::newRow("non-zero exit") << "exit3" << false << Title::MplexError;
        QTest::newRow("crash") << "crash" << false << Title::MplexError;
        // An empty mode means that no tool is installed, so starting it fails.
        QTest::newRow("missing tool") << "" << false << Title::MplexError;
    }

    void outcomeOfTheTool()
    {
        QFETCH(QString, mode);
        QFETCH(bool, written);
        QFETCH(Title::TitleConvertingStatus, status);
        FakeAppFolder app;
        if (!mode.isEmpty())
            QVERIFY(app.install(QStringLiteral("mplex")));
        // The tool is a child process and inherits this variable, so it must be set before mplex()
        // starts it.
        qputenv("FAKE_MPLEX", mode.toUtf8());
        const Streams streams = makeStreams(app);

        Title title;
        title.addVideo(streams.video);
        title.addAudio(streams.audioEn, QStringLiteral("English"));
        title.setTempPath(streams.work);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(title.mplex(0), written);
        QCOMPARE(title.processStatus(), status);
        QVERIFY2(clock.elapsed() < 10000, "a failed tool must not be waited out");
        // Holds for every row, including the one that never had a tool and therefore has no
        // process id file.
        QVERIFY(!toolStillRuns(app.recordFile("mplex.pid")));
        QVERIFY(OzProcess::m_processList.isEmpty());
        qunsetenv("FAKE_MPLEX");
    }

    void abortKillsTheToolWithinASecondOrSo()
    {
        FakeAppFolder app;
        QVERIFY(app.install(QStringLiteral("mplex")));
        qputenv("FAKE_MPLEX", "hang");
        const Streams streams = makeStreams(app);
        Title title;
        title.addVideo(streams.video);
        title.setTempPath(streams.work);

        // The abort comes once the tool runs (it hangs), and in any case, so that the step ends.
        const QString pidFile = app.recordFile(QStringLiteral("mplex.pid"));
        QString notRunning;
        QElapsedTimer sinceAbort;
        // mplex() blocks the calling thread, so the abort has to come from a second one. The
        // thread uses this function's locals by reference and must have ended before they go out
        // of scope.
        QThread* aborter = QThread::create([&] {
            notRunning = waitUntil(QStringLiteral("the tool to run"), [&] { return toolStillRuns(pidFile); },
                                   [&] { return QStringLiteral("its process id file holds \"%1\"")
                                                    .arg(readLines(pidFile).join(QLatin1Char('\n'))); },
                                   30);
            // Started before abort() so that the time the abort itself takes is counted.
            sinceAbort.start();
            title.abort();
        });
        aborter->start();
        const bool written = title.mplex(0);
        // After this wait the other thread no longer touches notRunning and sinceAbort, so they
        // can be read without a lock. The checks come after the join because a failing one returns
        // at once and would leave the thread with dangling references.
        aborter->wait();
        delete aborter;
        VERIFY_NO_FAILURE(notRunning);
        QVERIFY(!written);
        QCOMPARE(title.processStatus(), Title::MplexKilled);
        // Well before the tool would have ended by itself.
        QVERIFY2(sinceAbort.elapsed() < 10000, "an aborted tool must not be waited out");
        QVERIFY(!toolStillRuns(pidFile));

        // An abort that comes before the step starts no tool at all.
        QFile::remove(app.recordFile("mplex.args"));
        Title early;
        early.addVideo(streams.video);
        early.setTempPath(streams.work);
        // The abort must be remembered until mplex() is called, not reset when the step begins.
        early.abort();
        QVERIFY(!early.mplex(0));
        QCOMPARE(early.processStatus(), Title::MplexKilled);
        // The record of the first run was deleted above, so a file here could only come from a
        // newly started tool.
        QVERIFY(!QFileInfo::exists(app.recordFile("mplex.args")));
        qunsetenv("FAKE_MPLEX");
    }

    void vobPathFollowsTheWorkFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("vob");
        QTest::newRow("trailing slash dropped") << "/w/" << 0 << "/w/title_0.vob";
        // One trailing slash is dropped and "/title_N.vob" is appended: "/w//" becomes "/w/" and
        // then "/w//title_12.vob". A folder that is just "/" is left alone and so ends up with two
        // slashes.
        QTest::newRow("only one slash dropped") << "/w//" << 12 << "/w//title_12.vob";
        QTest::newRow("lone slash stays") << "/" << 1 << "//title_1.vob";
    }

    void vobPathFollowsTheWorkFolder()
    {
        QFETCH(QString, folder);
        QFETCH(int, index);
        QFETCH(QString, vob);
        // A missing tool fails at once; what matters here is the name the index gives.
        FakeAppFolder app;
        Title title;
        title.setTempPath(folder);
        // The result is ignored on purpose, since the path must be set even when the step fails.
        title.mplex(index);
        QCOMPARE(title.vobPath(), vob);
    }

    void languageCodesAndMissingFiles()
    {
        Title title;
        title.addVideo(QStringLiteral("/nonexistent/video.m2v"));
        title.addAudio(QStringLiteral("/nonexistent/a.ac3"), QStringLiteral("English"));
        title.addAudio(QStringLiteral("/nonexistent/b.ac3"), QStringLiteral("Klingon"));
        title.addSubtitle(QStringLiteral("/nonexistent/s.sub"), QStringLiteral("Deutsch (German)"));
        // An unknown language yields an empty code instead of being left out, so the list keeps
        // one entry per track in the order of adding.
        QCOMPARE(title.audioLanguageList(), (QStringList{"EN", ""}));
        QCOMPARE(title.subtitleLanguageList(), QStringList{"DE"});
        // Files that do not exist count as zero bytes rather than as an error.
        QCOMPARE(title.sourceFilesSize(), qint64(0));
        QVERIFY(title.spumux());
    }
};

QTEST_GUILESS_MAIN(TitleTest)
#include "tst_title.moc"
