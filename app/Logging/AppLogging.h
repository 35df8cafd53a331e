#pragma once
// The application's own log channels. Each is made on first use with the default destinations (console and log
// file) and writes only while its identifier is enabled in the shared logging. Any thread.

#include "MBWShared2/Logging/Logging.h"

#include <memory>
#include <string>
#include <vector>

namespace mbw {

class AppLogging {
public:
    AppLogging() = delete;

#define MBW_APP_CHANNEL(getter, setter)                                                                              \
    static std::shared_ptr<Logger> getter();                                                                         \
    static void setter(std::shared_ptr<Logger> logger);
    MBW_APP_CHANNEL(app, setApp)
    MBW_APP_CHANNEL(highlighting, setHighlighting)
    MBW_APP_CHANNEL(store, setStore)
    MBW_APP_CHANNEL(deinit, setDeinit)
    MBW_APP_CHANNEL(ui, setUi)
    MBW_APP_CHANNEL(deleteKey, setDeleteKey)
    MBW_APP_CHANNEL(recording, setRecording)
    MBW_APP_CHANNEL(videoLayout, setVideoLayout)
    MBW_APP_CHANNEL(deviceMonitoring, setDeviceMonitoring)
    MBW_APP_CHANNEL(switchAppAudio, setSwitchAppAudio)
    // Its identifier is "URLPicker".
    MBW_APP_CHANNEL(urlPicker, setUrlPicker)
    // Its identifier is "AppPicker".
    MBW_APP_CHANNEL(appPicker, setAppPicker)
#undef MBW_APP_CHANNEL

    // The twelve identifiers in declaration order.
    static const std::vector<std::string>& channelIdentifiers();
};

// The store's channel ("store") and the recording channel ("recording"), under the names the store code uses.
inline std::shared_ptr<Logger> storeLog() { return AppLogging::store(); }
inline std::shared_ptr<Logger> recordingLog() { return AppLogging::recording(); }

} // namespace mbw
