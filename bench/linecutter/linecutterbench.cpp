// The time to cut a long unfinished line that arrives in small reads, for growing lengths: ours
// against a reference that only looks at each byte once for a line end and keeps it. Both should
// grow with the length alone, so the ratio stays flat from one length to the next.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "linecutter.h"

namespace {

constexpr int kRuns = 3;

// The least work: every read searched once for a line end, its bytes kept.
qint64 referenceNs(const QByteArray& read, qint64 reads, qint64& kept)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray tail;
    for (qint64 i = 0; i < reads; ++i) {
        const char* end = static_cast<const char*>(std::memchr(read.constData(), '\n', size_t(read.size())));
        tail.append(read.constData(), end ? end - read.constData() : read.size());
    }
    kept = tail.size();
    return clock.nsecsElapsed();
}

qint64 cutterNs(const QByteArray& read, qint64 reads, qint64& kept)
{
    QElapsedTimer clock;
    clock.start();
    LineCutter cutter(LineCutter::ZeroEndsLine);
    kept = 0;
    for (qint64 i = 0; i < reads; ++i) {
        for (const QByteArray& line : cutter.feed(read))
            kept += line.size();
    }
    for (const QByteArray& line : cutter.finish())
        kept += line.size();
    return clock.nsecsElapsed();
}

template <typename Measure>
qint64 best(Measure measure, const QByteArray& read, qint64 reads, qint64 bytes)
{
    qint64 fastest = -1;
    for (int run = 0; run < kRuns; ++run) {
        qint64 kept = 0;
        const qint64 ns = measure(read, reads, kept);
        if (kept != bytes) {
            std::fprintf(stderr, "kept %lld of %lld bytes\n", static_cast<long long>(kept), static_cast<long long>(bytes));
            return -1;
        }
        fastest = fastest < 0 ? ns : qMin(fastest, ns);
    }
    return fastest;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mostMiB = args.size() > 1 ? args.at(1).toLongLong() : 16;
    const int readBytes = args.size() > 2 ? args.at(2).toInt() : 4096;
    if (mostMiB < 1 || readBytes < 1) {
        std::fprintf(stderr, "usage: linecutterbench [MiB [read bytes]]\n");
        return 2;
    }
    const QByteArray read(readBytes, 'x');
    std::printf("one line without a line end, in reads of %d bytes (best of %d runs)\n", readBytes, kRuns);
    std::printf("%8s %12s %14s %8s\n", "MiB", "cutter ms", "reference ms", "ratio");
    for (qint64 mib = 1; mib <= mostMiB; mib *= 2) {
        const qint64 reads = mib * 1024 * 1024 / readBytes;
        const qint64 bytes = reads * readBytes;
        const qint64 ours = best(cutterNs, read, reads, bytes);
        const qint64 reference = best(referenceNs, read, reads, bytes);
        if (ours < 0 || reference < 0)
            return 1;
        std::printf("%8lld %12.2f %14.2f %8.2f\n", static_cast<long long>(mib), ours / 1e6, reference / 1e6,
                    reference > 0 ? double(ours) / double(reference) : 0.0);
    }
    return 0;
}
