#pragma once

#include <QString>

class IDataSource;

// Makes the data source that a file's suffix asks for.
class OzDataSouceFactory {
public:
    // A new source, not yet opened, freed with IDataSource::Release by the caller; null for an
    // empty path, a missing file or a suffix no source reads.
    IDataSource* Open(const QString& path);
    // Whether the file is a plain ISO file, which a burn may read unchanged.
    static bool IsPlainIso(const QString& path);
};
