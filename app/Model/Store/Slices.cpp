#include "app/Model/Store/Slices.h"

#include "app/Logging/AppLogging.h"

#include "MBWVideo2/Model/Streams/BaseStreamImpl.h"
#include "MBWVideo2/Model/Streams/ResizeParams.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace mbw {

namespace {

// A parent store seen through a part of its state; an action that maps to none is dropped here.
template <typename LocalAction, typename LocalState, typename ParentAction, typename ParentState>
class SliceProjection final : public StoreType<LocalAction, LocalState> {
public:
    using ActionMap = std::function<std::optional<ParentAction>(const LocalAction&)>;
    using StateMap = std::function<LocalState(const ParentState&)>;

    SliceProjection(std::shared_ptr<StoreType<ParentAction, ParentState>> parent, ActionMap action, StateMap state)
        : parent_(std::move(parent)), action_(std::move(action)), state_(std::move(state)) {}

    platform::Publisher<LocalState> statePublisher() const override { return parent_->statePublisher().map(state_); }
    void dispatch(const LocalAction& action, const ActionSource& source) override {
        if (auto mapped = action_(action))
            parent_->dispatch(*mapped, source);
    }

private:
    std::shared_ptr<StoreType<ParentAction, ParentState>> parent_;
    ActionMap action_;
    StateMap state_;
};

// A slice of `parent` on `undoManager`, publishing only changed states; it holds the parent's current state as
// soon as it is made.
template <typename LocalAction, typename LocalState, typename Parent>
std::shared_ptr<UndoableObservableViewModel<LocalAction, LocalState>>
makeSlice(const std::shared_ptr<Parent>& parent, std::shared_ptr<platform::UndoManager> undoManager,
          LocalState initialState,
          std::function<std::optional<typename Parent::ActionType>(const LocalAction&)> action,
          std::function<LocalState(const typename Parent::StateType&)> state) {
    MBW_ASSERT_MAIN_QUEUE();
    using Projection = SliceProjection<LocalAction, LocalState, typename Parent::ActionType, typename Parent::StateType>;
    auto projection = std::make_shared<Projection>(parent, std::move(action), std::move(state));
    return asUndoableObservableViewModel(projection, std::move(initialState), std::move(undoManager));
}

// Every world action of a store-level slice is its local action wrapped in one case.
template <typename LocalAction, typename LocalState, typename Case, typename Field>
std::shared_ptr<UndoableObservableViewModel<LocalAction, LocalState>>
storeSlice(const std::shared_ptr<OveltaVidmixStore>& store, LocalState initialState, Field WorldState::*field) {
    return makeSlice<LocalAction, LocalState>(
        store, store->undoManager(), std::move(initialState),
        [](const LocalAction& action) -> std::optional<WorldActions> { return WorldActions(Case{action}); },
        [field](const WorldState& state) -> LocalState { return state.*field; });
}

} // namespace

// ---- Store-level slices

std::shared_ptr<SceneListSlice> sceneListSlice(const std::shared_ptr<OveltaVidmixStore>& store) {
    return storeSlice<SceneListActions, SceneList, WorldActions::Scenes>(store, SceneList::empty(),
                                                                         &WorldState::scenes);
}

std::shared_ptr<VideoSettingsSlice> videoSettingsSlice(const std::shared_ptr<OveltaVidmixStore>& store) {
    return storeSlice<VideoRecordingActions, VideoRecordingState, WorldActions::Render>(store, VideoRecordingState(),
                                                                                        &WorldState::renderSettings);
}

std::shared_ptr<RecordingSlice> recordingSlice(const std::shared_ptr<OveltaVidmixStore>& store) {
    // Starts from the store's own state, not an empty one: the two compare equal, so the slice would keep the empty
    // state's level object, which nothing writes, and its meters would stay silent.
    return storeSlice<AudioRecordingActions, AudioRecordingState, WorldActions::Recording>(
        store, store->state().recording, &WorldState::recording);
}

std::shared_ptr<UISlice> uiStateSlice(const std::shared_ptr<OveltaVidmixStore>& store) {
    return storeSlice<UIActions, UIState, WorldActions::Ui>(store, UIState(), &WorldState::ui);
}

// ---- Nested slices

std::shared_ptr<SceneSlice> sceneSlice(const std::shared_ptr<SceneListSlice>& sceneList,
                                       const std::optional<Scene>& scene) {
    // One empty scene for the slice's life: each Scene::empty() has an id of its own, and a new one per state
    // would count as a change.
    const Scene empty = Scene::empty();
    if (!scene) {
        return makeSlice<SceneActions, Scene>(
            sceneList, sceneList->undoManager(), empty,
            [](const SceneActions&) -> std::optional<SceneListActions> { return std::nullopt; },
            [empty](const SceneList&) { return empty; });
    }
    return makeSlice<SceneActions, Scene>(
        sceneList, sceneList->undoManager(), empty,
        [target = *scene](const SceneActions& action) -> std::optional<SceneListActions> {
            return SceneListActions(SceneListActions::SceneAction{target, action});
        },
        [id = scene->id(), empty](const SceneList& list) { return list[id].value_or(empty); });
}

