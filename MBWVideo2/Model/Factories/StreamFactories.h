#pragma once
// The entries of the add-input menus. Each entry has a title and an id; an entry either makes its new stream
// through `create` (cameras, displays) or stands for a choice that the application completes itself, told apart
// by class: the file entry runs the open panel (showFilePicker), the window, application and web-page entries
// turn what the application's pickers chose into a stream. StreamFactories::allTheFactories() builds the menu in
// order; ObservableStreamFactories (ObservableStreamFactories.h) keeps it current.
//
// Entries are reference objects, built on the main thread and used there; every rebuild makes new objects with
// new ids. An entry kept across a rebuild still works, but a display entry makes nothing once its display is gone.

#include "MBWVideo2/Model/Factories/FactorySources.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/ApplicationDescription.h"
#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"
#include "MBWVideo2/Model/Streams/StreamProtocols.h"
#include "MBWVideo2/Model/Streams/WindowDescriptor.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

using StreamFactoryList = std::vector<std::shared_ptr<AbstractStreamFactory>>;

// An entry that knows, before it makes anything, the semantic identity of the stream it would make; the
// application uses it to mark an entry whose source is already in the scene. Adds no requirement.
class PreuseSemanticIdentity : public CapturerIdentity {};

// A camera: makes AVFVideoCaptureDeviceStream of its device with its flags on every create.
class AbstractDeviceStreamFactory : public AbstractStreamFactory, public PreuseSemanticIdentity {
public:
    using Action = std::function<std::shared_ptr<BaseStreamImpl>()>;
    // Titled with the device's name. `device` must not be null.
    AbstractDeviceStreamFactory(AVCaptureDevicePtr device, std::optional<StreamFactoryFlags> flags, Action action);

    // The device's unique id, as the camera stream of the device names its source.
    SemanticIdentity semanticIdentity() const override;

    std::optional<StreamFactoryFlags> flags;
    AVCaptureDevicePtr device;
};

// A separator line.
class DividerFactory final : public AbstractStreamFactory {
public:
    DividerFactory();
};

// "Picture/movie...": the open panel, then the stream of the chosen file.
class ChooseFileFactory final : public AbstractStreamFactory, public PreuseSemanticIdentity {
public:
    explicit ChooseFileFactory(std::shared_ptr<OpenPanel> panel);

    // The last file picked here, also when it gave no stream.
    std::optional<QUrl> pickedURL;

    // The picked file's URL, else the text "<nothing>".
    SemanticIdentity semanticIdentity() const override;

    // Runs the open panel (one file, of the movie, PDF and picture types) and hands the file's stream to
    // `callback`, at most once and before returning. A cancelled panel changes nothing; a file that makes no stream
    // is remembered in pickedURL, nothing is called, and an alert (AlertPresenter) says why. Main thread.
    void showFilePicker(const std::function<void(std::shared_ptr<BaseStreamImpl>)>& callback);

private:
    std::shared_ptr<OpenPanel> panel_;
};

// A window the user picked in the window list: the owning application's name and the window's title.
struct UserWindowChoice {
    std::optional<QString> ownerName;
    std::optional<QString> windowName;
};

// "Application window...".
class WindowFactory final : public AbstractStreamFactory {
public:
    WindowFactory();
    // A window stream of the picked window, named after its title, "Window" when it has none. Never null.
    static std::shared_ptr<BaseStreamImpl> createUsingWindowChoice(const UserWindowChoice& window);
};

// "URL/Website...".
class URLFactory final : public AbstractStreamFactory {
public:
    URLFactory();
    // A URLStream named after the browser application, "Browser" when its name cannot be found. Never null.
    static std::shared_ptr<AppStream> createUsing(const ApplicationDescription& appDescription,
                                                  const WindowDescriptor& windowDescription);
};

// "Application & File/Doc...".
class AppFactory final : public AbstractStreamFactory {
public:
    AppFactory();
    // An AppStream named after the application, "App" when its name cannot be found. Never null.
    static std::shared_ptr<AppStream> createUsing(const ApplicationDescription& appDescription,
                                                  const WindowDescriptor& windowDescription);
};

// A display. It keeps the display's identity, not the display: each create looks the display up among the
// displays attached now and makes AVFScreenStream of it, or nothing (logged) when it is no longer attached.
class ScreenStreamFactory final : public AbstractStreamFactory {
public:
    ScreenStreamFactory(const platform::Screen& screen, std::shared_ptr<const ScreenSource> screens);

    // The display's id and its name (also the title), which together identify it.
    std::uint32_t displayID() const { return displayID_; }
    const QString& displayName() const { return displayName_; }

    // The attached display with this identity; none when it is gone.
    std::optional<platform::Screen> attachedScreen() const;

private:
    std::uint32_t displayID_;
    QString displayName_;
    std::shared_ptr<const ScreenSource> screens_;
};

// The class-level operations of the add-input entries.
class StreamFactories {
public:
    StreamFactories() = delete;

    // A fresh menu of new entries: the cameras, a divider when there are any, the file entry, a divider, the
    // window, application and web-page entries, then a divider and the displays when there are any.
    static StreamFactoryList allTheFactories(const FactorySources& sources);
    static StreamFactoryList allTheFactories();

    // The camera entries and the display entries of the sources, in their order.
    static std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> cameraEntries(const CameraSource& cameras);
    static StreamFactoryList screenEntries(const std::shared_ptr<const ScreenSource>& screens);

    // Appends a new divider to a list that is not empty.
    static void optionalDivider(StreamFactoryList& list);

    // The stream of a local file: a movie stream named with the file name for a movie type, an image stream for a
    // picture or a PDF document; none for any other type, nor for a picture whose first bytes are in no format the
    // program reads (unreadablePictureReason: only those bytes are read). Anything that is not a local file (a web
    // address above all: web pages come through URLFactory) makes no stream and is logged, without the URL's user,
    // password, query or fragment. Where no stream is made, `refusal` (when given) gets why, for the person who
    // offered the file.
    static std::shared_ptr<BaseStreamImpl> createStreamFromURL(const QUrl& url, QString* refusal = nullptr);

    // The device entries of `list` whose flags are present and equal to `flags`, in list order.
    static std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> filterTo(const StreamFactoryList& list,
                                                                              StreamFactoryFlags flags);
    // The phone entries of `list`.
    static std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> iOSFactories(const StreamFactoryList& list);
    // The built-in camera entries, then the external camera entries, each group in list order.
    static std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> cameraFactories(const StreamFactoryList& list);
    // The same over a freshly built menu.
    static std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> iOSFactories();
    static std::vector<std::shared_ptr<AbstractDeviceStreamFactory>> cameraFactories();
};

} // namespace mbw
