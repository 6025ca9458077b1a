#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "ozmdvdauthor_global.h"

// The languages an audio or subtitle track may carry, by the name callers use ("English") and the
// two-letter code the control file needs ("EN").
class OZMDVDAUTHOR_EXPORT DVDSupportLanguages {
public:
    class Language {
    public:
        Language() = default;
        Language(const QString& languageName, const QString& languageCode)
            : name(languageName),
              code(languageCode)
        {
        }

        QString name;
        QString code;
    };

    DVDSupportLanguages();

    QStringList languageList() const;
    // Exact, case-sensitive match of the whole name; empty when the name is not in the table.
    QString languageCode(const QString& name) const;

private:
    QVector<Language> m_languages;
};

// Built when the library is loaded and only read afterwards, so any thread may use it.
extern OZMDVDAUTHOR_EXPORT const DVDSupportLanguages g_DVDLanguages;
