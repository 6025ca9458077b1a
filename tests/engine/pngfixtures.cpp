/*
 * Makes PNG data in two ways: pngClaiming() puts chunks together by hand, so the header can claim
 * a size that the data does not fill, while writePng() streams rows through libpng and holds one
 * row at a time. Interlacing generates every row again on each pass, so the pixel function must
 * give the same colour whenever it is asked for the same place.
 */
#include "pngfixtures.h"

#include <QFile>

#include <cstdio>
#include <vector>

#include <png.h>

namespace PngFixtures {

namespace {

// The checksum of a PNG chunk, taken over its type and data but not its length field.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBigEndian(QByteArray& bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
}

// One row in the layout's samples, big-endian when 16-bit.
void fillRow(std::vector<png_byte>& row, int y, int width, const Layout& layout,
             const std::function<QRgb(int, int)>& pixel)
{
    const bool grey = !(layout.colourType & PNG_COLOR_MASK_COLOR);
    const bool alpha = layout.colourType & PNG_COLOR_MASK_ALPHA;
    const int bytesPerSample = layout.bitDepth / 8;
    size_t at = 0;
    for (int x = 0; x < width; ++x) {
        const QRgb colour = pixel(x, y);
        int samples[4];
        int count = 0;
        if (grey) {
            samples[count++] = qRed(colour);
        } else {
            samples[count++] = qRed(colour);
            samples[count++] = qGreen(colour);
            samples[count++] = qBlue(colour);
        }
        if (alpha)
            samples[count++] = qAlpha(colour);
        for (int i = 0; i < count; ++i) {
            // Repeating the byte scales 8 bits to the full 16-bit range: 0x80 becomes 0x8080 and
            // 255 becomes 65535.
            for (int b = 0; b < bytesPerSample; ++b)
                row[at++] = png_byte(samples[i]);
        }
    }
}

} // namespace

QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header("IHDR");
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    // The length leaves out the four type bytes: 4 for the width, 4 for the height and 5 single
    // bytes.
    appendBigEndian(png, 13);
    png.append(header);
    appendBigEndian(png, crc32(header));
    // The explicit 13 keeps the zero bytes, which would otherwise end the string; less the type, 9
    // bytes of data are declared.
    QByteArray data("IDAT\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 13);
    appendBigEndian(png, quint32(data.size() - 4));
    png.append(data);
    appendBigEndian(png, crc32(data));
    return png;
}

bool writePng(const QString& path, int width, int height, const Layout& layout,
              const std::function<QRgb(int, int)>& pixel)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const int channels = ((layout.colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1)
                         + ((layout.colourType & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
    // RGBA at 16 bits has 4 channels of 2 bytes, so a row of 100 pixels takes 800 bytes.
    std::vector<png_byte> row(size_t(width) * channels * (layout.bitDepth / 8));
    bool written = false;
    // libpng leaves by longjmp on an error: nothing with a destructor is made below.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_compression_level(png, 1);
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), layout.bitDepth, layout.colourType,
                     layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Gives 7 passes for Adam7 and 1 without interlacing; libpng wants all the full rows in
        // each pass and picks out the pixels it needs.
        const int passes = png_set_interlace_handling(png);
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < height; ++y) {
                fillRow(row, y, width, layout, pixel);
                png_write_row(png, row.data());
            }
        }
        png_write_end(png, info);
        written = true;
    }
    // Also reached after an error jump or a failed creation; libpng accepts the null pointers.
    png_destroy_write_struct(&png, &info);
    // Closing comes first so that it happens after a failure too, and it counts because buffered
    // bytes may fail to reach the disk only here.
    return std::fclose(file) == 0 && written;
}

} // namespace PngFixtures
