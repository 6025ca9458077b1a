/*
 * Frees data sources, maps seek origins and reads the text fields of an ISO-9660 volume
 * descriptor.
 */
#include "idatasource.h"

#include "utils.h"

void IDataSource::Release()
{
    delete this;
}

int ChangedSeekStartPos(int origin)
{
    return origin == 1 || origin == 2 ? origin : 0;
}

QString DataSourceVolume::fromDescriptor(const char* descriptor, long long size,
                                         QMap<QString, QString>& attributes)
{
    attributes.insert(QStringLiteral("isosize"), QString::number(size));
    // The fields reach up to byte 71, so the descriptor must hold at least 72 bytes.
    attributes.insert(QStringLiteral("id"), BurnCDRUtils::GetISOString(descriptor + 1, 6));
    attributes.insert(QStringLiteral("system_id"), BurnCDRUtils::GetISOString(descriptor + 8, 32));
    return BurnCDRUtils::GetISOString(descriptor + 40, 32);
}
