#include "clipfileprobe.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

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

// A RIFF chunk: its header of a name and a size, and the body that follows.
constexpr int kChunkHeaderBytes = 8;
// The broadcast chunk's fixed fields; FFmpeg allocates the coding history that follows them by the
// chunk's claim.
constexpr uint32_t kBroadcastFixedBytes = 602;
// What FFmpeg takes for a sound's size never written.
constexpr uint32_t kUnfinishedSize = 0xFFFFFFFF;

bool named(const uint8_t* header, const char* name)
{
    return std::memcmp(header, name, 4) == 0;
}

} // namespace

ClipFileProbe::ClipFileProbe(AVIOContext* io)
    : m_io(io)
    , m_size(avio_size(io))
{
    uint8_t head[12] = {};
    if (m_size > 0 && readAt(m_io, 0, head, sizeof head)) {
        const bool wave = std::memcmp(head + 8, "WAVE", 4) == 0;
        if (wave && named(head, "RIFF"))
            checkRiffChunks(RiffForm::Riff);
        else if (wave && named(head, "RIFX"))
            checkRiffChunks(RiffForm::Rifx);
        else if (wave && named(head, "RF64"))
            checkRiffChunks(RiffForm::Rf64);
        else if (wave && named(head, "BW64"))
            checkRiffChunks(RiffForm::Bw64);
        else if (named(head, "OggS"))
            checkOggChain();
    }
    avio_seek(m_io, 0, SEEK_SET);
}

// The chunks as FFmpeg's WAV reader walks them, from the first to where it stops: a chunk that
// reaches the file's end, or the sound's when it tells no end. Before the sound, FFmpeg sizes its
// memory by the claims of tag lists and broadcast chunks, and a chunk there that claims more than
// the file holds is refused. After it, a cut-short tag list, junk or zeros end the walk; only a claim
// FFmpeg would allocate by, larger than the whole file, is refused.
void ClipFileProbe::checkRiffChunks(RiffForm form)
{
    m_form = form;
    if (form == RiffForm::Rf64 || form == RiffForm::Bw64) {
        m_wideSoundSize = wideSoundSize();
        if (m_wideSoundSize < 0)
            return;  // FFmpeg refuses the file
    }
    bool pastSound = false;
    int64_t at = 12;
    uint8_t header[kChunkHeaderBytes];
    while (at + kChunkHeaderBytes <= m_size && readAt(m_io, at, header, sizeof header)) {
        const uint32_t claimed = chunkNumber(header + 4);
        const int64_t body = at + kChunkHeaderBytes;
        int64_t next = body + claimed;
        if (named(header, "data")) {
            next = afterSound(body, claimed);
            pastSound = true;
        } else if (!pastSound && claimed > m_size - body) {
            refuseClaim(claimed);
        } else if (pastSound) {
            checkChunkAfterSound(header, body, claimed);
        }
        if (!m_refusal.isEmpty() || next < 0 || next >= m_size)
            return;
        at = next + (next & 1);
    }
}

uint32_t ClipFileProbe::chunkNumber(const uint8_t* bytes) const
{
    return m_form == RiffForm::Rifx ? AV_RB32(bytes) : AV_RL32(bytes);
}

void ClipFileProbe::refuseClaim(int64_t claimed)
{
    m_refusal = tr("a chunk of it claims %1 bytes, more than the file holds").arg(claimed);
}

// The sound's size a 64-bit form keeps in the ds64 chunk it starts with; -1 when there is none
// FFmpeg takes.
int64_t ClipFileProbe::wideSoundSize() const
{
    uint8_t ds64[kChunkHeaderBytes + 16];
    if (!readAt(m_io, 12, ds64, sizeof ds64) || !named(ds64, "ds64") || AV_RL32(ds64 + 4) < 24)
        return -1;
    const auto size = int64_t(AV_RL64(ds64 + 16));
    return size < 0 ? -1 : size;
}

// Where FFmpeg looks for the chunk after a sound whose body starts at `body`; -1 when it looks no
// further. RF64 reads on by the ds64 size whatever the chunk claims, BW64 unless the claim is 0.
int64_t ClipFileProbe::afterSound(int64_t body, uint32_t claimed) const
{
    if (m_form == RiffForm::Rf64 || (m_form == RiffForm::Bw64 && claimed != 0))
        return body + m_wideSoundSize;
    if (m_form == RiffForm::Bw64 || claimed == 0 || claimed == kUnfinishedSize)
        return -1;
    return body + claimed;
}

void ClipFileProbe::checkChunkAfterSound(const uint8_t* header, int64_t body, uint32_t claimed)
{
    if (named(header, "bext")) {
        if (claimed > kBroadcastFixedBytes && claimed > m_size)
            refuseClaim(claimed);
        return;
    }
    uint8_t type[4];
    if ((named(header, "LIST") || named(header, "list")) && claimed >= 4 && readAt(m_io, body, type, sizeof type)
        && named(type, "INFO"))
        checkTagsAfterSound(body + 4, body + claimed);
}

// The tags of a list FFmpeg reads, from `from` to the list's claimed `end`: each is allocated and
// cleared by its claim, once that fits in the list. A claim that does not is read again one byte
// before its place, as FFmpeg does for a writer that left out a pad byte.
void ClipFileProbe::checkTagsAfterSound(int64_t from, int64_t end)
{
    const auto fitsInList = [end](int64_t at, int64_t claimed) {
        return claimed <= end && end - claimed >= at && claimed != int64_t(UINT32_MAX);
    };
    int64_t at = from;
    uint8_t header[kChunkHeaderBytes];
    while (at <= end - kChunkHeaderBytes && readAt(m_io, at, header, sizeof header)) {
        // Tag sizes are little-endian in either byte order of the file.
        int64_t claimed = AV_RL32(header + 4);
        int64_t value = at + kChunkHeaderBytes;
        if (!fitsInList(at, claimed)) {
            if (!readAt(m_io, at - 1, header, sizeof header) || !fitsInList(at, AV_RL32(header + 4)))
                return;
            claimed = AV_RL32(header + 4);
            value = at + kChunkHeaderBytes - 1;
        }
        if (AV_RL32(header) != 0 && claimed > m_size) {
            refuseClaim(claimed);
            return;
        }
        at = value + claimed + (claimed & 1);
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
