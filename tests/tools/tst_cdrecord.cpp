/*
 * Runs the staged cdrecord tool as a child process against simulated drives and checks its exit
 * code and what it prints. initTestCase writes a drives file and a settings file into m_work, then
 * names the settings in m_environment, which cdrecord() hands to the child. Two scan tests put
 * settings of their own into m_environment for one run and restore it before they compare
 * anything. A drive's index in the "drives" array is the middle number of its address, so the
 * expected addresses and the dev= rows depend on the order in initTestCase.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "imagestream.h"

namespace {

// A null `disc`, which is what QJsonValue() is, stands for a drive with nothing in it: the key is
// left out of the entry, not written as null.
QJsonObject drive(const char* product, const QJsonValue& disc)
{
    QJsonObject entry{{"vendor", "TESSALY"},    {"product", product},   {"bus", "atapi"},
                      {"writes", QJsonArray{"DVD-R", "DVD+R"}}, {"maxWriteSpeed", 22160}};
    if (!disc.isNull())
        entry.insert(QStringLiteral("disc"), disc);
    return entry;
}

// The two flags together give the status that discStatus expects: blank gives "empty", not blank
// but appendable gives "incomplete", neither gives "complete".
QJsonObject disc(const char* type, bool blank, bool appendable)
{
    return QJsonObject{{"type", type}, {"blank", blank}, {"appendable", appendable}, {"blocks", 2295104}};
}

struct Result {
    // Stays -1 when the tool does not end in time or crashes, so that no expected code of 0 or 1
    // can match by chance.
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class CdrecordTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();

    Result cdrecord(const QStringList& args)
    {
        QProcess tool;
        tool.setProcessEnvironment(m_environment);
        tool.start(ToolTest::stagedProgram(QStringLiteral("cdrecord")), args);
        Result result;
        // The exit code means something only after a normal exit. A tool still running after 30
        // seconds is killed when `tool` goes out of scope.
        if (tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit)
            result.exitCode = tool.exitCode();
        result.out = QString::fromUtf8(tool.readAllStandardOutput());
        result.err = QString::fromUtf8(tool.readAllStandardError());
        return result;
    }

private slots:
    void initTestCase()
    {
        // Only the vendor is taken out, the product stays. This entry gets index 2, between drives
        // that are listed, so the scan shows whether the later ones keep their numbers.
        QJsonObject unnamed = drive("Nameless", QJsonValue());
        unnamed.remove(QStringLiteral("vendor"));
        const QJsonArray drives{drive("Writer A", disc("DVD+R", true, true)),
                                drive("Writer B", disc("DVD-RW", false, true)),
                                unnamed,
                                drive("Writer D", QJsonValue()),
                                drive("Writer E", disc("DVD-R", false, false))};
        QVERIFY(ToolTest::writeFile(m_work.filePath(QStringLiteral("drives.json")),
                                    QJsonDocument(QJsonObject{{"drives", drives}}).toJson()));
        const QString settings = m_work.filePath(QStringLiteral("discrecording.ini"));
        // The drives file is named without a folder and cdrecord() sets no working directory, so
        // the name has to be resolved from the folder of the settings file.
        QVERIFY(ToolTest::writeFile(settings, "[drives]\nsimulated=drives.json\n"));
        m_environment.insert(QStringLiteral("TESSALY_DISCRECORDING"), settings);
    }

    // Read with the burn engine's own expressions for the bus listing.
    void scanbusListsTheAgentsDrives()
    {
        const Result scan = cdrecord({QStringLiteral("-scanbus")});
        QCOMPARE(scan.exitCode, 0);
        const QRegularExpression address(QStringLiteral("\t(\\d{1,3}),(\\d{1,3}),(\\d{1,3})[\t ]{1,5}"));
        const QRegularExpression device(QStringLiteral(
            "[\\d]{1,3}\\) '([^']{1,128})' '([^']{1,128})' '([^']{1,128})' ([^ ]{1,128})"));
        QStringList found;
        for (const QString& line : scan.out.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch at = address.match(line);
            if (!at.hasMatch())
                continue;
            // Counting from the start of the line works because the address match starts there, at
            // the leading tab. In "\t0,11,0\t  11) ..." the match takes 10 characters and leaves
            // "11) ...".
            const QRegularExpressionMatch what = device.match(line.mid(at.capturedLength()));
            QVERIFY2(what.hasMatch(), qPrintable(line));
            // The fourth group ends at the first blank, so a kind of two words comes back as
            // "Removable" alone and the rest of the line is needed to tell what it is.
            QString kind = what.captured(4).trimmed();
            if (kind == QLatin1String("Removable"))
                kind = line.mid(at.capturedLength() + what.capturedLength()).trimmed();
            QCOMPARE(kind, QStringLiteral("CD-ROM"));
            found << QStringLiteral("%1,%2,%3 %4 %5")
                         .arg(at.captured(1), at.captured(2), at.captured(3), what.captured(1).trimmed(),
                              what.captured(2).trimmed());
        }
        // The drive without a name is not listed; the others keep their place in the drive list.
        QCOMPARE(found, (QStringList{QStringLiteral("0,0,0 TESSALY Writer A"), QStringLiteral("0,1,0 TESSALY Writer B"),
                                     QStringLiteral("0,3,0 TESSALY Writer D"), QStringLiteral("0,4,0 TESSALY Writer E")}));
    }

    void discStatus_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("status"); // the text after "disk status:", empty for no such line
        QTest::newRow("blank disc") << "dev=0,0,0" << 0 << "empty";
        QTest::newRow("appendable disc") << "dev=0,1,0" << 0 << "incomplete";
        QTest::newRow("closed disc") << "dev=0,4,0" << 0 << "complete";
        QTest::newRow("no disc") << "dev=0,3,0" << 1 << "";
        QTest::newRow("no such drive") << "dev=0,7,0" << 1 << "";
        QTest::newRow("other bus") << "dev=1,0,0" << 1 << "";
        // Numbers that do not fit are refused, not read as 0.
        QTest::newRow("target overflows") << "dev=0,4294967296,0" << 1 << "";
        // 4294967296 is 2^32, which is 0 when cut to 32 bits. Both rows would then mean 0,0,0, the
        // drive with the blank disc, and give exit code 0 and "empty".
        QTest::newRow("bus overflows") << "dev=4294967296,0,0" << 1 << "";
    }

    void discStatus()
    {
        QFETCH(QString, device);
        QFETCH(int, exitCode);
        QFETCH(QString, status);
        const Result info = cdrecord({QStringLiteral("-v"), device, QStringLiteral("-minfo")});
        QCOMPARE(info.exitCode, exitCode);
        QString found;
        for (const QString& line : info.out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("disk status:"))) {
                // 12 is the length of "disk status:". Without such a line `found` stays empty,
                // which is what the rows with exit code 1 expect.
                found = line.mid(12).trimmed();
                break;
            }
        }
        QCOMPARE(found, status);
    }

    // Texts that would forge a line or a field are printed as the agent's names carry them.
    void scanbusTextsCannotForgeLines()
    {
        QTemporaryDir work;
        QJsonObject hostile = drive("Disc;Type\tX", QJsonValue());
        hostile.insert(QStringLiteral("vendor"), QStringLiteral("NEW\nLINE"));
        QVERIFY(ToolTest::writeFile(work.filePath(QStringLiteral("drives.json")),
                                    QJsonDocument(QJsonObject{{"drives", QJsonArray{hostile}}}).toJson()));
        const QString settings = work.filePath(QStringLiteral("discrecording.ini"));
        QVERIFY(ToolTest::writeFile(settings, "[drives]\nsimulated=drives.json\n"));
        QProcessEnvironment saved = m_environment;
        m_environment.insert(QStringLiteral("TESSALY_DISCRECORDING"), settings);
        const Result scan = cdrecord({QStringLiteral("-scanbus")});
        // Restored before the first check, because a failing QCOMPARE leaves the function at once
        // and later tests would run with settings in a folder that is gone.
        m_environment = saved;
        QCOMPARE(scan.exitCode, 0);
        const QStringList lines = scan.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line comes before the drives, so one drive makes two. A line end printed as it is in
        // the vendor would make three. The count also guards the at(1) below.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).contains(QLatin1String("'NEW.LINE' 'Disc,Type.X     '")), qPrintable(lines.at(1)));
    }

    // Drives past the tenth keep their number: the engine reads up to three digits.
    void scanbusNumbersDrivesPastTen()
    {
        QTemporaryDir work;
        QJsonArray drives;
        // Indexes 0 to 11, so the last two need two digits. The text of qPrintable lives until the
        // end of the statement, and drive() has put it into the JSON entry by then.
        for (int i = 0; i < 12; ++i)
            drives.append(drive(qPrintable(QStringLiteral("Writer %1").arg(i)), QJsonValue()));
        QVERIFY(ToolTest::writeFile(work.filePath(QStringLiteral("drives.json")),
                                    QJsonDocument(QJsonObject{{"drives", drives}}).toJson()));
        const QString settings = work.filePath(QStringLiteral("discrecording.ini"));
        QVERIFY(ToolTest::writeFile(settings, "[drives]\nsimulated=drives.json\n"));
        QProcessEnvironment saved = m_environment;
        m_environment.insert(QStringLiteral("TESSALY_DISCRECORDING"), settings);
        const Result scan = cdrecord({QStringLiteral("-scanbus")});
        m_environment = saved;
        QCOMPARE(scan.exitCode, 0);
        const QStringList lines = scan.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 13);
        // The closing quote is left out of the comparison because the product is padded with
        // blanks before it.
        QVERIFY2(lines.last().startsWith(QLatin1String("\t0,11,0\t  11) 'TESSALY ' 'Writer 11")), qPrintable(lines.last()));
    }

    // The engine's recorder command for its stream: refused with our reason, not wodim's.
    void dataBurnsAreRefused()
    {
        // Drive 0,0,0 holds a blank disc, so the refusal cannot come from an absent drive or disc.
        const Result burn = cdrecord({QStringLiteral("-v"), QStringLiteral("dev=0,0,0"), QStringLiteral("-dao"),
                                      QStringLiteral("driveropts=burnfree"), QStringLiteral("autoreload=0"),
                                      QStringLiteral("burn42.txt.xxx_mem")});
        QCOMPARE(burn.exitCode, 1);
        QCOMPARE(burn.out, QString());
        QCOMPARE(burn.err, QStringLiteral("cdrecord: data burns through the outside recorder are not done; the burn "
                                          "agent burns data\n"));
    }

    void otherCommandsGoToWodim()
    {
        const Result version = cdrecord({QStringLiteral("-version")});
        QCOMPARE(version.exitCode, 0);
        // The version text is accepted from either output stream.
        QVERIFY2((version.out + version.err).contains(QLatin1String("Wodim 1.")), qPrintable(version.out));
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it for the test to link.
QTEST_GUILESS_MAIN(CdrecordTest)
#include "tst_cdrecord.moc"
