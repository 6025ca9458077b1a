/*
 * Checks the conversions between seconds, frame numbers and time strings against tables of worked
 * values, and the choice of video standard under different locales and stored preferences. Each
 * _data() slot fills the rows that the slot of the same name then runs through, one call per row.
 * The video standard depends on the environment a process starts with, so its test writes a
 * settings file and starts this same executable again as a child. main() tells the two modes apart
 * by the arguments, and the child's standard output is its answer.
 */
#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

#include "enginehelpers.h"
#include "ozpref.h"

// Lets QTest keep the type in its table columns and QFETCH take it out again; it has to stand
// outside any namespace.
Q_DECLARE_METATYPE(AVRational)

namespace {

const AVRational kPal = {25, 1};
const AVRational kNtsc = {30000, 1001};

// Child mode: "--video-standard <store file>" prints what defaultVideoStandard() gives under
// the child's own locale environment.
constexpr const char* kChildOption = "--video-standard";

int runChild(const char* storeFile)
{
    OzPref::instance()->setStoreFile(QString::fromLocal8Bit(storeFile));
    initLocaleVector();
    // No line break follows the text, as the parent compares the whole output with the expected
    // name.
    std::printf("%s", qPrintable(defaultVideoStandard()));
    return 0;
}

} // namespace

// Several slots bear the name of the function they test, so inside the class those functions are
// called with a leading ::.
class TestEngineHelpers : public QObject
{
    Q_OBJECT

private slots:
    void secondToFrame_data();
    void secondToFrame();
    void frameToSecond_data();
    void frameToSecond();
    void frameToTimeString_data();
    void frameToTimeString();
    void secondToTimeString_data();
    void secondToTimeString();
    void cpuNumberIsPositive();
    void defaultVideoStandard_data();
    void defaultVideoStandard();

private:
    QTemporaryDir m_dir;
};

void TestEngineHelpers::secondToFrame_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<AVRational>("rate");
    QTest::addColumn<quint32>("frames");

    QTest::newRow("5 s PAL") << 5.0 << kPal << 125u;
    // Part frames are dropped, not rounded: 1.5 x 25 = 37.5 gives 37, and 5 x 30000 / 1001 =
    // 149.85 gives 149.
    QTest::newRow("1.5 s PAL") << 1.5 << kPal << 37u;
    QTest::newRow("5 s NTSC") << 5.0 << kNtsc << 149u;
    QTest::newRow("1.5 s NTSC") << 1.5 << kNtsc << 44u;
    QTest::newRow("6.5 s PAL slot") << 6.5 << kPal << 162u;
    QTest::newRow("63.5 s PAL") << 63.5 << kPal << 1587u;
    // 12 photos of 2.48 s and 11 transitions of 0.96 s: 40.3199999... s, 1008 frames.
    QTest::newRow("summed 40.32 s PAL") << 12 * 2.48 + 11 * 0.96 << kPal << 1008u;
    // 40.319 x 25 = 1007.975 must stay at 1007: whatever lets the sum above reach 1008 may not
    // reach this far.
    QTest::newRow("a millisecond short of 1008 PAL") << 40.319 << kPal << 1007u;
    QTest::newRow("30.03 s NTSC") << 30.03 << kNtsc << 900u;
    QTest::newRow("negative") << -3.0 << kPal << 0u;
    QTest::newRow("just under a frame") << 0.039 << kPal << 0u;
    // 2.5e10 frames do not fit in 32 bits, so the largest unsigned value is expected instead of a
    // wrapped one.
    QTest::newRow("huge clamps") << 1e9 << kPal << 4294967295u;
}

void TestEngineHelpers::secondToFrame()
{
    QFETCH(double, seconds);
    QFETCH(AVRational, rate);
    QFETCH(quint32, frames);
    // QCOMPARE wants the same type on both sides, hence the cast.
    QCOMPARE(quint32(::secondToFrame(seconds, rate)), frames);
}

void TestEngineHelpers::frameToSecond_data()
{
    QTest::addColumn<quint32>("frame");
    QTest::addColumn<AVRational>("rate");
    QTest::addColumn<double>("seconds");

    QTest::newRow("125 PAL") << 125u << kPal << 5.0;
    QTest::newRow("150 NTSC") << 150u << kNtsc << 5.005;
    QTest::newRow("0") << 0u << kNtsc << 0.0;
    // Taken as unsigned: the largest frame number is not negative.
    QTest::newRow("largest PAL") << 4294967295u << kPal << 4294967295.0 / 25;
}

void TestEngineHelpers::frameToSecond()
{
    QFETCH(quint32, frame);
    QFETCH(AVRational, rate);
    QFETCH(double, seconds);
    // QCOMPARE allows doubles a tiny relative difference, which shrinks to none where 0 is
    // expected.
    QCOMPARE(::frameToSecond(frame, rate), seconds);
}

