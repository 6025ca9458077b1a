#pragma once

#include <QFile>

#include "idiscimage.h"

// The file-backed byte source, always opened read-only.
class ISOFile : public IOrviFile {
public:
    static ISOFile* GetClassObject();

    bool Open(QString path, QString mode) override;
    int Read(uchar* buffer, int count) override;
    qint64 GetSize() override;
    qint64 Tell() override;
    qint64 Seek(qint64 offset, orvifilePos origin) override;
    bool Flush() override;
    void Close() override;
    bool IsOpen() override;

private:
    // The file's name, for log entries.
    QString name() const;

    QFile m_file;
};
