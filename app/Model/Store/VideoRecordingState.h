#pragma once
// The render settings: the size and rate of the program output, and the size of the window resized last. The
// "render" object of "settings.json" ("targetFrameSize" as JSON text in a string, "targetFrameRate" a number; the
// view size is never written), changed only by videoRecordingStateReducer() in answer to VideoRecordingActions.
//
// Actions store their values as given; what the renderer and the movie writer use is forOutput(): a finite rate in
// 1 ... 240 and sides a pixel buffer can have, else the defaults, then bounded to what a movie can be recorded at
// (platform::MovieWriter::canRecordSize(), highestFrameRate()). A document is read to the same bounds.

#include "app/Model/Store/ActionEnum.h"

#include "MBWVideo2/Model/Scene/VideoRenderSettings.h"
#include "MBWVideo2/Model/Serialization/JSON.h"

#include <QSizeF>
#include <QString>

#include <functional>

namespace mbw {

class VideoRecordingState final : public VideoRenderSettings {
public:
    static constexpr double kDefaultFrameRate = 30.0;
    static QSizeF defaultFrameSize() { return QSizeF(1920, 1080); }
    static constexpr double kMinimumOutputFrameRate = 1.0;
    static constexpr double kMaximumOutputFrameRate = 240.0;

    // 0 x 0, 30 fps, 1920 x 1080.
    VideoRecordingState() = default;
    VideoRecordingState(QSizeF viewSize, double targetFrameRate, QSizeF targetFrameSize);

    QSizeF viewSize() const { return viewSize_; }
    void setViewSize(QSizeF size) { viewSize_ = size; }
    double targetFrameRate() const override { return targetFrameRate_; }
    void setTargetFrameRate(double rate) { targetFrameRate_ = rate; }
    QSizeF targetFrameSize() const override { return targetFrameSize_; }
    void setTargetFrameSize(QSizeF size) { targetFrameSize_ = size; }

    // All three fields, exactly, as floating-point numbers (a NaN rate makes a state unequal to itself).
    friend bool operator==(const VideoRecordingState& a, const VideoRecordingState& b);

    // "RenderState(targetFrameSize: (1920.0, 1080.0) @ 30 fps, viewSize: (0.0, 0.0)"; a rate that is not finite
    // or does not fit a 64-bit integer is written as it is ("nan", "inf").
    QString description() const;

    // What the output stages use: the stored rate when finite and in 1 ... 240, else 30; the stored size when both
    // sides round to 1 ... the pixel-buffer limit, else 1920 x 1080. A size larger than a movie can be recorded at
    // is scaled down, its shape kept, and a rate faster than a movie of the size can be recorded at is lowered to
    // the highest whole rate it can. `corrected` tells whether either was replaced.
    FixedVideoRenderSettings forOutput(bool* corrected = nullptr) const;

    Json toJSON() const;
    // The defaults, then "targetFrameSize" when it is a string holding a JSON array of two numbers that forOutput()
    // would keep, and "targetFrameRate" when it is a number forOutput() would keep; anything else keeps its default
    // with a warning, but a size or rate beyond what a movie can be recorded at, which is bounded as forOutput()
    // bounds it, with a warning. Never fails.
    static VideoRecordingState fromJSON(const Json& object, ReadWarnings* warnings = nullptr);

private:
    QSizeF viewSize_{0, 0};
    double targetFrameRate_ = kDefaultFrameRate;
    QSizeF targetFrameSize_ = defaultFrameSize();
};

namespace video_recording_actions {
struct SetViewSize {
    static constexpr const char* caseName = "setViewSize";
    QSizeF size;
    QString payloadDescription() const;
};
struct SetTargetFrameRate {
    static constexpr const char* caseName = "setTargetFrameRate";
    double rate = 0;
    QString payloadDescription() const;
};
struct SetTargetFrameSize {
    static constexpr const char* caseName = "setTargetFrameSize";
    QSizeF size;
    QString payloadDescription() const;
};
} // namespace video_recording_actions

class VideoRecordingActions
    : public ActionEnum<video_recording_actions::SetViewSize, video_recording_actions::SetTargetFrameRate,
                        video_recording_actions::SetTargetFrameSize> {
public:
    using SetViewSize = video_recording_actions::SetViewSize;
    using SetTargetFrameRate = video_recording_actions::SetTargetFrameRate;
    using SetTargetFrameSize = video_recording_actions::SetTargetFrameSize;
    using ActionEnum::ActionEnum;
    MBW_ACTION_VALUE_MEMBERS(VideoRecordingActions)

    MBW_ACTION_CASE(SetViewSize, setViewSize)
    MBW_ACTION_CASE(SetTargetFrameRate, setTargetFrameRate)
    MBW_ACTION_CASE(SetTargetFrameSize, setTargetFrameSize)
};

using VideoRecordingStateReducer =
    std::function<VideoRecordingState(const VideoRecordingActions&, const VideoRecordingState&)>;
// Stores each payload unchanged. Made once on first use.
const VideoRecordingStateReducer& videoRecordingStateReducer();

} // namespace mbw
