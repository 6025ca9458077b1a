/*
 * Test scaffolding that steers the code under test through environment variables. Both
 * constructors set the same application folder override and both destructors unset it without
 * restoring an earlier value, so the two objects cannot be alive together.
 */
#include "devicesrig.h"

#include <QFile>
#include <QtTest>

#include "appfolder.h"

StagedDrives::StagedDrives()
{
    qputenv(AppFolder::kOverrideVariable, (qEnvironmentVariable("TESSALY_STAGE_DIR") + QStringLiteral("/bin")).toLocal8Bit());
    qputenv(settingsVariable().toLatin1().constData(), path(QStringLiteral("discrecording.ini")).toLocal8Bit());
}

StagedDrives::~StagedDrives()
{
    qunsetenv(AppFolder::kOverrideVariable);
    qunsetenv(settingsVariable().toLatin1().constData());
}

FakeToolFolder::FakeToolFolder()
{
    qputenv(AppFolder::kOverrideVariable, m_folder.path().toLocal8Bit());
}

FakeToolFolder::~FakeToolFolder()
{
    qunsetenv(AppFolder::kOverrideVariable);
}

void FakeToolFolder::install(const QString& name, const QString& script)
{
    const QString source = qEnvironmentVariable("TESSALY_SOURCE_DIR") + QStringLiteral("/tests/devices/fakes/") + script;
    // QFile::copy() refuses to overwrite, so an earlier fake of this name has to go first.
    QFile::remove(path(name));
    QVERIFY(QFile::copy(source, path(name)));
    QVERIFY(QFile(path(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QJsonObject simulatedDrive(const QString& vendor, const QString& product, const QString& bus,
                           const QJsonArray& writes, const QJsonValue& disc)
{
    // Null strings leave their key out, while empty ones are written. The default disc is a JSON
    // null and is written as such; only QJsonValue::Undefined omits it.
    QJsonObject drive{{QStringLiteral("bus"), bus}, {QStringLiteral("writes"), writes}};
    if (!vendor.isNull())
        drive.insert(QStringLiteral("vendor"), vendor);
    if (!product.isNull())
        drive.insert(QStringLiteral("product"), product);
    if (!disc.isUndefined())
        drive.insert(QStringLiteral("disc"), disc);
    return drive;
}
