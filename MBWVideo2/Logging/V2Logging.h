#pragma once
// The video library's named log channels. Each is a logger of the shared set-up (Logging::loggerWithID), made on
// first use from any thread and kept for the life of the process; it writes nothing until the application turns
// its identifier on (Logging::shared()->loggingEnabled(identifier, true)).
//
//   V2Logging::video()->info("clamping {} fps", fps);
//
// A setter replaces a channel's logger (tests); null makes the next use create a fresh named logger.

#include "MBWShared2/Logging/Logging.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace mbw {

class V2Logging {
public:
    V2Logging() = delete;

#define MBW_V2_CHANNEL(getter, setter)                                                                               \
    static std::shared_ptr<Logger> getter();                                                                         \
    static void setter(std::shared_ptr<Logger> logger);
    MBW_V2_CHANNEL(monitoring, setMonitoring)
    MBW_V2_CHANNEL(rendering, setRendering)
    MBW_V2_CHANNEL(state, setState)
    MBW_V2_CHANNEL(undo, setUndo)
    MBW_V2_CHANNEL(capture, setCapture)
    MBW_V2_CHANNEL(windowCapture, setWindowCapture)
    MBW_V2_CHANNEL(windowDiscovery, setWindowDiscovery)
    MBW_V2_CHANNEL(windowFiltering, setWindowFiltering)
    MBW_V2_CHANNEL(appCapturer, setAppCapturer)
    MBW_V2_CHANNEL(cgImageSink, setCgImageSink)
    // Its identifier is "avfSessionCapture".
    MBW_V2_CHANNEL(avfCapture, setAvfCapture)
    MBW_V2_CHANNEL(layers, setLayers)
    MBW_V2_CHANNEL(layerSync, setLayerSync)
    MBW_V2_CHANNEL(layerCache, setLayerCache)
    MBW_V2_CHANNEL(mapping, setMapping)
    MBW_V2_CHANNEL(video, setVideo)
    MBW_V2_CHANNEL(permissions, setPermissions)
    MBW_V2_CHANNEL(movieWriting, setMovieWriting)
    MBW_V2_CHANNEL(scenes, setScenes)
    MBW_V2_CHANNEL(highlighting, setHighlighting)
#undef MBW_V2_CHANNEL

    // The twenty channel identifiers in declaration order, as the application enables them.
    static const std::vector<std::string>& channelIdentifiers();
};

// A URL as it may appear in a log line: scheme, host, port and path only. User name, password, query and fragment
// can carry secrets (tokens, signed links) and never reach a log.
QString loggableURL(const QUrl& url);

} // namespace mbw
