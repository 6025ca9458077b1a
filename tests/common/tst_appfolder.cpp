/*
 * Checks that the application folder is the executable's own unless an environment variable
 * overrides it.
 */
#include <QCoreApplication>
#include <QTest>

#include "appfolder.h"

class AppFolderTest : public QObject {
    Q_OBJECT

private slots:
    void followsTheExecutableByDefault()
    {
        // A value inherited from the environment would otherwise win here.
        qunsetenv(AppFolder::kOverrideVariable);
        QCOMPARE(AppFolder::path(), QCoreApplication::applicationDirPath());
    }

    void overrideWins()
    {
        qputenv(AppFolder::kOverrideVariable, "/opt/tessaly/bin/");
        QCOMPARE(AppFolder::path(), QStringLiteral("/opt/tessaly/bin"));
        // The ".." is folded away: bin/../Resources becomes Resources beside bin.
        QCOMPARE(AppFolder::filePath(QStringLiteral("../Resources/silence.ac3")),
                 QStringLiteral("/opt/tessaly/Resources/silence.ac3"));
        qunsetenv(AppFolder::kOverrideVariable);
    }
};

QTEST_GUILESS_MAIN(AppFolderTest)
#include "tst_appfolder.moc"
