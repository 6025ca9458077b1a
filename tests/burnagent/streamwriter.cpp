// The image tool's side of a shared ISO stream, for the agent's "-burnermem" tests:
//   streamwriter <name> <file> [size <n> | nosize] [stopafter <bytes>]
// creates the stream, stores the file's size (or <n>, or nothing), prints "ready", writes the file
// into the stream (or its first <bytes> and then stops the stream), and holds the stream until its
// standard input closes, so the stream outlives a reader that attaches late. A write still waiting
// for a reader then is stopped, so the program always ends and releases the stream. Prints "ended"
// once its writing ended (all written, or the stream was stopped).
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "iconduitfile.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: streamwriter <name> <file> [size <n> | nosize] [stopafter <bytes> | holdafter <bytes>]\n");
        return 1;
    }
    QFile file(args[2]);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    qint64 size = file.size();
    bool storeSize = true;
    qint64 stopAfter = -1;
    qint64 holdAfter = -1; // writes no more after that many bytes, and leaves the stream open
    for (int i = 3; i < args.size(); ++i) {
        if (args[i] == QLatin1String("nosize"))
            storeSize = false;
        else if (args[i] == QLatin1String("size") && i + 1 < args.size())
            size = args[++i].toLongLong();
        else if (args[i] == QLatin1String("stopafter") && i + 1 < args.size())
            stopAfter = args[++i].toLongLong();
        else if (args[i] == QLatin1String("holdafter") && i + 1 < args.size())
            holdAfter = args[++i].toLongLong();
    }

    QByteArray name = args[1].toLatin1();
    IConduitFile* stream = IConduitFile::CreateInstance();
    if (!stream->Create(name.data(), 1024 * 1024))
        return 3;
    if (storeSize)
        stream->SetISOSize(size);
    std::printf("ready\n");
    std::fflush(stdout);

    const QByteArray data = file.readAll();
    const qint64 limit = stopAfter >= 0 ? stopAfter : holdAfter;
    const qint64 toWrite = limit >= 0 ? qMin<qint64>(limit, data.size()) : data.size();
    std::atomic<int> result{0};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (qint64 done = 0; done < toWrite;) {
            const int n = int(qMin<qint64>(64 * 1024, toWrite - done));
            if (stream->WriteBuffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.constData() + done)), n, 1) != n) {
                result = 4;
                break;
            }
            done += n;
        }
        if (holdAfter >= 0)
            return;
        if (stopAfter >= 0)
            stream->Stop();
        else
            stream->Flush();
        written = true;
        std::printf("ended\n");
        std::fflush(stdout);
    });

    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    if (!written) {
        // Nobody reads any more: stop the stream through an object of this thread's own.
        IConduitFile* stopper = IConduitFile::CreateInstance();
        if (stopper->Open(name.data()))
            stopper->Stop();
        stopper->Release();
    }
    writer.join();
    stream->Release();
    return result;
}
