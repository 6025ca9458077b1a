#pragma once

#include <QString>
#include <QVariant>

#include <memory>

#include "ozfc_global.h"

class QSettings;

// The application's preference store, kept per user in QSettings. One process-wide object; it works
// with or without an application object, so the engine's helpers can read it in tests.
class OZFC_CORE_EXPORT OzPref {
public:
    static OzPref* instance();

    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& key, const QVariant& value, bool syncNow = false);
    bool hasKey(const QString& key) const;
    // False when the store's file cannot be read or written; values then live for this run only.
    bool isUsable() const;

    QString product_name() const;
    QString company_root_key() const;
    QString product_key() const;

    // The application folder, without a trailing separator.
    QString appDir() const;
    // The skin folder; callers append "/app_tessaly/" and a file name.
    QString skinDir() const;

    void setTanslucentWhenSkin(bool translucent);
    bool tanslucentWhenSkin() const;

    // Points the store at another file (tests); an empty path returns to the per-user store.
    void setStoreFile(const QString& path);

    ~OzPref();

private:
    OzPref();
    std::unique_ptr<QSettings> m_settings;
    bool m_translucentWhenSkin = true;
};
