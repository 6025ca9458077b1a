#include "imagereader.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTransform>

#include <cstring>
#include <mutex>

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

struct Decoded
{
    QImage image;
    QSize fullSize;     // the picture's own size, which image may be a reduction of
};

// Decodes a picture. When the format can decode at a reduced size (JPEG's scaled DCT), the
// picture is decoded at the smallest halving that still covers what needed(full size) asks for
// in both directions; callers then scale to their exact size as they would from the full picture.
template <typename Needed>
Decoded decode(const QString& path, Needed needed)
{
    raiseAllocationLimit();
    Decoded result;
    QImageReader reader(path);
    reader.setAutoTransform(false);
    result.fullSize = reader.size();
    if (result.fullSize.isValid() && qint64(result.fullSize.width()) * result.fullSize.height() > kMaxPixels)
        return Decoded();
    // Only JPEG decodes smaller for less work (its scaled DCT); other handlers that take a scaled
    // size decode in full and scale afterwards.
    if (result.fullSize.isValid() && reader.format() == "jpeg") {
        const QSize least = needed(result.fullSize);
        int shrink = 1;
        while (shrink < 8 && result.fullSize.width() / (shrink * 2) >= least.width()
               && result.fullSize.height() / (shrink * 2) >= least.height())
            shrink *= 2;
        if (shrink > 1)
            reader.setScaledSize(QSize(result.fullSize.width() / shrink, result.fullSize.height() / shrink));
    }
    if (!reader.read(&result.image) || result.image.isNull())
        return Decoded();
    if (!result.fullSize.isValid())
        result.fullSize = result.image.size();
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
    if (decoded.image.isNull())
        return false;

    QImage image = decoded.image;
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

bool ImageReader::parse(ImageInfo& info)
{
    // Both thumbnails, the plain and the turned one, must be covered.
    const QSize thumbnail(kThumbnailWidth, kThumbnailHeight);
    const Decoded decoded = decode(info.path, [&](const QSize& full) {
        return fitted(full, thumbnail).expandedTo(fitted(full.transposed(), thumbnail).transposed());
    });
    if (decoded.image.isNull())
        return false;
    const QImage& picture = decoded.image;

    info.width = decoded.fullSize.width();
    info.height = decoded.fullSize.height();
    info.depth = picture.depth();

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
