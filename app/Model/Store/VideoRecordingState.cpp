/*
 * Turns the stored render settings into a size and rate a movie can be recorded with, and reads
 * and writes them as JSON. The setters and the reducer store values unchecked, so forOutput() and
 * fromJSON() pass them through the same helpers in this order: sides, recordable size, then the
 * highest rate for that size. The size has to be settled first, because the rate limit is computed
 * from it. fromJSON() also reports what it replaced as warnings, while forOutput() leaves the
 * state alone and reports through a flag.
 */
#include "app/Model/Store/VideoRecordingState.h"

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Movie/MovieWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace mbw {

namespace {

constexpr const char* kFrameSizeKey = "targetFrameSize";
constexpr const char* kFrameRateKey = "targetFrameRate";

// A side as a whole number of pixels a buffer can have, else absent.
std::optional<double> outputSide(double side) {
    // Must come before the range test: comparisons with NaN are false, so a NaN side would pass
    // both bounds below.
    if (!std::isfinite(side))
        return std::nullopt;
    const double rounded = std::round(side);
    // The rounded value is tested, not the given one: 0.5 rounds to 1 and is kept, 0.4 rounds to 0
    // and is refused.
    if (rounded < 1 || rounded > platform::PixelBuffer::kMaxSide)
        return std::nullopt;
    return rounded;
}

// Both bounds are inside the range, so 1 and 240 themselves pass.
bool outputRate(double rate) {
    return std::isfinite(rate) && rate >= VideoRecordingState::kMinimumOutputFrameRate &&
           rate <= VideoRecordingState::kMaximumOutputFrameRate;
}

// `size` (whole sides that a buffer can have) when a movie can be recorded at it, else the largest of its shape
// that can: the encoder refuses the largest buffers, and its highest level holds about 8K.
QSizeF recordableSize(QSizeF size) {
    using platform::MovieWriter;
    // The conversion to int loses nothing only because callers pass sides that outputSide() has
    // already made whole and bounded.
    const QSize whole(int(size.width()), int(size.height()));
    if (MovieWriter::canRecordSize(whole))
        return size;
    // A macroblock is 16 x 16 = 256 pixels, so this is the scale at which the area equals the most
    // the encoder takes. The square root spreads it over both sides: a frame of four times that
    // area starts at 0.5.
    double scale = std::sqrt(double(MovieWriter::kMostMacroblocksPerFrame) * 256.0 /
                             (double(whole.width()) * double(whole.height())));
    for (;;) {
        // Rounding down keeps the scaled area from growing past the estimate, and the lower bound
        // of 1 keeps a very thin frame from losing a side: 1000 x 1 at 0.5 gives 500 x 1.
        const QSize scaled(std::max(1, int(std::floor(whole.width() * scale))),
                           std::max(1, int(std::floor(whole.height() * scale))));
        if (MovieWriter::canRecordSize(scaled))
            return QSizeF(scaled);
        // The area is only an estimate and canRecordSize() decides, so each refusal shrinks both
        // sides by another 0.1 percent until a size is accepted.
        scale *= 0.999;
    }
}

// The highest whole rate a movie of frames of `size` (one recordableSize() keeps) can be recorded at; at least 120.
double highestRecordableRate(QSizeF size) {
    // Rounded down, since rounding up could give a rate above the limit.
    return std::floor(platform::MovieWriter::highestFrameRate(QSize(int(size.width()), int(size.height()))));
}

// The rate as the description writes it: truncated towards zero when it fits a 64-bit integer.
QString rateText(double rate) {
    // 2^63 itself does not fit; every double below it does.
    constexpr double kLimit = 9223372036854775808.0;
    // Converting a double outside the integer's range is undefined behaviour, so such rates take
    // the other path. The lower test is strict because -2^63 itself does fit.
    if (!std::isfinite(rate) || rate >= kLimit || rate < -kLimit)
        return action_text::number(rate);
    // The fraction is dropped, not rounded: 29.97 is written as 29.
    return QString::number(static_cast<std::int64_t>(rate));
}

} // namespace

// Takes the values as given, out-of-range ones included; they are bounded when forOutput() is
// called.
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

// Works on local copies, so the stored values survive for display and saving. Rounding a side does
// not count as a correction: 1920.4 x 1080 gives 1920 x 1080 with the flag still false.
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
    // One unusable side discards both, so 0 x 720 becomes the default 1920 x 1080 and not a mix of
    // the two.
    if (width && height)
        size = QSizeF(*width, *height);
    else
        replaced = true;
    // recordableSize() returns its argument when nothing has to change, so a difference here means
    // the frame was scaled down.
    if (const QSizeF recordable = recordableSize(size); recordable != size) {
        size = recordable;
        replaced = true;
    }
    if (const double highest = highestRecordableRate(size); rate > highest) {
        rate = highest;
        replaced = true;
    }
    // The flag is optional, and when given it is written on both outcomes, so the caller need not
    // initialize it.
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
    // The stored rate is written without bounding; fromJSON() applies the bounds when the document
    // is read.
    object[kFrameRateKey] = targetFrameRate_;
    return object;
}

