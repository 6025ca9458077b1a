/*
 * Picks the reader for a disc image by the file's suffix alone, without looking at its contents;
 * the source comes back unopened, and a path that is empty or missing gets none.
 */
#include "ozdatasoucefactory.h"

#include <QFileInfo>
#include <QStringList>

#include "ozisodatasource.h"
#include "ozotherdatasource.h"

namespace {

QString suffixOf(const QString& path)
{
    // Only what follows the last dot counts, in lower case: "Disc.backup.ISO" gives "iso".
    return QFileInfo(path).suffix().toLower();
}

} // namespace

bool OzDataSouceFactory::IsPlainIso(const QString& path)
{
    const QString suffix = suffixOf(path);
    return suffix == QLatin1String("iso") || suffix == QLatin1String("tmp");
}

IDataSource* OzDataSouceFactory::Open(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    if (IsPlainIso(path))
        return new OzisoDataSource;
    static const QStringList images{
        QStringLiteral("nrg"), QStringLiteral("mdf"), QStringLiteral("bin"), QStringLiteral("img"), QStringLiteral("cdi"),
        QStringLiteral("pdi"), QStringLiteral("b5i"), QStringLiteral("b6i"), QStringLiteral("dmg")};
    if (images.contains(suffixOf(path)))
        return new OzOtherDataSource;
    return nullptr;
}
