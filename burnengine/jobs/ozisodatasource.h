#pragma once

#include <QFile>
#include <QMap>

#include "idatasource.h"

// A plain ISO file, read unchanged.
class OzisoDataSource : public IDataSource {
public:
    ~OzisoDataSource() override;

    // 1 when the file opens and holds whole 2048-byte sectors; a file of another size stays open.
    int Open(const QString& path) override;
    void Close() override;
    int Read(void* buffer, int length) override;
    QString GetVolume() override;
    QString GetAttribute(const QString& name) override;
    long long Tell() override;
    // Moves to the absolute position `offset`, whatever the origin.
    long long Seek(long offset, int origin) override;
    long long GetSize() override;
    int IsOpen() override;
    int ReOpen() override;
    QString Problem() const override { return m_problem; }

private:
    QMap<QString, QString> m_attributes;
    QFile m_file;
    QString m_path;
    int m_open = 0;
    QString m_problem;
};
