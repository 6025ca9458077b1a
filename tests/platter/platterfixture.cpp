#include "platterfixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

#include <vector>

#include "writelog.h"

namespace platterfixture {

QByteArray readAll(IDiscImage* reader, quint32 seed, int* lastResult)
{
    QRandomGenerator random(seed);
    QByteArray delivered;
    std::vector<uchar> buffer(300 * 1024);
    for (;;) {
        // Mostly small and odd sizes, now and then more than a reader's internal piece.
        const int wanted = random.bounded(8) == 0 ? int(buffer.size()) : 1 + random.bounded(5000);
        const int got = reader->Read(buffer.data(), wanted);
        if (got <= 0 || got > wanted) {
            if (lastResult)
                *lastResult = got;
            return delivered;
        }
        delivered.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
}

namespace {

QByteArray contents(const QString& path, qint64 from = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    return file.readAll();
}

} // namespace

LogMark::LogMark()
    : m_first(WriteLogPath())
    , m_second(QString(m_first).replace(QStringLiteral(".1.log"), QStringLiteral(".2.log")))
    , m_size(QFileInfo(m_first).size())
{
}

QByteArray LogMark::gained() const
{
    // Smaller than at the mark: the first file was moved aside and a new one begun.
    const qint64 size = QFileInfo(m_first).size();
    if (size >= m_size)
        return contents(m_first, m_size);
    return contents(m_second, m_size) + contents(m_first);
}

int LogMark::entries(const char* source) const
{
    return int(gained().count(QByteArray(source) + "("));
}

} // namespace platterfixture
