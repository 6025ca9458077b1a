#pragma once

#include <cstddef>
#include <cstdint>

class IConduitFile;

// Where the image of a data burn comes from: a file or the shared ISO stream.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The most bytes asked for at a time.
    virtual std::size_t pieceSize() const = 0;
    // Reads up to `wanted` bytes: fewer only where the source ended, -1 on a read error.
    virtual int64_t read(unsigned char* buffer, std::size_t wanted) = 0;
    // True when the read failed because the other side stopped the source.
    virtual bool stopped() const { return false; }
};

// An open image file, read from its start; the descriptor stays the caller's.
class FileSource : public ByteSource {
public:
    explicit FileSource(int fd)
        : m_fd(fd)
    {
    }

    std::size_t pieceSize() const override;
    int64_t read(unsigned char* buffer, std::size_t wanted) override;

private:
    int m_fd;
};

// An opened shared ISO stream, read as its reader, waiting for data; the stream stays the
// caller's.
class StreamSource : public ByteSource {
public:
    explicit StreamSource(IConduitFile& stream)
        : m_stream(stream)
    {
    }

    std::size_t pieceSize() const override;
    int64_t read(unsigned char* buffer, std::size_t wanted) override;
    bool stopped() const override;

private:
    IConduitFile& m_stream;
};
