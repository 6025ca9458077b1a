// The burn engine's tools (the agent, cdrecord, the device watcher, the image tools) are read by
// parsers: under a German desktop they are still started in the C number format and English.
#include <QtTest>

#include "appfolder.h"
#include "testsupport.h"
#include "devicesrig.h"
#include "toolrunner.h"

class ToolLocaleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void toolSpeaksC_data();
    void toolSpeaksC();
};

void ToolLocaleTest::initTestCase()
{
    VERIFY_SYSTEM_HAS_LOCALE(kDecimalCommaLocale);
    // As a German desktop session starts the program.
    qunsetenv("LC_ALL");
    qputenv("LANG", kDecimalCommaLocale);
    qputenv("LC_NUMERIC", kDecimalCommaLocale);
    qputenv("LANGUAGE", "de");
}

void ToolLocaleTest::cleanupTestCase()
{
    qputenv("LC_ALL", "C");
}

void ToolLocaleTest::toolSpeaksC_data()
{
    QTest::addColumn<bool>("environmentGiven");
    QTest::newRow("the program's environment") << false;
    // As the image job and the script runner hand theirs.
    QTest::newRow("an environment given") << true;
}

void ToolLocaleTest::toolSpeaksC()
{
    QFETCH(bool, environmentGiven);
    FakeToolFolder tools;
    tools.install(QStringLiteral("tool"), QStringLiteral("localeprobe.sh"));
    ToolRunner runner;
    if (environmentGiven) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSALY_PROBE"), QStringLiteral("1"));
        runner.setEnvironment(environment);
    }
    QByteArrayList lines;
    runner.setOutputHandler([&](const QByteArray& line) { lines.append(line); });
    QVERIFY(runner.run(AppFolder::filePath(QStringLiteral("tool")), {}).succeeded());
    QCOMPARE(lines, (QByteArrayList{"LC_ALL=C.UTF-8 LANGUAGE=unset", "0.5"}));
}

QTEST_GUILESS_MAIN(ToolLocaleTest)
#include "tst_toollocale.moc"
