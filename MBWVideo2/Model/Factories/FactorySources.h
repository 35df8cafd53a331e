#pragma once
// What the add-input entries are built from, each behind a narrow interface so that tests can hand in stand-ins:
//   CameraSource  the cameras to offer, in menu order with their kinds, and word of devices coming and going
//   ScreenSource  the displays attached now, and word of displays being added or removed
//   OpenPanel     the modal "choose a file" panel
// FactorySources::system() gives the real ones: capture-device discovery over the process's capture-device
// registry, the process's screen list with Qt's screen signals, and a QFileDialog.
//
// Threads: cameras() and screens() may be called from any thread the backing list allows (the system screen list
// reads Qt's screens: GUI thread). changes() is delivered where the source says; the system sources deliver on the
// main thread. The open panel runs on the main thread only.

#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"
#include "MBWVideo2/Model/Streams/StreamCommon.h"

#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"
#include "Platform/Reactive/Unit.h"
#include "Platform/WindowServer/Screen.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QObject;

namespace mbw {

// One camera as the menu offers it.
struct OfferedCamera {
    AVCaptureDevicePtr device;
    StreamFactoryFlags flags = StreamFactoryFlags::externalCamera;
};

class CameraSource {
public:
    virtual ~CameraSource() = default;
    // The cameras connected now, in menu order.
    virtual std::vector<OfferedCamera> cameras() const = 0;
    // One value per capture device connected or disconnected (any device, cameras and microphones alike).
    virtual platform::Publisher<platform::Unit> changes() const = 0;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The displays attached now, in the platform's order.
    virtual std::vector<platform::Screen> screens() const = 0;
    // One value per display added or removed (or a change of which display is the main one).
    virtual platform::Publisher<platform::Unit> changes() const = 0;
};

class OpenPanel {
public:
    virtual ~OpenPanel() = default;
    // Runs modally and gives the one file chosen; none when the user cancels. `allowedTypes` are MIME type names
    // (the panel offers only files of those types); folders can be neither chosen nor created. Main thread.
    virtual std::optional<QUrl> chooseFile(const QStringList& allowedTypes) = 0;
};

// The capture-device discovery of the process's registry (platform::CaptureDeviceRegistry::current() at
// construction): the built-in camera first, then the other cameras in name order; every camera is offered as
// externalCamera, except a phone shown as a camera, which is iOSCamera. changes() forwards the registry's
// arrivals and departures where the registry delivers them (the Linux one: main thread).
class RegistryCameraSource final : public CameraSource {
public:
    // Starts the registry's monitoring (main thread for the Linux registry).
    RegistryCameraSource();
    std::vector<OfferedCamera> cameras() const override;
    platform::Publisher<platform::Unit> changes() const override;

private:
    std::shared_ptr<platform::CaptureDeviceRegistry> registry_;
};

// The process's screen list (platform::ScreenList::current(), read afresh on every call) and Qt's screen-added,
// screen-removed and primary-screen signals. Made on the GUI thread; without a GUI application there are no
// signals and changes() stays silent.
class SystemScreenSource final : public ScreenSource {
public:
    SystemScreenSource();
    ~SystemScreenSource() override;
    std::vector<platform::Screen> screens() const override;
    platform::Publisher<platform::Unit> changes() const override;

private:
    // Owns the signal connections; lives on the GUI thread.
    std::unique_ptr<QObject> context_;
    std::shared_ptr<platform::PassthroughSubject<platform::Unit>> changes_;
};

// A QFileDialog that takes exactly one existing file.
class FileDialogOpenPanel : public OpenPanel {
public:
    std::optional<QUrl> chooseFile(const QStringList& allowedTypes) override;

    // The panel's settings: one existing file, no folders, filtered to the types' file patterns.
    static void configure(QFileDialog& dialog, const QStringList& allowedTypes);
    // The name filter for the types: "Pictures, movies and PDF documents (*.a *.b ...)", each pattern once, in the
    // types' order, less the patterns sound types also claim.
    static QString nameFilter(const QStringList& allowedTypes);
    // Runs a configured dialog modally: the one file chosen; none when cancelled or not exactly one was chosen.
    static std::optional<QUrl> runForOneFile(QFileDialog& dialog);
};

struct FactorySources {
    std::shared_ptr<CameraSource> cameras;
    std::shared_ptr<ScreenSource> screens;
    std::shared_ptr<OpenPanel> openPanel;

    // The real sources. Main thread.
    static FactorySources system();
};

} // namespace mbw
