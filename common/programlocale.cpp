/*
 * Changes the number format for the whole process, but the tools' language only in the environment
 * copy it returns.
 */
#include "programlocale.h"

#include <clocale>

namespace ProgramLocale {

void keepCNumbers()
{
    std::setlocale(LC_NUMERIC, "C");
}

QProcessEnvironment forTool(QProcessEnvironment environment)
{
    environment.insert(QLatin1String(kToolLocaleVariable), QLatin1String(kToolLocale));
    environment.remove(QStringLiteral("LANGUAGE"));
    return environment;
}

} // namespace ProgramLocale
