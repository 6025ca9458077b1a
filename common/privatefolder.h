#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "descriptor.h"

// Folders and files of this user that nobody else can reach, for work files with fixed names
// (logs, the stream's key files, sockets): a shared temporary folder lets anyone plant a file,
// a link or a FIFO under a name we are about to use.
namespace PrivateFolder {

// The environment variable that hands a run's folder (runFolder()) to the programs it starts.
inline constexpr const char* kRunFolderVariable = "TESSALY_PRIVATE_FOLDER";

// Makes sure `path` is a folder of this user that nobody else can enter: created 0700 when missing,
// and refused when it is a link, belongs to someone else or is open to group or others, or when
// another user could move it or put something in its place (SharedFolder's rule on the way to it),
// as then its name would no longer stand for it.
bool ensure(const QString& path);

// A private folder as ensure() makes sure of it, held open (O_RDONLY | O_DIRECTORY) as it was
// checked, so that what is made in it goes relative to the descriptor; invalid when refused.
struct Held {
    Descriptor folder;
    QString path;
};

// The per-user folder "<system temp>/tessaly-<uid>". Empty, with problem(), when the system's
// temporary folder is missing, or that name is taken by something that is not such a folder of ours.
QString userTempFolder();
// userTempFolder() held: invalid, with problem(), when it would be empty.
Held holdUserTempFolder();

// The one folder where every process of a run meets (the stream's key files): the folder the
// starting process handed down in kRunFolderVariable; else "tessaly" in $XDG_RUNTIME_DIR when
// that is ours; else userTempFolder(). Empty, with problem(), when the chosen one is not ours:
// processes that chose apart could never find each other.
QString runFolder();

// runFolder() held: invalid, with problem(), when runFolder() would be empty.
Held holdRunFolder();

// `environment` with runFolder() handed down, for a program this process starts.
QProcessEnvironment withRunFolder(QProcessEnvironment environment);

// Why the last userTempFolder() or runFolder() of this thread came back empty, naming the folder.
QString problem();

// Opens `path` for appending, created 0600 when missing, without following a link and without
// blocking on a FIFO. -1 unless it is then a regular file of ours with a single link.
int openOwnFileForAppend(const QString& path);
// As openOwnFileForAppend(), for the file `name` in the folder held at `folderFd`.
int openOwnFileForAppend(int folderFd, const QByteArray& name);

} // namespace PrivateFolder
