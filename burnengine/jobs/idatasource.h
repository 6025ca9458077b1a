#pragma once

#include <QMap>
#include <QString>

// The ISO-9660 bytes of an image file, whatever the file's format, read once from start to end.
// Sources come from OzDataSouceFactory and are freed with Release.
class IDataSource {
public:
    virtual ~IDataSource() = default;
    // Non-zero when the source can deliver data.
    virtual int Open(const QString& path) = 0;
    virtual void Close() = 0;
    // Bytes delivered, 0 at the end, negative on a read error.
    virtual int Read(void* buffer, int length) = 0;
    // The volume label of the primary volume descriptor; fills the attributes.
    virtual QString GetVolume() = 0;
    // "isosize", "id" or "system_id" once GetVolume ran; empty otherwise.
    virtual QString GetAttribute(const QString& name) = 0;
    virtual long long Tell() = 0;
    virtual long long Seek(long offset, int origin) = 0;
    // The number of bytes Read delivers from the start to the end.
    virtual long long GetSize() = 0;
    virtual int IsOpen() = 0;
    // Open again on the stored path, back at the start.
    virtual int ReOpen() = 0;
    // Why the last Open failed, naming the file; empty when it did not, or gave no reason.
    virtual QString Problem() const { return QString(); }

    // Destroys the source.
    void Release();
};

// The seek origin of a data source as the disc image reader's file takes it: 1 (current) and
// 2 (end) stay, anything else is the start.
int ChangedSeekStartPos(int origin);

namespace DataSourceVolume {

constexpr int kSectorBytes = 2048;
// The primary volume descriptor is sector 16.
constexpr int kDescriptorSector = 16;

// Fills the attributes from a primary volume descriptor of `size` image bytes; gives the label.
QString fromDescriptor(const char* descriptor, long long size, QMap<QString, QString>& attributes);

} // namespace DataSourceVolume
