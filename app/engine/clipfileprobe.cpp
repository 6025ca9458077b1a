#include "clipfileprobe.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/intreadwrite.h>
}

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ClipFileProbe", text);
}

bool readAt(AVIOContext* io, int64_t at, uint8_t* to, int bytes)
{
    return avio_seek(io, at, SEEK_SET) == at && avio_read(io, to, bytes) == bytes;
}

// An Ogg page: 27 bytes of header, its segment table, and the body the table sums to.
constexpr int kPageHeaderBytes = 27;
constexpr int64_t kLongestPage = kPageHeaderBytes + 255 + 255 * 255;
constexpr uint8_t kFirstPageOfStream = 0x02;
// Streams an Ogg file multiplexes at its start (skeleton, video, sound, subtitles); more is no clip.
constexpr int kMostStreams = 64;

struct OggPage
{
    uint8_t flags = 0;
    uint32_t serial = 0;
    int64_t length = 0;
};

// The page whose header starts at `data`, of which `bytes` are at hand; false unless it is one that
// fits into the `room` left from its start to the file's end.
bool pageAt(const uint8_t* data, int64_t bytes, int64_t room, OggPage& page)
{
    if (bytes < kPageHeaderBytes || std::memcmp(data, "OggS", 4) != 0 || data[4] != 0)
        return false;
    const int segments = data[26];
    if (bytes < kPageHeaderBytes + segments)
        return false;
    int64_t body = 0;
    for (int i = 0; i < segments; ++i)
        body += data[kPageHeaderBytes + i];
    page.flags = data[5];
    page.serial = AV_RL32(data + 14);
    page.length = kPageHeaderBytes + segments + body;
    return page.length <= room;
}

// A chunk's name is four printable ASCII characters; other bytes are no chunk, and the walk ends there.
bool namesChunk(const uint8_t* header)
{
    return std::all_of(header, header + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

} // namespace

ClipFileProbe::ClipFileProbe(AVIOContext* io)
    : m_io(io)
    , m_size(avio_size(io))
{
    uint8_t head[12] = {};
    if (m_size > 0 && readAt(m_io, 0, head, sizeof head)) {
        const bool wave = std::memcmp(head + 8, "WAVE", 4) == 0;
        if (wave && (!std::memcmp(head, "RIFF", 4) || !std::memcmp(head, "RF64", 4) || !std::memcmp(head, "BW64", 4)))
            checkRiffChunks(false);
        else if (wave && !std::memcmp(head, "RIFX", 4))
            checkRiffChunks(true);
        else if (!std::memcmp(head, "OggS", 4))
            checkOggChain();
    }
    avio_seek(m_io, 0, SEEK_SET);
}

void ClipFileProbe::checkRiffChunks(bool bigEndian)
{
    // The chunks before the sound's: FFmpeg's WAV reader sizes its memory by their claims. The
    // sound's own size says little (0 or 0xFFFFFFFF for a header never finished, too little, too
    // much) and FFmpeg reads no further than the file holds; what follows the sound (tags, a
    // missing pad byte, a tail of zeros) is no reason to refuse a clip FFmpeg plays.
    int64_t at = 12;
    uint8_t chunk[8];
    while (at + 8 <= m_size && readAt(m_io, at, chunk, sizeof chunk) && namesChunk(chunk)
           && std::memcmp(chunk, "data", 4) != 0) {
        const int64_t claimed = bigEndian ? AV_RB32(chunk + 4) : AV_RL32(chunk + 4);
        if (claimed > m_size - at - 8) {
            m_refusal = tr("a chunk of it claims %1 bytes, more than the file holds").arg(claimed);
            return;
        }
        at += 8 + claimed + (claimed & 1);
    }
}

void ClipFileProbe::checkOggChain()
{
    QList<uint32_t> firstStreams;
    int64_t at = 0;
    uint8_t header[kPageHeaderBytes + 255];
    OggPage page;
    while (firstStreams.size() < kMostStreams && at < m_size) {
        const int bytes = int(qMin<int64_t>(sizeof header, m_size - at));
        if (!readAt(m_io, at, header, bytes) || !pageAt(header, bytes, m_size - at, page)
            || !(page.flags & kFirstPageOfStream))
            break;
        firstStreams << page.serial;
        at += page.length;
    }
    if (firstStreams.isEmpty())
        return;

    // The last whole page lies within the longest page's length of the end.
    const int64_t from = qMax(at, m_size - kLongestPage);
    QByteArray tail(int(m_size - from), Qt::Uninitialized);
    if (!readAt(m_io, from, reinterpret_cast<uint8_t*>(tail.data()), int(tail.size())))
        return;
    const auto* data = reinterpret_cast<const uint8_t*>(tail.constData());
    for (int start = tail.lastIndexOf("OggS"); start >= 0; start = start > 0 ? tail.lastIndexOf("OggS", start - 1) : -1) {
        if (pageAt(data + start, tail.size() - start, tail.size() - start, page)) {
            m_chained = !firstStreams.contains(page.serial);
            return;
        }
    }
}
