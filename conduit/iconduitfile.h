#pragma once

// libConduit's public interface: the shared ISO stream as the burn agent, the image tools and the
// burn engine see it. Programs outside the application link it too, so it stays plain C++.

#include <cstddef>

#if defined(CONDUIT_LIBRARY)
#define CONDUIT_EXPORT __attribute__((visibility("default")))
#else
#define CONDUIT_EXPORT
#endif

// The control block of a stream, shared with tools that write or read the ring from other
// processes: nine 32-bit words in host byte order, no padding. Its layout must never change.
struct CBurnerJobRecCmd {
    int endFlag;      // 1 once the writer has finished
    int isoSizeLow;   // image size, low 32 bits; -1 with the high half until stored
    int isoSizeHigh;  // image size, high 32 bits
    int readPos;      // ring offset of the next byte to read
    int writePos;     // ring offset of the next byte to write
    int reserved;
    int ringSize;     // ring size in bytes
    int stopFlag;     // 1 once somebody asked the stream to stop
    int dataSize;     // bytes held in the ring
};
static_assert(sizeof(CBurnerJobRecCmd) == 36, "the control block is 36 bytes");
static_assert(offsetof(CBurnerJobRecCmd, stopFlag) == 28, "the stop flag is word 7");
static_assert(offsetof(CBurnerJobRecCmd, dataSize) == 32, "the byte count is word 8");

// A one-way byte stream between processes through two named shared-memory segments: the ring
// (named by the key) and the control block (the key followed by "_cmd").
// The virtual operations are called across libraries: their order is fixed.
class CONDUIT_EXPORT IConduitFile {
public:
    static IConduitFile* CreateInstance();
    // Destroys the object; an object that created or opened a stream marks it ended first.
    int Release();
    // What this object's last failed step was and why, the system's reason included; "" when none
    // failed. Valid until the object's next call.
    const char* LastProblem();

    virtual ~IConduitFile() = default;
    // 1 when a new stream of `size` ring bytes was made, 0 otherwise (the name is in use).
    virtual int Create(char* key, int size) = 0;
    // 1 when the existing stream `key` was joined, 0 otherwise.
    virtual int Open(char* key) = 0;
    // The stored image size, -1 until a writer stored it or on failure.
    virtual long long GetISOSize() = 0;
    virtual void SetISOSize(long long size) = 0;
    // Bytes written; -1 when stopped while waiting on a full ring, when the data do not fit
    // without waiting, or when the stream cannot be used.
    virtual int WriteBuffer(unsigned char* data, int len, int wait) = 0;
    // Free room in the ring.
    virtual int GetLeftSize() = 0;
    // Bytes held in the ring.
    virtual int GetLeftData() = 0;
    // Bytes read: the whole request, or the rest once the stream ended; 0 when not waiting and
    // the request cannot be met; -1 when stopped while waiting or when the stream cannot be used.
    virtual int ReadBuf(unsigned char* buf, int len, int wait) = 0;
    // Marks the stream ended.
    virtual int Flush() = 0;
    // Asks both sides to stop; never cleared.
    virtual int Stop() = 0;
    virtual int IsStoped() = 0;
    virtual int IsEnd() = 0;
};
