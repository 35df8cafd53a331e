/*
 * Shows the transport of the scene's selected stream (buttons, slider, position text) and passes
 * the user's clicks and drags back to it. Subscriptions are nested: the scene's leads to the
 * selected stream's, and evaluating that stream leads to its playback or page state. Changes at
 * these levels end in requestEvaluation(), which works out the whole bar again from the current
 * values. In the other direction a click dispatches an action to the stream, and a slider move
 * seeks the followed video or sets the followed document's page.
 */
#include "app/Views/Transport/TransportControls.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/Helpers/Tooltip.h"

#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"
#include "MBWVideo2/Model/Streams/PlaybackState.h"
#include "MBWVideo2/Model/Streams/StreamProtocols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace mbw {
namespace {

// The icon name is completed with its resource folder: the restart part's "Beginning" becomes
// "Icon/Transport/Beginning".
TransportPart part(const char* label, const char* icon, TransportAction action) {
    return {QString::fromUtf8(label), QStringLiteral("Icon/Transport/") + QString::fromUtf8(icon), action};
}
TransportPart restartPart() { return part("Restart", "Beginning", TransportAction::beginning); }
TransportPart playPart() { return part("Play", "Play", TransportAction::play); }
TransportPart pausePart() { return part("Pause", "Pause", TransportAction::pause); }
TransportPart previousPart() { return part("Previous", "Back", TransportAction::previous); }
TransportPart nextPart() { return part("Next", "Forward", TransportAction::next); }

// Beginning and end alone offer nothing to press.
bool offersButtons(const std::vector<TransportAction>& parts) {
    return std::any_of(parts.begin(), parts.end(), [](TransportAction action) {
        return action == TransportAction::play || action == TransportAction::pause ||
               action == TransportAction::previous || action == TransportAction::next;
    });
}

// The largest page count whose slider positions still fit the slider's integer range.
constexpr std::int64_t kMaximumSliderPages = INT_MAX / TransportView::kPageSliderSteps;

} // namespace

// ---- TransportButton

TransportButton::TransportButton(std::shared_ptr<ObservableConstants> constants, TransportPart part,
                                 std::function<void(TransportAction)> onClick, QWidget* parent)
    : IconOnlyButton(part.id, parent), constants_(std::move(constants)), part_(std::move(part)),
      onClick_(std::move(onClick)) {
    tooltip_ = std::make_unique<Tooltip>(this, [this] { return part_.label; });
    connect(this, &QToolButton::clicked, this, [this] {
        if (onClick_)
            onClick_(part_.action);
    });
    constants_->objectWillChange().sink([this](const platform::Unit&) { refresh(); }).store(subscriptions_);
    refresh();
}

// The sink captures this, so it is ended before any member that refresh() uses goes away.
TransportButton::~TransportButton() { subscriptions_.clear(); }

void TransportButton::refresh() {
    iconColor_ = constants_->buttonTemplateColor.get();
    // A disabled button is drawn dimmed by the style, from this icon.
    setIcon(QIcon(templateImage(part_.iconName, iconSize(), iconColor_, devicePixelRatioF())));
}

// ---- TransportView

TransportView::TransportView(std::shared_ptr<SceneSlice> scene, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transport"));
    // Spacers either side keep the content in the middle of the width the toolbar gives the bar.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    row_ = new QHBoxLayout();
    row_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row_);
    outer->addLayout(column);
    outer->addStretch(1);

    // The slider and the position text belong to the view from here on, but join the row only in
    // showButtons(), after the first buttons.
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("transportSlider"));
    slider_->setMinimumWidth(kSliderMinimumWidth);
    slider_->setFocusPolicy(Qt::NoFocus);
    slider_->setAttribute(Qt::WA_MacSmallSize);
    // Runs for the user's moves and for moveSlider(); showSlider() blocks the signal while it
    // shows the state.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { sliderMoved(value); });
    // Both the start and the end of a drag end seeking (the player waits for neither).
    const auto editingChanged = [this] {
        if (sliderKind_ == SliderKind::video && followedVideo_)
            followedVideo_->seekEnded();
    };
    connect(slider_, &QSlider::sliderPressed, this, editingChanged);
    connect(slider_, &QSlider::sliderReleased, this, editingChanged);

    positionText_ = new QLabel(this);
    positionText_->setObjectName(QStringLiteral("transportPosition"));
    positionText_->setTextFormat(Qt::PlainText);
    positionText_->setFont(fontFor(Constants::Tools::labelFont()));

    // Last, because it evaluates at once and so needs the row, the slider and the position text.
    setScene(std::move(scene));
}

