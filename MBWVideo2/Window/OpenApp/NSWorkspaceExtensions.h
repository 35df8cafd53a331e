#pragma once
// Opening a file or web address in the application named by a desktop-entry id (where macOS has a bundle
// identifier), and telling the caller what was launched. The application descriptions, the application capturer
// and the pickers use it.
//
// Launching goes only through Platform/Workspace: the entry's command line is run as argument vectors, never
// through a shell.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

// What was launched. A plain value.
struct RunningApplication {
    QString bundleIdentifier;                // the desktop-entry id asked for
    QString desktopEntryPath;                // the entry that was run
    qint64 processIdentifier = 0;            // the first process started
    std::vector<qint64> processIdentifiers;  // every process started (one per URL for single-file programs)

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// Why a launch did not happen. A plain value; the message may name the entry, never the URL's query or user.
struct OpenAppError {
    enum class Kind : std::uint8_t {
        refusedURL = 1,   // neither a local file nor a web address
        launchFailed = 2, // the entry could not be run, or its program would not start
    };
    Kind kind = Kind::launchFailed;
    QString message;

    friend bool operator==(const OpenAppError&, const OpenAppError&) = default;
};

class NSWorkspaceExtensions {
public:
    NSWorkspaceExtensions() = delete;

    using Completion =
        std::function<void(std::optional<RunningApplication> application, std::optional<OpenAppError> error)>;

    // Opens `url` with the installed application whose desktop-entry id is `usingAppWithBundleID`, and returns at
    // once. When no application is installed under that id (or the id is no desktop-entry id: it must end in
    // ".desktop" and hold neither '/' nor ".."), nothing is opened and `completion` is never called. Otherwise the
    // launch runs on `queue` (the global queue unless given) and `completion`, when present, is called there with
    // the launched application or the error; callers that touch the interface move to the main thread
    // themselves. Only local files and http/https addresses are opened; any other URL is refused with
    // OpenAppError::Kind::refusedURL through `completion`. Any thread.
    static void openApp(const QUrl& url, const QString& usingAppWithBundleID, Completion completion = {},
                        std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    // When openApp last began a launch of `url` with `bundleID` in this run, on the main queue's clock; absent when
    // it never did. Launches a minute old and older are forgotten. Any thread.
    static std::optional<platform::Instant> lastLaunchOf(const QUrl& url, const QString& bundleID);

    // Whether openApp would hand this URL to an application: a local file, or an http/https address.
    static bool isOpenableURL(const QUrl& url);
    // Whether `id` has the form of a desktop-entry id that may be looked up.
    static bool isDesktopEntryID(const QString& id);
};

} // namespace mbw
