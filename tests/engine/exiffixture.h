#pragma once

#include <QByteArray>
#include <QString>

#include <libexif/exif-data.h>

// Builds JPEG fixtures with an EXIF block written by libexif, spliced in as an APP1 segment
// right after the picture's start marker.
class ExifFixture
{
public:
    ExifFixture();
    ~ExifFixture();

    ExifFixture(const ExifFixture&) = delete;
    ExifFixture& operator=(const ExifFixture&) = delete;

    void setShort(ExifIfd ifd, ExifTag tag, quint16 value);
    void setText(ExifIfd ifd, ExifTag tag, const QByteArray& text);
    void setRational(ExifIfd ifd, ExifTag tag, quint32 numerator, quint32 denominator);
    void setSignedRational(ExifIfd ifd, ExifTag tag, qint32 numerator, qint32 denominator);
    // Every entry the reader turns into one of its sixteen texts; the model text carries trailing
    // blanks the reader trims.
    void setEveryTextEntry();

    // The JPEG bytes of jpeg with this EXIF block added; jpeg must start with its SOI marker.
    QByteArray apply(const QByteArray& jpeg) const;

private:
    ExifEntry* add(ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned int size);

    ExifData* m_data;
};
