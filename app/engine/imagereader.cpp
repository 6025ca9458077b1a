#include "imagereader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <vector>

#include <png.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "ozmexifinfo.h"

namespace {

// Photos of 100 megapixels and more decode in full when their format can't decode smaller;
// a header claiming far more than that is refused before anything is allocated.
constexpr int kAllocationLimitMiB = 1024;
// A header that claims more pixels than this is refused at once: formats that decode at a
// reduced size would otherwise pass the allocation limit and decode for a long time.
constexpr qint64 kMaxPixels = qint64(256) * 1024 * 1024;

void raiseAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kAllocationLimitMiB); });
}

// The size a picture of size takes when fitted inside bounds, aspect kept, at least 1 by 1.
QSize fitted(const QSize& size, const QSize& bounds)
{
    const QSize fit = size.scaled(bounds, Qt::KeepAspectRatio);
    return QSize(qMax(1, fit.width()), qMax(1, fit.height()));
}

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageReader", text);
}

struct Decoded
{
    QImage image;
    QSize fullSize;     // the picture's own size, which image may be a reduction of
    int depth = 0;      // bits per pixel of the picture decoded in full
    QString refusal;    // why there is no image, when there is none
};

// Reads a PNG row by row, each shrink by shrink block of pixels averaged into one, so that its
// full pixels are never held. An interlaced picture gives its first pass, every eighth pixel of
// every eighth row, and so only when shrink is at least 8. Null when the file can't be read so.
// Pixels with alpha are averaged premultiplied, so that a transparent pixel adds no colour.
class ReducedPng
{
public:
    static QImage read(const QString& path, const QSize& full, int shrink)
    {
        ReducedPng png(path, shrink);
        if (!png.m_file.open(QIODevice::ReadOnly) || !png.m_png || !png.m_info)
            return QImage();
        return png.readRows(full) ? png.m_image : QImage();
    }

private:
    ReducedPng(const QString& path, int shrink)
        : m_file(path)
        , m_shrink(shrink)
        , m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr))
        , m_info(m_png ? png_create_info_struct(m_png) : nullptr)
    {
    }
    ~ReducedPng() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }

    static void readBytes(png_structp png, png_bytep data, size_t length)
    {
        auto* file = static_cast<QFile*>(png_get_io_ptr(png));
        if (file->read(reinterpret_cast<char*>(data), qint64(length)) != qint64(length))
            png_error(png, "cut short");
    }

    // libpng leaves by longjmp on any error: nothing with a destructor is made below the setjmp.
    bool readRows(const QSize& full)
    {
        if (setjmp(png_jmpbuf(m_png)))
            return false;
        png_set_read_fn(m_png, &m_file, readBytes);
        png_read_info(m_png, m_info);
        const png_uint_32 width = png_get_image_width(m_png, m_info);
        const png_uint_32 height = png_get_image_height(m_png, m_info);
        const bool interlaced = png_get_interlace_type(m_png, m_info) != PNG_INTERLACE_NONE;
        if (QSize(int(width), int(height)) != full || (interlaced && m_shrink < 8))
            return false;
        const int colourType = png_get_color_type(m_png, m_info);
        const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(m_png, m_info, PNG_INFO_tRNS);
        // Four bytes a pixel in QImage's 32-bit order: B, G, R, A.
        png_set_expand(m_png);
        png_set_strip_16(m_png);
        png_set_gray_to_rgb(m_png);
        png_set_bgr(m_png);
        png_set_filler(m_png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info(m_png, m_info);
        if (png_get_rowbytes(m_png, m_info) != size_t(width) * 4)
            return false;

        // The first pass of an interlaced picture is a picture of its own, an eighth each way.
        const int sourceWidth = interlaced ? int(PNG_PASS_COLS(width, 0)) : int(width);
        const int sourceHeight = interlaced ? int(PNG_PASS_ROWS(height, 0)) : int(height);
        const int shrink = interlaced ? m_shrink / 8 : m_shrink;
        m_image = QImage((sourceWidth + shrink - 1) / shrink, (sourceHeight + shrink - 1) / shrink,
                         alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (m_image.isNull())
            return false;
        m_row.assign(size_t(width) * 4, 0);
        m_sums.assign(size_t(m_image.width()) * 4, 0);
        for (int y = 0; y < sourceHeight; ++y) {
            png_read_row(m_png, m_row.data(), nullptr);
            addRow(sourceWidth, shrink, alpha);
            if ((y + 1) % shrink == 0 || y + 1 == sourceHeight)
                emitRow(y / shrink, y % shrink + 1, sourceWidth, shrink);
        }
        return true;
    }

    void addRow(int width, int shrink, bool premultiply)
    {
        for (int x = 0; x < width; ++x) {
            quint32* sum = &m_sums[size_t(x / shrink) * 4];
            const png_byte* pixel = &m_row[size_t(x) * 4];
            const quint32 alpha = pixel[3];
            for (int c = 0; c < 3; ++c)
                sum[c] += premultiply ? (pixel[c] * alpha + 127) / 255 : pixel[c];
            sum[3] += alpha;
        }
    }

    void emitRow(int line, int rows, int width, int shrink)
    {
        uchar* out = m_image.scanLine(line);
        for (int x = 0; x < m_image.width(); ++x) {
            const quint32 count = quint32(rows) * quint32(qMin(shrink, width - x * shrink));
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = uchar((m_sums[size_t(x) * 4 + c] + count / 2) / count);
        }
        std::fill(m_sums.begin(), m_sums.end(), 0);
    }

    QFile m_file;
    const int m_shrink;
    png_structp m_png;
    png_infop m_info;
    QImage m_image;
    std::vector<png_byte> m_row;
    std::vector<quint32> m_sums;
};

// The largest whole factor by which full can shrink and still cover least both ways.
int shrinkFor(const QSize& full, const QSize& least)
{
    return qMax(1, qMin(full.width() / qMax(1, least.width()), full.height() / qMax(1, least.height())));
}

// Why a picture whose header was read did not decode; depth is its bits per pixel, when known.
QString decodeRefusal(const QSize& fullSize, int depth)
{
    const qint64 bytes = fullSize.isValid() ? qint64(fullSize.width()) * fullSize.height() * qMax(depth, 32) / 8 : 0;
    if (bytes > qint64(kAllocationLimitMiB) * 1024 * 1024)
        return tr("too large: %1 x %2 pixels need %3 MiB, more than the limit of %4 MiB")
            .arg(fullSize.width()).arg(fullSize.height()).arg(bytes / (1024 * 1024)).arg(kAllocationLimitMiB);
    return tr("its data is damaged or cut short");
}

// Decodes a picture. When the format can decode at a reduced size (JPEG's scaled DCT, PNG read
// row by row), the picture is decoded at a reduction that still covers what needed(full size)
// asks for in both directions; callers then scale to their exact size as they would from the
// full picture.
template <typename Needed>
Decoded decode(const QString& path, Needed needed)
{
    raiseAllocationLimit();
    Decoded result;
    QImageReader reader(path);
    reader.setAutoTransform(false);
    // The kind by the first bytes: a file of a known kind that can't be read is broken, not alien.
    const QByteArray kind = reader.format();
    if (kind.isEmpty()) {
        result.refusal = tr("not a picture it can read");
        return result;
    }
    result.fullSize = reader.size();
    const qint64 pixels = result.fullSize.isValid() ? qint64(result.fullSize.width()) * result.fullSize.height() : 0;
    if (pixels > kMaxPixels) {
        result.refusal = tr("too large: %1 x %2 pixels, more than the limit of %3 megapixels")
                             .arg(result.fullSize.width()).arg(result.fullSize.height()).arg(kMaxPixels / 1000000);
        return result;
    }
    result.depth = ImageReader::bitsPerPixel(reader.imageFormat());
    const int shrink = result.fullSize.isValid() ? shrinkFor(result.fullSize, needed(result.fullSize)) : 1;
    // Other handlers that take a scaled size decode in full and scale afterwards.
    if (shrink > 1 && kind == "png") {
        result.image = ReducedPng::read(path, result.fullSize, shrink);
        if (!result.image.isNull())
            return result;
    }
    if (shrink > 1 && kind == "jpeg") {
        int halving = 1;
        while (halving < 8 && halving * 2 <= shrink)
            halving *= 2;
        reader.setScaledSize(QSize(result.fullSize.width() / halving, result.fullSize.height() / halving));
    }
    if (!reader.read(&result.image) || result.image.isNull()) {
        result.image = QImage();
        result.refusal = decodeRefusal(result.fullSize, result.depth);
        return result;
    }
    if (!result.fullSize.isValid())
        result.fullSize = result.image.size();
    if (result.depth == 0 || reader.scaledSize().isEmpty())
        result.depth = result.image.depth();
    return result;
}

// Canvas format for a thumbnail: the picture's own, made true-colour when it is indexed or
// one-bit, whose pixels would otherwise be palette indices without a palette.
QImage::Format canvasFormat(const QImage& picture)
{
    switch (picture.format()) {
    case QImage::Format_Invalid:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        return picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    default:
        return picture.format();
    }
}

// picture may be a reduction of a picture of fullSize: the thumbnail takes the size the full
// picture would give.
QImage thumbnailOf(const QImage& picture, const QSize& fullSize)
{
    const QImage::Format format = canvasFormat(picture);
    QImage canvas(ImageReader::kThumbnailWidth, ImageReader::kThumbnailHeight, format);
    if (canvas.isNull())
        return QImage();
    canvas.fill(QColor(128, 128, 128, 255));
    const QSize size = fullSize.scaled(ImageReader::kThumbnailWidth, ImageReader::kThumbnailHeight,
                                       Qt::KeepAspectRatio);
    if (size.isEmpty())
        return canvas;
    const QImage scaled = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(format);
    if (scaled.isNull())
        return canvas;
    const int top = (ImageReader::kThumbnailHeight - scaled.height()) / 2;
    const int left = (ImageReader::kThumbnailWidth - scaled.width()) / 2;
    const int bytesPerPixel = canvas.depth() / 8;
    for (int y = 0; y < scaled.height(); ++y) {
        std::memcpy(canvas.scanLine(top + y) + left * bytesPerPixel, scaled.constScanLine(y),
                    size_t(scaled.width()) * bytesPerPixel);
    }
    return canvas;
}

// An RGB24 picture scaled into a GRAY8 one; both planes padded for swscale (allocPicture).
bool scale(const AVPicture& source, int sourceWidth, int sourceHeight, AVPicture& grey, int width,
           int height)
{
    SwsContext* scaler = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_RGB24, width, height,
                                        AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    const int rows = sws_scale(scaler, source.data, source.linesize, 0, sourceHeight, grey.data,
                               grey.linesize);
    sws_freeContext(scaler);
    return rows == height;
}

// Transparent parts show the black of the bars around the picture: a pixel of alpha a shows its
// colour times a / 255, whatever the picture goes through on its way to the frame.
QImage overBlack(const QImage& picture)
{
    if (!picture.hasAlphaChannel())
        return picture;
    QImage opaque(picture.size(), QImage::Format_RGB32);
    if (opaque.isNull())
        return QImage();
    opaque.fill(Qt::black);
    QPainter(&opaque).drawImage(0, 0, picture);
    return opaque;
}

const QTransform& quarterTurn()
{
    static const QTransform turn = QTransform().rotate(90);
    return turn;
}

} // namespace