std::shared_ptr<StreamSlice> streamSlice(const std::shared_ptr<SceneSlice>& scene, const StreamRef& stream) {
    const StreamRef empty = BaseStreamImpl::empty();
    return makeSlice<StreamActions, StreamRef>(
        scene, scene->undoManager(), empty,
        [stream](const StreamActions& action) -> std::optional<SceneActions> {
            return SceneActions(SceneActions::Stream{stream, action});
        },
        [stream, empty](const Scene& current) {
            const StreamRef found = stream ? current.stream(stream) : nullptr;
            return found ? found : empty;
        });
}

std::shared_ptr<StreamSlice> selectedStreamSlice(const std::shared_ptr<SceneSlice>& scene) {
    const StreamRef empty = BaseStreamImpl::empty();
    // The target is fixed now; what the slice shows follows the selection.
    const StreamRef selected = scene->state().selectedStream();
    return makeSlice<StreamActions, StreamRef>(
        scene, scene->undoManager(), empty,
        [selected](const StreamActions& action) -> std::optional<SceneActions> {
            return SceneActions(SceneActions::Stream{selected, action});
        },
        [empty](const Scene& current) {
            const StreamRef found = current.selectedStream();
            return found ? found : empty;
        });
}

// ---- Convenience operations

void removeSelectedScene(const std::shared_ptr<SceneListSlice>& sceneList) {
    const auto selected = sceneList->state().selectedScene();
    if (!selected)
        return;
    sceneList->dispatch(SceneListActions::Remove{*selected}, QStringLiteral("Remove Delete Scene"));
}

QSizeF storyboardCell() { return Scene::defaultDeskSize() + QSizeF(20.0, 20.0); }

QPointF freeDeskOffset(const SceneList& list) {
    // Scenes all on one spot are not laid out yet: the new one joins them, and the layout that comes places all.
    if (list.scenes.empty() || list.itemsNotLaidOut())
        return {};
    const QSizeF tile = Scene::defaultDeskSize();
    const QSizeF cell = storyboardCell();
    const auto occupied = [&](const QPointF& centre) {
        const QRectF place(centre - QPointF(cell.width() / 2, cell.height() / 2), cell);
        return std::any_of(list.scenes.begin(), list.scenes.end(), [&](const Scene& scene) {
            const QRectF other(scene.offsetOnDesk - QPointF(tile.width() / 2, tile.height() / 2), tile);
            return place.intersects(other);
        });
    };
    // The grid of the top row's tiles, read row by row from its first tile: the first free cell. A full grid
    // gets a new row below it, so the search ends.
    const auto first = std::min_element(list.scenes.begin(), list.scenes.end(), [](const Scene& a, const Scene& b) {
        return std::pair(a.offsetOnDesk.y(), a.offsetOnDesk.x()) < std::pair(b.offsetOnDesk.y(), b.offsetOnDesk.x());
    });
    const QPointF origin = first->offsetOnDesk;
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()))
        return {};
    std::size_t columns = 0;
    for (const Scene& scene : list.scenes)
        columns += std::abs(scene.offsetOnDesk.y() - origin.y()) < cell.height() / 2 && scene.offsetOnDesk.x() >= origin.x();
    columns = std::max<std::size_t>(columns, 1);
    for (std::size_t slot = 0;; ++slot) {
        const QPointF centre = origin + QPointF(double(slot % columns) * cell.width(),
                                                double(slot / columns) * cell.height());
        if (!occupied(centre))
            return centre;
    }
}

void addNewScene(const std::shared_ptr<SceneListSlice>& sceneList) {
    Scene scene(QStringLiteral("New Scene"), {});
    scene.offsetOnDesk = freeDeskOffset(sceneList->state());
    sceneList->dispatch(SceneListActions::Add{scene, true}, QStringLiteral("Create New Scene"));
}

void addStreamToSelectedScene(const std::shared_ptr<SceneListSlice>& sceneList, const StreamRef& stream,
                              const std::optional<QSizeF>& canvasSize) {
    const auto selected = sceneList->state().selectedScene();
    if (!selected)
        return;
    storeLog()->info("Adding new input to scene: {}", selected->name);
    if (canvasSize && stream) {
        stream->resetScaleAndPositionUsing(ResizeParams::resizeAndReposition(
            *canvasSize, 1.0, EdgeBoundPositioner::Edges::defaultEdge, ResizeParams::defaultPadding(),
            ResizeAction::scaleAndPosition));
    }
    sceneList->dispatch(SceneListActions::SceneAction{*selected, SceneActions::AddStream{stream, true}},
                        QStringLiteral("Add New Stream"));
}

bool inputInSelectedScene(const std::shared_ptr<SceneListSlice>& sceneList, const CapturerIdentity* factory) {
    if (!factory)
        return false;
    const SemanticIdentity identity = factory->semanticIdentity();
    const Scene scene = sceneSlice(sceneList, sceneList->state().selectedScene())->state();
    return scene.findInputWithSemanticID(identity) != nullptr;
}

} // namespace mbw
