#pragma once
// The makers table with the program's real capturers, for the application to hand to the capturer factory:
//
//   auto factory = MBWCapturerFactory<WorldState>::create(stateAndActions, lifecycleManager,
//                                                         applicationCapturerMakers<WorldState>());
//
// The screen, window, application and web-page rows read what other programs show: they make nothing while the
// screen-recording permission is refused (the user is asked once per process), and the factory asks again at its
// next request. The screen capturer checks that its stream has a screen before it asks.

#include "MBWVideo2/Capture/Apps/AppCapturer.h"
#include "MBWVideo2/Capture/Apps/URLCapturer.h"
#include "MBWVideo2/Capture/Apps/WindowCapturer.h"
#include "MBWVideo2/Capture/Assets/AVFAssetMovieCapturer.h"
#include "MBWVideo2/Capture/Assets/AVFAssetStillCapturer.h"
#include "MBWVideo2/Capture/Devices/ScreenRecordingPermission.h"
#include "MBWVideo2/Capture/Devices/VideoDeviceCapturer.h"
#include "MBWVideo2/Capture/Factory/CapturerMakers.h"
#include "MBWVideo2/Capture/Screen/ScreenCapturer.h"

namespace mbw {

template <StreamStateTruth State>
CapturerMakers<State> applicationCapturerMakers() {
    using Makers = CapturerMakers<State>;
    using Made = typename Makers::Made;
    using Provider = typename Makers::Provider;
    using Store = typename Makers::Store;
    using Lifecycle = typename Makers::Lifecycle;

    Makers makers;
    makers.screen = [](const Provider& provider, const std::shared_ptr<AVFScreenStream>& stream) -> Made {
        return ScreenCapturer::make(provider, stream);
    };
    makers.movie = [](const Store& store, const std::shared_ptr<AVFURLAssetStream>& stream) -> Made {
        return AVFAssetMovieCapturer<State>::make(store, stream);
    };
    makers.still = [](const Store& store, const std::shared_ptr<StaticImageStream>& stream) -> Made {
        return AVFAssetStillCapturer<State>::make(store, stream);
    };
    makers.videoDevice = [](const Provider& provider,
                            const std::shared_ptr<AVFVideoCaptureDeviceStream>& stream) -> Made {
        return VideoDeviceCapturer::make(provider, stream);
    };
    // The application capturers only subscribe to the factory's events while being made; they do not keep it.
    makers.webPage = [](const Provider& provider, const std::shared_ptr<URLStream>& stream,
                        const Lifecycle& lifecycle) -> Made {
        if (!ScreenRecordingPermission::allowsCapture())
            return nullptr;
        return URLCapturer::create(provider, stream, lifecycle.lock());
    };
    makers.application = [](const Provider& provider, const std::shared_ptr<AppStream>& stream,
                             const Lifecycle& lifecycle) -> Made {
        if (!ScreenRecordingPermission::allowsCapture())
            return nullptr;
        return AppCapturer::create(provider, stream, lifecycle.lock());
    };
    makers.window = [](const Provider& provider, const std::shared_ptr<WindowStream>& stream) -> Made {
        if (!ScreenRecordingPermission::allowsCapture())
            return nullptr;
        return WindowCapturer::create(provider, stream);
    };
    return makers;
}

} // namespace mbw
