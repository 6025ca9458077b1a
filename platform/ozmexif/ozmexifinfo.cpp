/*
 * Reads a photo's EXIF block once, in the constructor, and turns selected tags into display texts
 * that later calls only look up. loadExif feeds the file to libexif and parses the block it finds,
 * Entries picks typed values out of the parsed data, and the small formatting functions turn those
 * values into text. A tag that is missing, of an unexpected format or too short gives an empty
 * text without affecting the others. The parsed data is released when the constructor ends; only
 * the orientation and the texts stay.
 */
#include "ozmexifinfo.h"

#include <QFile>

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <libexif/exif-utils.h>

#include <cmath>

namespace {

// A photo's EXIF block is at most one APP1 segment.
constexpr qint64 kMaxExifBytes = 65536;

// ExifData is reference counted by libexif, so the unique_ptr must drop its reference through the
// library instead of calling delete.
struct ExifDataDeleter
{
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Typed access to parsed EXIF data. It borrows the pointer, which must be non-null and outlive
// this object. The byte order is fetched after loading because it comes from the block itself: the
// bytes 00 06 mean 6 in Motorola order but 1536 in Intel order.
class Entries
{
public:
    explicit Entries(ExifData* data)
        : m_data(data)
        , m_order(exif_data_get_byte_order(data))
    {
    }

    ExifEntry* find(ExifTag tag) const
    {
        // The first match wins. libexif numbers the main image's directory before the thumbnail's,
        // so a tag present in both, such as the orientation, comes from the main image.
        for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
            if (ExifEntry* entry = exif_content_get_entry(m_data->ifd[ifd], tag))
                return entry;
        }
        return nullptr;
    }

    QString text(ExifTag tag) const
    {
        const ExifEntry* entry = find(tag);
        if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data)
            return QString();
        const char* chars = reinterpret_cast<const char*>(entry->data);
        size_t length = 0;
        // An ASCII entry may lack its closing zero, so the scan is bounded by the entry's size as
        // well; text after an embedded zero is dropped.
        while (length < entry->size && chars[length] != '\0')
            ++length;
        return QString::fromLatin1(chars, int(length)).trimmed();
    }

    // The first component of a numeric entry as an integer.
    bool integer(ExifTag tag, long* value) const
    {
        const ExifEntry* entry = find(tag);
        if (!entry || !entry->data || entry->components < 1)
            return false;
        // The size is 0 for a format libexif doesn't know. Otherwise the entry must hold at least
        // one whole component, for example 2 bytes for a SHORT, or the reads below would run past
        // its data.
        const unsigned size = exif_format_get_size(entry->format);
        if (size == 0 || entry->size < size)
            return false;
        // Writers differ in the integer width they use for a tag, so each of these is accepted.
        // For other formats *value is left untouched.
        switch (entry->format) {
        case EXIF_FORMAT_BYTE: *value = entry->data[0]; return true;
        case EXIF_FORMAT_SHORT: *value = exif_get_short(entry->data, m_order); return true;
        case EXIF_FORMAT_SSHORT: *value = exif_get_sshort(entry->data, m_order); return true;
        case EXIF_FORMAT_LONG: *value = long(exif_get_long(entry->data, m_order)); return true;
        case EXIF_FORMAT_SLONG: *value = exif_get_slong(entry->data, m_order); return true;
        default: return false;
        }
    }

    // The first component of a rational entry, signed or not.
    bool rational(ExifTag tag, double* value, long* numerator = nullptr, long* denominator = nullptr) const
    {
        const ExifEntry* entry = find(tag);
        // A rational is two 32-bit numbers, numerator then denominator, hence the 8 bytes.
        if (!entry || !entry->data || entry->components < 1 || entry->size < 8)
            return false;
        long num = 0;
        long den = 0;
        if (entry->format == EXIF_FORMAT_RATIONAL) {
            const ExifRational r = exif_get_rational(entry->data, m_order);
            num = long(r.numerator);
            den = long(r.denominator);
        } else if (entry->format == EXIF_FORMAT_SRATIONAL) {
            const ExifSRational r = exif_get_srational(entry->data, m_order);
            num = r.numerator;
            den = r.denominator;
        } else {
            return false;
        }
        // A zero denominator, as in 0/0, carries no usable value. Returning before the assignments
        // leaves the outputs as the caller set them.
        if (den == 0)
            return false;
        *value = double(num) / double(den);
        if (numerator)
            *numerator = num;
        if (denominator)
            *denominator = den;
        return true;
    }

private:
    ExifData* m_data;
    ExifByteOrder m_order;
};

