/*
 * Gives each log channel of the application one slot, made on first use, from which its logger is
 * fetched and into which another can be put. A macro writes the slot function and the getter and
 * setter that both go through it, so a logger set on any thread is the one later fetched. The
 * identifier list at the end is separate from the macro lines, so a new channel has to be added to
 * both.
 */
#include "app/Logging/AppLogging.h"

#include "MBWShared2/Logging/LoggerSlot.h"

namespace mbw {

// Initialisation of a function-local static is guarded by the language, so threads arriving
// together at first use share one slot.
#define MBW_APP_CHANNEL(getter, setter, identifier)                                                                  \
    static LoggerSlot& getter##Channel() {                                                                           \
        static LoggerSlot& channel = *new LoggerSlot(identifier); /* never destroyed: threads log at exit */         \
        return channel;                                                                                              \
    }                                                                                                                \
    std::shared_ptr<Logger> AppLogging::getter() { return getter##Channel().get(); }                                 \
    void AppLogging::setter(std::shared_ptr<Logger> logger) { getter##Channel().set(std::move(logger)); }
MBW_APP_CHANNEL(app, setApp, "app")
MBW_APP_CHANNEL(highlighting, setHighlighting, "highlighting")
MBW_APP_CHANNEL(store, setStore, "store")
MBW_APP_CHANNEL(deinit, setDeinit, "deinit")
MBW_APP_CHANNEL(ui, setUi, "ui")
MBW_APP_CHANNEL(deleteKey, setDeleteKey, "deleteKey")
MBW_APP_CHANNEL(recording, setRecording, "recording")
MBW_APP_CHANNEL(videoLayout, setVideoLayout, "videoLayout")
MBW_APP_CHANNEL(deviceMonitoring, setDeviceMonitoring, "deviceMonitoring")
MBW_APP_CHANNEL(switchAppAudio, setSwitchAppAudio, "switchAppAudio")
MBW_APP_CHANNEL(urlPicker, setUrlPicker, "URLPicker")
MBW_APP_CHANNEL(appPicker, setAppPicker, "AppPicker")
#undef MBW_APP_CHANNEL

const std::vector<std::string>& AppLogging::channelIdentifiers() {
    // Spelled as in the macro lines, not as the getters: urlPicker() has "URLPicker".
    static const std::vector<std::string> identifiers{"app",         "highlighting",     "store",
                                                      "deinit",      "ui",               "deleteKey",
                                                      "recording",   "videoLayout",      "deviceMonitoring",
                                                      "switchAppAudio", "URLPicker",     "AppPicker"};
    return identifiers;
}

} // namespace mbw
