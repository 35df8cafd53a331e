#pragma once
// The path to the capture driver's custom device properties: its state, the ping and the application volumes. No
// driver code of ours runs inside the audio server, so a link answers them from what the server shows of the
// capture sink and its clients. Data are Qt values: a map for the state, a list for the ping and the volumes.
//
// Failures throw platform::AudioHardwareError with a status; a link may also fail with anything else (a broken
// link), which its callers must catch as well.
//
// Threads: any; a link serialises its own calls.

#include "Platform/AudioHardware/AudioHardware.h"

#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>

namespace mbw {

// The driver's custom properties (global scope, element 0).
namespace MBWDriverProperty {
inline constexpr std::uint32_t kDeviceState = platform::fourCharCode("stae");
inline constexpr std::uint32_t kPing = platform::fourCharCode("mbwa");
inline constexpr std::uint32_t kAppVolumes = platform::fourCharCode("apvl");
} // namespace MBWDriverProperty

// Keys of the state dictionary.
inline constexpr char kDriverStateKnownClient[] = "knownClient";
inline constexpr char kDriverStateRecentPing[] = "recentPing";
inline constexpr char kDriverStatePlayingMsg[] = "playingMsg";
inline constexpr char kDriverStateSampleRate[] = "sampleRate";

// Keys of one element of the application volume list.
inline constexpr char kAppVolumeStream[] = "stream";           // the server's stream index
inline constexpr char kAppVolumeApplication[] = "application"; // the playing application's name
inline constexpr char kAppVolumeVolume[] = "volume";           // 1.0 is the stream's full level
inline constexpr char kAppVolumeMuted[] = "muted";

class MBWCaptureDriverLink {
public:
    virtual ~MBWCaptureDriverLink() = default;

    // The property's data on the device that the audio server names `serverName`.
    virtual QVariant propertyData(const std::string& serverName, std::uint32_t selector) = 0;
    virtual void setPropertyData(const std::string& serverName, std::uint32_t selector, const QVariant& data) = 0;
};

} // namespace mbw
