/*
 * Encodes a list of equally sized pictures as a GIF89a file, built completely in memory and
 * written in one go at the end. writeGif emits the header, a fixed colour table and one image
 * block per frame. Pixels become palette indices through gifPaletteIndex, and compress turns these
 * into LZW codes, which CodeStream packs into length-prefixed sub-blocks. gifPaletteColour fills
 * the table with the inverse mapping, so the two palette functions must change together.
 */
#include "gifwriter.h"

#include <QByteArray>
#include <QFile>

#include <vector>

namespace {

constexpr int kMinCodeSize = 8;
constexpr int kClearCode = 1 << kMinCodeSize;
constexpr int kEndCode = kClearCode + 1;
constexpr int kMaxCodes = 4096;

// Rounds 0 to 255 to the nearest of six levels that lie 51 apart: 153 gives (765 + 127) / 255 = 3,
// and 3 * 51 is 153 again.
int cubeLevel(int channel)
{
    return (channel * 5 + 127) / 255;
}

void putWord(QByteArray& out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// Packs variable-width codes least significant bit first into 255-byte sub-blocks.
class CodeStream {
public:
    explicit CodeStream(QByteArray& out)
        : m_out(out)
    {
    }

    void put(int code, int width)
    {
        // At most 7 bits wait here from the call before, so even a 12-bit code fits the 32-bit
        // buffer.
        m_bits |= quint32(code) << m_bitCount;
        m_bitCount += width;
        while (m_bitCount >= 8) {
            pushByte(char(m_bits & 0xff));
            m_bits >>= 8;
            m_bitCount -= 8;
        }
    }

    void finish()
    {
        if (m_bitCount > 0)
            pushByte(char(m_bits & 0xff));
        flushBlock();
        m_out.append(char(0));
    }

private:
    void pushByte(char byte)
    {
        m_block.append(byte);
        if (m_block.size() == 255)
            flushBlock();
    }

    void flushBlock()
    {
        // A length byte of zero ends the image data, so an empty block must not be written here.
        if (m_block.isEmpty())
            return;
        m_out.append(char(m_block.size()));
        m_out.append(m_block);
        m_block.clear();
    }

    QByteArray& m_out;
    QByteArray m_block;
    quint32 m_bits = 0;
    int m_bitCount = 0;
};

void compress(QByteArray& out, const std::vector<quint8>& pixels)
{
    out.append(char(kMinCodeSize));
    CodeStream stream(out);
    // next[prefix * 256 + byte] is the code of that string, or 0 while unassigned.
    std::vector<quint16> next(size_t(kMaxCodes) * 256, 0);
    int width = kMinCodeSize + 1;
    int nextCode = kEndCode + 1;
    stream.put(kClearCode, width);
    if (pixels.empty()) {
        stream.put(kEndCode, width);
        stream.finish();
        return;
    }

    int prefix = pixels.front();
    for (size_t i = 1; i < pixels.size(); ++i) {
        const int byte = pixels[i];
        const quint16 known = next[size_t(prefix) * 256 + byte];
        // Strings get codes from 258 up, which leaves 0 free to mean unassigned.
        if (known) {
            prefix = known;
            continue;
        }
        stream.put(prefix, width);
        next[size_t(prefix) * 256 + byte] = quint16(nextCode++);
        // The reader widens its codes once its table reaches the next power of two; it runs one
        // entry behind the writer, hence "greater than".
        if (nextCode > (1 << width) && width < 12)
            ++width;
        // Code 4095 was just assigned and codes cannot exceed 12 bits. The clear code still goes
        // out at the old width; then both sides start over at 9 bits.
        if (nextCode == kMaxCodes) {
            stream.put(kClearCode, width);
            std::fill(next.begin(), next.end(), 0);
            width = kMinCodeSize + 1;
            nextCode = kEndCode + 1;
        }
        prefix = byte;
    }
    stream.put(prefix, width);
    // The reader adds an entry for that last code too and may widen before the end code.
    if (nextCode < kMaxCodes && nextCode + 1 > (1 << width) && width < 12)
        ++width;
    stream.put(kEndCode, width);
    stream.finish();
}

} // namespace

int gifPaletteIndex(QRgb colour)
{
    if (qAlpha(colour) < 128)
        return kTransparentIndex;
    // White gives 5 * 36 + 5 * 6 + 5 = 215, the last cube entry, just below kTransparentIndex.
    return cubeLevel(qRed(colour)) * 36 + cubeLevel(qGreen(colour)) * 6 + cubeLevel(qBlue(colour));
}

QRgb gifPaletteColour(int index)
{
    if (index < 0 || index >= kTransparentIndex)
        return qRgba(0, 0, 0, 0);
    return qRgb(index / 36 * 51, index / 6 % 6 * 51, index % 6 * 51);
}

bool writeGif(const QString& path, const QList<QImage>& frames, int delayCentiseconds)
{
    if (frames.isEmpty() || frames.front().isNull())
        return false;
    const QSize size = frames.front().size();
    QByteArray out("GIF89a");
    putWord(out, size.width());
    putWord(out, size.height());
    out.append(char(0xf7)); // global colour table of 256 entries, 8 bits per primary
    out.append(char(kTransparentIndex));
    out.append(char(0));
    for (int index = 0; index < 256; ++index) {
        const QRgb colour = gifPaletteColour(index);
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    if (frames.size() > 1) {
        out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
        putWord(out, 0); // loop for ever
        out.append(char(0));
    }
    for (const QImage& frame : frames) {
        // Runs before the file is opened, so a frame of another size leaves an existing file
        // untouched.
        if (frame.size() != size)
            return false;
        // Straight alpha is needed here: premultiplied channels would darken half-transparent
        // pixels before they are matched to the palette.
        const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        out.append("\x21\xf9\x04", 3);
        out.append(char(0x09)); // restore to background, transparent index present
        putWord(out, delayCentiseconds);
        out.append(char(kTransparentIndex));
        out.append(char(0));
        out.append(char(0x2c));
        putWord(out, 0);
        putWord(out, 0);
        putWord(out, size.width());
        putWord(out, size.height());
        out.append(char(0));
        std::vector<quint8> pixels;
        pixels.reserve(size_t(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < size.width(); ++x)
                pixels.push_back(quint8(gifPaletteIndex(line[x])));
        }
        compress(out, pixels);
    }
    out.append(char(0x3b));

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // write may only fill QFile's buffer; flush brings out an error such as a full disk.
    return file.write(out) == out.size() && file.flush();
}
