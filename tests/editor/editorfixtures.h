#pragma once

#include <QColor>
#include <QList>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include "mediainfo.h"

// Records, files and strip set-up shared by the editor's tests.
namespace EditorFixtures {

// The colour that tells photo `name` apart in the strip: its thumbnail is filled with it.
QColor colourOf(const QString& name);

// A photo record as the picture reader would make it, named by a letter or word: path
// "/photos/<name>.jpg", size by its place in the alphabet, solid thumbnails of its colour.
ImageInfo photo(const QString& name, qint64 size = 0);
// An audio clip record of `seconds`, untrimmed.
AudioInfo clip(const QString& name, double seconds);

// The settings the main window's form gives both strips.
void setUpLikeForm(QListWidget* strip, int height);

// The names of records, in order ("/photos/B.jpg" gives "B").
QString namesOf(const QList<ImageInfo>& photos);
QString namesOf(const QList<AudioInfo>& clips);

// Files for imports: a picture of `colour` in the format of its suffix, and a 8000 Hz mono 16-bit WAV of `seconds`.
bool writePicture(const QString& path, const QColor& colour);
bool writeWav(const QString& path, double seconds);

// True when photo and transition items alternate, the strip holds 2n - 1 items for n photos and
// every photo item shows the thumbnail of record row / 2; on failure `why` says what is wrong.
bool photoStripAligned(const QListWidget* strip, const QList<ImageInfo>& photos, QString* why);

} // namespace EditorFixtures
