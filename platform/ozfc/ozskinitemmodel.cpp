/*
 * Locates the skin folder and applies its style sheet to the running application.
 */
#include "ozskinitemmodel.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include "ozpref.h"

QString OzSkinItemModel::currentAppSkinUrl()
{
    return OzPref::instance()->skinDir() + QStringLiteral("/app_tessaly/");
}

bool OzSkinItemModel::applyCurrentSkin()
{
    const QString folder = currentAppSkinUrl();
    // Set before the sheet is applied, because its "skin:" paths are resolved through this prefix.
    QDir::setSearchPaths(QStringLiteral("skin"), {folder});
    QFile sheet(folder + QStringLiteral("tessaly.qss"));
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}
