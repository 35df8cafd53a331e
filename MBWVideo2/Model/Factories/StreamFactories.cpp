/*
 * Builds the entries of the add-input menu and turns a chosen entry or file into a stream.
 * allTheFactories() asks the sources for cameras and displays and lays their entries around the
 * fixed ones. Camera and display entries carry a working `create`, while the file, window,
 * application and web-page entries get noStream and are completed by methods of their own class. A
 * picked file goes from showFilePicker() to createStreamFromURL(), which gives either a stream or
 * the reason for a refusal. The filters pick camera entries back out of a finished list by their
 * flags.
 */
#include "MBWVideo2/Model/Factories/StreamFactories.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "MBWVideo2/Utils/FileTypes.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Apps/BundleExtensions.h"

namespace mbw {

namespace {

// The action of entries that make nothing by themselves: `create` can still be called on them and
// gives null, where an empty function would throw.
std::shared_ptr<BaseStreamImpl> noStream() {
    return nullptr;
}

// The lookup goes by the bundle id that the description says to use; the fallback stands in when
// it finds no name.
QString appNameOr(const ApplicationDescription& description, const QString& fallback) {
    return BundleExtensions::nameOfAppWithBundleID(description.bundleIDOfAppToUse(), V2Logging::appCapturer())
        .value_or(fallback);
}

} // namespace

// ---- Entries

AbstractDeviceStreamFactory::AbstractDeviceStreamFactory(AVCaptureDevicePtr device,
                                                         std::optional<StreamFactoryFlags> flags, Action action)
    : AbstractStreamFactory(device->localizedName(), std::move(action)), flags(flags), device(std::move(device)) {}

SemanticIdentity AbstractDeviceStreamFactory::semanticIdentity() const {
    return SemanticIdentity(device->uniqueID());
}

DividerFactory::DividerFactory() : AbstractStreamFactory(QStringLiteral("Divider"), noStream) {}

ChooseFileFactory::ChooseFileFactory(std::shared_ptr<OpenPanel> panel)
    : AbstractStreamFactory(QStringLiteral("Picture/movie..."), noStream), panel_(std::move(panel)) {}

// Read from pickedURL at call time, so the identity changes with each pick.
SemanticIdentity ChooseFileFactory::semanticIdentity() const {
    if (pickedURL)
        return SemanticIdentity(*pickedURL);
    return SemanticIdentity(QStringLiteral("<nothing>"));
}

void ChooseFileFactory::showFilePicker(const std::function<void(std::shared_ptr<BaseStreamImpl>)>& callback) {
    if (!panel_)
        return;
    const std::optional<QUrl> chosen = panel_->chooseFile(allowableAudioVisualUTIs());
    // An empty URL counts as a cancel, so pickedURL keeps the earlier pick.
    if (!chosen || chosen->isEmpty())
        return;
    // Set before the stream is tried, so that a refused file is remembered as well.
    pickedURL = *chosen;
    QString refusal;
    auto stream = StreamFactories::createStreamFromURL(*chosen, &refusal);
    if (!stream) {
        // The panel closed on the choice: without a word the pick would seem to have added something.
        Alert alert;
        alert.messageText = QStringLiteral("The file cannot be added");
        alert.informativeText = refusal;
        AlertPresenter::current()->present(std::move(alert), [](AlertResult) {});
        return;
    }
    // Calling an empty std::function would throw; without a callback the new stream is simply
    // dropped.
    if (callback)
        callback(std::move(stream));
}

WindowFactory::WindowFactory() : AbstractStreamFactory(QStringLiteral("Application window..."), noStream) {}

std::shared_ptr<BaseStreamImpl> WindowFactory::createUsingWindowChoice(const UserWindowChoice& window) {
    // The fallback is for the stream's own name only: the optional title is passed on as it came,
    // so a window without a title is not taken for one titled "Window".
    const QString name = window.windowName.value_or(QStringLiteral("Window"));
    return WindowStream::fromUserChoice(name, window.ownerName, window.windowName);
}

URLFactory::URLFactory() : AbstractStreamFactory(QStringLiteral("URL/Website..."), noStream) {}

std::shared_ptr<AppStream> URLFactory::createUsing(const ApplicationDescription& appDescription,
                                                   const WindowDescriptor& windowDescription) {
    return std::make_shared<URLStream>(appNameOr(appDescription, QStringLiteral("Browser")), appDescription,
                                       windowDescription);
}

AppFactory::AppFactory() : AbstractStreamFactory(QStringLiteral("Application & File/Doc..."), noStream) {}

std::shared_ptr<AppStream> AppFactory::createUsing(const ApplicationDescription& appDescription,
                                                   const WindowDescriptor& windowDescription) {
    return std::make_shared<AppStream>(appNameOr(appDescription, QStringLiteral("App")), appDescription,
                                       windowDescription);
}

namespace {

// The attached display with that identity: the id alone is not enough, as a display behind no output has id 0.
std::optional<platform::Screen> findAttached(const ScreenSource* screens, std::uint32_t displayID,
                                             const QString& displayName) {
    if (!screens)
        return std::nullopt;
    for (const platform::Screen& screen : screens->screens()) {
        // Both must match: of two displays with id 0, named "A" and "B", an entry for "B" passes
        // over the first. If two agree in both, the first in the source's order is taken.
        if (screen.displayID == displayID && screen.displayName == displayName)
            return screen;
    }
    return std::nullopt;
}

} // namespace

// The base gets an empty action, because the closure is made from the members and these are set
// only after the base. `create` is therefore assigned in the body.
ScreenStreamFactory::ScreenStreamFactory(const platform::Screen& screen, std::shared_ptr<const ScreenSource> screens)
    : AbstractStreamFactory(screen.displayName, {}), displayID_(screen.displayID), displayName_(screen.displayName),
      screens_(std::move(screens)) {
    // The closure holds values only: a copy of `create` may outlive this entry. The entry holds the source, the
    // source never holds entries.
    create = [screens = screens_, id = displayID_, name = displayName_]() -> std::shared_ptr<BaseStreamImpl> {
        // Looked up at call time, not when the entry is built, so the entry notices a removed
        // display even before the menu is rebuilt.
        const std::optional<platform::Screen> attached = findAttached(screens.get(), id, name);
        if (!attached) {
            V2Logging::state()->warning("Display {} is no longer attached: no stream made", name);
            return nullptr;
        }
        // The stream gets the display as the source describes it now, with any frame or scale that
        // changed since the entry was made.
        return std::make_shared<AVFScreenStream>(name, *attached);
    };
}

std::optional<platform::Screen> ScreenStreamFactory::attachedScreen() const {
    return findAttached(screens_.get(), displayID_, displayName_);
}

// ---- The menu

std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> StreamFactories::cameraEntries(const CameraSource& cameras) {
    std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> entries;
    for (const OfferedCamera& camera : cameras.cameras()) {
        // The entry's constructor reads the device's name at once, so an offer without a device
        // must be skipped here.
        if (!camera.device)
            continue;
        // The closure copies the device and its flags and does not point at the entry, so a copy
        // of `create` works after the entry is gone. Each call makes a new stream.
        entries.push_back(std::make_shared<AbstractDeviceStreamFactory>(
            camera.device, camera.flags,
            [device = camera.device, flags = camera.flags]() -> std::shared_ptr<BaseStreamImpl> {
                return std::make_shared<AVFVideoCaptureDeviceStream>(device, flags);
            }));
    }
    return entries;
}

// Takes a shared pointer, where cameraEntries() takes a reference, because every display entry
// keeps the source in order to look its display up again on create. A null source gives no
// entries.
StreamFactoryList StreamFactories::screenEntries(const std::shared_ptr<const ScreenSource>& screens) {
    StreamFactoryList entries;
    if (!screens)
        return entries;
    for (const platform::Screen& screen : screens->screens())
        entries.push_back(std::make_shared<ScreenStreamFactory>(screen, screens));
    return entries;
}

void StreamFactories::optionalDivider(StreamFactoryList& list) {
    if (!list.empty())
        list.push_back(std::make_shared<DividerFactory>());
}

StreamFactoryList StreamFactories::allTheFactories(const FactorySources& sources) {
    // Cameras are asked before displays.
    const auto cameras = sources.cameras ? cameraEntries(*sources.cameras)
                                         : std::vector<std::shared_ptr<AbstractDeviceStreamFactory>>{};
    const StreamFactoryList screens = screenEntries(sources.screens);

    // With one camera and one display the result has 9 entries: camera, divider, file, divider,
    // window, application, web page, divider, display. With neither it has 5, from the file entry
    // to the web-page entry.
    StreamFactoryList list(cameras.begin(), cameras.end());
    // Adds nothing when there are no cameras, so that the menu does not open with a divider.
    optionalDivider(list);
    list.push_back(std::make_shared<ChooseFileFactory>(sources.openPanel));
    optionalDivider(list);
    list.push_back(std::make_shared<WindowFactory>());
    list.push_back(std::make_shared<AppFactory>());
    list.push_back(std::make_shared<URLFactory>());
    // optionalDivider() looks only at what comes before it; without this test a menu with no
    // displays would end in a divider.
    if (!screens.empty()) {
        optionalDivider(list);
        list.insert(list.end(), screens.begin(), screens.end());
    }
    return list;
}

StreamFactoryList StreamFactories::allTheFactories() {
    return allTheFactories(FactorySources::system());
}

std::shared_ptr<BaseStreamImpl> StreamFactories::createStreamFromURL(const QUrl& url, QString* refusal) {
    // Stores the reason if the caller wants one and gives the null stream, so that each refusal
    // below is a single return.
    const auto refuse = [&](const QString& why) -> std::shared_ptr<BaseStreamImpl> {
        if (refusal)
            *refusal = why;
        return nullptr;
    };
    // Web pages become inputs through URLFactory, never here; and nothing but a local file is opened as media.
    if (isWebAddress(url) || !url.isLocalFile()) {
        V2Logging::state()->error("No input from {}: only local files are taken", loggableURL(url));
        return refuse(QStringLiteral("Only files on this computer can be added: web pages are added with "
                                     "\"URL/Website...\"."));
    }
    // Tested first: a file that counts as a movie is not put through the picture checks.
    if (representsAPublicMovie(url))
        return std::make_shared<AVFURLAssetStream>(url.fileName(), url);
    // Must come before the image test: after it, a picture of an accepted type but in a format
    // that is not read would get a stream instead of a reason.
    if (const std::optional<QString> unreadable = unreadablePictureReason(url)) {
        V2Logging::state()->warning("No input from {}: its picture format is not read", loggableURL(url));
        return refuse(*unreadable);
    }
    if (representsAnImage(url) || representsAPDF(url))
        return std::make_shared<StaticImageStream>(url);
    return refuse(QStringLiteral("\"%1\" is no movie, picture or PDF document: only those can be added.")
                      .arg(url.fileName()));
}

std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> StreamFactories::filterTo(const StreamFactoryList& list,
                                                                                   StreamFactoryFlags flags) {
    std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> matching;
    for (const auto& entry : list) {
        // The cast gives null for dividers, displays and the other fixed entries, which drop out
        // here.
        auto device = std::dynamic_pointer_cast<AbstractDeviceStreamFactory>(entry);
        // An entry without flags matches nothing, since an empty optional never equals a value.
        if (device && device->flags == flags)
            matching.push_back(std::move(device));
    }
    return matching;
}

std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> StreamFactories::iOSFactories(const StreamFactoryList& list) {
    return filterTo(list, StreamFactoryFlags::iOSCamera);
}

// Two passes over the list do the grouping: from External, Phone, Built-in the first finds
// Built-in and the second External, so the result is Built-in, External whatever the list order.
std::vector<std::shared_ptr<AbstractDeviceStreamFactory>>
StreamFactories::cameraFactories(const StreamFactoryList& list) {
    auto cameras = filterTo(list, StreamFactoryFlags::builtInCamera);
    const auto external = filterTo(list, StreamFactoryFlags::externalCamera);
    cameras.insert(cameras.end(), external.begin(), external.end());
    return cameras;
}

// Builds a whole menu from the system sources on each call, so the entries returned are new
// objects and not those of a menu already on show.
std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> StreamFactories::iOSFactories() {
    return iOSFactories(allTheFactories());
}

std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> StreamFactories::cameraFactories() {
    return cameraFactories(allTheFactories());
}

} // namespace mbw