// The sinks capture this. The innermost subscriptions end first, so no outer change can set up new
// inner ones after they were cleared.
TransportView::~TransportView() {
    playbackSubscriptions_.clear();
    streamSubscriptions_.clear();
    sceneSubscriptions_.clear();
}

// The same scene again changes nothing. A null scene is not cut short, even when there was none
// before: the constructor relies on this to get its disabled buttons and slider laid out without a
// scene.
void TransportView::setScene(std::shared_ptr<SceneSlice> scene) {
    if (scene && scene == scene_)
        return;
    sceneSubscriptions_.clear();
    // Set before the subscription below, whose first delivery reads scene_ in
    // followSelectedStream().
    scene_ = std::move(scene);
    if (!scene_) {
        selectedStream_ = nullptr;
        streamSubscriptions_.clear();
        requestEvaluation();
        return;
    }
    // The current scene at once, then every change: the selection may have moved.
    scene_->statePublisher().sink([this](const Scene&) { followSelectedStream(); }).store(sceneSubscriptions_);
}

// Runs at each change of the scene, whether or not the selection moved. The old stream's
// subscription ends before the slice is replaced, and the new one's first delivery evaluates the
// bar.
void TransportView::followSelectedStream() {
    streamSubscriptions_.clear();
    selectedStream_ = selectedStreamSlice(scene_);
    selectedStream_->statePublisher()
        .sink([this](const StreamRef&) { requestEvaluation(); })
        .store(streamSubscriptions_);
}

// Subscribing inside evaluate() delivers current values at once, and their sinks call back here.
// Such nested requests are dropped, not queued; nothing is lost because the running evaluation
// reads the stored values after it has subscribed.
void TransportView::requestEvaluation() {
    if (evaluating_)
        return;
    evaluating_ = true;
    evaluate();
    evaluating_ = false;
}

// Sorts the stream into one of three cases: a seekable video, a pageable document, or anything
// else. Seekable wins when a stream is both, and neither counts unless the stream is Transportable
// too. With no stream all three casts give null and the slider is fixed.
void TransportView::evaluate() {
    const StreamRef stream = selectedStream_ ? selectedStream_->state() : nullptr;
    auto* transport = dynamic_cast<Transportable*>(stream.get());
    auto* seekable = transport ? dynamic_cast<SeekableVideo*>(stream.get()) : nullptr;
    auto* pageable = transport && !seekable ? dynamic_cast<PageableStream*>(stream.get()) : nullptr;

    // Follow the playback or page state first: subscribing hands over the current values.
    if (seekable) {
        videoSlider(seekable->observableState());
    } else if (pageable) {
        pageSlider(pageable->observableState());
    } else {
        // Both followed pointers are reset along with the subscriptions, so that a later return to
        // the same video or document subscribes again.
        playbackSubscriptions_.clear();
        followedVideo_ = nullptr;
        followedPages_ = nullptr;
        sliderKind_ = SliderKind::fixed;
    }

    const std::vector<TransportAction> parts =
        transport ? transport->transportParts() : std::vector<TransportAction>{};
    // Without a transport the list is empty, so this is false and the buttons are disabled.
    const bool enabled = offersButtons(parts);
    if (seekable)
        showButtons({restartPart(), isPlaying_ ? pausePart() : playPart()}, {enabled, enabled});
    else
        // The middle pause of a document or any other input never works.
        showButtons({previousPart(), pausePart(), nextPart()}, {enabled, false, enabled});

    showSlider();
    const QString text = transport ? transport->positionLabel() : QString();
    if (positionText_->text() != text)
        positionText_->setText(text);
}

