#pragma once
// The snippet files on disk: copied from the package's folder into each installed audio server's drop-in folder,
// or removed from there. All paths lie under `root` ("/" for the installed tool, a temporary folder in tests).
// Runs as root: each drop-in folder is reached one folder at a time without following links, and used only when
// every folder on the way (from `root` down) is root's and writable by no one else; a file is written under a fresh
// name in its folder and renamed over the target, so a link planted at the target is replaced, never followed, and
// a failed write leaves the old snippet in place.

#include <QString>

namespace mbw {

struct SnippetTarget {
    // The server's program: the snippet goes in only where it exists.
    const char* serverProgram;
    const char* dropInFolder;
    const char* fileName;
};

// PulseAudio's and PipeWire's pulse server's.
const SnippetTarget (&snippetTargets())[2];

// Copies each snippet of `packageFolder` (an absolute path, the package's root-owned folder, not under `root`)
// into the drop-in folder of each installed server. False with a text for people in *error when no server is
// installed, a snippet of the package cannot be read, a drop-in folder is refused (then nothing is written), or a
// target cannot be written.
bool installSnippets(const QString& root, const QString& packageFolder, QString* error);
// Removes our snippet from every drop-in folder; a snippet or folder already absent is no failure, a folder
// refused is (then nothing is removed).
bool uninstallSnippets(const QString& root, QString* error);

} // namespace mbw
