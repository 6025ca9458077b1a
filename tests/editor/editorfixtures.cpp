/*
 * Builds the records, files and strip settings the editor's tests work on, and checks a photo
 * strip against the records it should show. A photo's name decides the solid colour of its
 * thumbnails, so the strip check can tell from one pixel whether an item shows the right record.
 * The record makers touch no disk, while the picture and sound writers leave real files behind for
 * code that has to read them.
 */
#include "editorfixtures.h"

#include <QAbstractItemView>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>

#include "stripsupport.h"

namespace EditorFixtures {

QColor colourOf(const QString& name)
{
    // The remainder sets the hue and the quotient the brightness, so names that share a hue can
    // still differ: hash 1000 gives hue 280 and value 62. The value stays within 60 to 239.
    const uint hash = qHash(name);
    return QColor::fromHsv(int(hash % 360), 200, 60 + int(hash / 360 % 180));
}

ImageInfo photo(const QString& name, qint64 size)
{
    ImageInfo info;
    info.path = QStringLiteral("/photos/%1.jpg").arg(name);
    info.width = 640;
    info.height = 480;
    info.depth = 32;
    info.suffix = QStringLiteral("jpg");
    info.size = size;
    info.thumbnail = QImage(80, 60, QImage::Format_RGB32);
    info.thumbnail.fill(colourOf(name));
    info.thumbnailTurned = QImage(80, 60, QImage::Format_RGB32);
    // Differs from the upright thumbnail, so that an item showing the wrong one of the two is
    // caught.
    info.thumbnailTurned.fill(colourOf(name).darker());
    return info;
}

AudioInfo clip(const QString& name, double seconds)
{
    AudioInfo info;
    info.path = QStringLiteral("/music/%1.mp3").arg(name);
    info.channels = 2;
    info.sampleRate = 44100;
    info.bitsPerSample = 16;
    info.duration = seconds;
    info.suffix = QStringLiteral("mp3");
    info.start = 0;
    info.end = seconds;
    return info;
}

void setUpLikeForm(QListWidget* strip, int height)
{
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setDragDropMode(QAbstractItemView::DragDrop);
    strip->setSelectionMode(QAbstractItemView::ContiguousSelection);
    strip->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    strip->setFlow(QListView::LeftToRight);
    strip->setSpacing(0);
    strip->setFixedHeight(height);
}

template <typename Record>
QString names(const QList<Record>& records)
{
    // Only the last suffix is dropped: "a.b.jpg" gives "a.b".
    QStringList list;
    for (const Record& record : records)
        list.append(QFileInfo(record.path).completeBaseName());
    return list.join(QLatin1Char(','));
}

QString namesOf(const QList<ImageInfo>& photos) { return names(photos); }
QString namesOf(const QList<AudioInfo>& clips) { return names(clips); }

bool writePicture(const QString& path, const QColor& colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    // The format follows the suffix.
    return image.save(path);
}

bool writeWav(const QString& path, double seconds)
{
    const int rate = 8000;
    const quint32 samples = quint32(seconds * rate);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format
    // chunk and 8 for the data header make 36, then 2 bytes a sample. One second gives 16036.
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    // A sawtooth from -8000 to 7600, repeated every 40 samples.
    for (quint32 i = 0; i < samples; ++i)
        out << qint16((i % 40) * 400 - 8000);
    return out.status() == QDataStream::Ok;
}

bool photoStripAligned(const QListWidget* strip, const QList<ImageInfo>& photos, QString* why)
{
    // No photos is a case of its own, since 2n - 1 would give -1.
    const int expected = photos.isEmpty() ? 0 : 2 * int(photos.size()) - 1;
    if (strip->count() != expected) {
        *why = QStringLiteral("%1 items for %2 photos").arg(strip->count()).arg(photos.size());
        return false;
    }
    for (int row = 0; row < strip->count(); ++row) {
        const QListWidgetItem* item = strip->item(row);
        const QSize wanted = row % 2 == 0 ? photoItemSize : transItemSize;
        if (item->sizeHint() != wanted) {
            *why = QStringLiteral("row %1 has the size of the other kind").arg(row);
            return false;
        }
        if (row % 2 == 1)
            continue;
        const QImage shown = item->data(Qt::DecorationRole).value<QPixmap>().toImage();
        const ImageInfo& record = photos.at(row / 2);
        const bool turned = record.orientation >= 4;
        // One pixel will do for a solid thumbnail, but it has to lie inside: thumbnails need at
        // least 41 by 31 pixels.
        const QRgb expectedColour = (turned ? record.thumbnailTurned : record.thumbnail).pixel(40, 30);
        if (shown.isNull() || shown.pixel(40, 30) != expectedColour) {
            *why = QStringLiteral("row %1 does not show %2").arg(row).arg(record.path);
            return false;
        }
    }
    return true;
}

} // namespace EditorFixtures
