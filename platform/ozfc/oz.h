#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include "ozfc_global.h"

class QLabel;
class QWidget;

// Small widget and folder helpers of the framework.
namespace Oz {

// The framework's temporary folder: a folder of this user only (see privatefolder.h), without a
// trailing separator. setTempPathOverride points it elsewhere (tests); an empty path undoes that.
OZFC_EXPORT QString tempPath();
OZFC_EXPORT void setTempPathOverride(const QString& path);

// Centres a window on its screen (its parent's screen, else the primary one) before it is shown.
OZFC_EXPORT void moveCenter(QWidget* widget);

// `text` elided in the middle so that it fits the label's current width; the caller sets it.
OZFC_EXPORT QString labelElidedText(const QLabel* label, const QString& text);

// True when `path` is a folder in which this process can create a file.
OZFC_EXPORT bool isFolderWritable(const QString& path);

// The text with a line-break chance after every path separator and within long names, for a
// label that wraps: a long path then wraps in place of widening its window or being cut.
OZFC_EXPORT QString wrappableAtSeparators(const QString& text);

// Stretches `pixmap` to `size` keeping the four borders unscaled: corners are copied, edges are
// stretched along their length and the middle both ways. Borders that do not fit the source or the
// target shrink in proportion. A null pixmap or an empty size gives a null pixmap.
OZFC_EXPORT QPixmap scaleBorderImage(const QPixmap& pixmap, const QSize& size, int left, int top, int right, int bottom);

} // namespace Oz