// The state starts as the defaults and a field is replaced only after its value has passed the
// checks, so one bad entry does not cost the other. A missing key keeps its default without a
// warning.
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
            // The string is itself parsed as JSON and has to be exactly a pair of numbers, such as
            // [1280, 720]; a third element makes the whole size ignored.
            if (value && value->is_array() && value->size() == 2 && (*value)[0].is_number() &&
                (*value)[1].is_number())
                size = QSizeF((*value)[0].get<double>(), (*value)[1].get<double>());
        }
        const auto width = size ? outputSide(size->width()) : std::nullopt;
        const auto height = size ? outputSide(size->height()) : std::nullopt;
        // The missing size is handled first because the branches after it dereference the
        // optional.
        if (!size) {
            warn(QStringLiteral("render: \"targetFrameSize\" ignored: not a string holding [width, height]"));
        } else if (!width || !height) {
            warn(QStringLiteral("render: the frame size %1 is out of range, %2 is used")
                     .arg(action_text::size(*size), action_text::size(defaultFrameSize())));
        } else if (const QSizeF recordable = recordableSize(QSizeF(*width, *height));
                   recordable != QSizeF(*width, *height)) {
            warn(QStringLiteral("render: the frame size %1 is larger than a movie can be recorded at, %2 is used")
                     .arg(action_text::size(*size), action_text::size(recordable)));
            state.targetFrameSize_ = recordable;
        } else {
            // Kept as written, fraction included; forOutput() rounds the sides when they are used.
            state.targetFrameSize_ = *size;
        }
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
    // The rate the encoder can take falls as the frame grows: a size and a rate each within bounds can be too much
    // together (240 fps of 8K).
    const QSizeF output(*outputSide(state.targetFrameSize_.width()), *outputSide(state.targetFrameSize_.height()));
    // Both sides of output are present because the size is by now the default or one that passed
    // outputSide(). The check comes after both keys are read, so it does not depend on their order
    // in the document.
    if (const double highest = highestRecordableRate(output); state.targetFrameRate_ > highest) {
        warn(QStringLiteral("render: the frame rate %1 is faster than a movie of %2 can be recorded at, %3 is used")
                 .arg(action_text::number(state.targetFrameRate_), action_text::size(output),
                      action_text::number(highest)));
        state.targetFrameRate_ = highest;
    }
    return state;
}

QString video_recording_actions::SetViewSize::payloadDescription() const { return action_text::size(size); }
QString video_recording_actions::SetTargetFrameRate::payloadDescription() const { return action_text::number(rate); }
QString video_recording_actions::SetTargetFrameSize::payloadDescription() const { return action_text::size(size); }

// The reducer is built on the first call and the same object is returned afterwards. It changes a
// copy of the given state and returns that, leaving its argument untouched.
const VideoRecordingStateReducer& videoRecordingStateReducer() {
    static const VideoRecordingStateReducer reducer = [](const VideoRecordingActions& action,
                                                         const VideoRecordingState& state) {
        VideoRecordingState next = state;
        action.visit([&next](const auto& change) {
            using Case = std::remove_cvref_t<decltype(change)>;
            // The choice is made at compile time for each case type. The assertion in the last
            // branch depends on Case, so it fails only if a case without a branch is added.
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
