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

int logEntries(const char* source)
{
    QFile log(WriteLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(log.readAll().count(QByteArray(source) + "("));
}

} // namespace platterfixture
