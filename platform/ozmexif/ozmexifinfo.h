#pragma once

#include <QString>

#include <memory>

#if defined(OZMEXIF_LIBRARY)
#define OZMEXIF_EXPORT Q_DECL_EXPORT
#else
#define OZMEXIF_EXPORT Q_DECL_IMPORT
#endif

// The EXIF facts of one photo: its orientation and sixteen texts by number. A file that is
// missing or carries no EXIF gives orientation 0 and empty texts. Texts are formatted the same
// whatever the user's locale.
class OZMEXIF_EXPORT OzmExifInfo
{
public:
    enum PROPERTY_TYPE {
        Make = 0,
        Model = 1,
        Software = 2,
        DateTimeOriginal = 3,
        DateTime = 4,               // last modified
        CompressedBitsPerPixel = 5,
        ExposureTime = 6,
        FNumber = 7,
        ExposureMode = 8,
        MeteringMode = 9,
        ExposureBias = 10,
        MaxAperture = 11,
        FocalLength = 12,
        IsoSpeed = 13,
        Flash = 14,
        WhiteBalance = 15,
        PropertyCount = 16
    };

    explicit OzmExifInfo(const QString& path);
    ~OzmExifInfo();

    OzmExifInfo(const OzmExifInfo&) = delete;
    OzmExifInfo& operator=(const OzmExifInfo&) = delete;

    // EXIF orientation 1 to 8, or 0 when the photo has none (or a value outside that range).
    int Orientation() const;
    // The text of a property, empty when absent or when n is out of range.
    QString property(PROPERTY_TYPE n) const;

private:
    int m_orientation = 0;
    QString m_texts[PropertyCount];
};
