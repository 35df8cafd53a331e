#include "app/Model/Store/OveltaVidmixStore.h"

#include "app/Model/Store/AnalyticsMiddleware.h"
#include "app/Model/Store/LayoutMiddleware.h"
#include "app/Model/Store/PreviewData.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Store/Middleware.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <cassert>
#include <chrono>

namespace mbw {

namespace {

// The slot behind shared(): set once by the start, on the main thread.
std::shared_ptr<OveltaVidmixStore>& sharedSlot() {
    static std::shared_ptr<OveltaVidmixStore> slot;
    return slot;
}

// Names objects for the capture side without keeping the store alive: the store holds this, so a strong
// reference back would keep both for ever.
class StoreObjectNames final : public MovieCapableActions {
public:
    explicit StoreObjectNames(std::weak_ptr<const OveltaVidmixStore> store) : store_(std::move(store)) {}

    QString nameForObjectWithID(const QUuid& id) const override {
        auto store = store_.lock();
        if (!store)
            return QStringLiteral("<unknown>");
        QString name = store->nameForObjectWithID(id);
        // A capturer's thread may hold the last reference by now: the store ends on the main queue.
        if (!platform::DispatchQueue::isMainThread())
            platform::DispatchQueue::main()->async([store = std::move(store)] {});
        return name;
    }

private:
    std::weak_ptr<const OveltaVidmixStore> store_;
};

using WorldMiddleware = AnyMiddleware<WorldActions, WorldActions, WorldState>;

// Layout first, then analytics, then nothing.
WorldMiddleware makeMiddlewareChain() {
    auto layoutThenAnalytics =
        composeMiddleware(std::make_shared<LayoutMiddleware>(), std::make_shared<AnalyticsMiddleware>());
    return WorldMiddleware(composeMiddleware(
        std::move(layoutThenAnalytics), std::make_shared<IdentityMiddleware<WorldActions, WorldActions, WorldState>>()));
}

} // namespace

std::shared_ptr<OveltaVidmixStore> OveltaVidmixStore::create(WorldState initialState,
                                                             std::shared_ptr<platform::UndoManager> undoManager) {
    MBW_ASSERT_MAIN_QUEUE();
    auto store = std::make_shared<OveltaVidmixStore>(Key{}, std::move(initialState), std::move(undoManager));
    const std::shared_ptr<const OveltaVidmixStore> constStore = store;
    store->streamStateAndActions_ = StreamStateAndActions<WorldState>{
        store->statePublisher(), std::make_shared<StoreObjectNames>(constStore)};
    return store;
}

OveltaVidmixStore::OveltaVidmixStore(Key key, WorldState initialState,
                                     std::shared_ptr<platform::UndoManager> undoManager)
    : OveltaVidmixStore(key, std::make_shared<Subject>(std::move(initialState)), std::move(undoManager)) {}

OveltaVidmixStore::OveltaVidmixStore(Key, std::shared_ptr<Subject> subject,
                                     std::shared_ptr<platform::UndoManager> undoManager)
    : Base(std::move(undoManager), subject, worldStateReducer(), makeMiddlewareChain(),
           ShouldEmitValue<WorldState>::whenDifferent()),
      subject_(std::move(subject)), lifecycleManager_(std::make_shared<LifecycleNotificationManager>()) {}

OveltaVidmixStore::~OveltaVidmixStore() = default;

// ---- The process's store

std::shared_ptr<OveltaVidmixStore> OveltaVidmixStore::shared() { return sharedSlot(); }

void OveltaVidmixStore::setShared(std::shared_ptr<OveltaVidmixStore> store) {
    MBW_ASSERT_MAIN_QUEUE();
    sharedSlot() = std::move(store);
}

std::shared_ptr<OveltaVidmixStore> OveltaVidmixStore::makeShared(WorldState initialState, bool listen) {
    auto store = makeStore(std::move(initialState));
    setShared(store);
    if (listen)
        store->listenAndSave();
    return store;
}

std::shared_ptr<OveltaVidmixStore> OveltaVidmixStore::sharedOrDefault() {
    MBW_ASSERT_MAIN_QUEUE();
    if (!sharedSlot())
        sharedSlot() = makeDefaultStore();
    return sharedSlot();
}

std::shared_ptr<OveltaVidmixStore> OveltaVidmixStore::sharedStore() {
    auto store = sharedSlot();
    assert(store && "the application's store is made by the start, before anything asks for it");
    return store;
}

std::shared_ptr<AppActionHandler> OveltaVidmixStore::sharedActionHandler() {
    return sharedStore()->actionHandler();
}

std::shared_ptr<OveltaVidmixStore> OveltaVidmixStore::makeStore(WorldState initialState) {
    return create(std::move(initialState), std::make_shared<platform::UndoManager>());
}

std::shared_ptr<OveltaVidmixStore> OveltaVidmixStore::makeDefaultStore() { return makeStore(WorldState()); }

// ---- State and autosave

WorldState OveltaVidmixStore::state() const { return subject_->value(); }

void OveltaVidmixStore::listenAndSave(Saver saver) {
    MBW_ASSERT_MAIN_QUEUE();
    if (listening_)
        return;
    listening_ = true;
    if (!saver)
        saver = [](const WorldState& state) { state.saveToAppStorage(); };
    // The subject replays the current state at once, so the first save comes kSaveDelay from now.
    statePublisher()
        .debounce(kSaveDelay, platform::DispatchQueue::main())
        .sink([saver = std::move(saver)](const WorldState& state) {
            MBW_ASSERT_MAIN_QUEUE();
            const auto log = V2Logging::state();
            log->info("Saving app state to storage...");
            saver(state);
            log->info("Saving app state to storage... done");
        })
        .store(subscriptions_);
}

std::vector<QUuid> OveltaVidmixStore::selectedStreamIDs() const {
    const auto scene = state().scenes.selectedScene();
    if (!scene)
        return {};
    const StreamRef stream = scene->selectedStream();
    if (!stream)
        return {};
    return {stream->id()};
}

QString OveltaVidmixStore::nameForObjectWithID(const QUuid& id) const {
    const WorldState current = state();
    // Streams first: an id that names both gives the stream's name.
    if (const StreamRef stream = current.scenes.findStreamWithID(id))
        return stream->name();
    if (const auto scene = current.scenes[id])
        return scene->name;
    return QStringLiteral("<unknown>");
}

std::shared_ptr<AppActionHandler> OveltaVidmixStore::actionHandler() {
    return std::make_shared<AppActionHandler>(std::static_pointer_cast<OveltaVidmixStore>(shared_from_this()));
}

// ---- Actions addressed from the top

WorldActions OveltaVidmixStore::worldAction(const Scene& scene, const SceneActions& action) {
    return WorldActions::Scenes{SceneListActions::SceneAction{scene, action}};
}

WorldActions OveltaVidmixStore::worldAction(const Scene& scene, const StreamRef& stream,
                                            const StreamActions& action) {
    return worldAction(scene, SceneActions::Stream{stream, action});
}

std::optional<WorldActions> OveltaVidmixStore::worldAction(const StreamRef& stream,
                                                           const StreamActions& action) const {
    if (!stream)
        return std::nullopt;
    const SceneList scenes = state().scenes;
    const auto owner = scenes.findSceneOwningStream(stream->id());
    if (!owner)
        return std::nullopt;
    // The state's own copy: the caller may hold one an earlier action replaced.
    return worldAction(*owner, scenes.findStreamWithID(stream->id()), action);
}

// ---- Slices

std::shared_ptr<WorldSlice> OveltaVidmixStore::worldSlice() {
    MBW_ASSERT_MAIN_QUEUE();
    return ::mbw::asUndoableObservableViewModel(std::static_pointer_cast<OveltaVidmixStore>(shared_from_this()),
                                         WorldState(), undoManager());
}

UIState OveltaVidmixStore::uiSlice() const { return state().ui; }

// ---- Preview data

void OveltaVidmixStore::findMockPicture(const std::shared_ptr<SceneSlice>& scene) {
    MBW_ASSERT_MAIN_QUEUE();
    finder_ = startMockPictureFinder(scene);
}

Scene OveltaVidmixStore::mockScene(const QString& name, const QString& file) { return makeMockScene(name, file); }

// ---- AppActionHandler

void AppActionHandler::dispatch(const WorldActions& action, std::source_location where) {
    dispatch(action, ActionSource::here(std::nullopt, where));
}

void AppActionHandler::dispatch(const WorldActions& action, const ActionSource& source) {
    store_->dispatch(action, source);
}

void AppActionHandler::dispatch(const WorldActions& action, const QString& undoAction, std::source_location where) {
    dispatch(action, undoAction, ActionSource::here(std::nullopt, where));
}

void AppActionHandler::dispatch(const WorldActions& action, const QString& undoAction, const ActionSource& source) {
    store_->dispatch(action, undoAction, source);
}

void AppActionHandler::sldispatch(const SceneListActions& action, std::source_location where) {
    dispatch(WorldActions::Scenes{action}, ActionSource::here(std::nullopt, where));
}

void AppActionHandler::sldispatch(const SceneListActions& action, const ActionSource& source) {
    dispatch(WorldActions::Scenes{action}, source);
}

void AppActionHandler::sldispatch(const SceneListActions& action, const QString& undoAction,
                                  std::source_location where) {
    dispatch(WorldActions::Scenes{action}, undoAction, ActionSource::here(std::nullopt, where));
}

void AppActionHandler::sldispatch(const SceneListActions& action, const QString& undoAction,
                                  const ActionSource& source) {
    dispatch(WorldActions::Scenes{action}, undoAction, source);
}

} // namespace mbw
