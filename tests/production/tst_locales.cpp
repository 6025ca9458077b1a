// The tests of the stream writer, of the parsers of every tool's output and of whole DVD runs,
// run again as a user's desktop starts a program: a new process whose locale comes from LANG
// alone. The C locale that every other test runs in hides what a decimal comma or a translated
// message does to the C library's conversions, to FFmpeg and to the tools we read.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport.h"

namespace {

constexpr int kSuiteTimeoutMs = 600000;
constexpr int kLastLines = 30;

// The locales of the table: the C one of CI, and two that write a decimal comma.
const char* const kLocales[] = {"C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"};

struct Suite {
    const char* program;  // under the build's tests folder, as <label>/<name>
    QStringList functions; // none: all of them
};

// The writer encoding a show (frames counted by ffprobe); the readers of the burn agent's,
// cdrecord's, the device watcher's, mkisofs', mplex's and dvdauthor's lines; and whole runs of
// the window to a DVD folder (frame-exact), an ISO image and the simulated writer.
const Suite kSuites[] = {
    {"engine/avwriter", {"writesDvdVideo"}},
    {"engine/dvdencoding", {"encodesForDvd"}},
    {"devices/ozdeviceparser", {}},
    {"devices/ozburnerinfo", {}},
    {"devices/ozburncmdprocess", {"discLines", "recorderBusLines", "recorderDiscStatus", "driveNameAndEraseResult"}},
    {"devices/devmonotor", {"eventLines", "fieldValues", "realToolOnSimulatedDrives"}},
    {"jobs/jobimage", {"folderToIsoFile", "folderBurn", "speedOption"}},
    {"authoring/title", {"outcomeOfTheTool"}},
    {"authoring/ozmdvdauthor", {"goodRunReportsEachStepInOrder", "progressAcrossTitlesAndLargeFigures", "failuresSayWhy"}},
    {"authoring/realtools", {"authorsADvdThatReadersAccept"}},
    {"production/dvdrun",
     {"wholeFramesAreAllEncoded", "toFolder", "toImage", "toWriterCopies:2 copies, eject and disc apart"}},
};

} // namespace

class TestLocales : public QObject {
    Q_OBJECT

private slots:
    void suiteRunsUnderTheDesktopLocale_data();
    void suiteRunsUnderTheDesktopLocale();

private:
    QTemporaryDir m_sandboxes;
};

void TestLocales::suiteRunsUnderTheDesktopLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("functions");
    for (const char* locale : kLocales) {
        for (const Suite& suite : kSuites) {
            QTest::addRow("%s %s", locale, suite.program)
                << QString::fromLatin1(locale) << QString::fromLatin1(suite.program) << suite.functions;
        }
    }
}

void TestLocales::suiteRunsUnderTheDesktopLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, program);
    QFETCH(QStringList, functions);
    VERIFY_SYSTEM_HAS_LOCALE(locale.toLatin1());
    const QString path = qEnvironmentVariable("TESSALY_TESTS_DIR") + QLatin1Char('/') + program;
    QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));

    // Each run in folders of its own, as every test gets them.
    const QString sandbox = m_sandboxes.filePath(QString(QTest::currentDataTag()).replace(QLatin1Char('/'), '-'));
    QProcess suite;
    suite.setProcessEnvironment(desktopEnvironment(locale.toLatin1()));
    suite.setWorkingDirectory(QFileInfo(path).absolutePath());
    suite.setProcessChannelMode(QProcess::MergedChannels);
    suite.start(qEnvironmentVariable("TESSALY_TEST_SANDBOX"), QStringList{sandbox, path} + functions);
    QVERIFY2(suite.waitForStarted(), qPrintable(suite.errorString()));
    const bool ended = suite.waitForFinished(kSuiteTimeoutMs);
    if (!ended)
        suite.kill();
    // What failed, and the suite's last words.
    const QStringList lines = QString::fromLocal8Bit(suite.readAll()).split(QLatin1Char('\n'));
    QStringList told = lines.filter(QRegularExpression(QStringLiteral("^(FAIL!|   Loc:)")));
    told << lines.mid(qMax(0, lines.size() - kLastLines));
    QVERIFY2(ended && suite.exitStatus() == QProcess::NormalExit && suite.exitCode() == 0,
             qPrintable(program + QStringLiteral(" under LANG=") + locale + QStringLiteral(":\n")
                        + told.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestLocales)
#include "tst_locales.moc"
