#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "idiscimage.h"

namespace platterfixture {

// Everything a reader delivers, asked for in pieces of varying size; stops at the end or at a
// failure, whose result is left in *lastResult.
QByteArray readAll(IDiscImage* reader, quint32 seed, int* lastResult = nullptr);

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// How many entries the error log of this test holds for the source name.
int logEntries(const char* source);

} // namespace platterfixture
