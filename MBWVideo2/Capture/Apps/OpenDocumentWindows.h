#pragma once
// Whether a file or web page that an application stream opens is open already, found by its window. A viewer or
// browser that is launched often hands the file or address to a copy of itself that runs already and exits at
// once, so whether the process launched still runs says nothing about the document; the window the stream's
// descriptor names (a window of that application whose title names the file or page) does. A document found so
// is reused: nothing is launched, so no second window or tab opens and nothing comes in front of the output.
//
// Threads: any; each question reads the window list afresh on the calling thread.

#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"
#include "MBWVideo2/Window/OpenApp/LaunchFocusGuard.h"

#include <chrono>
#include <memory>

namespace mbw {

class OpenDocumentWindows {
public:
    OpenDocumentWindows() = delete;

    // How long a launch of a file in an application stays under way for openUnlessShown(): its window is on the
    // way and a second launch would only open it twice.
    static constexpr std::chrono::seconds kLaunchUnderWay{10};

    // The first window on the window list as it is now whose application matches the descriptor's application
    // text (exactly or in part, as its mode says) and whose title holds its title text, when it has one; null
    // when there is none, and for a descriptor without an application text, which names no application's window.
    // `wholeName` (a file's name): the title text counts only where no letter, digit, "-", "_" (or, before it, ".")
    // joins it to a longer name.
    static std::shared_ptr<WindowFromUserSession> shownWindow(const WindowDescriptor& descriptor,
                                                              bool wholeName = false);

    // Whether a window is one of the application `descriptor` names, whatever its title (a viewer or browser
    // handed the file shows it under any title); empty (every window) for a descriptor without an application text.
    static LaunchFocusGuard::WindowTest applicationWindows(const WindowDescriptor& descriptor);

    // Opens the description's file in its application (ApplicationDescription::open) unless a window
    // `descriptor` names is shown, or a launch of that file in that application began less than kLaunchUnderWay
    // ago; what it launches leaves this program in front (LaunchFocusGuard). A descriptor without a title text
    // names every window of the application: one of them counts only after a launch of the file that
    // NSWorkspaceExtensions::lastLaunchOf still remembers. True when it asked for the launch.
    static bool openUnlessShown(const ApplicationDescription& description, const WindowDescriptor& descriptor);
    // Whether openUnlessShown() asked for a launch of `url` with `bundleID` less than kLaunchUnderWay ago, on the
    // main queue's clock: a scene selected meanwhile finds no window yet, and would open it a second time.
    static bool openedLately(const QUrl& url, const QString& bundleID);
};

} // namespace mbw
