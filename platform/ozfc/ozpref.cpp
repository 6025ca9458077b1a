/*
 * Keeps preferences in an INI file through one QSettings object that the whole process shares.
 * Values pass straight through to m_settings, which setStoreFile() replaces; the names are
 * constants, and the translucency flag lives in memory only.
 */
#include "ozpref.h"

#include <QSettings>

#include "appfolder.h"

namespace {
const QString kCompany = QStringLiteral("Tessaly");
const QString kProduct = QStringLiteral("Tessaly");

std::unique_ptr<QSettings> openStore(const QString& file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kCompany, kProduct);
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
} // namespace

OzPref::OzPref()
    : m_settings(openStore(QString()))
{
}

OzPref::~OzPref() = default;

OzPref* OzPref::instance()
{
    static OzPref pref;
    return &pref;
}

QVariant OzPref::value(const QString& key, const QVariant& defaultValue) const
{
    // A store that can't be read loads nothing, and lines of garbage load no key of ours, so those
    // keys get their defaults; what this run stored reads back either way.
    return m_settings->value(key, defaultValue);
}

void OzPref::setValue(const QString& key, const QVariant& value, bool syncNow)
{
    m_settings->setValue(key, value);
    // Otherwise QSettings writes the change later, from the event loop or when it is destroyed,
    // and a crash before then loses it.
    if (syncNow)
        m_settings->sync();
}

bool OzPref::hasKey(const QString& key) const
{
    return m_settings->contains(key);
}

bool OzPref::isUsable() const
{
    return m_settings->isWritable() && m_settings->status() != QSettings::AccessError;
}

QString OzPref::product_name() const { return kProduct; }
QString OzPref::company_root_key() const { return kCompany; }
QString OzPref::product_key() const { return kProduct; }

QString OzPref::appDir() const { return AppFolder::path(); }

QString OzPref::skinDir() const { return AppFolder::filePath(QStringLiteral("../Resources/skins")); }

void OzPref::setTanslucentWhenSkin(bool translucent) { m_translucentWhenSkin = translucent; }
bool OzPref::tanslucentWhenSkin() const { return m_translucentWhenSkin; }

void OzPref::setStoreFile(const QString& path)
{
    // Pending changes reach the old file before the switch. Nothing is carried over: a key set
    // earlier reads as its default if the new file lacks it.
    m_settings->sync();
    m_settings = openStore(path);
}
