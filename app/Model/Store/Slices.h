#pragma once
// The view-model slices of the application's store. Each sees one part of WorldState and takes one kind of action,
// which it wraps into a WorldActions value; each shares its parent's undo manager, starts with the state below and
// takes the store's current state as soon as it is made, and publishes only states that differ.
//
//   auto scenes = sceneListSlice(store);
//   auto scene = sceneSlice(scenes, scenes->state().selectedScene());
//   streamSlice(scene, stream)->dispatch(StreamActions::ChangeName{QStringLiteral("Camera")});
//
// Main thread.

#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWVideo2/Model/Streams/StreamCommon.h"

#include <QSizeF>

#include <memory>
#include <optional>

namespace mbw {

using VideoSettingsSlice = UndoableObservableViewModel<VideoRecordingActions, VideoRecordingState>;
using RecordingSlice = UndoableObservableViewModel<AudioRecordingActions, AudioRecordingState>;
using UISlice = UndoableObservableViewModel<UIActions, UIState>;
// The state is the stream object; a changed stream is another object.
using StreamSlice = UndoableObservableViewModel<StreamActions, StreamRef>;

// ---- Store-level slices; initial states: the empty list, 0 x 0 at 30 fps 1920 x 1080, AudioRecordingState::empty(),
// the UIState defaults.
std::shared_ptr<SceneListSlice> sceneListSlice(const std::shared_ptr<OveltaVidmixStore>& store);
std::shared_ptr<VideoSettingsSlice> videoSettingsSlice(const std::shared_ptr<OveltaVidmixStore>& store);
std::shared_ptr<RecordingSlice> recordingSlice(const std::shared_ptr<OveltaVidmixStore>& store);
std::shared_ptr<UISlice> uiStateSlice(const std::shared_ptr<OveltaVidmixStore>& store);

// ---- Nested slices.
// The scene with the given scene's id, Scene::empty() when the list has none or no scene is given; actions go out
// as SceneListActions::SceneAction with the given scene, and are dropped when no scene is given.
std::shared_ptr<SceneSlice> sceneSlice(const std::shared_ptr<SceneListSlice>& sceneList,
                                       const std::optional<Scene>& scene);
// The input with the given stream's id, BaseStreamImpl::empty() when the scene has none.
std::shared_ptr<StreamSlice> streamSlice(const std::shared_ptr<SceneSlice>& scene, const StreamRef& stream);
// Shows the scene's selected stream now; sends its actions to the stream selected when it was made.
std::shared_ptr<StreamSlice> selectedStreamSlice(const std::shared_ptr<SceneSlice>& scene);

// ---- Convenience operations of the scene-list slice (each one undo step under its name).
// "Remove Delete Scene"; nothing without a selected scene.
void removeSelectedScene(const std::shared_ptr<SceneListSlice>& sceneList);
// "Create New Scene": an empty scene named "New Scene", selected, in the first free cell of the storyboard's grid
// (freeDeskOffset).
void addNewScene(const std::shared_ptr<SceneListSlice>& sceneList);
// The storyboard's grid cell: a tile of the current default desk size and its gap.
QSizeF storyboardCell();
// Where a new tile goes: row by row through the grid of the top row's tiles, from the top-left tile, the first cell
// no tile covers; the origin while the scenes are not laid out (all on one spot, or none).
QPointF freeDeskOffset(const SceneList& list);
// "Add New Stream": sized and placed on the canvas first when a canvas size is given, then added selected to the
// selected scene; nothing without a selected scene.
void addStreamToSelectedScene(const std::shared_ptr<SceneListSlice>& sceneList, const StreamRef& stream,
                              const std::optional<QSizeF>& canvasSize);
// Whether the selected scene already holds an input made by `factory` (false when the factory has no semantic
// identity).
bool inputInSelectedScene(const std::shared_ptr<SceneListSlice>& sceneList, const CapturerIdentity* factory);
template <typename Factory>
bool inputInSelectedScene(const std::shared_ptr<SceneListSlice>& sceneList, const Factory& factory) {
    return inputInSelectedScene(sceneList, dynamic_cast<const CapturerIdentity*>(&factory));
}

} // namespace mbw
