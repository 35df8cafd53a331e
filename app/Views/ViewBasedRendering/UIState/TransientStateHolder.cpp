/*
 * Hands out view state objects from one ordered map keyed by item id and context id, building a
 * state on the first request. A lookup goes through entryOf, which finds the pointer to the base
 * class and casts it to the class asked for; the two getters build and store a state when that
 * gives null. Desk and stream states share the map, so the cast is what tells them apart.
 */
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"

namespace mbw {

namespace {

template <typename StateClass>
std::shared_ptr<StateClass> entryOf(const std::map<TransientStateHolder::Key, std::shared_ptr<GenericMovableState>>& states,
                                    const TransientStateHolder::Key& key) {
    const auto found = states.find(key);
    if (found == states.end())
        return nullptr;
    // Null as well when the entry is of the other class, so callers treat it like a missing one.
    return std::dynamic_pointer_cast<StateClass>(found->second);
}

} // namespace

TransientStateHolder& TransientStateHolder::shared() {
    // Never destroyed: its states hold store slices whose release logs, and at the end of the process the logging
    // may already be gone. The program empties it in order before the store goes.
    static TransientStateHolder* const holder = new TransientStateHolder;
    return *holder;
}

std::shared_ptr<SceneDeskViewState> TransientStateHolder::existingDeskState(const Scene& scene,
                                                                            const LayerContext& context) const {
    return entryOf<SceneDeskViewState>(streamStates, Key{scene.id(), context.id});
}

std::shared_ptr<SceneDeskViewState> TransientStateHolder::deskState(const std::shared_ptr<SceneSlice>& scene,
                                                                    const LayerContext& context) {
    const Key key{scene->state().id(), context.id};
    if (auto existing = entryOf<SceneDeskViewState>(streamStates, key))
        return existing;
    auto made = std::make_shared<SceneDeskViewState>(scene);
    // The assignment overwrites, so an entry that failed the cast above leaves the map here.
    streamStates[key] = made;
    return made;
}

std::shared_ptr<StreamViewState> TransientStateHolder::streamState(const std::shared_ptr<StreamSlice>& stream,
                                                                   const std::shared_ptr<VideoSettingsSlice>& settings,
                                                                   const LayerContext& context) {
    const Key key{stream->state()->id(), context.id};
    if (auto existing = entryOf<StreamViewState>(streamStates, key))
        return existing;
    auto made = StreamViewState::create(settings, stream);
    streamStates[key] = made;
    return made;
}

} // namespace mbw
