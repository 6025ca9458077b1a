/*
 * Checks the language table behind g_DVDLanguages: languageCode() has to turn an exact name into
 * its two-letter code, and each name that languageList() gives has to lead to a code of its own.
 */
#include <QSet>
#include <QTest>

#include "dvdsupportlanguages.h"

class DVDSupportLanguagesTest : public QObject {
    Q_OBJECT

private slots:
    void languageCode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::newRow("English") << "English" << "EN";
        QTest::newRow("name with brackets") << "Deutsch (German)" << "DE";
        QTest::newRow("name with a comma") << "Amharic, Ameharic" << "AM";
        QTest::newRow("older code") << "Hebrew" << "IW";
        QTest::newRow("last row") << "Zulu" << "ZU";
        // Names are matched whole and exactly: other case, an added blank or just the first part
        // of "Amharic, Ameharic" gives an empty code.
        QTest::newRow("lower case") << "english" << "";
        QTest::newRow("leading blank") << " English" << "";
        QTest::newRow("first word of a row") << "Amharic" << "";
        QTest::newRow("not in the table") << "German" << "";
        QTest::newRow("empty") << "" << "";
    }

    void languageCode()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QCOMPARE(g_DVDLanguages.languageCode(name), code);
    }

    void tableIsCompleteAndUnique()
    {
        const QStringList names = g_DVDLanguages.languageList();
        QCOMPARE(names.size(), 136);
        QCOMPARE(names.first(), QStringLiteral("Abkhazian"));
        QCOMPARE(names.last(), QStringLiteral("Zulu"));
        QSet<QString> codes;
        for (const QString& name : names) {
            const QString code = g_DVDLanguages.languageCode(name);
            QVERIFY2(code.size() == 2 && code == code.toUpper(), qPrintable(name));
            codes.insert(code);
        }
        // A set drops duplicates, so 136 entries in both sets prove that no name and no code
        // occurs twice.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 136);
        QCOMPARE(codes.size(), 136);
    }
};

QTEST_GUILESS_MAIN(DVDSupportLanguagesTest)
#include "tst_dvdsupportlanguages.moc"