bool ImageReader::readPattern(const QString& path, AVPicture& picture, int width, int height)
{
    if (!picture.data[0] || width < 1 || height < 1 || picture.linesize[0] < width)
        return false;
    const Decoded decoded = decode(path, [&](const QSize&) { return QSize(width, height); });
    if (decoded.image.isNull())
        return false;
    const QImage rgb = decoded.image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return false;

    // swscale reads past the last pixel: it gets a padded copy, never the image's own buffer.
    AVPicture source;
    if (!allocPicture(source, AV_PIX_FMT_RGB24, rgb.width(), rgb.height()))
        return false;
    av_image_copy_plane(source.data[0], source.linesize[0], rgb.constBits(), int(rgb.bytesPerLine()),
                        rgb.width() * 3, rgb.height());
    const bool scaled = scale(source, rgb.width(), rgb.height(), picture, width, height);
    freePicture(source);
    return scaled;
}

bool ImageReader::read(const QString& path, AVPicture& picture, int width, int height, bool turn)
{
    if (!picture.data[0] || width < 1 || height < 1 || picture.linesize[0] < width * 4)
        return false;
    const QSize frame(width, height);
    // Decode only as large as the fitted picture needs, in the picture's own orientation.
    const Decoded decoded = decode(path, [&](const QSize& full) {
        return turn ? fitted(full.transposed(), frame).transposed() : fitted(full, frame);
    });
    QImage image = overBlack(decoded.image);
    if (image.isNull())
        return false;

    QSize full = decoded.fullSize;
    if (turn) {
        image = image.transformed(quarterTurn(), Qt::FastTransformation);
        full.transpose();
    }
    const QSize fit = fitted(full, frame);
    image = image.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32)
                .mirrored(false, true);
    if (image.isNull() || image.width() > width || image.height() > height)
        return false;

    const int stride = picture.linesize[0];
    uint8_t* plane = picture.data[0];
    std::memset(plane, 0, size_t(stride) * height);
    const int top = (height - image.height()) / 2;
    const int left = (width - image.width()) / 2;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(plane + size_t(top + y) * stride + size_t(left) * 4, image.constScanLine(y),
                    size_t(image.width()) * 4);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = plane + size_t(y) * stride;
        for (int x = 0; x < width; ++x)
            row[x * 4 + 3] = 255;
    }
    return true;
}