// Expects one entry in enabled for each part. Buttons are rebuilt only when the parts differ in
// number or content: when a video starts playing, {Restart, Play} becomes {Restart, Pause} and
// both are replaced, while a mere move of the playhead keeps them.
void TransportView::showButtons(const std::vector<TransportPart>& parts, const std::vector<bool>& enabled) {
    const bool same = std::equal(parts.begin(), parts.end(), buttons_.begin(), buttons_.end(),
                                 [](const TransportPart& part, const TransportButton* button) {
                                     return button->part() == part;
                                 });
    if (!same) {
        for (TransportButton* button : buttons_) {
            // Taken out of the row now, since the deletion comes later and the new buttons are
            // inserted by index from 0.
            row_->removeWidget(button);
            button->hide();
            button->deleteLater(); // it may be the one being clicked
        }
        buttons_.clear();
        int index = 0;
        for (const TransportPart& part : parts) {
            auto* button = new TransportButton(std::make_shared<ObservableConstants>(), part,
                                               [this](TransportAction action) { click(action); }, this);
            row_->insertWidget(index++, button, 0, Qt::AlignVCenter);
            buttons_.push_back(button);
        }
        // True only the first time. Later rebuilds insert their buttons in front of the slider and
        // the text, which keep their place.
        if (row_->indexOf(slider_) < 0) {
            row_->addWidget(slider_, 0, Qt::AlignVCenter);
            row_->addWidget(positionText_, 0, Qt::AlignVCenter);
        }
    }
    // Done for kept buttons as well: their parts can stay the same while the stream stops or
    // starts offering them.
    for (std::size_t index = 0; index < buttons_.size(); ++index)
        buttons_[index]->setEnabled(enabled[index]);
}

void TransportView::click(TransportAction action) {
    if (!selectedStream_)
        return;
    selectedStream_->dispatch(StreamActions::TransportAction{action}, QStringLiteral("Undo"));
    lastAction_ = action;
    // Asked for here too, so the bar reads the stream again even if the dispatch published no
    // change.
    requestEvaluation();
}

// Returns true only when there is a new object to subscribe to. For the object already followed it
// leaves the subscriptions alone, which matters because evaluate() comes through here at every
// playhead or page change.
template <typename State>
bool TransportView::startFollowing(std::shared_ptr<State>& followed, const std::shared_ptr<State>& next) {
    if (next == followed)
        return false;
    playbackSubscriptions_.clear();
    followed = next;
    return next != nullptr;
}

void TransportView::videoSlider(const std::shared_ptr<ObservableSeekableVideo>& video) {
    sliderKind_ = SliderKind::video;
    followedPages_ = nullptr;
    if (!startFollowing(followedVideo_, video))
        return;
    // The sink holds the video weakly, so the subscription does not keep it alive.
    const std::weak_ptr<ObservableSeekableVideo> weak = video;
    video->playheadPosition.publisher()
        .sink([this, weak](const platform::MediaTime&) {
            if (const auto followed = weak.lock())
                playheadMoved(*followed);
        })
        .store(playbackSubscriptions_);
    video->isPlaying.publisher()
        .sink([this](bool playing) {
            // Stored before the request, because evaluate() picks Play or Pause from it.
            isPlaying_ = playing;
            requestEvaluation();
        })
        .store(playbackSubscriptions_);
}

void TransportView::playheadMoved(const ObservableSeekableVideo& video) {
    const double position = video.playheadPositionAsNormalized();
    if (std::isnan(position)) {
        const auto& name = scene_ ? scene_->name() : std::optional<QString>();
        AppLogging::ui()->severe("{} - Why do we have NAN?", name ? *name : QStringLiteral("nil"));
        return;
    }
    // An infinite fraction (a duration that is no number of seconds) is no position either: the slider stays at
    // the last finite one.
    if (!std::isfinite(position))
        return;
    // Kept as it is, even outside 0 to 1; showSlider() does the clamping.
    normalizedPlayheadPosition_ = position;
    requestEvaluation();
}

