#pragma once

// A user's desktop under a locale that writes a decimal comma, as the tests of the programs we read
// set it up. The agent's, the devices', the tools' and the authoring tests share it.

#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <clocale>

namespace DesktopLocale {

inline constexpr char kGerman[] = "de_DE.UTF-8";

// Whether the system has `locale`. One it lacks falls back to C, which writes a decimal point
// anyway: a test of the number format would pass under it for nothing.
inline bool systemHas(const char* locale)
{
    const locale_t made = ::newlocale(LC_ALL_MASK, locale, locale_t(nullptr));
    if (made)
        ::freelocale(made);
    return made != locale_t(nullptr);
}

// `environment` as a desktop session hands it to a program it starts: LANG alone chooses the locale.
inline QProcessEnvironment handedDown(const char* locale,
                                      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("LC_")) || name == QLatin1String("LANGUAGE"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
    return environment;
}

} // namespace DesktopLocale

// In a test function: fails it unless the system has `locale`.
#define VERIFY_SYSTEM_HAS_LOCALE(locale)                                                               \
    QVERIFY2(DesktopLocale::systemHas(locale),                                                          \
             qPrintable(QStringLiteral("%1 is missing: run scripts/install-deps").arg(QLatin1String(locale))))