void TestEngineHelpers::frameToTimeString_data()
{
    QTest::addColumn<quint32>("frame");
    QTest::addColumn<AVRational>("rate");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0u << kPal << "00:00:00";
    QTest::newRow("24 PAL") << 24u << kPal << "00:00:00";
    QTest::newRow("25 PAL") << 25u << kPal << "00:00:01";
    QTest::newRow("1 h PAL") << 90000u << kPal << "01:00:00";
    QTest::newRow("1:01:01 PAL") << 91525u << kPal << "01:01:01";
    // 107892 x 1001 / 30000 = 3599.996 s, still short of the hour; one frame more gives 3600.03 s.
    // Counting 30 frames to the second would put the change at 108000.
    QTest::newRow("107892 NTSC") << 107892u << kNtsc << "00:59:59";
    QTest::newRow("107893 NTSC") << 107893u << kNtsc << "01:00:00";
    QTest::newRow("29 NTSC") << 29u << kNtsc << "00:00:00";
    QTest::newRow("30 NTSC") << 30u << kNtsc << "00:00:01";
    // Hours run on past 99 with a third digit; they neither wrap nor stop.
    QTest::newRow("100 h PAL") << 9000000u << kPal << "100:00:00";
}

void TestEngineHelpers::frameToTimeString()
{
    QFETCH(quint32, frame);
    QFETCH(AVRational, rate);
    QFETCH(QString, text);
    QCOMPARE(::frameToTimeString(frame, rate), text);
}

void TestEngineHelpers::secondToTimeString_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0 << "00:00:00";
    QTest::newRow("59") << 59 << "00:00:59";
    QTest::newRow("3725") << 3725 << "01:02:05";
    QTest::newRow("359999") << 359999 << "99:59:59";
    QTest::newRow("360000") << 360000 << "100:00:00";
}

void TestEngineHelpers::secondToTimeString()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(::secondToTimeString(seconds), text);
}

void TestEngineHelpers::cpuNumberIsPositive()
{
    // The number depends on the machine, so only its lower bound can be checked.
    QVERIFY(cpuNumber() >= 1);
}

void TestEngineHelpers::defaultVideoStandard_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stored");   // empty: no preference stored
    QTest::addColumn<QString>("expected");

    QTest::newRow("United States") << "en_US.UTF-8" << "" << "NTSC";
    QTest::newRow("Japan") << "ja_JP.UTF-8" << "" << "NTSC";
    QTest::newRow("Canada") << "fr_CA.UTF-8" << "" << "NTSC";
    QTest::newRow("Myanmar") << "my_MM" << "" << "NTSC";
    QTest::newRow("South Korea") << "ko_KR.UTF-8" << "" << "NTSC";
    QTest::newRow("Curacao") << "nl_CW" << "" << "NTSC";
    QTest::newRow("Germany") << "de_DE.UTF-8" << "" << "PAL";
    QTest::newRow("France") << "fr_FR.UTF-8" << "" << "PAL";
    QTest::newRow("Philippines") << "en_PH.UTF-8" << "" << "PAL";
    QTest::newRow("no country") << "C" << "" << "PAL";
    // The stored value is the opposite of what the locale gives, so the row fails if the
    // preference is not read.
    QTest::newRow("stored PAL wins") << "en_US.UTF-8" << "PAL" << "PAL";
    QTest::newRow("stored NTSC wins") << "de_DE.UTF-8" << "NTSC" << "NTSC";
    // Taking "pal" as valid would give PAL here; NTSC shows that the locale decided.
    QTest::newRow("lower case ignored") << "en_US.UTF-8" << "pal" << "NTSC";
    QTest::newRow("other text ignored") << "de_DE.UTF-8" << "SECAM" << "PAL";
}

void TestEngineHelpers::defaultVideoStandard()
{
    QFETCH(QString, locale);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QVERIFY(m_dir.isValid());

    const QString storeFile = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".ini");
    {
        QSettings store(storeFile, QSettings::IniFormat);
        store.clear();
        // Without a preference the key is left out altogether, not stored as empty text.
        if (!stored.isEmpty())
            store.setValue(QStringLiteral("VideoStandard"), stored);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks the other locale variables, so a value inherited from the tester's session
    // would otherwise win over LANG.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildOption), storeFile});
    // Also false when the child could not be started.
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()), expected);
}

int main(int argc, char** argv)
{
    // Has to come before QTest sees the arguments, as it would reject the option as unknown.
    if (argc == 3 && std::strcmp(argv[1], kChildOption) == 0) {
        QCoreApplication app(argc, argv);
        return runChild(argv[2]);
    }
    QCoreApplication app(argc, argv);
    TestEngineHelpers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_enginehelpers.moc"
