#pragma once
// How the capturer factory makes a capturer for each class of visible stream: one maker per row, tested in this
// order (a subclass before its base: web page before application before window). The application fills the table
// with its real capturers; tests give fakes. A maker gives null when it cannot make a capturer; the movie and
// still makers may throw instead (AVFAssetCapturerErrors or any std::exception), which the factory logs.

#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "Platform/Reactive/Publisher.h"

#include <functional>
#include <memory>

namespace mbw {

class AVFScreenStream;
class AVFURLAssetStream;
class StaticImageStream;
class AVFVideoCaptureDeviceStream;
class URLStream;
class AppStream;
class WindowStream;

template <StreamStateTruth State>
struct CapturerMakers {
    using Provider = platform::Publisher<State>;
    using Store = StreamStateAndActions<State>;
    using Made = std::shared_ptr<AbstractCapturer>;
    // The factory, for the application capturers to follow its events (scene changes). Held weakly: the factory
    // keeps its capturers.
    using Lifecycle = std::weak_ptr<StreamLifecycle>;

    std::function<Made(const Provider&, const std::shared_ptr<AVFScreenStream>&)> screen;
    std::function<Made(const Store&, const std::shared_ptr<AVFURLAssetStream>&)> movie;
    std::function<Made(const Store&, const std::shared_ptr<StaticImageStream>&)> still;
    std::function<Made(const Provider&, const std::shared_ptr<AVFVideoCaptureDeviceStream>&)> videoDevice;
    std::function<Made(const Provider&, const std::shared_ptr<URLStream>&, const Lifecycle&)> webPage;
    std::function<Made(const Provider&, const std::shared_ptr<AppStream>&, const Lifecycle&)> application;
    std::function<Made(const Provider&, const std::shared_ptr<WindowStream>&)> window;
};

} // namespace mbw
