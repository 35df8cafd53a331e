#pragma once
// Path helpers: free numbered file names (the recorder names its movies with them) and tilde expansion.
// No state; any thread.

#include "MBWShared2/Utils/MBWError.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mbw {

// The path of a file named after nameWithExtension in folderPath that no entry of the folder uses yet:
// folderPath, "/", then the name itself when nothing of that name is there, else the base name, a space, the
// number after the highest in use (gaps are not filled) and the extension ("Recording 3.mov"). folderPath may
// begin with "~"; the folder is looked at through the expanded path and the result keeps the "~". A missing
// folder, or a file in its place, gives the plain name and is not created.
// Throws FileSystemError when the folder exists but cannot be listed, or begins with "~" and there is no usable
// home folder.
QString uniquelyNumbered(const QString& folderPath, const QString& nameWithExtension);

// The number to give the next file named like filename among the names in content: one more than the highest
// number in use, where a name counts when it holds the base name, optional white space, optional digits, a
// full stop and the extension (anywhere in it, any case), and a name without digits counts as 1. Absent when no
// name counts.
std::optional<qint64> nextHighestNumberFor(const QString& filename, const QStringList& content);

// The path with a leading "~" or "~/" replaced by the user's home folder; a "~" anywhere else, or one that
// names another user ("~user/x"), stays as it is. Throws FileSystemError (domain "MBW") when there is a "~" to
// replace and no usable home folder: the path is never left relative to the working folder.
QString expandingTildeInPath(const QString& path);

} // namespace mbw
