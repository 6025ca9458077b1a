/*
 * Checks that the C library can load a locale by making one, and builds an environment in which
 * LANG alone chooses it.
 */
#include "testsupport.h"

#include <clocale>

bool systemHasLocale(const QByteArray& locale)
{
    const locale_t made = ::newlocale(LC_ALL_MASK, locale.constData(), locale_t(nullptr));
    if (made)
        ::freelocale(made);
    return made != locale_t(nullptr);
}

QProcessEnvironment desktopEnvironment(const QByteArray& locale, QProcessEnvironment environment)
{
    for (const QString& name : environment.keys()) {
        // These variables take precedence over LANG, so one left behind would hide the locale
        // asked for.
        if (name.startsWith(QLatin1String("LC_")) || name == QLatin1String("LANGUAGE"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
    return environment;
}
