// The other process of the stream tests:
//   conduitpeer hold <name> <ring bytes>   creates a stream with some data, prints "ready", then
//                                          holds it until killed or until its input closes
//   conduitpeer join <name>                joins a stream, prints "ready", then holds it without
//                                          reading or writing until killed or until its input closes
//   conduitpeer write <name> <bytes> <seed> <block> [pause µs]
//                                          joins a stream and writes the test pattern into it,
//                                          pausing after each block
#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "iconduitfile.h"
#include "streampattern.h"

namespace {

void readyAndHold()
{
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
}

int hold(QByteArray name, int ringBytes)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream->Create(name.data(), ringBytes))
        return 2;
    stream->SetISOSize(777);
    std::vector<unsigned char> data(1000, 0x5a);
    if (stream->WriteBuffer(data.data(), int(data.size()), 0) != int(data.size()))
        return 3;
    readyAndHold();
    stream->Release();
    return 0;
}

int join(QByteArray name)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream->Open(name.data()))
        return 2;
    readyAndHold();
    stream->Release();
    return 0;
}

int write(QByteArray name, qint64 total, quint64 seed, int blockBytes, int pauseMicros)
{
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream->Open(name.data()))
        return 2;
    stream->SetISOSize(total);
    std::vector<unsigned char> block(static_cast<size_t>(blockBytes));
    for (qint64 done = 0; done < total;) {
        const int n = int(qMin<qint64>(blockBytes, total - done));
        fillPattern(seed, done, block.data(), n);
        if (stream->WriteBuffer(block.data(), n, 1) != n) {
            stream->Release();
            return 3;
        }
        done += n;
        if (pauseMicros > 0)
            ::usleep(useconds_t(pauseMicros));
    }
    stream->Release();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("hold"))
        return hold(args[2].toLatin1(), args[3].toInt());
    if (args.size() == 3 && args[1] == QLatin1String("join"))
        return join(args[2].toLatin1());
    if ((args.size() == 6 || args.size() == 7) && args[1] == QLatin1String("write"))
        return write(args[2].toLatin1(), args[3].toLongLong(), args[4].toULongLong(), args[5].toInt(),
                     args.value(6).toInt());
    std::fprintf(stderr, "usage: conduitpeer hold|join|write ...\n");
    return 1;
}
