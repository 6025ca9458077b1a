// genisoimage (behind mkisofs and bd_image_creator) and wodim (behind cdrecord) are read by
// parsers: under a German desktop our stand-ins still start them in the C number format and
// English.
#include <QTemporaryDir>
#include <QTest>

#include "testsupport.h"
#include "imagestream.h"

namespace {

// A German desktop's environment, with the probe found first under both tools' names.
QProcessEnvironment germanDesktop(const QString& recordDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LC_ALL"));
    environment.insert(QStringLiteral("LANG"), QString::fromLatin1(kDecimalCommaLocale));
    environment.insert(QStringLiteral("LC_NUMERIC"), QString::fromLatin1(kDecimalCommaLocale));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    environment.insert(QStringLiteral("PATH"), ToolTest::fakesFolder() + QStringLiteral("/localeprobe:")
                                                   + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("FAKE_RECORD_DIR"), recordDir);
    return environment;
}

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no %1)").arg(path)};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

const QStringList kSpoken{"LC_ALL=C.UTF-8 LANGUAGE=unset", "0.5"};

} // namespace

class ToolLocaleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { VERIFY_SYSTEM_HAS_LOCALE(kDecimalCommaLocale); }

    void imageToolSpeaksC()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString folder = work.filePath(QStringLiteral("folder"));
        QVERIFY(ToolTest::writeFile(folder + QStringLiteral("/a.txt"), "a"));
        const QString list = work.filePath(QStringLiteral("burn1.txt"));
        QVERIFY(ToolTest::writeFile(list, folder.toUtf8()));
        ToolTest::ImageStream stream;
        // The probe's image is too small: the run fails, after asking the size.
        ToolTest::runImageTool(QStringLiteral("mkisofs"),
                               {QStringLiteral("--path-list"), list, QStringLiteral("-conduitfile"), stream.name()},
                               stream, germanDesktop(work.path()));
        QCOMPARE(lines(work.filePath(QStringLiteral("genisoimage.locale"))), kSpoken);
    }

    void recorderSpeaksC_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("a command that goes to wodim as it is") << QStringList{"-checkdrive"} << 0;
        // On the system's drives the disc's drive is found in wodim's listing; the probe lists none.
        QTest::newRow("a disc's state, through wodim's listing") << QStringList{"-minfo", "dev=0,0,0"} << 1;
    }

    void recorderSpeaksC()
    {
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        QProcess cdrecord;
        cdrecord.setProcessEnvironment(germanDesktop(work.path()));
        cdrecord.start(ToolTest::stagedProgram(QStringLiteral("cdrecord")), command);
        QVERIFY(cdrecord.waitForFinished(30000));
        QCOMPARE(cdrecord.exitCode(), exitCode);
        QCOMPARE(lines(work.filePath(QStringLiteral("wodim.locale"))), kSpoken);
    }
};

QTEST_GUILESS_MAIN(ToolLocaleTest)
#include "tst_toollocale.moc"
