#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the image gets besides its files.
struct IsoImageOptions {
    bool udf = false;
    int isoLevel = 0;              // 0 leaves genisoimage's own level
    QString volumeId;              // empty: genisoimage's default
    bool dvdVideo = false;         // DVD-Video file order
    bool allowLimitedSize = false; // files of 4 GiB and more (their full size lives in UDF only;
                                   // given only with udf)
};

namespace GenIsoImage {

inline constexpr const char* kProgram = "genisoimage";
inline constexpr int kSectorSize = 2048;
// The primary volume descriptor holds 32 bytes of volume id; genisoimage refuses longer ones.
inline constexpr int kVolumeIdBytes = 32;

// The label cut to what the volume descriptor holds, at a character boundary of its UTF-8 form.
QString cutVolumeId(const QString& label);

// genisoimage's arguments for an image of the graft points listed in graftList.
QStringList arguments(const IsoImageOptions& options, const QString& graftList, bool printSize);

// The line the burn engine understands ("Cannot open '...'", "Cannot read '...'",
// "Non-existent or inaccessible: '...'") for one of genisoimage's messages about a file it cannot
// take, or an empty text for any other message.
QString translateMessage(const QString& line);

// The image size in bytes from what "-print-size" wrote on standard output (a sector count),
// or -1 when it is not a count.
qint64 imageBytesFromPrintSize(const QByteArray& output);

} // namespace GenIsoImage
