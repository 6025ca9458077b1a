/*
 * Helpers for widgets, folders and pixmaps. Only the temporary folder override is shared state:
 * setTempPathOverride() writes it and tempPath() reads it, both under one mutex. The widget
 * helpers work from the geometry a window or label has at the time of the call. scaleBorderImage()
 * cuts source and target into a grid of three by three with fitBorders() and paints it patch by
 * patch.
 */
#include "oz.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMutex>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "privatefolder.h"
#include "writeprobe.h"

namespace {

// Guards s_tempOverride, so that one thread can set it while another asks for the folder.
QMutex s_tempMutex;
QString s_tempOverride;

// Splits a length into (first border, middle, last border) for both source and target, shrinking
// the borders in proportion when they do not fit.
struct Span {
    int first;
    int middle;
    int last;
};

// Negative borders count as zero. The last border takes what the integer division leaves, so the
// parts still add up to the length: length 5 with borders 4 and 4 gives 4 * 5 / 8 = 2, then 3, and
// a middle of 0.
Span fitBorders(int length, int first, int last)
{
    first = qMax(0, first);
    last = qMax(0, last);
    if (first + last > length) {
        const int total = first + last;
        first = total > 0 ? first * length / total : 0;
        last = length - first;
    }
    return {first, length - first - last, last};
}

} // namespace

namespace Oz {

QString tempPath()
{
    {
        const QMutexLocker lock(&s_tempMutex);
        if (!s_tempOverride.isEmpty())
            return s_tempOverride;
    }
    // The lock is released by now, so the lookup does not run under the mutex.
    return PrivateFolder::userTempFolder();
}

void setTempPathOverride(const QString& path)
{
    const QMutexLocker lock(&s_tempMutex);
    // cleanPath() drops a trailing separator, in keeping with what tempPath() returns.
    s_tempOverride = path.isEmpty() ? QString() : QDir::cleanPath(path);
}

void moveCenter(QWidget* widget)
{
    if (!widget)
        return;
    QWidget* window = widget->window();
    QScreen* screen = nullptr;
    if (window->parentWidget())
        screen = window->parentWidget()->screen();
    if (!screen)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A pending layout is carried out first, because the centring below depends on the window's
    // size.
    if (QLayout* layout = window->layout())
        layout->activate();
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

QString labelElidedText(const QLabel* label, const QString& text)
{
    if (!label)
        return text;
    // The margin counts on both sides, the indent once: contents 200 wide with margin 4 and indent
    // 10 leave 200 - 8 - 10 = 182. A negative indent, Qt's default, is not subtracted.
    int width = label->contentsRect().width() - 2 * label->margin();
    if (label->indent() > 0)
        width -= label->indent();
    if (width <= 0)
        return text;
    return label->fontMetrics().elidedText(text, Qt::ElideMiddle, width);
}

// A run is counted in UTF-16 units and starts again after a space or an inserted break: a name of
// 20 plain letters gets its break after the 16th. A break that falls due on a high surrogate waits
// for the next unit, which keeps the pair whole. The result holds extra characters, so it is for
// display and not for opening files.
QString wrappableAtSeparators(const QString& text)
{
    // A name longer than a line gets chances of its own.
    constexpr int kLongestUnbroken = 16;
    static const QChar zeroWidthSpace(0x200B);
    QString wrappable;
    wrappable.reserve(text.size() + text.size() / 8);
    int unbroken = 0;
    for (const QChar c : text) {
        wrappable += c;
        ++unbroken;
        if (c.isSpace()) {
            unbroken = 0;
        } else if (c == QLatin1Char('/') || c == QLatin1Char('\\')
                   || (unbroken >= kLongestUnbroken && !c.isHighSurrogate())) {
            wrappable += zeroWidthSpace;
            unbroken = 0;
        }
    }
    return wrappable;
}

bool isFolderWritable(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    // Permission bits do not tell the whole story (read-only mounts, root, ACLs): try it.
    return WriteProbe::folderWriteError(path).isEmpty();
}

QPixmap scaleBorderImage(const QPixmap& pixmap, const QSize& size, int left, int top, int right, int bottom)
{
    if (pixmap.isNull() || size.isEmpty())
        return QPixmap();
    // Premultiplied alpha keeps the colour of transparent pixels from bleeding into the edges
    // during smooth scaling.
    const QImage source = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Span sx = fitBorders(source.width(), left, right);
    const Span sy = fitBorders(source.height(), top, bottom);
    // The target starts from the borders already fitted to the source, so corners keep their size
    // when there is room. A source 30 wide with borders of 10 splits into 10, 10, 10; a target of
    // 100 into 10, 80, 10, and one of 16 into 8, 0, 8.
    const Span tx = fitBorders(size.width(), sx.first, sx.last);
    const Span ty = fitBorders(size.height(), sy.first, sy.last);

    // A source without a middle lends the pixel line at its border seam to the stretched middle.
    const int midX = sx.middle > 0 ? sx.first : qBound(0, sx.first - 1, source.width() - 1);
    // A source 20 high with borders of 10 has no middle, so row 9 is used, one pixel high.
    // qBound() keeps the index valid when the first border is 0.
    const int midY = sy.middle > 0 ? sy.first : qBound(0, sy.first - 1, source.height() - 1);
    const int srcX[3] = {0, midX, sx.first + sx.middle};
    const int srcW[3] = {sx.first, qMax(1, sx.middle), sx.last};
    const int srcY[3] = {0, midY, sy.first + sy.middle};
    const int srcH[3] = {sy.first, qMax(1, sy.middle), sy.last};
    const int dstX[3] = {0, tx.first, tx.first + tx.middle};
    const int dstW[3] = {tx.first, tx.middle, tx.last};
    const int dstY[3] = {0, ty.first, ty.first + ty.middle};
    const int dstH[3] = {ty.first, ty.middle, ty.last};

    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    target.fill(Qt::transparent);
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Empty patches must be skipped: QImage::copy() takes a rectangle of zero width and
            // height as the whole image.
            if (srcW[column] <= 0 || srcH[row] <= 0 || dstW[column] <= 0 || dstH[row] <= 0)
                continue;
            // Each patch is scaled on its own so that filtering never pulls in a neighbour's pixels.
            const QImage patch = source.copy(srcX[column], srcY[row], srcW[column], srcH[row]);
            const QSize patchSize(dstW[column], dstH[row]);
            const QImage scaled = patch.size() == patchSize
                ? patch
                : patch.scaled(patchSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            painter.drawImage(dstX[column], dstY[row], scaled);
        }
    }
    painter.end();
    return QPixmap::fromImage(target);
}

} // namespace Oz
