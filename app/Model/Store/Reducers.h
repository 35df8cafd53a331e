#pragma once
// The reducers: the only code that changes the document state. Each is a pure function from the current state
// and an action to the next state, made once per process on first use (thread-safe) and never changed.
//
// Streams are reference objects that older states, capturers and compositions still hold, so a stream action is
// applied to a deep copy that then replaces the stream in its scene; every other stream stays the same object.
// Failures leave the state they concern unchanged and write one line on the store channel.

#include "app/Model/Store/WorldActions.h"
#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Model/Store/StoreType.h"

namespace mbw {

// Changes the stream it is given (always a fresh deep copy) and gives the same object back.
using StreamReducer = std::function<StreamRef(const StreamRef& stream, const StreamActions& action)>;
using SceneReducer = Reducer<SceneActions, Scene>;
using SceneListReducer = Reducer<SceneListActions, SceneList>;
using WorldReducer = Reducer<WorldActions, WorldState>;

const StreamReducer& streamReducer();
SceneReducer sceneReducer(StreamReducer streamReducer);
SceneListReducer sceneListReducer(SceneReducer sceneReducer);
// Scenes, then render settings, then recording, then interface flags: exactly one acts on a given action.
const WorldReducer& worldStateReducer();

} // namespace mbw
