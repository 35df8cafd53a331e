/*
 * Answers which capture devices are present by filtering the current registry on media type and
 * device kind. Every discovery session is made in audioDevicesDiscoverySession, which fetches the
 * registry anew. Lists that mix several devices for choosing go through sortedDevices, while the
 * built-in camera is taken by position and put in front of the others.
 */
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"

#include <QList>

#include <algorithm>

namespace mbw {
namespace {

// The name as sort key: lower case (Unicode's own mapping, not the locale's), canonically composed, as code
// points, so that characters outside the basic plane sort by their scalar value.
QList<uint> sortKey(const AVCaptureDevicePtr& device) {
    // Lower-casing comes before composing: "E" plus U+0301 becomes "e" plus U+0301 and then the
    // single code point U+00E9, the same key as for a name that already holds the composed letter.
    return device->localizedName().toLower().normalized(QString::NormalizationForm_C).toUcs4();
}

} // namespace

const std::vector<AVCaptureDeviceType>& AVCaptureDeviceExtensions::standardTypes() {
    // Built on the first call; C++ makes that initialisation thread-safe.
    static const std::vector<AVCaptureDeviceType> types{AVCaptureDeviceType::BuiltInMicrophone,
                                                        AVCaptureDeviceType::BuiltInWideAngleCamera,
                                                        AVCaptureDeviceType::ExternalUnknown};
    return types;
}

AVCaptureDeviceDiscoverySession AVCaptureDeviceExtensions::audioDevicesDiscoverySession(
    AVMediaType media, std::vector<AVCaptureDeviceType> devices) {
    return AVCaptureDeviceDiscoverySession(std::move(devices), media, platform::CaptureDeviceRegistry::current());
}

AVCaptureDeviceDiscoverySession AVCaptureDeviceExtensions::videoDevicesDiscoverySession(
    AVMediaType media, std::vector<AVCaptureDeviceType> devices) {
    return audioDevicesDiscoverySession(media, std::move(devices));
}

std::vector<AVCaptureDevicePtr> AVCaptureDeviceExtensions::sortedDevices(std::vector<AVCaptureDevicePtr> devices) {
    // The keys are built once per device, not in the comparator, which would convert both names
    // again at each comparison.
    std::vector<std::pair<QList<uint>, AVCaptureDevicePtr>> keyed;
    keyed.reserve(devices.size());
    for (AVCaptureDevicePtr& device : devices) {
        // Nulls are dropped because sortKey dereferences the pointer, so the result can be shorter
        // than the input. std::move is only a cast; the pointer is taken inside emplace_back,
        // after sortKey has read the device.
        if (device)
            keyed.emplace_back(sortKey(device), std::move(device));
    }
    // Only the keys are compared; comparing whole pairs would order equal names by pointer address
    // and lose the input order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
    });
    std::vector<AVCaptureDevicePtr> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, device] : keyed)
        sorted.push_back(std::move(device));
    return sorted;
}

std::vector<AVCaptureDevicePtr> AVCaptureDeviceExtensions::discoverAudioDevices() {
    return sortedDevices(audioDevicesDiscoverySession(AVMediaType::Audio, standardTypes()).devices());
}

std::vector<AVCaptureDevicePtr> AVCaptureDeviceExtensions::discoverConnectediOSDevices() {
    return videoDevicesDiscoverySession(AVMediaType::Muxed, {AVCaptureDeviceType::ExternalUnknown}).devices();
}

std::vector<AVCaptureDevicePtr> AVCaptureDeviceExtensions::discoverOtherDevices() {
    std::vector<AVCaptureDevicePtr> devices =
        videoDevicesDiscoverySession(AVMediaType::Video, {AVCaptureDeviceType::ExternalUnknown}).devices();
    // Phones are appended before the one sort, so with equal names an external camera stays ahead
    // of a phone.
    for (AVCaptureDevicePtr& device : discoverConnectediOSDevices())
        devices.push_back(std::move(device));
    return sortedDevices(std::move(devices));
}

AVCaptureDevicePtr AVCaptureDeviceExtensions::discoverBuiltInCameraDevice() {
    std::vector<AVCaptureDevicePtr> devices =
        videoDevicesDiscoverySession(AVMediaType::Video, {AVCaptureDeviceType::BuiltInWideAngleCamera}).devices();
    return devices.empty() ? nullptr : std::move(devices.front());
}

std::vector<AVCaptureDevicePtr> AVCaptureDeviceExtensions::availableVideoDevices() {
    std::vector<AVCaptureDevicePtr> devices;
    // Only the first built-in camera gets in: discoverOtherDevices asks for external devices
    // alone, so a second built-in one is not listed.
    if (AVCaptureDevicePtr builtIn = discoverBuiltInCameraDevice())
        devices.push_back(std::move(builtIn));
    for (AVCaptureDevicePtr& device : discoverOtherDevices())
        devices.push_back(std::move(device));
    return devices;
}

void AVCaptureDeviceExtensions::optInToSeeingiOSDevicesAsCameras() {
    // Linux has no switch that turns connected phones into capture devices; the opt-in has nothing to set.
}

AVCaptureDevicePtr AVCaptureDeviceExtensions::deviceWithUniqueID(const QString& uniqueID) {
    if (uniqueID.isEmpty())
        return nullptr;
    return platform::CaptureDeviceRegistry::current()->deviceWithUniqueID(uniqueID);
}

} // namespace mbw
