#pragma once
// The capture driver's custom properties and its saved nominal sample rate. Class methods only: each finds the
// capture driver's device through the audio device model and reaches its properties through the driver link.
//
// No method throws: failures answer false or none and hand out an MBWError when the caller passed one.
//
// Threads: any. The ping comes from the switcher's timer queue, state reads from the diagnostics view's poller,
// the sample-rate save from the main queue.

#include "MBWAudioCaptureAPI/DriverProperties/CaptureDriverLink.h"
#include "MBWShared2/Utils/MBWError.h"

#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace mbw {

// User defaults; registered when the class is first used.
inline constexpr char kMBWAudioCaptureNominalSampleRate[] = "kMBWAudioCaptureNominalSampleRate";
inline constexpr char kMBWAudioCaptureRestoreNominalSampleRateOnStart[] =
    "kMBWAudioCaptureRestoreNominalSampleRateOnStart";

// The ping's own error domain; the other errors are domain "MBW", code 0.
inline constexpr char kMBWAudioErrorDomain[] = "MBWAudio";

class MBWAudioCaptureDevice {
public:
    MBWAudioCaptureDevice() = delete;

    // Registers the two defaults (48000 and false) in the standard domain, once per domain; every method below
    // calls it.
    static void initialize();

    // The link the methods use: by default the audio server of the session. Tests put their own.
    static std::shared_ptr<MBWCaptureDriverLink> driverLink();
    static void setDriverLink(std::shared_ptr<MBWCaptureDriverLink> link);

    // Empty without the capture device; none on a failure.
    static std::optional<QVariantMap> getDeviceState(MBWError* error = nullptr);
    // False without the capture device (no error) or on a failure (error in domain "MBWAudio").
    static bool sendPingToAudioDriver(MBWError* error = nullptr);
    // Empty without the capture device; none on a failure.
    static std::optional<QVariantList> getAppVolumes(MBWError* error = nullptr);
    static bool setAppVolumes(const QVariantList& volumes, MBWError* error = nullptr);

    static double savedNominalSampleRate();
    // Stores the device's rate when it differs from the saved one by more than 1 Hz.
    static void saveCurrentRateToPreferences();
    // Puts the saved rate back when the user default asks for it. The audio server picks a null sink's rate
    // itself: a saved rate other than the current one fails with the device model's error, and is logged.
    static bool maybeRestoreSampleRateFromPreferences(MBWError* error = nullptr);
};

} // namespace mbw
