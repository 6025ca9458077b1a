// Authoring with the real mplex and dvdauthor of the staged Frameworks/ folder, checked by lsdvd.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include "authoringtestsupport.h"
#include "filesizelimit.h"
#include "ozprocess.h"

using namespace AuthoringTest;

namespace {

// Length in seconds of the generated streams. The finished disc may differ by less than half a
// second, so 2.5 to 3.5 is the accepted span.
constexpr double kSeconds = 3.0;

// What lsdvd printed, reduced to the values the tests compare. A field whose pattern finds nothing
// stays empty or zero; raw keeps the full text so that a failed check can show it.
struct DiscReport {
    int titles = 0;
    double length = 0;
    QString format;
    QString aspect;
    QString audioFormat;
    QString audioLanguage;
    QString raw;
};

// If lsdvd cannot start or takes longer than 30 seconds, the report comes back with zero titles,
// so a caller that expects one title fails instead of passing on missing data.
DiscReport readDisc(const QString& folder)
{
    DiscReport report;
    QProcess lsdvd;
    lsdvd.start(QStringLiteral("lsdvd"), {QStringLiteral("-a"), QStringLiteral("-v"), folder});
    if (!lsdvd.waitForFinished(30000))
        return report;
    report.raw = QString::fromUtf8(lsdvd.readAllStandardOutput());
    // The multiline option lets '^' match at the start of every line, not just at the start of the
    // output. "Title: 01, Length: 00:01:03.500" is captured as 00, 01 and 03.500, which add up to
    // 63.5 seconds.
    static const QRegularExpression title(QStringLiteral("^Title: \\d+, Length: (\\d+):(\\d+):([\\d.]+)"),
                                          QRegularExpression::MultilineOption);
    static const QRegularExpression video(QStringLiteral("Format: (\\w+), Aspect ratio: ([\\d/]+)"));
    // Only the first audio track is read. The dot does not cross a line end, so language and
    // format come from the same line.
    static const QRegularExpression audio(QStringLiteral("Audio: 1, Language: (\\w+) .*Format: (\\w+),"));
    for (auto it = title.globalMatch(report.raw); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        ++report.titles;
        // Overwritten for each title, so with several titles the length is that of the last one.
        // Callers check that there is exactly one title first.
        report.length = match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toDouble();
    }
    const QRegularExpressionMatch videoMatch = video.match(report.raw);
    report.format = videoMatch.captured(1);
    report.aspect = videoMatch.captured(2);
    const QRegularExpressionMatch audioMatch = audio.match(report.raw);
    report.audioLanguage = audioMatch.captured(1);
    report.audioFormat = audioMatch.captured(2);
    return report;
}

} // namespace

// The source streams are made once in initTestCase() and copied into a separate work folder for
// each case, so a case may empty or delete its copies without harming the others.
class RealToolsTest : public QObject {
    Q_OBJECT

private:
    // Holds the streams and all the work folders, and removes them when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_streams;

    // For example, stream(true, "m2v") names "pal.m2v" in the streams folder.
    QString stream(bool pal, const char* kind) const
    {
        return m_streams + QStringLiteral("/%1.%2").arg(pal ? "pal" : "ntsc", kind);
    }

    // A work folder as DVD production prepares it: "video.m2v" and "audio.ac3" in a folder whose
    // name holds a blank, double quotes, '&', '%' and a non-ASCII letter.
    QString prepareWork(const QString& name, bool pal)
    {
        const QString work = m_dir.filePath(name) + QLatin1Char('/') + awkwardName();
        // QFile::copy() does not overwrite, so files left from an earlier use of the same name
        // have to go first.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        QFile::copy(stream(pal, "m2v"), work + QStringLiteral("/video.m2v"));
        QFile::copy(stream(pal, "ac3"), work + QStringLiteral("/audio.ac3"));
        return work;
    }

