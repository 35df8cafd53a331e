#include "app/Views/ViewBasedRendering/UIState/StreamViewState.h"

#include "app/Logging/AppLogging.h"

#include "MBWVideo2/Composition/GenericLayout.h"

#include <algorithm>
#include <cmath>

namespace mbw {

namespace {

bool isFinite(QSizeF size) { return std::isfinite(size.width()) && std::isfinite(size.height()); }

// Width and height both exactly 0.
bool isEmpty(QSizeF size) { return size.width() == 0 && size.height() == 0; }

QSizeF times(QSizeF a, QSizeF b) { return {a.width() * b.width(), a.height() * b.height()}; }

} // namespace

std::shared_ptr<StreamViewState> StreamViewState::create(std::shared_ptr<VideoSettingsSlice> settings,
                                                         std::shared_ptr<StreamSlice> stream) {
    auto state = std::make_shared<StreamViewState>(Key{}, std::move(settings), std::move(stream));
    const std::weak_ptr<StreamViewState> weak = state;
    // Views of the state are built again when the interface state changes (debug mode) or a debug line arrives,
    // although none of the state's own fields changed.
    state->ui_ = uiStateSlice(OveltaVidmixStore::sharedStore());
    state->subscriptions_.insert(state->ui_->statePublisher().sink([weak](const UIState&) {
        if (const auto self = weak.lock())
            self->objectWillChange().send(platform::Unit{});
    }));
    state->subscriptions_.insert(state->debugger->lastUpdatedPublisher().sink([weak](const auto&) {
        if (const auto self = weak.lock())
            self->objectWillChange().send(platform::Unit{});
    }));
    return state;
}

StreamViewState::StreamViewState(Key, std::shared_ptr<VideoSettingsSlice> settings, std::shared_ptr<StreamSlice> stream)
    : settings(std::move(settings)), stream(std::move(stream)), debugger(SimpleStreamDebugger::create()) {}

StreamViewState::~StreamViewState() = default;

QSizeF StreamViewState::targetFrameSize() const { return settings->state().targetFrameSize(); }

double StreamViewState::fitScale() const {
    const QSizeF frame = targetFrameSize();
    if (isEmpty(frame))
        return 1.0;
    const QSizeF view = currentViewSize.get();
    return std::min(view.width() / frame.width(), view.height() / frame.height());
}

QSizeF StreamViewState::pixelOffset() const {
    const GenericLayout layout([settings = settings] { return settings->state().targetFrameSize(); });
    return layout.offsetForCanvas(stream->state()->offset());
}

void StreamViewState::updateFitRect(QSizeF size) {
    const auto current = fitRect.get();
    if (current && std::abs(current->width() - size.width()) <= 1.0 &&
        std::abs(current->height() - size.height()) <= 1.0)
        return;
    fitRect.set(QRectF(QPointF(0, 0), size));
}

void StreamViewState::updateFit() {
    const QSizeF view = currentViewSize.get();
    const QSizeF media = mediaSize.get();
    if (isEmpty(view) || isEmpty(media))
        return;
    QSizeF fit = times(media * fitScale(), stream->state()->scale());
    // A stream scaled to nothing still gets something to grab.
    if (isEmpty(fit))
        fit = QSizeF(10, 10);
    // A frame that cannot be drawn is no frame: keep the last good one.
    if (!isFinite(fit))
        return;
    updateFitRect(fit);
}

std::optional<QSizeF> StreamViewState::viewOffset(QSizeF fromStreamOffset) const {
    const GenericLayout layout([settings = settings] { return settings->state().targetFrameSize(); });
    const QSizeF points = layout.offsetForCanvas(fromStreamOffset) * fitScale();
    if (!isFinite(points))
        return std::nullopt;
    return points;
}

std::optional<QSizeF> StreamViewState::streamOffset(QSizeF fromViewOffset) const {
    const QSizeF frame = targetFrameSize();
    const double k = fitScale();
    if (k == 0 || !std::isfinite(k) || frame.width() == 0 || frame.height() == 0)
        return std::nullopt;
    const GenericLayout layout([frame] { return frame; });
    const QSizeF offset = layout.uniformOffsetForCanvas(fromViewOffset * (1.0 / k));
    if (!isFinite(offset))
        return std::nullopt;
    return offset;
}

void StreamViewState::startResize(UnitPoint anchorPoint, Alignment alignment) {
    const auto fit = fitRect.get();
    if (!fit)
        return;
    QSizeF modifier = translationModifier(alignment);
    // An axis of size 0 (or one that is not finite) cannot be scaled by a ratio: it takes no part in the resize.
    if (!(fit->width() > 0) || !std::isfinite(fit->width()))
        modifier.setWidth(0);
    if (!(fit->height() > 0) || !std::isfinite(fit->height()))
        modifier.setHeight(0);
    if (isEmpty(modifier) && !isEmpty(translationModifier(alignment)))
        return;
    // A resize that ends without a drag change commits factor 1, not what the last one left.
    scale.set(QSizeF(1, 1));
    translation.set(QSizeF(0, 0));
    resizeAnchorPoint.set(anchorPoint);
    resizeAlignment.set(alignment);
    fitSizeAtStartOfResize.set(fit->size());
    resizeInProgress.set(true);
    AppLogging::ui()->info("Start resize @ {}, with alignment: {}", anchorPoint.description(), alignmentText(alignment));
    resizeTranslationModifier = modifier;
}

double StreamViewState::clampedAxis(double start, double modifier, double translation) {
    if (modifier == 0 || !std::isfinite(translation))
        return 0;
    // The resized side never comes closer than twice the handle size to the anchored one (nor closer than it
    // started, for a frame already smaller than that), so the scale stays positive.
    const double least = std::min(start, 2 * handleSize);
    const double size = std::max(start + modifier * translation, least);
    return (size - start) / modifier;
}

void StreamViewState::resizeDragChanged(QSizeF dragTranslation) {
    if (!resizeInProgress.get())
        return;
    const QSizeF start = fitSizeAtStartOfResize.get();
    const QSizeF modifier = resizeTranslationModifier;
    const QSizeF applied(clampedAxis(start.width(), modifier.width(), dragTranslation.width()),
                         clampedAxis(start.height(), modifier.height(), dragTranslation.height()));
    translation.set(applied);
    const auto ratio = [](double start, double modifier, double moved) {
        return modifier == 0 ? 1.0 : (start + modifier * moved) / start;
    };
    scale.set(QSizeF(ratio(start.width(), modifier.width(), applied.width()),
                     ratio(start.height(), modifier.height(), applied.height())));
}

void StreamViewState::stopResize() {
    if (!resizeInProgress.get())
        return;
    const QSizeF start = fitSizeAtStartOfResize.get();
    const QSizeF modifier = resizeTranslationModifier;
    const QSizeF moved = translation.get();
    const QSizeF newScale = times(scale.get(), stream->state()->scale());
    const QSizeF newSize = start + times(modifier, moved);
    const QSizeF correction = times((newSize - start) * 0.5, modifier);
    const auto offset = streamOffset(correction);
    // A scale that is not a positive number, or a correction without a finite offset, would break the stream's
    // layout for good: such a resize commits nothing.
    const bool scaleUsable = isFinite(newScale) && newScale.width() > 0 && newScale.height() > 0;
    if (scaleUsable && offset) {
        stream->dispatch(StreamActions::SetScale{newScale}, QStringLiteral("Change scale"));
        stream->dispatch(StreamActions::AddToOffset{*offset});
    }
    resizeInProgress.set(false);
}

void StreamViewState::cancelResize() {
    if (!resizeInProgress.get())
        return;
    scale.set(QSizeF(1, 1));
    translation.set(QSizeF(0, 0));
    resizeInProgress.set(false);
}

} // namespace mbw
