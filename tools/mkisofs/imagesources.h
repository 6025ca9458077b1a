#pragma once

#include <QList>
#include <QString>

// One item of an image: a file or folder on disk and the image folder it lands in.
struct ImageEntry {
    QString imageFolder;   // "/" or "/photos/2009", always absolute inside the image
    QString sourcePath;    // as given; made absolute and resolved by checkImageEntries
    bool contentsOnly = false; // a folder whose contents, not the folder itself, go into imageFolder
};

namespace ImageSources {

// The most bytes a path list, project or job file may have.
inline constexpr qint64 kListFileLimit = 16 * 1024 * 1024;

// Reads a list or job file whole: it must be a regular file of ours of at most kListFileLimit bytes
// (a device or a FIFO would be read without end, or block), reached through no link of another
// user's. False with an error line otherwise.
bool readListFile(const QString& path, QByteArray& bytes, QString& error);

// Reads a path-list file: one path per line (UTF-8), the last line end optional. A folder's contents
// and a file itself go into the image's root. Returns false with an error line on failure.
bool readPathList(const QString& listFile, QList<ImageEntry>& entries, QString& error);

// Reads a project file (format in README.md). Returns false with an error line on failure.
bool readProjectFile(const QString& projectFile, QList<ImageEntry>& entries, QString& error);

// Resolves every source and walks it the way genisoimage will, so that nothing it would leave out or
// stumble over goes unnoticed: returns the first problem as an error line in the form the burn engine
// reads ("Cannot open '...'", "Non-existent or inaccessible: '...'"), or an empty text. With `udf`,
// names UDF cannot hold (characters outside the Basic Multilingual Plane) are problems too.
QString checkImageEntries(QList<ImageEntry>& entries, bool udf);

// The genisoimage graft-point line of an entry ("=" and "\" escaped on both sides).
QString graftPoint(const ImageEntry& entry);

// Whether the image root will hold a VIDEO_TS folder, so the DVD-Video file order applies.
bool holdsDvdVideo(const QList<ImageEntry>& entries);

} // namespace ImageSources
