#pragma once
// The transport bar of the selected input of one scene: play, pause and restart a movie, step through the pages of
// a document, and scrub either with a slider, beside the input's position text ("00:12 / 01:30", "2/5").
//
// The bar never changes a stream itself. A button click dispatches StreamActions::TransportAction through the
// selected stream's slice, under the undo name "Undo"; the sliders write into the playback or page state the
// stream shares with its capturer, and follow that state's publishers back. A position that is not a number, or
// is infinite, leaves the slider where it was (the last finite position), and the slider never leaves its range.
//
//   auto* bar = new TransportView(sceneSlice(scenes, scenes->state().selectedScene()), parent);
//   bar->setScene(...);   // another scene was selected
//
// Main thread only: the store, the slices and the playback states publish there.

#include "app/Model/Store/Slices.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/IconOnlyButton.h"

#include "MBWVideo2/Model/Streams/Transport.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QSlider;

namespace mbw {

class ObservablePageable;
class ObservableSeekableVideo;
class Tooltip;

// One icon button of the bar, made from a transport part: its icon, its tooltip (the part's label) and the action
// it sends.
class TransportButton final : public IconOnlyButton {
    Q_OBJECT

public:
    // No `onClick`: a click does nothing.
    TransportButton(std::shared_ptr<ObservableConstants> constants, TransportPart part,
                    std::function<void(TransportAction)> onClick, QWidget* parent = nullptr);
    ~TransportButton() override;

    const TransportPart& part() const { return part_; }
    // The grey the icon is painted in now.
    QColor iconColor() const { return iconColor_; }

private:
    void refresh();

    const std::shared_ptr<ObservableConstants> constants_;
    const TransportPart part_;
    const std::function<void(TransportAction)> onClick_;
    QColor iconColor_;
    std::unique_ptr<Tooltip> tooltip_;
    platform::CancellableSet subscriptions_; // last: ends first
};

class TransportView final : public QWidget {
    Q_OBJECT

public:
    // The buttons and the slider's positions: a movie's slider runs over 0 ... 1 in this many steps; a document's
    // over 0 ... its page count, this many steps per page.
    static constexpr int kSliderSteps = 10000;
    static constexpr int kPageSliderSteps = 1000;
    // The position control is at least this wide.
    static constexpr int kSliderMinimumWidth = 150;

    explicit TransportView(std::shared_ptr<SceneSlice> scene, QWidget* parent = nullptr);
    ~TransportView() override;

    // Serves another scene's selected input from now on; the same slice changes nothing.
    void setScene(std::shared_ptr<SceneSlice> scene);
    const std::shared_ptr<SceneSlice>& scene() const { return scene_; }

    // ---- What the bar shows (its view state).
    // The action of the most recent click; pause before any.
    TransportAction lastAction() const { return lastAction_; }
    bool isPlaying() const { return isPlaying_; }
    // The movie's play position as a fraction of its duration, as last published (finite).
    double normalizedPlayheadPosition() const { return normalizedPlayheadPosition_; }
    std::int64_t currentPage() const { return currentPage_; }

    // The buttons shown, left to right.
    std::vector<TransportButton*> buttons() const { return buttons_; }
    QSlider* slider() const { return slider_; }
    QLabel* positionText() const { return positionText_; }
    // What the slider stands for now.
    enum class SliderKind { fixed = 1, video, page };
    SliderKind sliderKind() const { return sliderKind_; }
    // The slider's value in its own units: a fraction for a movie, a page position for a document.
    double sliderValue() const;
    // Moves the slider to `value` in its own units as a drag would (the value is clamped to the range).
    void moveSlider(double value);

private:
    void followSelectedStream();
    void playheadMoved(const ObservableSeekableVideo& video);
    // Builds the bar afresh from the selected input and the view state.
    void evaluate();
    void showButtons(const std::vector<TransportPart>& parts, const std::vector<bool>& enabled);
    void click(TransportAction action);

    // The movie's and the document's states, followed while they are the selected input's.
    void videoSlider(const std::shared_ptr<ObservableSeekableVideo>& video);
    // Follows `next` in place of `followed`: true when it is another state (and not none), whose subscriptions are
    // to be made afresh; the earlier ones have ended.
    template <typename State>
    bool startFollowing(std::shared_ptr<State>& followed, const std::shared_ptr<State>& next);
    void pageSlider(const std::shared_ptr<ObservablePageable>& pages);
    void showSlider();
    void sliderMoved(int value);

    // Evaluates unless an evaluation is running (which reads the state it was called for anyway).
    void requestEvaluation();

    std::shared_ptr<SceneSlice> scene_;
    // The scene's selected stream, made again whenever the scene publishes: the slice sends to the stream
    // selected when it was made.
    std::shared_ptr<StreamSlice> selectedStream_;
    bool evaluating_ = false;

    TransportAction lastAction_ = TransportAction::pause;
    bool isPlaying_ = false;
    double normalizedPlayheadPosition_ = 0.0;
    std::int64_t currentPage_ = 0;

    std::shared_ptr<ObservableSeekableVideo> followedVideo_;
    std::shared_ptr<ObservablePageable> followedPages_;
    SliderKind sliderKind_ = SliderKind::fixed;
    std::int64_t pageCount_ = 0;

    QHBoxLayout* row_ = nullptr;
    std::vector<TransportButton*> buttons_;
    QSlider* slider_ = nullptr;
    QLabel* positionText_ = nullptr;
    bool updatingSlider_ = false;

    platform::CancellableSet sceneSubscriptions_;
    platform::CancellableSet streamSubscriptions_;
    platform::CancellableSet playbackSubscriptions_;
};

} // namespace mbw
