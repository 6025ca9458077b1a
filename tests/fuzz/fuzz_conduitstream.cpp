// The shared ISO stream seen from a corrupting peer: each input is a list of steps that either
// overwrite words of the control block or the wake-up segment, as another process may, or call
// the stream's operations. Both start from a working stream for every input. Whatever the peer wrote, the operations must stay inside the segments
// and the caller's buffers and give results in their documented ranges.
//
// A step is one byte (the kind, modulo 8) and a 5-byte argument: a word index and a 32-bit
// little-endian value.
//   0 control word[index % 9] = value     1 write value % (2 ring + 1) bytes, no wait
//   2 read value % (2 ring + 1) bytes     3 and 4 the same, waiting, on a stopped stream
//   5 every query                         6 store value as image size, then end the stream
//   7 wake-up word[index % its words] = value
#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "conduitfileimp.h"
#include "sharedsegment.h"

namespace {

constexpr int kRing = 64 * 1024;
constexpr int kStepBytes = 6;

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Stream {
    Stream()
        : name("fuzzconduit" + QByteArray::number(qint64(::getpid())) + ".xxx_mem")
    {
        control.setKey(QString::fromLatin1(name + "_cmd"));
        wake.setKey(QString::fromLatin1(name + "_wake"));
        require(creator.Create(name.data(), kRing) == 1);
        require(writer.Open(name.data()) == 1 && reader.Open(name.data()) == 1);
        require(control.attach() && control.size() >= qsizetype(sizeof(CBurnerJobRecCmd)));
        require(wake.attach());
        freshWake = QByteArray(static_cast<const char*>(wake.data()), int(wake.size()));
    }

    int* controlWords() { return static_cast<int*>(control.data()); }

    // The block as Create leaves it, so that every input starts from a stream that works.
    void reset()
    {
        const int fresh[9] = {0, -1, -1, 0, 0, 0, kRing, 0, 0};
        std::memcpy(control.data(), fresh, sizeof fresh);
        std::memcpy(wake.data(), freshWake.constData(), size_t(freshWake.size()));
    }

    QByteArray name;
    ConduitFileImp creator;
    ConduitFileImp writer;
    ConduitFileImp reader;
    SharedSegment control;
    SharedSegment wake;
    QByteArray freshWake;
};

Stream& stream()
{
    static QCoreApplication* application = [] {
        static int argc = 1;
        static char program[] = "fuzz_conduitstream";
        static char* argv[] = {program, nullptr};
        return new QCoreApplication(argc, argv);
    }();
    (void)application;
    static Stream shared;
    return shared;
}

// A result of a write or read of `len` bytes: all of them, part of them, or -1.
bool isTransferResult(int result, int len)
{
    return result == -1 || (result >= 0 && result <= len);
}

bool isCount(int value)
{
    return value >= 0 && value <= kRing;
}

int transfer(ConduitFileImp& side, bool writing, int len, int wait)
{
    // Exactly sized, so that a copy past the request's end is caught.
    std::vector<unsigned char> buffer(static_cast<size_t>(len));
    if (!writing)
        return side.ReadBuf(buffer.data(), len, wait);
    for (int i = 0; i < len; ++i)
        buffer[size_t(i)] = static_cast<unsigned char>(i);
    return side.WriteBuffer(buffer.data(), len, wait);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Stream& s = stream();
    s.reset();
    for (size_t at = 0; at + kStepBytes <= size; at += kStepBytes) {
        const int kind = data[at] % 8;
        const int index = data[at + 1];
        uint32_t raw;
        std::memcpy(&raw, data + at + 2, sizeof raw);
        const int value = static_cast<int>(raw);
        const int len = int(raw % uint32_t(2 * kRing + 1));
        switch (kind) {
        case 0:
            s.controlWords()[index % 9] = value;
            break;
        case 1:
        case 2:
            require(isTransferResult(transfer(kind == 1 ? s.writer : s.reader, kind == 1, len, 0), len));
            break;
        case 3:
        case 4:
            // Waiting only on a stopped stream, so that no step can wait for ever.
            s.controlWords()[7] = 1;
            require(isTransferResult(transfer(kind == 3 ? s.writer : s.reader, kind == 3, len, 1), len));
            break;
        case 5:
            require(isCount(s.writer.GetLeftSize()) && isCount(s.reader.GetLeftData()));
            require(isCount(s.writer.GetLeftSizeNotLock()) && isCount(s.reader.GetLeftDataNotLock()));
            s.reader.GetISOSize();
            s.reader.IsEnd();
            s.reader.IsStoped();
            break;
        case 6:
            s.writer.SetISOSize(static_cast<long long>(uint64_t(int64_t(value)) << (index % 33)));
            s.writer.Flush();
            break;
        default: {
            const int words = int(s.wake.size() / qsizetype(sizeof(int)));
            static_cast<int*>(s.wake.data())[index % words] = value;
            break;
        }
        }
    }
    return 0;
}
