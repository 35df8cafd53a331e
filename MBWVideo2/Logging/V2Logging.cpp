#include "MBWVideo2/Logging/V2Logging.h"

#include "MBWShared2/Logging/LoggerSlot.h"

namespace mbw {

#define MBW_V2_CHANNEL(getter, setter, identifier)                                                                   \
    static LoggerSlot& getter##Channel() {                                                                           \
        static LoggerSlot& channel = *new LoggerSlot(identifier); /* never destroyed: threads log at exit */         \
        return channel;                                                                                              \
    }                                                                                                                \
    std::shared_ptr<Logger> V2Logging::getter() { return getter##Channel().get(); }                                  \
    void V2Logging::setter(std::shared_ptr<Logger> logger) { getter##Channel().set(std::move(logger)); }
MBW_V2_CHANNEL(monitoring, setMonitoring, "monitoring")
MBW_V2_CHANNEL(rendering, setRendering, "rendering")
MBW_V2_CHANNEL(state, setState, "state")
MBW_V2_CHANNEL(undo, setUndo, "undo")
MBW_V2_CHANNEL(capture, setCapture, "capture")
MBW_V2_CHANNEL(windowCapture, setWindowCapture, "windowCapture")
MBW_V2_CHANNEL(windowDiscovery, setWindowDiscovery, "windowDiscovery")
MBW_V2_CHANNEL(windowFiltering, setWindowFiltering, "windowFiltering")
MBW_V2_CHANNEL(appCapturer, setAppCapturer, "appCapturer")
MBW_V2_CHANNEL(cgImageSink, setCgImageSink, "cgImageSink")
MBW_V2_CHANNEL(avfCapture, setAvfCapture, "avfSessionCapture")
MBW_V2_CHANNEL(layers, setLayers, "layers")
MBW_V2_CHANNEL(layerSync, setLayerSync, "layerSync")
MBW_V2_CHANNEL(layerCache, setLayerCache, "layerCache")
MBW_V2_CHANNEL(mapping, setMapping, "mapping")
MBW_V2_CHANNEL(video, setVideo, "video")
MBW_V2_CHANNEL(permissions, setPermissions, "permissions")
MBW_V2_CHANNEL(movieWriting, setMovieWriting, "movieWriting")
MBW_V2_CHANNEL(scenes, setScenes, "scenes")
MBW_V2_CHANNEL(highlighting, setHighlighting, "highlighting")
#undef MBW_V2_CHANNEL

const std::vector<std::string>& V2Logging::channelIdentifiers() {
    static const std::vector<std::string> identifiers{
        "monitoring",  "rendering",         "state",  "undo",      "capture",    "windowCapture", "windowDiscovery",
        "windowFiltering", "appCapturer",   "cgImageSink", "avfSessionCapture", "layers", "layerSync", "layerCache",
        "mapping",     "video",             "permissions", "movieWriting", "scenes", "highlighting"};
    return identifiers;
}

QString loggableURL(const QUrl& url) {
    if (!url.isValid())
        return QStringLiteral("<invalid URL>");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace mbw
