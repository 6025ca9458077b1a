// One disc-image reader over any file, as a burn or a conversion reads it: opened through the
// library's entry points, read to the end in pieces of changing size. Built once per reader, the
// file extension given by PLATTER_FUZZ_EXTENSION.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzzinput.h"
#include "idiscimage.h"
#include "../platter/memoryfile.h"

namespace {

// Zero fill can announce far more than a run should produce; past this the stream is not followed.
constexpr qint64 kMaxFollowed = 16 * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInput::startApplication(argc, argv);
    // The DMG reader reports each piece on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IOrviFile* file = OpenOrviConvertFile(FuzzInput::write(data, size), "rb");
    if (!file)
        std::abort();
    IDiscImage* reader = OpenDiscImage2(QStringLiteral("input." PLATTER_FUZZ_EXTENSION), file);
    letGo(file);
    if (!reader)
        return 0;
    const qint64 announced = reader->GetDataSize();
    if (announced < 0)
        std::abort();
    // Buffers of exactly the size asked for, so a reader writing past the count is caught.
    static const int kSizes[] = {1, 100, 2047, 2048, 4096, 65536, 300000};
    qint64 delivered = 0;
    int result = 0;
    for (int call = size > 0 ? data[0] : 0; delivered <= kMaxFollowed; ++call) {
        const int wanted = kSizes[call % int(std::size(kSizes))];
        std::vector<uchar> buffer(static_cast<size_t>(wanted));
        result = reader->Read(buffer.data(), wanted);
        if (result > wanted || result < -1)
            std::abort();
        if (result <= 0)
            break;
        delivered += result;
    }
    // Whatever a reader announces is what it delivers when it reaches the end, never more.
    if (delivered > announced || (result == 0 && delivered != announced))
        std::abort();
    letGo(reader);
    return 0;
}
