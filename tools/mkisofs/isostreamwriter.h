#pragma once

#include <QList>
#include <QString>

#include "genisoimage.h"
#include "imagesources.h"

// Makes the image of the entries with genisoimage and writes it into the shared ISO stream named
// streamName, as the stream's writer: checks every source first, stores the exact image size in the
// stream, prints "isosize=N" on standard output, then writes exactly N bytes. The DVD-Video file order
// is chosen when the image root holds VIDEO_TS. Problems go to standard error, the ones about files in
// the lines the burn engine reads; any failure, a stop seen on the stream and an image that ends short
// or runs long stop the stream. Returns the exit code for the program: 0 only for a whole image.
int writeImageIntoStream(QList<ImageEntry> entries, IsoImageOptions options, const QString& streamName);

// Prints one problem on standard error, after the program's name.
void printProblem(const QString& line);

// Stops the named stream, for a writer that fails before it can write.
void stopImageStream(const QString& streamName);
