/*
 * Computes the next document state from the current one and an action, through reducers nested
 * like the state itself. worldStateReducer() chains four lifted reducers; the one for scenes hands
 * a SceneListActions to the list reducer, which hands a scene's action to the scene reducer, which
 * hands a stream's action to the stream reducer. On the way back the changed stream is put in its
 * scene, the scene in its list and the list in the WorldState. Lists and scenes travel by value,
 * so edits touch a working copy, while streams are shared objects and must be deep-copied before
 * reduceStream() changes them.
 */
#include "app/Model/Store/Reducers.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Streams/AppStream.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <type_traits>
#include <utility>

namespace mbw {

namespace {

template <typename Case, typename... Cases>
constexpr bool isCase = (std::is_same_v<Case, Cases> || ...);

// The stream as a T, or nothing to change when it is of another kind.
template <typename T>
T* as(BaseStreamImpl& stream) {
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, which lets
    // callers test the kind and use the result in one if.
    return dynamic_cast<T*>(&stream);
}

// Changes the stream in place, so the caller must pass a copy that no other state holds. visit()
// hands over the case the action carries, and the if constexpr chain picks its branch at compile
// time. Branches that need a particular kind of stream go through as<T>() and do nothing when it
// gives null, except the transport branch, which logs the mismatch.
void reduceStream(BaseStreamImpl& stream, const StreamActions& action) {
    action.visit([&stream](const auto& change) {
        using Case = std::remove_cvref_t<decltype(change)>;
        if constexpr (std::is_same_v<Case, StreamActions::ChangeName>) {
            stream.setName(change.name);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetConnected>) {
            stream.setConnected(change.connected);
        } else if constexpr (std::is_same_v<Case, StreamActions::ChangeFPS>) {
            if (auto* video = as<BaseVideoImpl>(stream))
                video->setWantedFps(change.fps);
        } else if constexpr (std::is_same_v<Case, StreamActions::ResetScaleAndPosition>) {
            stream.resetScaleAndPositionUsing(change.params);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetScale>) {
            stream.setScale(change.scale);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetSize>) {
            if (auto* visible = as<BaseVisibleImpl>(stream))
                visible->setSize(change.size);
        } else if constexpr (std::is_same_v<Case, StreamActions::AddToOffset>) {
            // The change is relative, unlike SetScale and SetSize: an offset of (10, 5) with a
            // change of (-3, 2) becomes (7, 7).
            const QSizeF offset = stream.offset();
            stream.setOffset(QSizeF(offset.width() + change.offset.width(), offset.height() + change.offset.height()));
        } else if constexpr (std::is_same_v<Case, StreamActions::TransportAction>) {
            if (auto* transportable = as<Transportable>(stream))
                transportable->handleAction(change.action);
            else
                storeLog()->severe("Did not send action {} to {}. It does not implement Transportable",
                                   caseName(change.action), stream.description());
        } else if constexpr (std::is_same_v<Case, StreamActions::SetAutoPlay>) {
            if (auto* video = as<BaseVideoImpl>(stream))
                video->setAutoPlay(change.autoPlay);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetWindowDescriptor>) {
            if (auto* window = as<WindowStream>(stream))
                window->setWindowDescriptor(change.descriptor);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetHighlightWhenCapturing>) {
            if (auto* window = as<WindowStream>(stream))
                window->setHighlightWhenCapturing(change.highlight);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetFileToOpenOnAppStream>) {
            auto* app = as<AppStream>(stream);
            // An action without a url leaves the description as it is; it does not clear the file.
            if (app && change.url) {
                // The description is edited as a local copy and written back whole, so its other
                // fields carry over and the stream sees one call to its setter.
                ApplicationDescription description = app->appDescription();
                description.setFileToOpen(std::make_shared<BookmarkedURL>(*change.url));
                app->setAppDescription(std::move(description));
            }
        } else if constexpr (std::is_same_v<Case, StreamActions::SetAppBundleIDForAppStream>) {
            if (auto* app = as<AppStream>(stream)) {
                // Same read, edit and write back as for the file to open: only the bundle id
                // differs in what is stored.
                ApplicationDescription description = app->appDescription();
                description.setBundleIDOfAppToUse(change.bundleID);
                app->setAppDescription(std::move(description));
            }
        } else if constexpr (std::is_same_v<Case, StreamActions::SetAppDescriptionAppStream>) {
            if (auto* app = as<AppStream>(stream))
                app->setAppDescription(change.description);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetOpenWhenStartingStream>) {
            if (auto* app = as<AppStream>(stream))
                app->setOpenWhenStartingStream(change.open);
        } else if constexpr (std::is_same_v<Case, StreamActions::SetCloseWhenStartingStream>) {
            if (auto* app = as<AppStream>(stream))
                app->setCloseWhenLeavingStream(change.close);
        } else if constexpr (std::is_same_v<Case, StreamActions::ResetScaleAndPositionToIdentity>) {
            // Needs no parameters, unlike ResetScaleAndPosition: whatever the stream had, it ends
            // at scale 1 by 1 and offset 0, 0.
            stream.setScale(QSizeF(1, 1));
            stream.setOffset(QSizeF(0, 0));
        } else {
            // The condition depends on Case, so it is checked only if a case reaches this branch.
            // A case added to StreamActions without a branch above therefore stops the build
            // instead of being ignored at run time.
            static_assert(sizeof(Case) == 0, "every StreamActions case is reduced");
        }
    });
}

// The stream step: a deep copy of the scene's own stream, changed, in its place.
void reduceStreamInScene(Scene& scene, const SceneActions::Stream& change, const StreamReducer& streamReducer) {
    // The stream is looked up in the scene as it is now. An action for a stream that has since
    // left the scene ends here without a log line.
    const StreamRef own = scene.stream(change.stream);
    if (!own)
        return;
    // Declared outside the try so that the catch covers the copying alone; an exception from the
    // reducer below goes on to the caller.
    StreamRef copy;
    try {
        copy = own->deepCopy();
    } catch (const std::exception& error) {
        // Nothing has been written to the scene yet, so giving up here leaves it with its own
        // stream, unchanged.
        storeLog()->emergency("Could not copy the stream instance when performing: {}: {}",
                              change.action.description(), error.what());
        return;
    }
    if (!copy)
        return;
    // Only the copy is handed to the reducer, which changes its argument in place. Passing `own`
    // would also change the stream in every older state that shares it.
    copy = streamReducer(copy, change.action);
    // The id comes from the original, which is the entry to be replaced. The copy is moved in, and
    // `own` keeps the old object alive until this function returns.
    scene.replaceStream(own->id(), std::move(copy));
}

// The nested action of a WorldActions case, when the action is that case.
template <typename Case>
auto nested(const std::optional<Case>& worldCase) -> std::optional<decltype(worldCase->action)> {
    // Works on the optional that WorldActions gives for one case: empty means the action belongs
    // to another field. The unparenthesised decltype in the return type yields the member's
    // declared type, where a parenthesised one would yield a reference, which std::optional cannot
    // hold.
    if (!worldCase)
        return std::nullopt;
    return worldCase->action;
}

// Lifting: a reducer of one field of WorldState, acting only when the action is that field's case.
template <typename LocalAction, typename LocalState>
WorldReducer lift(std::function<LocalState(LocalState, const LocalAction&)> local,
                  std::optional<LocalAction> (*action)(const WorldActions&), LocalState WorldState::*field) {
    // `action` is a plain function pointer, so the extractors passed in must be lambdas without
    // captures. The field is moved into the local reducer and assigned from its result, which
    // avoids copying it; the other fields are not touched. When the extractor gives nothing, the
    // state comes back as it came in.
    return [local = std::move(local), action, field](WorldState state, const WorldActions& world) {
        if (const auto localAction = action(world))
            state.*field = local(std::move(state.*field), *localAction);
        return state;
    };
}

// Joining: the first reducer, then the second on what the first left.
WorldReducer join(WorldReducer first, WorldReducer second) {
    // Both reducers see the same action, and the state is moved through them. Joined reducers can
    // be joined again, since the result has the same type as the parts.
    return [first = std::move(first), second = std::move(second)](WorldState state, const WorldActions& action) {
        return second(first(std::move(state), action), action);
    };
}

// Swaps the arguments of the reducers whose action comes first.
template <typename Action, typename State>
std::function<State(State, const Action&)> stateFirst(std::function<State(const Action&, const State&)> reducer) {
    // Adapts reducers that take the state by const reference and return a new one, so that lift()
    // can use them like those that take it by value.
    return [reducer = std::move(reducer)](State state, const Action& action) { return reducer(action, state); };
}

} // namespace

// Gives back the very object it was given, changed, and a null stream comes back as null. The
// copying is done before the call, in reduceStreamInScene().
const StreamReducer& streamReducer() {
    static const StreamReducer reducer = [](const StreamRef& stream, const StreamActions& action) {
        if (stream)
            reduceStream(*stream, action);
        return stream;
    };
    return reducer;
}

// The stream reducer is a parameter and is kept inside the returned function, so a scene reducer
// can be built around another one. The scene arrives by value, is edited by the matching branch
// and is returned, also when the branch changed nothing.
SceneReducer sceneReducer(StreamReducer streamReducer) {
    return [streamReducer = std::move(streamReducer)](Scene scene, const SceneActions& action) {
        action.visit([&scene, &streamReducer](const auto& change) {
            using Case = std::remove_cvref_t<decltype(change)>;
            if constexpr (std::is_same_v<Case, SceneActions::Select>) {
                // The id is stored without checking that the scene has such a stream.
                scene.selectedStreamID = change.id;
            } else if constexpr (std::is_same_v<Case, SceneActions::DeselectAll>) {
                scene.selectedStreamID.reset();
            } else if constexpr (std::is_same_v<Case, SceneActions::MoveItemsToNewPosition>) {
                scene.moveItems(change.indexSet, change.position);
            } else if constexpr (std::is_same_v<Case, SceneActions::SetDeskOffset>) {
                scene.offsetOnDesk = change.offset;
            } else if constexpr (std::is_same_v<Case, SceneActions::AddToDeskOffset>) {
                scene.offsetOnDesk = QPointF(scene.offsetOnDesk.x() + change.offset.x(),
                                             scene.offsetOnDesk.y() + change.offset.y());
            } else if constexpr (std::is_same_v<Case, SceneActions::ChangeColor>) {
                scene.updateColor(change.color);
            } else if constexpr (std::is_same_v<Case, SceneActions::ChangeName>) {
                scene.name = change.name;
            } else if constexpr (std::is_same_v<Case, SceneActions::AddStream>) {
                // This return leaves only the visitor, so the unchanged scene is still returned
                // below.
                if (!change.stream)
                    return;
                scene.addInput(change.stream);
                // `select` is optional and a missing value counts as false: the stream is added
                // and the selection stays. The selection is set after the stream is in the scene.
                if (change.select.value_or(false))
                    scene.selectedStreamID = change.stream->id();
            } else if constexpr (std::is_same_v<Case, SceneActions::RemoveStream>) {
                scene.removeInput(change.id);
            } else if constexpr (std::is_same_v<Case, SceneActions::Stream>) {
                // The only branch that needs the stream reducer; the others change the scene
                // itself.
                reduceStreamInScene(scene, change, streamReducer);
            } else if constexpr (std::is_same_v<Case, SceneActions::MoveStreamByOne>) {
                scene.moveItems(change.id, change.forwards);
            } else {
                static_assert(sizeof(Case) == 0, "every SceneActions case is reduced");
            }
        });
        return scene;
    };
}

namespace {

// The first place to the right of `origin`, one layout cell at a time, where a tile overlaps none of the list's: a
// copy laid exactly over its original would hide it.
QPointF freeDeskSpotBeside(const SceneList& list, QPointF origin) {
    // One layout cell is the default tile plus a gap of 20 each way. Tiles that are a full cell
    // apart on either axis count as free of each other.
    const QSizeF cell = Scene::defaultDeskSize() + QSizeF(20.0, 20.0);
    // Both distances must be below the cell for a clash, so a tile in another row does not block.
    // The comparison is strict: a tile exactly one cell away leaves the spot free.
    const auto taken = [&list, &cell](QPointF spot) {
        return std::any_of(list.scenes.begin(), list.scenes.end(), [&spot, &cell](const Scene& scene) {
            return std::abs(scene.offsetOnDesk.x() - spot.x()) < cell.width() &&
                   std::abs(scene.offsetOnDesk.y() - spot.y()) < cell.height();
        });
    };
    // The original lies exactly one cell from this first candidate and so does not block it. With
    // a cell width W, a first copy lands at x + W; a second copy of the same original finds that
    // taken and moves to x + 2W.
    QPointF spot(origin.x() + cell.width(), origin.y());
    // A tile blocks at most two steps: twice the list's size bounds the search.
    for (std::size_t step = 0; step <= 2 * list.scenes.size() && taken(spot); ++step)
        spot.rx() += cell.width();
    return spot;
}

} // namespace

// Scenes are found by lookup in the list, not taken from the action, so that an action built on an
// older scene does not bring back its old contents.
SceneListReducer sceneListReducer(SceneReducer sceneReducer) {
    return [sceneReducer = std::move(sceneReducer)](SceneList list, const SceneListActions& action) {
        action.visit([&list, &sceneReducer](const auto& change) {
            using Case = std::remove_cvref_t<decltype(change)>;
            if constexpr (std::is_same_v<Case, SceneListActions::Select>) {
                // The id is not checked here; the MoveItems branch below repairs a selection that
                // names no scene.
                list.selectedSceneID = change.id;
            } else if constexpr (std::is_same_v<Case, SceneListActions::Add>) {
                list.addScene(change.scene, change.select.value_or(false));
            } else if constexpr (std::is_same_v<Case, SceneListActions::Remove>) {
                list.removeScene(change.scene);
            } else if constexpr (std::is_same_v<Case, SceneListActions::Duplicate>) {
                // An unknown scene is ignored. A scene named "Intro" gives "Intro copy", and
                // duplicating that gives "Intro copy copy". The desk spot is searched before the
                // copy joins the list, otherwise the copy could block its own place.
                if (const auto own = list[change.scene]) {
                    Scene copy = own->duplicate();
                    copy.name = own->name + QStringLiteral(" copy");
                    copy.offsetOnDesk = freeDeskSpotBeside(list, own->offsetOnDesk);
                    list.addScene(copy, true);
                }
            } else if constexpr (std::is_same_v<Case, SceneListActions::DeselectAll>) {
                // The flag refers to the selected scene, so it is cleared together with the
                // selection.
                list.selectedSceneID.reset();
                list.showSelectedOnDesk = false;
            } else if constexpr (std::is_same_v<Case, SceneListActions::ClearAll>) {
                list = SceneList::empty();
            } else if constexpr (std::is_same_v<Case, SceneListActions::SceneAction>) {
                // The reducer gets the list's current scene, and its result is stored under the
                // scene the action names. A scene that is no longer listed changes nothing and
                // leaves a log line.
                if (const auto own = list[change.scene])
                    list.setScene(change.scene, sceneReducer(*own, change.action));
                else
                    storeLog()->severe("DID NOT PERFORM ACTION. COULD NOT FIND SCENE: {}",
                                       action_text::uuid(change.scene.id()));
            } else if constexpr (std::is_same_v<Case, SceneListActions::ShowSceneOnDesk>) {
                list.selectedSceneID = change.scene.id();
                list.showSelectedOnDesk = true;
            } else if constexpr (std::is_same_v<Case, SceneListActions::ShowDesk>) {
                // The selection stays, so the desk is shown without forgetting which scene was
                // chosen.
                list.showSelectedOnDesk = false;
            } else if constexpr (std::is_same_v<Case, SceneListActions::MoveItems>) {
                list.moveItems(change.indexSet, change.position);
                // A selection that names no scene (a select of an unknown id) falls back to the first scene.
                if (list.selectedSceneID && !list[*list.selectedSceneID]) {
                    // front() on an empty list is undefined, so with no scenes left the selection
                    // is cleared instead.
                    if (list.scenes.empty())
                        list.selectedSceneID.reset();
                    else
                        list.selectedSceneID = list.scenes.front().id();
                }
            } else {
                static_assert(sizeof(Case) == 0, "every SceneListActions case is reduced");
            }
        });
        return list;
    };
}

// Builds the whole chain once, in a lambda run at first use. An action carries one case, so three
// of the four lifted reducers pass the state through and the order of joining does not alter the
// result.
const WorldReducer& worldStateReducer() {
    static const WorldReducer reducer = [] {
        // The template arguments are spelled out because they cannot be deduced from a lambda,
        // which has to convert to the function pointer that lift() takes.
        const auto scenes = lift<SceneListActions, SceneList>(
            sceneListReducer(sceneReducer(streamReducer())),
            [](const WorldActions& action) { return nested(action.scenes()); },
            &WorldState::scenes);
        // This reducer and the two after it take the action first, hence stateFirst(); the scene
        // list reducer already has the state first.
        const auto render = lift<VideoRecordingActions, VideoRecordingState>(
            stateFirst(videoRecordingStateReducer()),
            [](const WorldActions& action) { return nested(action.render()); },
            &WorldState::renderSettings);
        const auto recording = lift<AudioRecordingActions, AudioRecordingState>(
            stateFirst(recordingStateReducer()),
            [](const WorldActions& action) { return nested(action.recording()); },
            &WorldState::recording);
        const auto ui = lift<UIActions, UIState>(
            stateFirst(uiStateReducer()),
            [](const WorldActions& action) { return nested(action.ui()); },
            &WorldState::ui);
        return join(join(join(scenes, render), recording), ui);
    }();
    return reducer;
}

} // namespace mbw
