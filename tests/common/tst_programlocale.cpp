// Under a German desktop: the number format a program keeps after its start, and the language the
// tools it starts speak.
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "programlocale.h"
#include "testsupport.h"

namespace {

const char kGerman[] = "de_DE.UTF-8";

// What a German desktop session hands the programs it starts.
QProcessEnvironment germanDesktop()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LC_ALL"));
    environment.insert(QStringLiteral("LANG"), QString::fromLatin1(kGerman));
    environment.insert(QStringLiteral("LC_NUMERIC"), QString::fromLatin1(kGerman));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de:en"));
    return environment;
}

QString outputOf(const QString& program, const QStringList& args, const QProcessEnvironment& environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, args);
    if (!tool.waitForFinished(30000))
        return QStringLiteral("(%1 did not end: %2)").arg(program, tool.errorString());
    return QString::fromUtf8(tool.readAll()).trimmed();
}

} // namespace

class TestProgramLocale : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void numbersOnlyTurnToC();
    void toolsSpeakCWithUtf8_data();
    void toolsSpeakCWithUtf8();

private:
    QTemporaryDir m_dir;
};

void TestProgramLocale::initTestCase()
{
    QVERIFY(m_dir.isValid());
    VERIFY_SYSTEM_HAS_LOCALE(kGerman);
}

void TestProgramLocale::numbersOnlyTurnToC()
{
    // As the application object leaves the C library under a German desktop.
    std::setlocale(LC_ALL, kGerman);
    const auto backToC = qScopeGuard([] { std::setlocale(LC_ALL, "C"); });
    QCOMPARE(*std::localeconv()->decimal_point, ',');

    ProgramLocale::keepCNumbers();
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    QCOMPARE(QByteArray(text), QByteArray("0.5"));
    QCOMPARE(std::strtod("0.5", nullptr), 0.5);
    // The character set (file names) and the rest stay the user's.
    QCOMPARE(QByteArray(std::setlocale(LC_CTYPE, nullptr)), QByteArray(kGerman));
    QCOMPARE(QByteArray(std::setlocale(LC_MESSAGES, nullptr)), QByteArray(kGerman));
}

void TestProgramLocale::toolsSpeakCWithUtf8_data()
{
    const QString accented = m_dir.filePath(QStringLiteral("\u00e9t\u00e9.txt"));
    QFile file(accented);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("\xc3\xa9t\xc3\xa9\n") == 6);
    file.close();
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    // The tool names itself by the path it was started with.
    const QString ls = QStandardPaths::findExecutable(QStringLiteral("ls"));

    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("onTheDesktop");
    QTest::addColumn<QString>("asTool");
    QTest::newRow("number") << "printf" << QStringList{"%.1f", "0.5"} << "0,5" << "0.5";
    // LANGUAGE would translate under C.UTF-8 too.
    QTest::newRow("message") << ls << QStringList{missing}
                             << QStringLiteral("%1: Zugriff auf '%2' nicht m\u00f6glich: Datei oder Verzeichnis nicht gefunden")
                                    .arg(ls, missing)
                             << QStringLiteral("%1: cannot access '%2': No such file or directory").arg(ls, missing);
    // Characters of UTF-8, as in file names: four, not six bytes.
    QTest::newRow("characters") << "wc" << QStringList{"-m", accented} << QStringLiteral("4 ") + accented
                                << QStringLiteral("4 ") + accented;
}

void TestProgramLocale::toolsSpeakCWithUtf8()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, onTheDesktop);
    QFETCH(QString, asTool);
    if (program.endsWith(QLatin1String("/ls")) && !QFile::exists(QStringLiteral("/usr/share/locale/de/LC_MESSAGES/coreutils.mo")))
        QSKIP("this system holds no German messages of ls");
    QCOMPARE(outputOf(program, args, germanDesktop()), onTheDesktop);
    QCOMPARE(outputOf(program, args, ProgramLocale::forTool(germanDesktop())), asTool);
}

QTEST_GUILESS_MAIN(TestProgramLocale)
#include "tst_programlocale.moc"
