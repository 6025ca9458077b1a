#pragma once

#include <QString>

namespace OzPrivateFolder {

// Makes sure `path` is a folder of this user that nobody else can enter: created 0700 when missing,
// and refused when it is a link, belongs to someone else or is open to group or others. Work files
// with fixed names (sockets, the DVD run's streams) go only into such a folder.
bool ensure(const QString& path);

// The per-user folder "<system temp>/tessaly-<uid>", or an exclusively created unique folder beside
// it when that name is taken by someone else. Empty only when neither can be made.
QString userTempFolder();

} // namespace OzPrivateFolder
