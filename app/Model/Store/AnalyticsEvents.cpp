/*
 * Turns what the user does into analytics requests and hands them to GAMeasurement::track. The
 * functions that send share one shape: they assert the main queue, read the user's consent and
 * return before a request is built if it is off, so consent withdrawn between two calls takes
 * effect at the next one. Panel, scene and recording events get their category from
 * Request::feature_label; screen views carry a name only. Nothing is kept here between calls, so a
 * repeated call reports again.
 */
#include "app/Model/Store/AnalyticsEvents.h"

#include "MBWShared2/Analytics/GAMeasurement.h"
#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace mbw {

namespace {

using Request = GAMeasurement::Request;

// Truncated toward zero; not a number gives 0, and lengths beyond the range stop at its ends.
std::int64_t wholeSeconds(double seconds) {
    if (std::isnan(seconds))
        return 0;
    // Converting a double outside the integer's range is undefined in C++, so the ends are tested
    // before the cast. Infinities are caught here too: 1e19 and +infinity both give the largest
    // value.
    constexpr double kLimit = 9.2e18; // below 2^63, exactly representable
    if (seconds >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(seconds));
}

} // namespace

std::optional<QString> StreamProvidesFeature::featureName(const BaseStreamImpl& stream) {
    // The first cast that matches decides the name, so the order matters should one stream class
    // ever derive from another listed here.
    if (dynamic_cast<const AVFVideoCaptureDeviceStream*>(&stream))
        return QStringLiteral("camera");
    if (dynamic_cast<const WindowStream*>(&stream))
        return QStringLiteral("window(%1)").arg(stream.serializerTypeName());
    if (dynamic_cast<const StaticImageStream*>(&stream))
        return QStringLiteral("image");
    if (dynamic_cast<const AVFURLAssetStream*>(&stream))
        return QStringLiteral("avfasset");
    if (dynamic_cast<const AVFScreenStream*>(&stream))
        return QStringLiteral("screen");
    return std::nullopt;
}

bool analyticsConsentGiven() { return GoogleAnalyticsNew::allowStatisticsCollection(); }

void trackScreenView(const QString& name) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!analyticsConsentGiven())
        return;
    GAMeasurement::track(Request::screen(name));
}

void trackInterfaceElement(bool showing, const QString& name) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!analyticsConsentGiven())
        return;
    const QString category = Request::feature_label(QStringLiteral("ui"));
    // Showing a panel sends two requests, the screen view and the event with 1; hiding it sends
    // just the event with 0.
    if (showing)
        GAMeasurement::track(Request::screen(name));
    GAMeasurement::track(Request::metricFeature(category, name, showing ? 1 : 0));
}

void trackSceneFeatures(const Scene& scene) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!analyticsConsentGiven())
        return;
    const QString category = Request::feature_label(QStringLiteral("features"));
    // The count is the size of the list, empty references included, while the loop below skips
    // those: three entries with one empty report 3 and at most two features.
    GAMeasurement::track(Request::metricFeature(category, QStringLiteral("scene_num_streams"),
                                                static_cast<std::int64_t>(scene.streams.size())));
    for (const StreamRef& stream : scene.streams) {
        if (!stream)
            continue;
        if (const auto feature = StreamProvidesFeature::featureName(*stream))
            GAMeasurement::track(Request::discreteFeature(category, QStringLiteral("stream_feature"), *feature));
    }
}

void trackSelectedSceneFeatures(const WorldState& state, bool isPresenting, bool isRecording) {
    const auto scene = state.selectedScene();
    // Consent and the main queue are checked in trackSceneFeatures, so a call that stops here has
    // checked neither.
    if (!scene || !(isPresenting || isRecording))
        return;
    trackSceneFeatures(*scene);
}

void trackRecordingFinished(double durationInSeconds) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!analyticsConsentGiven())
        return;
    const QString category = Request::feature_label(QStringLiteral("recording"));
    // The value 0 is a filler: the event itself marks the end of a recording, and the length
    // follows as an event of its own.
    GAMeasurement::track(Request::metricFeature(category, QStringLiteral("finished"), 0));
    GAMeasurement::track(
        Request::metricFeature(category, QStringLiteral("durationInSeconds"), wholeSeconds(durationInSeconds)));
}

} // namespace mbw
