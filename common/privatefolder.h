#pragma once

#include <QString>

// Folders and files of this user that nobody else can reach, for work files with fixed names
// (logs, the stream's key files, sockets): a shared temporary folder lets anyone plant a file,
// a link or a FIFO under a name we are about to use.
namespace PrivateFolder {

// Makes sure `path` is a folder of this user that nobody else can enter: created 0700 when missing,
// and refused when it is a link, belongs to someone else or is open to group or others.
bool ensure(const QString& path);

// The per-user folder "<system temp>/tessaly-<uid>", or an exclusively created unique folder beside
// it when that name is taken by someone else. Empty only when neither can be made.
QString userTempFolder();

// Opens `path` for appending, created 0600 when missing, without following a link and without
// blocking on a FIFO. -1 unless it is then a regular file of ours with a single link.
int openOwnFileForAppend(const QString& path);

} // namespace PrivateFolder
