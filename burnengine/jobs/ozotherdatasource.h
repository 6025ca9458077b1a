#pragma once

#include <QMap>

#include "idatasource.h"

class IDiscImage;
class IOrviFile;

// A disc image of another format, read through the disc image reader as the 2048-byte user data
// of its sectors. It holds one reference on the raw file and one on the reader.
class OzOtherDataSource : public IDataSource {
public:
    ~OzOtherDataSource() override;

    // Non-zero when a reader for the image is held: the file is a whole data disc image.
    int Open(const QString& path) override;
    void Close() override;
    int Read(void* buffer, int length) override;
    QString GetVolume() override;
    QString GetAttribute(const QString& name) override;
    // The raw file's position, moves and state, not the reader's.
    long long Tell() override;
    long long Seek(long offset, int origin) override;
    // The bytes the reader delivers, which is less than the raw file for most formats.
    long long GetSize() override;
    int IsOpen() override;
    int ReOpen() override;
    QString Problem() const override { return m_problem; }

private:
    // True when a reader is held.
    bool openReader(const QString& path);
    void dropReferences();
    bool readSector(char* sector);

    IDiscImage* m_reader = nullptr;
    IOrviFile* m_file = nullptr;
    QString m_path;
    QMap<QString, QString> m_attributes;
    QString m_problem;
};
