// The stream size and position actions: each puts the selected stream of the selected scene at a standard scale
// or place on the canvas, or moves it one step in its scene's drawing order, as one named undo step. They read
// the store afresh each time, whichever view their menu was opened on. Main thread.
#include "app/Delegate/AppDelegate.h"

#include "MBWVideo2/Model/Store/ActionSource.h"

namespace mbw {

namespace {

using Edges = EdgeBoundPositioner::Edges;

// The action's source as the store's log shows it: here, under the given function name.
ActionSource sourceNamed(const char* function, std::source_location where = std::source_location::current()) {
    ActionSource source = ActionSource::here(std::nullopt, where);
    source.function = function;
    return source;
}

} // namespace

void AppDelegate::resetDefaultScaleAndPosition() {
    resetScaleAndPosition(1.0, Edges::defaultEdge, ResizeAction::scaleAndPosition);
}
void AppDelegate::resetScaleOneHundredPercent() {
    resetScaleAndPosition(1.0, Edges::defaultEdge, ResizeAction::scaleOnly);
}
void AppDelegate::resetScaleSeventyFivePercent() {
    resetScaleAndPosition(0.75, Edges::defaultEdge, ResizeAction::scaleOnly);
}
void AppDelegate::resetScaleFiftyPercent() {
    resetScaleAndPosition(0.5, Edges::defaultEdge, ResizeAction::scaleOnly);
}
// 0.33 as it stands, not a third.
void AppDelegate::resetScaleThirtyThreePercent() {
    resetScaleAndPosition(0.33, Edges::defaultEdge, ResizeAction::scaleOnly);
}
void AppDelegate::resetScaleTwentyFivePercent() {
    resetScaleAndPosition(0.25, Edges::defaultEdge, ResizeAction::scaleOnly);
}
void AppDelegate::resetPositionToTopLeft() {
    resetScaleAndPosition(1.0, Edges::topLeft, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToTop() {
    resetScaleAndPosition(1.0, Edges::top, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToTopRight() {
    resetScaleAndPosition(1.0, Edges::topRight, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToLeft() {
    resetScaleAndPosition(1.0, Edges::left, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToCenter() {
    resetScaleAndPosition(1.0, Edges::center, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToRight() {
    resetScaleAndPosition(1.0, Edges::right, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToBottomLeft() {
    resetScaleAndPosition(1.0, Edges::bottomLeft, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToBottom() {
    resetScaleAndPosition(1.0, Edges::bottom, ResizeAction::positionOnly);
}
void AppDelegate::resetPositionToBottomRight() {
    resetScaleAndPosition(1.0, Edges::bottomRight, ResizeAction::positionOnly);
}

void AppDelegate::moveBackwards() {
    performMove(false);
}
void AppDelegate::moveForwards() {
    performMove(true);
}

void AppDelegate::resetScaleAndPosition(double percentage, EdgeBoundPositioner::Edges position, ResizeAction action) {
    const auto shared = OveltaVidmixStore::shared();
    if (!shared)
        return;
    for (const QUuid& id : shared->selectedStreamIDs()) {
        const WorldState state = shared->state();
        const std::optional<Scene> scene = state.scenes.selectedScene();
        if (!scene)
            return;
        const StreamRef stream = (*scene)[id];
        if (!stream)
            return;
        const ResizeParams params =
            ResizeParams::resizeAndReposition(state.renderSettings.targetFrameSize(), percentage, position,
                                              ResizeParams::defaultPadding(), action);
        shared->dispatch(OveltaVidmixStore::worldAction(*scene, stream, StreamActions::ResetScaleAndPosition{params}),
                         QStringLiteral("Change Position/Scale"),
                         sourceNamed("resetScaleAndPosition(percentage:position:action:)"));
    }
}

void AppDelegate::performMove(bool forwards) {
    const auto shared = OveltaVidmixStore::shared();
    if (!shared)
        return;
    for (const QUuid& id : shared->selectedStreamIDs()) {
        const std::optional<Scene> scene = shared->state().scenes.selectedScene();
        if (!scene)
            return;
        shared->dispatch(OveltaVidmixStore::worldAction(*scene, SceneActions::MoveStreamByOne{id, forwards}),
                         forwards ? QStringLiteral("Move Forward") : QStringLiteral("Move Back"),
                         sourceNamed("performMove(_:)"));
    }
}

} // namespace mbw
