#pragma once
// Which application opens which file: a file reference and the id of the application to open it with. Held by
// application and web-page streams; the application capturer and the pickers open it.
//
// Application ids are desktop-entry ids ("org.example.Viewer.desktop"), where macOS has bundle identifiers. An id
// comes from the workspace document, so it is only ever used to look an installed entry up by name: an id holding
// "/" or ".." could name a file outside the applications folders and is refused when read and when opening.
// Opening goes through the platform workspace (argument vectors, never a shell).
//
// A value: copies share the file reference (an immutable BookmarkedURL). Any thread; open()'s completion runs
// wherever the workspace delivers its answer.

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Serialization/JSON.h"
#include "MBWVideo2/Window/OpenApp/NSWorkspaceExtensions.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace mbw {

// The JSON form of a file reference: {"data": "<JSON text of the bookmark data as a base64 string, or null>"}.
// The URL itself is not written: a reference is made again from its data alone.
Json bookmarkedURLToJSON(const BookmarkedURL& reference);
// Null unless "data" is a string holding the JSON text of a base64 string that decodes. A reference whose data no
// longer resolves is still made, without a URL.
std::shared_ptr<BookmarkedURL> bookmarkedURLFromJSON(const Json& object);

class ApplicationDescription {
public:
    // Told what was launched, or why nothing was; on the workspace's queue, not the main thread.
    using Completion = NSWorkspaceExtensions::Completion;

    // The placeholder id: names no installed application here, so the placeholder opens nothing.
    static constexpr const char* kPlaceholderApplicationID = "com.apple.finder";

    ApplicationDescription(std::shared_ptr<BookmarkedURL> url, QString bundleIDOfAppToUse);

    // A new placeholder on every call: a fresh reference to the relative file path "~" (not expanded, so it
    // usually has no bookmark data) and kPlaceholderApplicationID.
    static ApplicationDescription empty();

    // A desktop-entry id as the document may carry one: not empty, and no "/" or "..".
    static bool isAcceptableApplicationID(const QString& id);

    const std::shared_ptr<BookmarkedURL>& fileToOpen() const { return fileToOpen_; }
    void setFileToOpen(std::shared_ptr<BookmarkedURL> file) { fileToOpen_ = std::move(file); }
    const QString& bundleIDOfAppToUse() const { return bundleIDOfAppToUse_; }
    void setBundleIDOfAppToUse(QString id) { bundleIDOfAppToUse_ = std::move(id); }

    // Opens the file with the application through NSWorkspaceExtensions::openApp. Does nothing, and never calls
    // `completion`, when the reference has no URL, when the id is not acceptable, or when no application is
    // installed under it. Otherwise logs "Open app <id>, with file: <path>" on appCapturer; the launch runs on
    // `queue` (the global queue unless given), which also gets the completion.
    void open(Completion completion = {}, std::shared_ptr<platform::DispatchQueue> queue = nullptr) const;

    // Equal file references (by URL, two absent URLs equal) and equal ids; the bookmark data takes no part.
    bool operator==(const ApplicationDescription& other) const;
    std::size_t hash() const;
    QString description() const;

    // {"bookmark": <file reference>, "bundle": <id>}.
    Json toJSON() const;
    // The whole description or nothing: both keys readable, the reference made, the id acceptable.
    static std::optional<ApplicationDescription> objectForMapping(const Json& object);

private:
    std::shared_ptr<BookmarkedURL> fileToOpen_;
    QString bundleIDOfAppToUse_;
};

} // namespace mbw

template <>
struct std::hash<mbw::ApplicationDescription> {
    std::size_t operator()(const mbw::ApplicationDescription& description) const { return description.hash(); }
};
