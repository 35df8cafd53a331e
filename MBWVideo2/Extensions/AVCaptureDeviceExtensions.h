#pragma once
// Which capture devices count as inputs, in which order they are offered, and which one is the built-in camera.
// The class-level discovery operations of the capture device type, over the process's capture-device registry
// (platform::CaptureDeviceRegistry::current(), a stand-in in tests).
//
// No state: every call opens a fresh discovery session and reads the registry at that moment, so devices plugged
// in or out between calls show in the next call. Results are snapshots. Every operation may be called from any
// thread.

#include "Platform/Capture/CaptureDevice.h"
#include "Platform/Capture/CaptureDeviceRegistry.h"

#include <QString>

#include <memory>
#include <vector>

namespace mbw {

// The capture device as the capturers and streams know it. A reference object that never changes; compare devices
// by uniqueID().
using AVCaptureDevice = platform::CaptureDevice;
using AVCaptureDevicePtr = std::shared_ptr<platform::CaptureDevice>;
using AVCaptureDeviceType = platform::CaptureDeviceType;
using AVMediaType = platform::CaptureDeviceMediaType;
using AVCaptureDeviceDiscoverySession = platform::CaptureDiscoverySession;

class AVCaptureDeviceExtensions {
public:
    AVCaptureDeviceExtensions() = delete;

    // Built-in microphone, built-in wide-angle camera, external unknown: in this order.
    static const std::vector<AVCaptureDeviceType>& standardTypes();

    // A new discovery session for exactly those kinds and that media type, position unspecified.
    static AVCaptureDeviceDiscoverySession audioDevicesDiscoverySession(AVMediaType media,
                                                                        std::vector<AVCaptureDeviceType> devices);
    // The same session under its second name.
    static AVCaptureDeviceDiscoverySession videoDevicesDiscoverySession(AVMediaType media,
                                                                        std::vector<AVCaptureDeviceType> devices);

    // The devices in name order: a stable sort on the lower-cased, canonically composed localizedName compared by
    // Unicode scalar values. Devices whose lower-cased names are equal keep their order.
    static std::vector<AVCaptureDevicePtr> sortedDevices(std::vector<AVCaptureDevicePtr> devices);

    // The microphones and other audio inputs (the kinds of standardTypes() that deliver audio), in name order.
    static std::vector<AVCaptureDevicePtr> discoverAudioDevices();
    // The external cameras followed by the phones shown as cameras, all in name order together.
    static std::vector<AVCaptureDevicePtr> discoverOtherDevices();
    // The phones shown as cameras (muxed media) in registry order. Always empty on Linux.
    static std::vector<AVCaptureDevicePtr> discoverConnectediOSDevices();
    // The first built-in wide-angle camera; null when there is none.
    static AVCaptureDevicePtr discoverBuiltInCameraDevice();
    // The same device under the name the stream model uses for it.
    static AVCaptureDevicePtr discoverBuiltInCamera() { return discoverBuiltInCameraDevice(); }
    // Every video source: the built-in camera first (when there is one, outside the name sort), then
    // discoverOtherDevices().
    static std::vector<AVCaptureDevicePtr> availableVideoDevices();

    // Makes phones connected to the computer appear as cameras. Does nothing here: Linux has no such setting, and
    // phones never appear as capture devices.
    static void optInToSeeingiOSDevicesAsCameras();

    // The device present now whose unique id is exactly `uniqueID` (the platform's device-by-unique-identifier
    // call); null when there is none. An empty id never matches, so a stream without a device can never be taken
    // for one. Any thread.
    static AVCaptureDevicePtr deviceWithUniqueID(const QString& uniqueID);
};

} // namespace mbw
