#pragma once

#include <QImage>
#include <QList>
#include <QString>

// Writes pictures as a GIF89a file (Qt reads GIF but cannot write it). Colours go to the 6x6x6
// colour cube, pixels under half opacity become transparent; several frames make an endless
// animation with `delayCentiseconds` per frame. False when the file cannot be written.
bool writeGif(const QString& path, const QList<QImage>& frames, int delayCentiseconds);

// The palette index a colour is stored with; kTransparentIndex for mostly transparent pixels.
inline constexpr int kTransparentIndex = 216;
int gifPaletteIndex(QRgb colour);
QRgb gifPaletteColour(int index);
