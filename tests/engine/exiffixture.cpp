#include "exiffixture.h"

#include <cstdlib>
#include <cstring>

#include <libexif/exif-utils.h>

ExifFixture::ExifFixture()
    : m_data(exif_data_new())
{
    exif_data_set_byte_order(m_data, EXIF_BYTE_ORDER_INTEL);
    exif_data_unset_option(m_data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
}

ExifFixture::~ExifFixture()
{
    exif_data_unref(m_data);
}

ExifEntry* ExifFixture::add(ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned int size)
{
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = format;
    entry->size = size;
    entry->components = size / exif_format_get_size(format);
    // libexif frees entry data with its default allocator, which is the C library's.
    entry->data = static_cast<unsigned char*>(std::calloc(1, size));
    exif_content_add_entry(m_data->ifd[ifd], entry);
    exif_entry_unref(entry);
    return entry;
}

void ExifFixture::setShort(ExifIfd ifd, ExifTag tag, quint16 value)
{
    exif_set_short(add(ifd, tag, EXIF_FORMAT_SHORT, 2)->data, EXIF_BYTE_ORDER_INTEL, value);
}

void ExifFixture::setText(ExifIfd ifd, ExifTag tag, const QByteArray& text)
{
    ExifEntry* entry = add(ifd, tag, EXIF_FORMAT_ASCII, unsigned(text.size() + 1));
    std::memcpy(entry->data, text.constData(), size_t(text.size()));
}

void ExifFixture::setRational(ExifIfd ifd, ExifTag tag, quint32 numerator, quint32 denominator)
{
    exif_set_rational(add(ifd, tag, EXIF_FORMAT_RATIONAL, 8)->data, EXIF_BYTE_ORDER_INTEL,
                      ExifRational{numerator, denominator});
}

void ExifFixture::setSignedRational(ExifIfd ifd, ExifTag tag, qint32 numerator, qint32 denominator)
{
    exif_set_srational(add(ifd, tag, EXIF_FORMAT_SRATIONAL, 8)->data, EXIF_BYTE_ORDER_INTEL,
                       ExifSRational{numerator, denominator});
}

QByteArray ExifFixture::apply(const QByteArray& jpeg) const
{
    unsigned char* block = nullptr;
    unsigned int size = 0;
    exif_data_save_data(m_data, &block, &size);
    QByteArray segment;
    segment.append(char(0xff)).append(char(0xe1));
    segment.append(char(((size + 2) >> 8) & 0xff)).append(char((size + 2) & 0xff));
    segment.append(reinterpret_cast<const char*>(block), int(size));
    std::free(block);
    return jpeg.left(2) + segment + jpeg.mid(2);
}
