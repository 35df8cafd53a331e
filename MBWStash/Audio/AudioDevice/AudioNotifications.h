#pragma once
// Names of the in-process notifications the audio device model posts on the default notification centre (each
// name's value is the name), and the keys of the information handed to a device's delegate.

#include <QString>

namespace mbw::stash {

// On the listener queue "com.mossbrookware.audio.notifications": observers that touch the interface hop to the
// main queue themselves.
inline const QString kAudioDevicesChanged = QStringLiteral("kAudioDevicesChanged");
inline const QString kAudioDevicesDefaultOutputChanged = QStringLiteral("kAudioDevicesDefaultOutputChanged");
// On the main queue. The object of the last three is the device (or the channel).
inline const QString kCoreAudioDRestarted = QStringLiteral("kCoreAudioDRestarted");
inline const QString kAudioDriverDeviceGoneDead = QStringLiteral("kAudioDriverDeviceGoneDead");
inline const QString kAudioDriverDeviceAliveAgain = QStringLiteral("kAudioDriverDeviceAliveAgain");
inline const QString kAudioChannelLabelChanged = QStringLiteral("kAudioChannelLabelChanged");
// Posted by the audio capture client, on its own thread.
inline const QString kNewHALDriverInstalled = QStringLiteral("kNewHALDriverInstalled");
inline const QString kNewHALDriverUnInstalled = QStringLiteral("kNewHALDriverUnInstalled");

inline const QString kPropertyChangePropertyID = QStringLiteral("propertyID");
inline const QString kPropertyChangeIsInput = QStringLiteral("isInput");
inline const QString kPropertyChangeChannelNumber = QStringLiteral("channel");

inline constexpr const char* kListenerQueueLabel = "com.mossbrookware.audio.notifications";

} // namespace mbw::stash
