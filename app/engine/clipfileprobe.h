#pragma once

#include <QString>

struct AVIOContext;

// What a clip file's own structure tells before FFmpeg reads it, read through the file's open I/O
// context, which is left at the file's start.
class ClipFileProbe
{
public:
    explicit ClipFileProbe(AVIOContext* io);

    // Why FFmpeg must not read the file, empty when nothing stands in its way: a RIFF chunk before
    // the sound's claims more bytes than the file holds, and FFmpeg's WAV reader would allocate
    // and clear that much.
    QString refusal() const { return m_refusal; }
    // An Ogg file whose last page belongs to none of the streams it starts with: files joined end to
    // end, whose later parts the demuxer finds only by reading on from the start.
    bool chained() const { return m_chained; }

private:
    void checkRiffChunks(bool bigEndian);
    void checkOggChain();

    AVIOContext* m_io;
    int64_t m_size;
    QString m_refusal;
    bool m_chained = false;
};