    // Runs one complete authoring pass and returns the recorded events. A failure before the end
    // comes back as a single text, which lacks the success event the caller looks for and appears
    // in its failure message.
    QStringList author(const QString& work, bool pal, bool withAudio)
    {
        OzmDVDAuthor author;
        if (!author.addVideo(work + QStringLiteral("/video.m2v"), 0))
            return {QStringLiteral("no video")};
        if (withAudio)
            author.addAudio(work + QStringLiteral("/audio.ac3"), QStringLiteral("English"), 0);
        author.setAspectRatio(OzmDVDAuthor::Aspect4x3);
        author.setTempPath(work);
        author.setTVStandard(pal ? OzmDVDAuthor::PAL : OzmDVDAuthor::NTSC);
        // Created before the run starts, so that the first events are recorded too.
        Recorder recorder(&author);
        if (!runToEnd(author, 120000))
            return {QStringLiteral("did not end")};
        return recorder.events;
    }

private slots:
    void initTestCase()
    {
        const QString stage = qEnvironmentVariable("TESSALY_STAGE_DIR");
        QVERIFY(!stage.isEmpty());
        // Set before any author object is created. The tools and the silence file are then
        // expected in Frameworks and Resources, next to this bin folder.
        qputenv(AppFolder::kOverrideVariable, QFile::encodeName(stage + QStringLiteral("/bin")));
        QVERIFY(QFileInfo(stage + QStringLiteral("/Frameworks/mplex")).isExecutable());
        QVERIFY(QFileInfo(stage + QStringLiteral("/Frameworks/dvdauthor")).isExecutable());
        QVERIFY(QFileInfo(stage + QStringLiteral("/Resources/silence.ac3")).size() > 0);

        m_streams = m_dir.filePath(QStringLiteral("streams"));
        QVERIFY(QDir().mkpath(m_streams));
        for (bool pal : {true, false})
            QVERIFY(makeDvdStreams(stream(pal, "m2v"), stream(pal, "ac3"), pal, kSeconds));
    }

    void authorsADvdThatReadersAccept_data()
    {
        QTest::addColumn<bool>("pal");
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<bool>("twice");
        // The second run meets the VOB and the DVD folder of the first and must cope with them.
        QTest::newRow("PAL, run twice into the same folder") << true << true << true;
        QTest::newRow("NTSC") << false << true << false;
        QTest::newRow("PAL without audio: the staged silence") << true << false << false;
    }

    void authorsADvdThatReadersAccept()
    {
        QFETCH(bool, pal);
        QFETCH(bool, withAudio);
        QFETCH(bool, twice);
        // The first four characters of the row names, "PAL,", "NTSC" and "PAL ", are still
        // different, so each row gets its own folder.
        const QString work = prepareWork(QString::fromLatin1(QTest::currentDataTag()).left(4), pal);
        for (int run = 0; run < (twice ? 2 : 1); ++run) {
            const QStringList events = author(work, pal, withAudio);
            QVERIFY2(events.contains(QStringLiteral("status AuthorSucceeded 0")), qPrintable(events.join(';')));
            // The final progress has to come after the success status, as the very last event.
            QCOMPARE(events.last(), QStringLiteral("progress 100"));
        }
        QVERIFY(QFileInfo::exists(work + QStringLiteral("/title_0.vob")));

        const DiscReport disc = readDisc(work + QStringLiteral("/dvd"));
        QVERIFY2(disc.titles == 1, qPrintable(disc.raw));
        QVERIFY2(qAbs(disc.length - kSeconds) < 0.5, qPrintable(disc.raw));
        QCOMPARE(disc.format, pal ? QStringLiteral("PAL") : QStringLiteral("NTSC"));
        QCOMPARE(disc.aspect, QStringLiteral("4/3"));
        // Checked for every row, since the silence used when no audio is added must be AC-3 as
        // well.
        QCOMPARE(disc.audioFormat, QStringLiteral("ac3"));
        // Without an added track no language was ever given, so there is none to compare.
        if (withAudio)
            QCOMPARE(disc.audioLanguage, QStringLiteral("en"));
    }

