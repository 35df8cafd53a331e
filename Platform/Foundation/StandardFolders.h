#pragma once
// The user's standard folders, after the XDG base-directory rules: an unset, empty or relative variable falls
// back to its default under the home folder, and a folder we make gets mode 0700 while one already there keeps
// its mode.
//
// Outside text that names a folder or file (the display name, a bundle identifier, an application's name) goes
// through checkedName() or folderNamed(): one path component, or a FolderError. No path is ever made relative to
// the working folder: without a usable home folder the folders under it are refused too.

#include <QString>

#include <stdexcept>

namespace platform {

// A folder that cannot be named: outside text that is not one path component, or no usable home folder.
class FolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StandardFolders {
public:
    // $HOME when it is an absolute path, else this user's home in the password database when that is one.
    // Throws FolderError when neither is.
    static QString home();
    // The rule home() applies, given $HOME and the password database's home (each null when there is none).
    static QString homeFrom(const char* homeVariable, const char* passwordDatabaseHome);

    // $XDG_DATA_HOME or ~/.local/share: the parent of each program's support folder.
    static QString applicationSupport();
    // $XDG_CACHE_HOME or ~/.cache.
    static QString caches();
    // $XDG_CONFIG_HOME or ~/.config.
    static QString config();
    // $XDG_STATE_HOME or ~/.local/state.
    static QString state();
    // The folder for this program's log files: the state folder and the main bundle's display name ("logs" for a
    // program without one). Throws FolderError when the display name is not one path component.
    static QString logs();
    // The user's videos and documents folders (xdg-user-dirs, through Qt).
    static QString movies();
    static QString documents();

    // The name itself when it is one path component: not empty, not "." or "..", without "/" or NUL, and at most
    // 255 bytes in the file system's encoding. Otherwise throws FolderError, whose message quotes `what` and
    // says what is wrong with the name.
    static QString checkedName(const QString& name, const char* what = "folder name");
    // parent, "/", checkedName(name, what).
    static QString folderNamed(const QString& parent, const QString& name, const char* what = "folder name");

    // Makes the folder and every missing parent with mode 0700. Folders already there are left as they are (a
    // link to a folder counts as one). False, with the reason in *error when error is not null and errno saying
    // why (EINVAL for a path that is not absolute, ENOTDIR for a file in the way), when the path is not absolute or
    // a folder cannot be made.
    static bool makePrivateFolders(const QString& path, QString* error = nullptr);
};

} // namespace platform
