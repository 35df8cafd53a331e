#pragma once
// The user's standard folders, after the XDG base-directory rules: an unset, empty or relative variable falls
// back to its default under $HOME.

#include <QString>

namespace platform {

class StandardFolders {
public:
    static QString home();
    // $XDG_DATA_HOME or ~/.local/share: the parent of each program's support folder.
    static QString applicationSupport();
    // $XDG_CACHE_HOME or ~/.cache.
    static QString caches();
    // $XDG_CONFIG_HOME or ~/.config.
    static QString config();
    // $XDG_STATE_HOME or ~/.local/state.
    static QString state();
    // The folder for this program's log files: the state folder and the main bundle's display name.
    static QString logs();
    // The user's videos and documents folders (xdg-user-dirs, through Qt).
    static QString movies();
    static QString documents();
};

} // namespace platform
