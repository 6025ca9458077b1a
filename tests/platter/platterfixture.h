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

// What this test's error log gains from the moment it is made: the log moves to its second file
// when full, and what moved is counted too.
class LogMark {
public:
    LogMark();
    QByteArray gained() const;
    // How many entries for the source name were gained.
    int entries(const char* source) const;

private:
    QString m_first;
    QString m_second;
    qint64 m_size = 0;
};

} // namespace platterfixture
