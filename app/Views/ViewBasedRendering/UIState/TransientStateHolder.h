#pragma once
// Keeps the view state of every item (a scene tile, a stream on the desk) per layer context for the rest of the
// process, so that a view built again finds its selection, a move under way or its preview where the last one
// left them. Entries are never removed.
//
// Keyed by (item UUID, layer context): no two items or contexts share a state.
//
// Main thread only.

#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/UIState/DeskViewState.h"
#include "app/Views/ViewBasedRendering/UIState/StreamViewState.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

#include <QHash>
#include <QUuid>

#include <map>
#include <memory>
#include <utility>

namespace mbw {

class TransientStateHolder {
public:
    static TransientStateHolder& shared();

    using Key = std::pair<QUuid, QUuid>; // item id, context id
    std::map<Key, std::shared_ptr<GenericMovableState>> streamStates;

    // The desk state of the scene in the context; none when no tile asked for one yet. Never creates one.
    std::shared_ptr<SceneDeskViewState> existingDeskState(const Scene& scene, const LayerContext& context) const;
    // Get or create. An existing state keeps the slices it was made with; an entry of the other class is replaced.
    std::shared_ptr<SceneDeskViewState> deskState(const std::shared_ptr<SceneSlice>& scene,
                                                  const LayerContext& context);
    std::shared_ptr<StreamViewState> streamState(const std::shared_ptr<StreamSlice>& stream,
                                                 const std::shared_ptr<VideoSettingsSlice>& settings,
                                                 const LayerContext& context);
};

} // namespace mbw
