#pragma once
// The application's one state store: WorldState reduced by worldStateReducer(), actions seen first by the layout
// middleware, then the analytics middleware; a state is published only when it differs, and its undo step is
// registered by the undo-aware base. listenAndSave() writes "settings.json" once the state has settled for
// kSaveDelay.
// It also names streams and scenes for the capturers (MovieCapableActions) and hands out the state provider the
// capture side is built on.
//
//   auto store = OveltaVidmixStore::makeShared(loadedOrDefault, /*listen*/ true);
//   store->setOnlyNamedActions(true);
//   store->actionHandler()->sldispatch(SceneListActions::ClearAll{}, QStringLiteral("Clear all Scenes"));
//
// Main thread: the store, its middleware, reducers, subscribers and the autosave's hand-over run there (the document
// is written on the autosave's own queue: DocumentAutosave.h).

#include "app/Model/Store/Reducers.h"
#include "app/Model/Store/WorldActions.h"
#include "app/Model/Store/WorldState.h"

#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Model/Store/UndoManagerReduxStore.h"
#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"

#include "Platform/Foundation/UndoManager.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <QSizeF>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

namespace mbw {

class AppActionHandler;
class MockPictureFinder;
template <typename Value>
class Binding;
template <typename Root, typename Value>
class KeyPath;

using WorldSlice = UndoableObservableViewModel<WorldActions, WorldState>;
using SceneListSlice = UndoableObservableViewModel<SceneListActions, SceneList>;
using SceneSlice = UndoableObservableViewModel<SceneActions, Scene>;

class OveltaVidmixStore final : public UndoManagerReduxStore<WorldActions, WorldState>, public MovieCapableActions {
    struct Key {};

public:
    using Base = UndoManagerReduxStore<WorldActions, WorldState>;
    // Writes one settled state; WorldState::saveToAppStorage by default.
    using Saver = std::function<void(const WorldState&)>;

    static std::shared_ptr<OveltaVidmixStore> create(WorldState initialState,
                                                     std::shared_ptr<platform::UndoManager> undoManager);

    // ---- The process's store.
    static std::shared_ptr<OveltaVidmixStore> shared();
    static void setShared(std::shared_ptr<OveltaVidmixStore> store);
    // A store over `initialState` with a new undo manager, put in shared() (dropping the one there); listens and
    // saves when `listen`.
    static std::shared_ptr<OveltaVidmixStore> makeShared(WorldState initialState, bool listen);
    // shared(), made over the default state first when there is none.
    static std::shared_ptr<OveltaVidmixStore> sharedOrDefault();
    // shared(), which must be set.
    static std::shared_ptr<OveltaVidmixStore> sharedStore();
    static std::shared_ptr<AppActionHandler> sharedActionHandler();
    // Not put in shared().
    static std::shared_ptr<OveltaVidmixStore> makeStore(WorldState initialState);
    static std::shared_ptr<OveltaVidmixStore> makeDefaultStore();

    OveltaVidmixStore(Key, WorldState initialState, std::shared_ptr<platform::UndoManager> undoManager);
    ~OveltaVidmixStore() override;

    // The current state. Any thread.
    WorldState state() const;

    // The store as the capture side's state provider and name giver. Set at the end of creation.
    const std::optional<StreamStateAndActions<WorldState>>& streamStateAndActions() const {
        return streamStateAndActions_;
    }
    const std::shared_ptr<LifecycleNotificationManager>& lifecycleManager() const { return lifecycleManager_; }

    // How long a state must stand before it is saved. Short enough that an edit is on disk before anyone could
    // end the program after it and see it lost (a kill cannot be caught); long enough that a burst of changes (a
    // drag, typing) is one save, not one per change.
    static constexpr std::chrono::milliseconds kSaveDelay{100};

    // Saves kSaveDelay (main queue's scheduler) after the last published state, the newest only; the current state
    // once, kSaveDelay after the call, although nothing changed. Once per store.
    void listenAndSave(Saver saver = {});

    // The selected stream of the selected scene, as a one-element list; empty when there is none.
    std::vector<QUuid> selectedStreamIDs() const;
    // The stream's name, else the scene's, else "<unknown>".
    QString nameForObjectWithID(const QUuid& id) const override;
    // A new handler over this store on every call.
    std::shared_ptr<AppActionHandler> actionHandler();

    // ---- Actions addressed from the top.
    static WorldActions worldAction(const Scene& scene, const SceneActions& action);
    static WorldActions worldAction(const Scene& scene, const StreamRef& stream, const StreamActions& action);
    // Addressed to the scene that now holds the stream, with the state's current copy of it; none when no scene
    // holds it.
    std::optional<WorldActions> worldAction(const StreamRef& stream, const StreamActions& action) const;

    // ---- Slices of the whole state and of the interface flags (Slices.h has the others).
    std::shared_ptr<WorldSlice> worldSlice();
    UIState uiSlice() const;

    // ---- Bindings over a copy of `state` that dispatch through a new handler of this store (StoreBindings.h).
    template <typename S, typename Value, typename ActionFn>
    Binding<Value> getAndDispatch(const S& state, const KeyPath<S, Value>& keyPath, ActionFn action);
    template <typename S, typename Value, typename ActionFn>
    Binding<Value> getAndDispatch(const S& state, const KeyPath<S, std::optional<Value>>& keyPath,
                                  const Value& defValue, ActionFn action);

    // ---- Preview data (PreviewData.h).
    const std::shared_ptr<MockPictureFinder>& finder() const { return finder_; }
    void findMockPicture(const std::shared_ptr<SceneSlice>& scene);
    static Scene mockScene(const QString& name, const QString& file);

private:
    using Subject = platform::CurrentValueSubject<WorldState>;
    OveltaVidmixStore(Key, std::shared_ptr<Subject> subject, std::shared_ptr<platform::UndoManager> undoManager);

    // The base's subject too: the current state, readable from any thread.
    const std::shared_ptr<Subject> subject_;
    bool listening_ = false;
    std::optional<StreamStateAndActions<WorldState>> streamStateAndActions_;
    platform::CancellableSet subscriptions_;
    std::shared_ptr<LifecycleNotificationManager> lifecycleManager_;
    std::shared_ptr<MockPictureFinder> finder_;
};

// What code outside the views sends actions through: the store it holds keeps living while it does.
class AppActionHandler {
public:
    explicit AppActionHandler(std::shared_ptr<OveltaVidmixStore> store) : store_(std::move(store)) {}

    const std::shared_ptr<OveltaVidmixStore>& store() const { return store_; }

    void dispatch(const WorldActions& action, std::source_location where = std::source_location::current());
    void dispatch(const WorldActions& action, const ActionSource& source);
    void dispatch(const WorldActions& action, const QString& undoAction,
                  std::source_location where = std::source_location::current());
    void dispatch(const WorldActions& action, const QString& undoAction, const ActionSource& source);
    // The scene-list action wrapped as WorldActions::Scenes.
    void sldispatch(const SceneListActions& action, std::source_location where = std::source_location::current());
    void sldispatch(const SceneListActions& action, const ActionSource& source);
    void sldispatch(const SceneListActions& action, const QString& undoAction,
                    std::source_location where = std::source_location::current());
    void sldispatch(const SceneListActions& action, const QString& undoAction, const ActionSource& source);

private:
    std::shared_ptr<OveltaVidmixStore> store_;
};

} // namespace mbw
