#include "idatasource.h"

namespace {

// A blank-padded ISO-9660 text field, up to a zero byte, without its trailing blanks and 0x01 bytes.
QString isoText(const char* field, int length)
{
    int end = 0;
    while (end < length && field[end] != '\0')
        ++end;
    while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\x01'))
        --end;
    return QString::fromLatin1(field, end);
}

} // namespace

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
    attributes.insert(QStringLiteral("id"), isoText(descriptor + 1, 6));
    attributes.insert(QStringLiteral("system_id"), isoText(descriptor + 8, 32));
    return isoText(descriptor + 40, 32);
}
