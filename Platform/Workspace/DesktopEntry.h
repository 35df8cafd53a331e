#pragma once
// One installed application as its desktop entry describes it: what a bundle's Info.plist is on macOS. Reads the
// file itself (the "Desktop Entry" group), with the localised strings the entry gives for the current locale,
// and turns its Exec line into argument vectors. No state; any thread.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace platform {

struct DesktopEntry {
    QString path;                        // absolute path of the file
    QString id;                          // desktop-entry id (Workspace::desktopEntryIdForPath)
    QString type;                        // Type
    std::optional<QString> name;         // Name, localised
    std::optional<QString> genericName;  // GenericName, localised
    std::optional<QString> icon;         // Icon: a theme name or an absolute path
    std::optional<QString> exec;         // Exec, its string escapes undone, quoting and field codes kept
    std::optional<QString> tryExec;      // TryExec
    std::optional<QString> workingDirectory; // Path
    bool terminal = false;               // Terminal
    bool hidden = false;                 // Hidden: the entry counts as deleted
    bool noDisplay = false;              // NoDisplay
    QStringList mimeTypes;               // MimeType
    QStringList categories;              // Categories
    QMap<QString, QString> values;       // every key of the group as written, for descriptions

    // Reads the entry at `path`. Absent, with the reason in *error when error is not null, when the file cannot
    // be read as a key file or has no "Desktop Entry" group.
    static std::optional<DesktopEntry> load(const QString& path, QString* error = nullptr);

    // "{Key = value; ...}" of every key in the group, in key order; for log lines.
    QString description() const;

    // The Exec line split into arguments after the Desktop Entry rules: arguments separated by spaces or tabs,
    // double quotes group (inside them a backslash escapes '"', '`', '$' and '\'), single quotes group literally,
    // and outside quotes a backslash escapes the next character. Field codes stay as written. Absent for an empty
    // line, an unterminated quote, or a file or URL field code (%f, %F, %u, %U) where a name could become code:
    // for every program, one that is not an argument of its own (inside quotes, joined to an option as in "-e%f"
    // or "--run=%u", or to other text by an escaped blank: a name spliced into text may be parsed again by the
    // program); and, as far as a list can tell, one in or after an option that makes a program run code (the -c
    // of a shell, -e of perl, ruby, node and the like, php -r, gdb -ex, emacs --eval, su -c, ...), where awk or
    // sed read their program, or anywhere after watch, ssh, tmux or sg, or where find puts the names it meets into
    // a longer word ("-exec sh -c 'echo {}'"), also when started through env (with any start of --split-string),
    // busybox or another program, and under versioned names ("python3.11-dbg"). Nor is a file or URL ever the program
    // run: the first argument, or the program that a launcher such as env, nohup, setsid, timeout, nice, sudo or
    // flatpak-spawn starts after its options and their values (or any of the launcher's own words), since an
    // executable file handed over would run by itself.
    static std::optional<QStringList> splitExec(const QString& exec, QString* error = nullptr);

    // The argument vectors that open `urls` with this application: the Exec line split, then its field codes
    // replaced. Files and URLs always become whole arguments of their own and are never parsed again, whatever
    // characters they hold. Local files are passed as absolute paths (also for %u and %U); %f and %F take local
    // files only. A line with %F or %U gives one vector for all of `urls`; one with %f or %u gives a vector per
    // URL (one without any when `urls` is empty); %i gives "--icon" and the icon when there is one, %c the name,
    // %k the entry's path, %% a '%'; the deprecated codes are dropped. The program (the first argument) is
    // resolved to an absolute path through PATH.
    // Terminal emulators are judged as splitExec judges the terminals it knows by name, so that no file becomes the
    // command a terminal runs, also when the name is one no rule knows: an entry that says it is a terminal's
    // (Categories holding TerminalEmulator or the older X-TerminalEmulator, or an X-TerminalArg key), its first word
    // taken for the terminal (or, after programs that start another such as env, nice or ionice, each word up to
    // the first installed program that is none), and any word or whole argument (a path may hold blanks) naming an
    // installed program that is a terminal by its real file (links followed, as from a wrapper path or from
    // x-terminal-emulator to the terminal it leads to).
    // Absent, with the reason in *error, when the entry is no application, has no usable Exec line, names an
    // unknown field code, takes no files while `urls` holds some, is given a remote URL for a file code, or its
    // program (or TryExec) cannot be found.
    std::optional<std::vector<QStringList>> commandsFor(const QList<QUrl>& urls, QString* error = nullptr) const;
};

} // namespace platform
