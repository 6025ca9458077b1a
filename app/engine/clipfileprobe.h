#pragma once

#include <QString>

#include <cstdint>

struct AVIOContext;

// What a clip file's own structure tells before FFmpeg reads it, read through the file's open I/O
// context, which is left at the file's start.
class ClipFileProbe
{
public:
    explicit ClipFileProbe(AVIOContext* io);

    // Why FFmpeg must not read the file, empty when nothing stands in its way: a RIFF chunk before
    // the sound's claims more bytes than the file holds, or a tag or broadcast chunk after it more
    // than the whole file, and FFmpeg's WAV reader would allocate and clear that much.
    QString refusal() const { return m_refusal; }
    // An Ogg file whose last page belongs to none of the streams it starts with: files joined end to
    // end, whose later parts the demuxer finds only by reading on from the start.
    bool chained() const { return m_chained; }

private:
    enum class RiffForm { Riff, Rifx, Rf64, Bw64 };

    void checkRiffChunks(RiffForm form);
    uint32_t chunkNumber(const uint8_t* bytes) const;
    void refuseClaim(int64_t claimed);
    int64_t wideSoundSize() const;
    int64_t afterSound(int64_t body, uint32_t claimed) const;
    void checkChunkAfterSound(const uint8_t* header, int64_t body, uint32_t claimed);
    void checkTagsAfterSound(int64_t from, int64_t end);
    void checkOggChain();

    AVIOContext* m_io;
    int64_t m_size;
    RiffForm m_form = RiffForm::Riff;
    int64_t m_wideSoundSize = -1;
    QString m_refusal;
    bool m_chained = false;
};