void TransportView::pageSlider(const std::shared_ptr<ObservablePageable>& pages) {
    sliderKind_ = SliderKind::page;
    // The page count has no subscription of its own, so it is read at each evaluation, ahead of
    // the early return below.
    pageCount_ = pages ? std::clamp<std::int64_t>(pages->numberOfPages.get(), 0, kMaximumSliderPages) : 0;
    followedVideo_ = nullptr;
    if (!startFollowing(followedPages_, pages))
        return;
    pages->currentPageNumber.publisher()
        .sink([this](std::int64_t page) {
            currentPage_ = page;
            requestEvaluation();
        })
        .store(playbackSubscriptions_);
}

void TransportView::showSlider() {
    int maximum = kSliderSteps;
    int value = 0;
    switch (sliderKind_) {
    case SliderKind::video:
        // Stored positions are finite; one past either end pins the thumb there.
        value = int(std::lround(std::clamp(normalizedPlayheadPosition_, 0.0, 1.0) * kSliderSteps));
        break;
    case SliderKind::page:
        // With ten pages the range ends at 10 * kPageSliderSteps, and page 3 puts the thumb at 3 *
        // kPageSliderSteps.
        maximum = int(pageCount_ * kPageSliderSteps);
        value = int(std::clamp<std::int64_t>(currentPage_, 0, pageCount_) * kPageSliderSteps);
        break;
    case SliderKind::fixed:
        break;
    }
    const QSignalBlocker quiet(slider_); // showing the state is no move of the user's
    // The range goes first because setValue() clamps to it. setRange() can itself change the
    // value, so the signals must already be blocked here.
    slider_->setRange(0, maximum);
    slider_->setValue(value);
    slider_->setEnabled(sliderKind_ != SliderKind::fixed);
}

// In pages for a document, with a fraction between two of them, so a thumb halfway from page 3 to
// page 4 gives 3.5. Otherwise a fraction of the whole, from 0 to 1.
double TransportView::sliderValue() const {
    switch (sliderKind_) {
    case SliderKind::page:
        return double(slider_->value()) / kPageSliderSteps;
    case SliderKind::video:
    case SliderKind::fixed:
        break;
    }
    return double(slider_->value()) / kSliderSteps;
}

// Takes the units that sliderValue() returns. Signals are not blocked, so a changed value goes
// through sliderMoved() as a drag does. NaN and infinity count as 0, and clamping before the
// rounding keeps a huge value within int.
void TransportView::moveSlider(double value) {
    const int steps = sliderKind_ == SliderKind::page ? kPageSliderSteps : kSliderSteps;
    const double scaled = std::isfinite(value) ? value * steps : 0.0;
    slider_->setValue(int(std::lround(std::clamp(scaled, double(slider_->minimum()), double(slider_->maximum())))));
}

void TransportView::sliderMoved(int value) {
    switch (sliderKind_) {
    case SliderKind::video: {
        // A thumb in the middle of the range seeks to 0.5. A move to exactly the position last
        // published asks for no seek.
        const double position = double(value) / kSliderSteps;
        // The thumb follows the published position, not the drag.
        if (followedVideo_ && position != normalizedPlayheadPosition_)
            followedVideo_->setSeekPosition(position);
        break;
    }
    case SliderKind::page: {
        if (!followedPages_)
            break;
        // Toward zero, then held within the document: the far end of the range is its last page.
        const std::int64_t page = followedPages_->clampedPageIndex(value / kPageSliderSteps);
        // Moves within one page give the same number, so the page is published only when the thumb
        // crosses into another.
        if (page != currentPage_) {
            followedPages_->currentPageNumber.set(page);
            currentPage_ = page;
        }
        break;
    }
    case SliderKind::fixed:
        break;
    }
}

} // namespace mbw
