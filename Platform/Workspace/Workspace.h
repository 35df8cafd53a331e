#pragma once
// The installed applications, standing in for the platform's workspace and its application registry: desktop
// entries found through GIO in the XDG data folders, named by desktop-entry ids ("org.example.Viewer.desktop")
// where macOS uses bundle identifiers, and their icons from the icon theme.
//
// GIO reads the applications folders once and then follows changes to them in the background, so a lookup right
// after an entry was written may not see it yet.
//
// No state of its own; any thread.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

class Workspace {
public:
    Workspace() = delete;

    // The desktop-entry file of the installed application with that id, the XDG data folders searched in their
    // order. Absent when none is installed under the id, when the entry is hidden, when its program is missing,
    // or when the id is no desktop-entry id (it must end in ".desktop" and hold no '/').
    static std::optional<QString> pathForApplication(const QString& desktopEntryId);

    // The id of the entry at `path`: its path inside the first applications folder of the XDG data folders that
    // holds it, with '/' made '-'; for a file outside them, its file name. Absent when the name does not end in
    // ".desktop".
    static std::optional<QString> desktopEntryIdForPath(const QString& path);

    // The Name of the installed application that owns windows of class `windowClass` (the class part of WM_CLASS):
    // the entry whose StartupWMClass, else whose id without ".desktop", else the last part of whose reverse-DNS id
    // ("org.example.Reader.desktop": "Reader"), else whose program's file name equals it ignoring case; the last two
    // only when one application alone answers. Absent when none does, or when that entry's Name is empty. Window
    // lists name owners by it, and descriptors of application streams match it exactly.
    static std::optional<QString> applicationNameForWindowClass(const QString& windowClass);

    // The applications registered to open a MIME type (its aliases and parent types included), default first, as
    // desktop-entry ids. Absent when there are none.
    static std::optional<QStringList> applicationIdsForContentType(const QString& mimeType);

    // The applications registered for a URL scheme ("x-scheme-handler/<scheme>", the scheme in lower case),
    // default first, as paths of their desktop entries. Absent when there are none.
    static std::optional<QStringList> applicationPathsForURLScheme(const QString& scheme);

    // The icon of the application whose desktop entry is at `path`, drawn at `size`: its Icon as an image file
    // when the entry gives an absolute path, else the icon of that name from the icon theme (IconTheme). The
    // generic application icon when the entry names none or it cannot be found. Null for an empty size.
    static QImage iconForApplication(const QString& path, const QSize& size);
    // The same with the icon's own size: its largest, or 128 x 128 when it has none.
    static QImage iconForApplication(const QString& path);

    // The icon that stands for an application with none of its own, at `size`: the theme's
    // "application-x-executable", else a drawn one. Never null for a valid size.
    static QImage genericApplicationIcon(const QSize& size);
};

} // namespace platform
