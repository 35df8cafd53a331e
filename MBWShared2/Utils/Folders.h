#pragma once
// The application's own folders and making sure a folder exists. No state; any thread.

#include "MBWShared2/Utils/MBWError.h"

#include <QString>

namespace mbw {

// The folder appName inside the user's application-support folder ($XDG_DATA_HOME). With createIfDoesntExist
// and nothing at that path, the folder is made with its parents. Throws FileSystemError when that fails, and
// (domain "MBW") when appName is not one path component or there is no usable home folder.
QString appSupportFolder(const QString& appName, bool createIfDoesntExist);
// The same inside the user's caches folder ($XDG_CACHE_HOME).
QString appCachesFolder(const QString& appName, bool createIfDoesntExist);

// Makes the folder, with its parents, when nothing is at the path; does nothing when something (a folder or a
// file) is there already. Each folder it makes is the user's alone (0700); one already there keeps its mode.
// False, with the file system's error in *error when error is not null, when the folder cannot be made.
bool ensureFolderExists(const QString& path, MBWError* error);

} // namespace mbw
