#pragma once
// The usage events the application reports, through the shared analytics client (GAMeasurement), which sends
// nothing without a tracking identifier. Each report first reads the user's consent
// (GoogleAnalyticsNew::allowStatisticsCollection()) and sends nothing while it is off.
//
//   trackInterfaceElement(true, QStringLiteral("sceneList"));   // screen view "sceneList", event value 1
//   trackRecordingFinished(12.7);                               // "finished" 0, then "durationInSeconds" 12
//
// Main queue.

#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Model/Scene/Scene.h"

#include <QString>

#include <optional>

namespace mbw {

class BaseStreamImpl;

// The name under which a kind of input is reported: "camera", "window(<its serializer type name>)" (window,
// application and web-page streams), "image", "avfasset", "screen"; none for any other input.
struct StreamProvidesFeature {
    static std::optional<QString> featureName(const BaseStreamImpl& stream);
};

// Whether reports may be sent now.
bool analyticsConsentGiven();

// A screen view named `name`.
void trackScreenView(const QString& name);
// A panel or window: its screen view when showing, and in every case the event "feature_ui" / `name` with the
// value 1 when showing, else 0.
void trackInterfaceElement(bool showing, const QString& name);
// "feature_features": "scene_num_streams" with the number of inputs, then "stream_feature" labelled with the
// feature name of each input that has one, in the scene's order.
void trackSceneFeatures(const Scene& scene);
// What the application reports on each capturer lifecycle event: the selected scene's features, only while the
// output is presented or recorded.
void trackSelectedSceneFeatures(const WorldState& state, bool isPresenting, bool isRecording);
// "feature_recording": "finished" with 0, then "durationInSeconds" with the length in whole seconds (truncated; a
// length that is not a number counts as 0).
void trackRecordingFinished(double durationInSeconds);

} // namespace mbw
