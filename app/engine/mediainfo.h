#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QVector>

// A user's operation on a photo.
enum IMAGEPROC {
    IMAGEPROC_MIRROR = 0,     // left and right swap
    IMAGEPROC_FLIP = 1,       // top and bottom swap
    IMAGEPROC_TURNLEFT = 2,   // +90 degrees in the picture plane
    IMAGEPROC_TURNRIGHT = 3,  // -90 degrees in the picture plane
};

// One dynamic-zoom transform as the drawer applies it.
struct GLTransform
{
    enum Kind { Translate = 0, Rotate = 1 };

    // Translate: x, y, z in frame pixels (z towards the viewer), the fourth unused.
    // Rotate: angle in degrees, then the axis x, y, z.
    int kind = Translate;
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// One photo of the slideshow.
struct ImageInfo
{
    static constexpr int kExifTextCount = 16;

    QString path;
    int width = 0;              // as decoded, before any turn
    int height = 0;
    int depth = 0;              // bits per pixel
    QString suffix;
    qint64 size = 0;
    QDateTime modified;
    bool mirror = false;        // from the EXIF orientation
    bool flip = false;
    int rotation = 0;           // 0, 90 or -90
    QVector<IMAGEPROC> procs;   // newest first
    int orientation = 0;        // procs folded into a code 0..7
    GLTransform fxStart;
    GLTransform fxEnd;
    QString exif[kExifTextCount];
    QImage thumbnail;           // 80 by 60
    QImage thumbnailTurned;     // the same from the picture turned by 90 degrees
};

// One audio clip, and the target format of the audio decoder.
struct AudioInfo
{
    QString path;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    double duration = 0.0;      // seconds
    QString suffix;
    qint64 size = 0;
    QDateTime modified;
    double start = 0.0;         // trim points, seconds from the file's start
    double end = 0.0;
};

// Orientation codes 4 to 7 swap width and height: the picture is read turned by 90 degrees.
inline bool orientationTurns(int orientation)
{
    return orientation >= 4;
}

// Folds operations into the orientation code 0..7: each operation, in list order, is applied on
// the left of the product. Returns -1 when the product matches no code (cannot happen for
// quarter turns and mirrors, but callers report it).
int orientationCode(const QVector<IMAGEPROC>& procs);
