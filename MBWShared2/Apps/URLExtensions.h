#pragma once
// Operations on URLs: bundle resources, canonical paths, the applications that open a URL or file, and file
// resource values. Types are MIME types (QMimeDatabase) where macOS has uniform type identifiers. No state; any
// thread.

#include "MBWShared2/Apps/PossibleApp.h"

#include "Platform/Foundation/Bundle.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace mbw {

class URLExtensions {
public:
    URLExtensions() = delete;

    // The bundle's resource of exactly that name (extension included, if any); absent when there is none, or the
    // name is empty, absolute or climbs out of the resource folder.
    static std::optional<QUrl> urlFromFileInBundle(const QString& file, const platform::Bundle& bundle);

    // The file URL with its parent folder replaced by the parent's canonical path; the last component is kept as
    // it is, even when it is a symbolic link. Absent for a URL that is no file URL or has no path components, or
    // when the parent folder does not exist.
    static std::optional<QUrl> canonicalPathMBW(const QUrl& url);

    // Fills appsArray with the applications that can open the URL and says whether a list was obtained. An
    // "http" or "https" address (any case) lists the applications registered for its scheme; when there are
    // none, or for any other URL, the file's type decides. False, with appsArray untouched, when the URL has no
    // readable type or no application is registered for it. Applications that cannot be described are left
    // out; an empty list still counts as obtained.
    static bool handlersForURL(const QUrl& url, std::vector<PossibleApp>& appsArray);

    // The MIME type of the file; absent for a URL that is no file URL or names nothing.
    static std::optional<QString> typeIdentifier(const QUrl& url);
    // The file's name as shown to people, its last path component ("/" for the root); absent for a URL that is
    // no file URL or names nothing.
    static std::optional<QString> localizedName(const QUrl& url);
};

} // namespace mbw