    void spentFilesGoOnceTheNextStepHasThem_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::newRow("removed") << true;
        QTest::newRow("kept") << false;
    }

    // Removed as the run goes, the work folder holds two of streams, title and DVD folder at a
    // time; kept, all three stay.
    void spentFilesGoOnceTheNextStepHasThem()
    {
        QFETCH(bool, remove);
        const QString work = prepareWork(QStringLiteral("spent-") + QLatin1String(QTest::currentDataTag()), true);
        OzmDVDAuthor author;
        QVERIFY(author.addVideo(work + QStringLiteral("/video.m2v"), 0));
        QVERIFY(author.addAudio(work + QStringLiteral("/audio.ac3"), QStringLiteral("English"), 0));
        author.setTempPath(work);
        author.setTVStandard(OzmDVDAuthor::PAL);
        author.setDeleteTempFiles(remove);
        QStringList whileFolderIsBuilt;
        // The direct connection runs the handler inside the signal's emission, so the listing
        // shows the folder at the moment the DVD step is announced. A queued call would look at it
        // later, when more files might be gone.
        connect(
            &author, &OzmDVDAuthor::statusChanged, &author,
            [&](OzmDVDAuthor::AuthorStatus status, int) {
                if (status == OzmDVDAuthor::AuthorStarted)
                    whileFolderIsBuilt = QDir(work).entryList(QDir::Files);
            },
            Qt::DirectConnection);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author, 120000));
        QVERIFY2(recorder.events.contains(QStringLiteral("status AuthorSucceeded 0")),
                 qPrintable(recorder.events.join(';')));
        const QStringList atEnd = QDir(work).entryList(QDir::Files);
        // With removal on, the streams must be gone by the time the DVD step starts, because the
        // VOB already contains them. The VOB itself is still needed then and goes only afterwards.
        for (const char* stream : {"video.m2v", "audio.ac3"})
            QCOMPARE(whileFolderIsBuilt.contains(QLatin1String(stream)), !remove);
        QVERIFY(whileFolderIsBuilt.contains(QStringLiteral("title_0.vob")));
        QCOMPARE(atEnd.contains(QStringLiteral("title_0.vob")), !remove);
        QCOMPARE(atEnd.contains(QStringLiteral("video.m2v")), !remove);
        QCOMPARE(readDisc(work + QStringLiteral("/dvd")).titles, 1);
    }

    void multiplexingFailuresOfTheRealTool_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("zero-byte streams") << "empty";
        QTest::newRow("work folder missing") << "missing";
        QTest::newRow("work folder not writable") << "readonly";
    }

    void multiplexingFailuresOfTheRealTool()
    {
        QFETCH(QString, kind);
        QString work = prepareWork(QStringLiteral("fail-") + kind, true);
        OzmDVDAuthor author;
        // The streams are added while they are intact. They are emptied only afterwards, so that
        // adding succeeds and the failure falls in the multiplexing step.
        QVERIFY(author.addVideo(work + QStringLiteral("/video.m2v"), 0));
        QVERIFY(author.addAudio(work + QStringLiteral("/audio.ac3"), QStringLiteral("English"), 0));
        if (kind == QLatin1String("empty")) {
            QVERIFY(writeFile(work + QStringLiteral("/video.m2v"), QByteArray()));
            QVERIFY(writeFile(work + QStringLiteral("/audio.ac3"), QByteArray()));
        } else if (kind == QLatin1String("missing")) {
            // This folder is never created. The sources keep their valid paths, because only the
            // folder handed to setTempPath() changes.
            work += QStringLiteral("/not here");
        } else {
            // Not even root may create files here.
            work = QStringLiteral("/proc");
        }
        author.setTempPath(work);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author, 60000));
        // The whole list is compared, so a DVD step started after the failed multiplexing would be
        // noticed.
        QCOMPARE(recorder.statuses(), (QStringList{"TitleMplexing 0", "TitleMplexFailed 0"}));
        // A failed run must not leave its tool in the static process list, which later runs share.
        QVERIFY(OzProcess::m_processList.isEmpty());
    }

    // The files of this program and its tools stop growing at a size, as on a full disk: the
    // multiplexer says only that a write failed, the work folder tells why.
    void fullDiskSaysWhy()
    {
        const QString work = prepareWork(QStringLiteral("full"), true);
        OzmDVDAuthor author;
        QVERIFY(author.addVideo(work + QStringLiteral("/video.m2v"), 0));
        QVERIFY(author.addAudio(work + QStringLiteral("/audio.ac3"), QStringLiteral("English"), 0));
        author.setTempPath(work);
        Recorder recorder(&author);
        // Well below the VOB and below the work folder's probe (64 KiB) while the log is short.
        const rlim_t limit = FileSizeLimit::pastOwnLog(16 * 1024);
        {
            // The object lives just for this block, so the limit surrounds the run and not the
            // checks that follow.
            FileSizeLimit full(limit);
            // Without a limit in force the run would succeed and the test would say nothing about
            // a full disk.
            QVERIFY(full.isSet());
            QVERIFY(runToEnd(author, 60000));
        }
        QCOMPARE(recorder.statuses(), (QStringList{"TitleMplexing 0", "TitleMplexFailed 0"}));
        const QString reason = author.failureReason();
        QVERIFY2(reason.contains(QStringLiteral("Failed write")) && reason.contains(QStringLiteral("title_0.vob")),
                 qPrintable(reason));
        // The cause is found by the 64 KiB probe, which fails with EFBIG only under a smaller
        // limit. If the log has already pushed the limit to 64 KiB or more, the probe fits and the
        // ending cannot be expected.
        if (limit < 64 * 1024)
            QVERIFY2(reason.endsWith(QStringLiteral("(%1)").arg(QString::fromLocal8Bit(std::strerror(EFBIG)))),
                     qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(RealToolsTest)
#include "tst_realtools.moc"
