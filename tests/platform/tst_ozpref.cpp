/*
 * Checks that preferences survive a change of store file and that a damaged or unusable store
 * falls back to the caller's defaults. The tests share the one OzPref instance and switch its
 * store through setStoreFile, where an empty path selects the default store; cleanup returns to it
 * after each test.
 */
#include <QDir>
#include <QFile>
#include <QTest>

#include "ozpref.h"

class OzPrefTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { OzPref::instance()->setStoreFile(QString()); }

    void roundTripSurvivesANewStore()
    {
        OzPref* pref = OzPref::instance();
        // The default store must not hold this key yet, so a store left by an earlier run would
        // fail here.
        QVERIFY(!pref->hasKey(QStringLiteral("VideoStandard")));
        QCOMPARE(pref->value(QStringLiteral("DeleteTemp"), true).toBool(), true);
        pref->setValue(QStringLiteral("VideoStandard"), QStringLiteral("NTSC"), false);
        pref->setValue(QStringLiteral("AfterBurnAction"), 4, true);

        // Switching away and back forces the values to be read again from the store.
        pref->setStoreFile(QDir::tempPath() + QStringLiteral("/other.ini"));
        QVERIFY(!pref->hasKey(QStringLiteral("VideoStandard")));
        pref->setStoreFile(QString());
        QCOMPARE(pref->value(QStringLiteral("VideoStandard")).toString(), QStringLiteral("NTSC"));
        QCOMPARE(pref->value(QStringLiteral("AfterBurnAction"), 5).toInt(), 4);
    }

    void garbageGivesDefaults()
    {
        const QString path = QDir::tempPath() + QStringLiteral("/garbage.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the data starts with a zero byte, which would otherwise end
        // the string at once.
        file.write(QByteArray("\x00\xff[[[=\n\x01\x02VideoStandard=PAL\n", 28));
        file.close();
        OzPref* pref = OzPref::instance();
        pref->setStoreFile(path);
        QCOMPARE(pref->value(QStringLiteral("FirstStart"), true).toBool(), true);
        QVERIFY(pref->isUsable());
        // What this run stores reads back, and the next run finds it.
        pref->setValue(QStringLiteral("FirstStart"), false, true);
        QCOMPARE(pref->value(QStringLiteral("FirstStart"), true).toBool(), false);
        pref->setStoreFile(QString());
        pref->setStoreFile(path);
        QCOMPARE(pref->value(QStringLiteral("FirstStart"), true).toBool(), false);
    }

    void unreadableStoreGivesDefaults()
    {
        // A folder cannot be opened as a file whatever the user's rights, so this also works when
        // the tests run as root.
        const QString path = QDir::tempPath() + QStringLiteral("/folder-not-file.ini");
        QDir().mkpath(path);
        OzPref* pref = OzPref::instance();
        pref->setStoreFile(path);
        QCOMPARE(pref->value(QStringLiteral("DeleteTemp"), true).toBool(), true);
        QVERIFY(!pref->isUsable());
        // The value cannot reach the store, but it must still hold for the rest of this run.
        pref->setValue(QStringLiteral("DeleteTemp"), false, true);
        QCOMPARE(pref->value(QStringLiteral("DeleteTemp"), true).toBool(), false);
    }
};

QTEST_GUILESS_MAIN(OzPrefTest)
#include "tst_ozpref.moc"
