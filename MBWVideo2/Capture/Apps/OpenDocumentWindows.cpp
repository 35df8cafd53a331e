#include "MBWVideo2/Capture/Apps/OpenDocumentWindows.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "MBWVideo2/Window/OpenApp/NSWorkspaceExtensions.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <map>
#include <mutex>
#include <optional>

namespace mbw {
namespace {

std::mutex selectionsMutex;
std::map<QString, platform::Instant> selections; // guarded by selectionsMutex

QString selectionKey(const QUrl& url, const QString& bundleID) {
    return bundleID + QLatin1Char('\n') + url.toString(QUrl::FullyEncoded);
}

} // namespace

std::shared_ptr<WindowFromUserSession> OpenDocumentWindows::shownWindow(const WindowDescriptor& descriptor,
                                                                        bool wholeName) {
    if (!descriptor.appMatch || descriptor.appMatch->isEmpty())
        return nullptr;
    // The application and the title both, whatever the mode: in partial mode the capturer takes a window of any
    // program whose title names the file, which says nothing about whether the stream's application shows it.
    std::optional<WindowFinder::FilterParams> regexs;
    try {
        regexs.emplace(descriptor);
        // A file's short name ("1", "a") is inside the names of many others ("report-2021.pdf", "Manual.pdf").
        if (wholeName && regexs->typeNameRegex)
            regexs->typeNameRegex.emplace(QStringLiteral("(?<![\\p{L}\\p{N}_.\\-])") +
                                          RegularExpression::escapedPattern(*descriptor.titleMatch) +
                                          QStringLiteral("(?![\\p{L}\\p{N}_\\-])"));
    } catch (const RegularExpressionError&) {
        return nullptr;
    }
    const std::shared_ptr<WindowFinder> finder = WindowFinder::shared();
    finder->updateWindowsList();
    const WindowFinder::MatchPredicate matches = finder->fullTitlePartialWindowMatch(*regexs);
    for (const auto& record : finder->descriptions()) {
        if (matches(*record))
            return record;
    }
    return nullptr;
}

LaunchFocusGuard::WindowTest OpenDocumentWindows::applicationWindows(const WindowDescriptor& descriptor) {
    if (!descriptor.appMatch || descriptor.appMatch->isEmpty())
        return {};
    const WindowDescriptor application(descriptor.appMatch, std::nullopt, descriptor.mode);
    return [application](std::uint32_t window) {
        const std::shared_ptr<WindowFinder> finder = WindowFinder::shared();
        // A window that just came up is not on a list read before it.
        for (const bool refresh : {false, true}) {
            if (refresh)
                finder->updateWindowsList();
            try {
                for (const auto& record : finder->matchingDescriptor(application)) {
                    if (record->windowID() == window)
                        return true;
                }
            } catch (const RegularExpressionError&) {
                return false;
            }
        }
        return false;
    };
}

bool OpenDocumentWindows::openUnlessShown(const ApplicationDescription& description,
                                          const WindowDescriptor& descriptor) {
    const std::shared_ptr<BookmarkedURL>& file = description.fileToOpen();
    std::optional<platform::Instant> begun;
    if (file && file->url()) {
        begun = NSWorkspaceExtensions::lastLaunchOf(*file->url(), description.bundleIDOfAppToUse());
        if (begun && platform::DispatchQueue::main()->scheduler()->now() - *begun < kLaunchUnderWay) {
            V2Logging::appCapturer()->info("{} is being opened already: not opened again",
                                           description.bundleIDOfAppToUse());
            return false;
        }
    }
    // Without a title text every window of the application matches: one shows the file only where this run
    // opened it lately ("Load in Browser"), not merely because the browser shows other pages.
    const bool untitled = !descriptor.titleMatch || descriptor.titleMatch->isEmpty();
    if (const auto window = untitled && !begun
                                ? nullptr
                                : shownWindow(descriptor, file && file->url() && file->url()->isLocalFile())) {
        V2Logging::appCapturer()->info("{} shows the file already (window {}): not opened again",
                                       description.bundleIDOfAppToUse(), window->windowID());
        return false;
    }
    LaunchFocusGuard::watch(ForegroundControl::system(), applicationWindows(descriptor),
                            platform::DispatchQueue::global());
    if (file && file->url()) {
        const platform::Instant at = platform::DispatchQueue::main()->scheduler()->now();
        std::lock_guard lock(selectionsMutex);
        std::erase_if(selections,
                      [&](const auto& entry) { return at < entry.second || at - entry.second >= kLaunchUnderWay; });
        selections[selectionKey(*file->url(), description.bundleIDOfAppToUse())] = at;
    }
    description.open();
    return true;
}

bool OpenDocumentWindows::openedLately(const QUrl& url, const QString& bundleID) {
    const platform::Instant at = platform::DispatchQueue::main()->scheduler()->now();
    std::lock_guard lock(selectionsMutex);
    const auto found = selections.find(selectionKey(url, bundleID));
    // One the clock has not reached yet is of another clock (a test's).
    return found != selections.end() && at >= found->second && at - found->second < kLaunchUnderWay;
}

} // namespace mbw
