// mplex and dvdauthor are read by parsers: under a German desktop they are still started in the C
// number format and English, and dvdauthor keeps its TV standard.
#include <QTest>

#include "authoringtestsupport.h"
#include "testsupport.h"

using namespace AuthoringTest;

class ToolLocaleTest : public QObject {
    Q_OBJECT

private:
    // The fake `tool`, with the probe in front of it.
    static bool installProbed(const FakeAppFolder& app, const QString& tool)
    {
        const QString path = app.frameworksDir() + QLatin1Char('/') + tool;
        return app.install(tool) && QFile::rename(path, path + QStringLiteral(".real"))
               && app.install(QStringLiteral("localeprobe"))
               && QFile::rename(app.frameworksDir() + QStringLiteral("/localeprobe"), path);
    }

private slots:
    void initTestCase()
    {
        VERIFY_SYSTEM_HAS_LOCALE(kDecimalCommaLocale);
        // As a German desktop session starts the program.
        qunsetenv("LC_ALL");
        qputenv("LANG", kDecimalCommaLocale);
        qputenv("LC_NUMERIC", kDecimalCommaLocale);
        qputenv("LANGUAGE", "de");
    }

    void cleanupTestCase() { qputenv("LC_ALL", "C"); }

    void toolsSpeakC()
    {
        FakeAppFolder app;
        QVERIFY(app.isValid());
        QVERIFY(installProbed(app, QStringLiteral("mplex")));
        QVERIFY(installProbed(app, QStringLiteral("dvdauthor")));
        const QString work = app.path() + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(writeFile(work + QStringLiteral("/video.m2v"), QByteArray(4096, 'v')));
        QVERIFY(writeFile(work + QStringLiteral("/audio.ac3"), QByteArray(1024, 'a')));

        OzmDVDAuthor author;
        QVERIFY(author.addVideo(work + QStringLiteral("/video.m2v"), 0));
        QVERIFY(author.addAudio(work + QStringLiteral("/audio.ac3"), QStringLiteral("English"), 0));
        author.setTempPath(work);
        author.setTVStandard(OzmDVDAuthor::NTSC);
        Recorder recorder(&author);
        QVERIFY(runToEnd(author));
        QCOMPARE(recorder.statuses().value(recorder.statuses().size() - 1), QStringLiteral("AuthorSucceeded 0"));

        const QStringList spoken{"LC_ALL=C.UTF-8 LANGUAGE=unset", "0.5"};
        QCOMPARE(readLines(app.recordFile(QStringLiteral("mplex.locale"))), spoken);
        QCOMPARE(readLines(app.recordFile(QStringLiteral("dvdauthor.locale"))), spoken);
        QCOMPARE(readLines(app.recordFile(QStringLiteral("dvdauthor.format"))), QStringList{"NTSC"});
    }
};

QTEST_GUILESS_MAIN(ToolLocaleTest)
#include "tst_toollocale.moc"
