#include "app/Model/Store/VideoRecordingState.h"

#include "Platform/Media/PixelBuffer.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace mbw {

namespace {

constexpr const char* kFrameSizeKey = "targetFrameSize";
constexpr const char* kFrameRateKey = "targetFrameRate";

// A side as a whole number of pixels a buffer can have, else absent.
std::optional<double> outputSide(double side) {
    if (!std::isfinite(side))
        return std::nullopt;
    const double rounded = std::round(side);
    if (rounded < 1 || rounded > platform::PixelBuffer::kMaxSide)
        return std::nullopt;
    return rounded;
}

bool outputRate(double rate) {
    return std::isfinite(rate) && rate >= VideoRecordingState::kMinimumOutputFrameRate &&
           rate <= VideoRecordingState::kMaximumOutputFrameRate;
}

// The rate as the description writes it: truncated towards zero when it fits a 64-bit integer.
QString rateText(double rate) {
    // 2^63 itself does not fit; every double below it does.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(rate) || rate >= kLimit || rate < -kLimit)
        return action_text::number(rate);
    return QString::number(static_cast<std::int64_t>(rate));
}

} // namespace

VideoRecordingState::VideoRecordingState(QSizeF viewSize, double targetFrameRate, QSizeF targetFrameSize)
    : viewSize_(viewSize), targetFrameRate_(targetFrameRate), targetFrameSize_(targetFrameSize) {}

bool operator==(const VideoRecordingState& a, const VideoRecordingState& b) {
    // Exactly, as numbers: QSizeF's own == is fuzzy.
    const auto sameSize = [](QSizeF x, QSizeF y) { return x.width() == y.width() && x.height() == y.height(); };
    return sameSize(a.viewSize_, b.viewSize_) && a.targetFrameRate_ == b.targetFrameRate_ &&
           sameSize(a.targetFrameSize_, b.targetFrameSize_);
}

QString VideoRecordingState::description() const {
    return QStringLiteral("RenderState(targetFrameSize: ") + action_text::size(targetFrameSize_) +
           QStringLiteral(" @ ") + rateText(targetFrameRate_) + QStringLiteral(" fps, viewSize: ") +
           action_text::size(viewSize_);
}

FixedVideoRenderSettings VideoRecordingState::forOutput(bool* corrected) const {
    double rate = targetFrameRate_;
    bool replaced = false;
    if (!outputRate(rate)) {
        rate = kDefaultFrameRate;
        replaced = true;
    }
    QSizeF size = defaultFrameSize();
    const auto width = outputSide(targetFrameSize_.width());
    const auto height = outputSide(targetFrameSize_.height());
    if (width && height)
        size = QSizeF(*width, *height);
    else
        replaced = true;
    if (corrected)
        *corrected = replaced;
    return FixedVideoRenderSettings(size, rate);
}

Json VideoRecordingState::toJSON() const {
    Json object = Json::object();
    const auto sizeText = json::encodeText(Json::array({targetFrameSize_.width(), targetFrameSize_.height()}));
    // A size that JSON cannot hold stays a non-finite number, which the document writer refuses: the document on
    // disk is kept rather than written without it.
    object[kFrameSizeKey] =
        sizeText ? Json(*sizeText) : Json(std::numeric_limits<double>::quiet_NaN());
    object[kFrameRateKey] = targetFrameRate_;
    return object;
}

VideoRecordingState VideoRecordingState::fromJSON(const Json& object, ReadWarnings* warnings) {
    VideoRecordingState state;
    const auto warn = [warnings](const QString& text) {
        if (warnings)
            warnings->push_back(text);
    };
    if (!object.is_object()) {
        warn(QStringLiteral("render: not an object, the defaults are used"));
        return state;
    }
    if (json::member(object, kFrameSizeKey)) {
        std::optional<QSizeF> size;
        if (const auto text = json::string(object, kFrameSizeKey)) {
            const auto value = json::parseText(json::toStd(*text));
            if (value && value->is_array() && value->size() == 2 && (*value)[0].is_number() &&
                (*value)[1].is_number())
                size = QSizeF((*value)[0].get<double>(), (*value)[1].get<double>());
        }
        if (!size)
            warn(QStringLiteral("render: \"targetFrameSize\" ignored: not a string holding [width, height]"));
        else if (!outputSide(size->width()) || !outputSide(size->height()))
            warn(QStringLiteral("render: the frame size %1 is out of range, %2 is used")
                     .arg(action_text::size(*size), action_text::size(defaultFrameSize())));
        else
            state.targetFrameSize_ = *size;
    }
    if (json::member(object, kFrameRateKey)) {
        const auto rate = json::number(object, kFrameRateKey);
        if (!rate)
            warn(QStringLiteral("render: \"targetFrameRate\" ignored: not a number"));
        else if (!outputRate(*rate))
            warn(QStringLiteral("render: the frame rate %1 is out of range, %2 is used")
                     .arg(action_text::number(*rate), action_text::number(kDefaultFrameRate)));
        else
            state.targetFrameRate_ = *rate;
    }
    return state;
}

QString video_recording_actions::SetViewSize::payloadDescription() const { return action_text::size(size); }
QString video_recording_actions::SetTargetFrameRate::payloadDescription() const { return action_text::number(rate); }
QString video_recording_actions::SetTargetFrameSize::payloadDescription() const { return action_text::size(size); }

const VideoRecordingStateReducer& videoRecordingStateReducer() {
    static const VideoRecordingStateReducer reducer = [](const VideoRecordingActions& action,
                                                         const VideoRecordingState& state) {
        VideoRecordingState next = state;
        action.visit([&next](const auto& change) {
            using Case = std::remove_cvref_t<decltype(change)>;
            if constexpr (std::is_same_v<Case, VideoRecordingActions::SetViewSize>)
                next.setViewSize(change.size);
            else if constexpr (std::is_same_v<Case, VideoRecordingActions::SetTargetFrameRate>)
                next.setTargetFrameRate(change.rate);
            else if constexpr (std::is_same_v<Case, VideoRecordingActions::SetTargetFrameSize>)
                next.setTargetFrameSize(change.size);
            else
                static_assert(sizeof(Case) == 0, "every VideoRecordingActions case is reduced");
        });
        return next;
    };
    return reducer;
}

MBW_ACTION_VALUE_MEMBERS_DEFINED(VideoRecordingActions)

} // namespace mbw