// Numbers always with a point and without trailing zeros, whatever the locale.
QString decimal(double value, int precision)
{
    QString text = QString::number(value, 'f', precision);
    // Without this check a text with no decimals, such as "100", would lose its own zeros. With
    // precision 1, 8.0 becomes "8" and 2.8 stays "2.8".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A small negative value such as -0.04 rounds to "-0.0" at precision 1 and is trimmed to "-0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString exposureTime(const Entries& entries)
{
    double seconds = 0.0;
    long num = 0;
    long den = 0;
    if (!entries.rational(EXIF_TAG_EXPOSURE_TIME, &seconds, &num, &den) || seconds <= 0.0)
        return QString();
    if (seconds < 1.0) {
        // Shown as a fraction of a second: 10/1250 reads 1/125.
        const long reciprocal = std::lround(1.0 / seconds);
        // A numerator of 1 is already a plain fraction. Others must lie within 1% of one: 3/10
        // rounds to 1/3, which is 0.033 off where 0.003 is allowed, so it is shown as "0.3 s"
        // instead.
        if (num == 1 || std::fabs(1.0 / double(reciprocal) - seconds) < seconds * 0.01)
            return QStringLiteral("1/%1 s").arg(reciprocal);
    }
    return decimal(seconds, 1) + QStringLiteral(" s");
}

QString fNumber(const Entries& entries)
{
    // 28/10 gives "f/2.8" and 80/10 gives "f/8". Zero is no real f-number, so it is treated like a
    // missing tag.
    double value = 0.0;
    if (!entries.rational(EXIF_TAG_FNUMBER, &value) || value <= 0.0)
        return QString();
    return QStringLiteral("f/") + decimal(value, 1);
}

QString maxAperture(const Entries& entries)
{
    // An APEX value: the f-number is 2 to the power of half of it.
    double apex = 0.0;
    if (!entries.rational(EXIF_TAG_MAX_APERTURE_VALUE, &apex))
        return QString();
    // An APEX value of 3 gives 2^1.5, or "f/2.8". Zero is valid here and means f/1, so there is no
    // check for positive values as in fNumber.
    return QStringLiteral("f/") + decimal(std::pow(2.0, apex / 2.0), 1);
}

QString exposureBias(const Entries& entries)
{
    double value = 0.0;
    if (!entries.rational(EXIF_TAG_EXPOSURE_BIAS_VALUE, &value))
        return QString();
    // Uses a fixed single decimal instead of decimal(), so zero reads "0.0 EV" and 1/3 reads "+0.3
    // EV".
    QString text = QString::number(value, 'f', 1);
    if (value > 0.0)
        text.prepend(QLatin1Char('+'));
    // Catches small negative values that round to zero; -0.04 would otherwise keep its minus sign.
    if (text == QLatin1String("-0.0"))
        text = QStringLiteral("0.0");
    return text + QStringLiteral(" EV");
}

// The unit is added only when there is a value, so an absent tag stays empty instead of reading "
// mm". A focal length of 350/10 gives "35 mm".
QString plainRational(const Entries& entries, ExifTag tag, const QString& unit)
{
    double value = 0.0;
    if (!entries.rational(tag, &value))
        return QString();
    return decimal(value, 2) + unit;
}

QString named(const Entries& entries, ExifTag tag, std::initializer_list<const char*> names)
{
    long value = 0;
    if (!entries.integer(tag, &value))
        return QString();
    // The value is used as an index into names, so the list must follow the tag's numbering from
    // 0. An empty name marks a gap and is reported by number, as is a value past the end: exposure
    // mode 7 gives "Unknown (7)".
    if (value >= 0 && value < long(names.size()) && names.begin()[value][0] != '\0')
        return QString::fromLatin1(names.begin()[value]);
    return QStringLiteral("Unknown (%1)").arg(value);
}

QString meteringMode(const Entries& entries)
{
    long value = 0;
    if (!entries.integer(EXIF_TAG_METERING_MODE, &value))
        return QString();
    // 255 lies far outside the list below and would come out as "Unknown (255)", so it is handled
    // first.
    if (value == 255)
        return QStringLiteral("Other");
    return named(entries, EXIF_TAG_METERING_MODE,
                 {"Unknown", "Average", "Center-weighted average", "Spot", "Multi-spot", "Pattern",
                  "Partial"});
}

QString flash(const Entries& entries)
{
    long value = 0;
    if (!entries.integer(EXIF_TAG_FLASH, &value))
        return QString();
    // Only bit 0 tells whether the flash fired; the higher bits hold details such as the flash
    // mode. So 25 reads as fired and 16 as not fired.
    return (value & 1) ? QStringLiteral("Flash fired") : QStringLiteral("Flash did not fire");
}

QString isoSpeed(const Entries& entries)
{
    long value = 0;
    if (!entries.integer(EXIF_TAG_ISO_SPEED_RATINGS, &value))
        return QString();
    return QString::number(value);
}

// The raw EXIF block of the file, or null. Read through a bounded buffer: the loader stops at
// the EXIF segment, and a file that is not a JPEG ends the search early.
std::unique_ptr<ExifData, ExifDataDeleter> loadExif(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    ExifLoader* loader = exif_loader_new();
    if (!loader)
        return nullptr;
    unsigned char chunk[4096];
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(reinterpret_cast<char*>(chunk), sizeof chunk);
        if (got <= 0)
            break;
        total += got;
        // Zero means the loader wants no more bytes, either because it has the whole block or
        // because it gave up on the file.
        if (!exif_loader_write(loader, chunk, unsigned(got)))
            break;
        // A JPEG whose EXIF lies further in than a whole segment has none we read.
        if (total > 16 * kMaxExifBytes)
            break;
    }
    // The buffer belongs to the loader, so it must be parsed before the loader is released below.
    // No path returns in between, so the loader is always released.
    const unsigned char* buffer = nullptr;
    unsigned int size = 0;
    exif_loader_get_buf(loader, &buffer, &size);
    std::unique_ptr<ExifData, ExifDataDeleter> data;
    if (buffer && size > 0) {
        data.reset(exif_data_new());
        if (data) {
            // Read what the file holds; don't add the entries the standard calls mandatory.
            exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
            exif_data_load_data(data.get(), buffer, size);
        }
    }
    exif_loader_unref(loader);
    return data;
}

} // namespace