bool ImageReader::parse(ImageInfo& info, QString* refusal)
{
    // Both thumbnails, the plain and the turned one, must be covered.
    const QSize thumbnail(kThumbnailWidth, kThumbnailHeight);
    const Decoded decoded = decode(info.path, [&](const QSize& full) {
        return fitted(full, thumbnail).expandedTo(fitted(full.transposed(), thumbnail).transposed());
    });
    if (decoded.image.isNull()) {
        if (refusal)
            *refusal = decoded.refusal;
        return false;
    }
    const QImage& picture = decoded.image;

    info.width = decoded.fullSize.width();
    info.height = decoded.fullSize.height();
    info.depth = decoded.depth;

    const OzmExifInfo exif(info.path);
    info.rotation = 0;
    info.mirror = false;
    info.flip = false;
    switch (exif.Orientation()) {
    case 2: info.mirror = true; break;
    case 3: info.mirror = true; info.flip = true; break;
    case 4: info.flip = true; break;
    case 5: info.rotation = 90; info.mirror = true; break;
    case 6: info.rotation = 90; break;
    case 7: info.rotation = -90; info.mirror = true; break;
    case 8: info.rotation = -90; break;
    default: break;
    }

    const QFileInfo file(info.path);
    info.suffix = file.suffix();
    info.size = file.size();
    info.modified = file.lastModified();

    for (int n = 0; n < ImageInfo::kExifTextCount; ++n)
        info.exif[n] = exif.property(OzmExifInfo::PROPERTY_TYPE(n));

    info.thumbnail = thumbnailOf(picture, decoded.fullSize);
    info.thumbnailTurned = thumbnailOf(picture.transformed(quarterTurn(), Qt::FastTransformation),
                                       decoded.fullSize.transposed());
    return true;
}

int ImageReader::bitsPerPixel(int handlerFormat)
{
    // Qt's table has an entry for each format it names, and for no other number.
    if (handlerFormat <= QImage::Format_Invalid || handlerFormat >= QImage::NImageFormats)
        return 0;
    return QImage::toPixelFormat(QImage::Format(handlerFormat)).bitsPerPixel();
}
