/*
 * Collects EXIF entries in a libexif structure and splices the serialised block into a JPEG. Each
 * setter has add() make a zeroed entry of the right size, then writes the value in Intel byte
 * order, which must stay the order declared in the constructor. apply() saves whatever has been
 * set by then.
 */
#include "exiffixture.h"

#include <cstdlib>
#include <cstring>

#include <libexif/exif-utils.h>

ExifFixture::ExifFixture()
    : m_data(exif_data_new())
{
    exif_data_set_byte_order(m_data, EXIF_BYTE_ORDER_INTEL);
    // With this option libexif may correct entries to suit the specification; a fixture needs them
    // as they were set.
    exif_data_unset_option(m_data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
}

ExifFixture::~ExifFixture()
{
    exif_data_unref(m_data);
}

// The size is in bytes and should be a multiple of the format's unit: 8 bytes of RATIONAL make one
// component.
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
    // The directory holds its own reference, so the entry lives on; the returned pointer is
    // borrowed from m_data.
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
    // The terminator is the extra byte that add() zeroed: "Maker Inc." has 10 characters and takes
    // 11 bytes.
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
    // The segment length is big-endian and counts its own two bytes but not the marker: a block of
    // 300 bytes gives 302, written 0x01 0x2e. Its 16 bits leave room for a block of at most 65533
    // bytes.
    segment.append(char(((size + 2) >> 8) & 0xff)).append(char((size + 2) & 0xff));
    segment.append(reinterpret_cast<const char*>(block), int(size));
    std::free(block);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

void ExifFixture::setEveryTextEntry()
{
    setText(EXIF_IFD_0, EXIF_TAG_MAKE, "Maker Inc.");
    setText(EXIF_IFD_0, EXIF_TAG_MODEL, "Model 7  ");
    setText(EXIF_IFD_0, EXIF_TAG_SOFTWARE, "Firmware 1.2");
    setText(EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2021:07:04 10:20:30");
    setText(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2021:07:03 09:00:00");
    setRational(EXIF_IFD_EXIF, EXIF_TAG_COMPRESSED_BITS_PER_PIXEL, 5, 2);
    // The fractions here are not all in lowest terms: 10/1250 is 1/125 s, 28/10 is f/2.8 and
    // 355/10 is 35.5 mm.
    setRational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, 10, 1250);
    setRational(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, 28, 10);
    setShort(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_MODE, 1);
    setShort(EXIF_IFD_EXIF, EXIF_TAG_METERING_MODE, 5);
    setSignedRational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE, -2, 3);
    // APEX 4 is f/4.
    setRational(EXIF_IFD_EXIF, EXIF_TAG_MAX_APERTURE_VALUE, 4, 1);
    setRational(EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH, 355, 10);
    setShort(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, 400);
    setShort(EXIF_IFD_EXIF, EXIF_TAG_FLASH, 0x19);
    setShort(EXIF_IFD_EXIF, EXIF_TAG_WHITE_BALANCE, 0);
}