OzmExifInfo::OzmExifInfo(const QString& path)
{
    // On failure the members keep their defaults, orientation 0 and empty texts. data must stay
    // alive while entries is used, since entries only borrows it.
    const auto data = loadExif(path);
    if (!data)
        return;
    const Entries entries(data.get());

    long orientation = 0;
    if (entries.integer(EXIF_TAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        m_orientation = int(orientation);

    m_texts[Make] = entries.text(EXIF_TAG_MAKE);
    m_texts[Model] = entries.text(EXIF_TAG_MODEL);
    m_texts[Software] = entries.text(EXIF_TAG_SOFTWARE);
    m_texts[DateTimeOriginal] = entries.text(EXIF_TAG_DATE_TIME_ORIGINAL);
    m_texts[DateTime] = entries.text(EXIF_TAG_DATE_TIME);
    m_texts[CompressedBitsPerPixel] = plainRational(entries, EXIF_TAG_COMPRESSED_BITS_PER_PIXEL, QString());
    m_texts[ExposureTime] = exposureTime(entries);
    m_texts[FNumber] = fNumber(entries);
    m_texts[ExposureMode] = named(entries, EXIF_TAG_EXPOSURE_MODE,
                                  {"Auto exposure", "Manual exposure", "Auto bracket"});
    m_texts[MeteringMode] = meteringMode(entries);
    m_texts[ExposureBias] = exposureBias(entries);
    m_texts[MaxAperture] = maxAperture(entries);
    m_texts[FocalLength] = plainRational(entries, EXIF_TAG_FOCAL_LENGTH, QStringLiteral(" mm"));
    m_texts[IsoSpeed] = isoSpeed(entries);
    m_texts[Flash] = flash(entries);
    m_texts[WhiteBalance] = named(entries, EXIF_TAG_WHITE_BALANCE, {"Auto", "Manual"});
}

OzmExifInfo::~OzmExifInfo() = default;

int OzmExifInfo::Orientation() const
{
    return m_orientation;
}

QString OzmExifInfo::property(PROPERTY_TYPE n) const
{
    // PropertyCount is itself an enumerator and callers may cast integers, so both ends are
    // checked before indexing.
    if (n < 0 || n >= PropertyCount)
        return QString();
    return m_texts[n];
}
