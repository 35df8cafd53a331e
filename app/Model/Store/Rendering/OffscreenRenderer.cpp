/*
 * Keeps a layer tree in step with the selected scene and the render settings, has a periodic
 * renderer draw it, and passes the frames on to the preview. create() builds the object and then
 * calls start(), which subscribes to the frames, the scene list, the render settings and the
 * layout notifications. Scene changes go to the composition and the scene tracker, settings
 * changes to the tree renderer and the composition. Callbacks hold the renderer weakly and do
 * nothing once it is gone. Construction and settings changes belong on the main queue.
 */
#include "app/Model/Store/Rendering/OffscreenRenderer.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/LayoutMiddleware.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerBasedComposition2.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "MBWVideo2/Model/Store/UndoManagerReduxStore.h"

#include "Platform/Foundation/NotificationCenter.h"

namespace mbw {

namespace {

// Adapts the library's composition to the RenderComposition interface, so that the renderer can
// also be created with another implementation. It supplies the rendering layer contexts on each
// sync, the same kind that makeRenderingComposition() uses at creation.
class LibraryComposition final : public RenderComposition {
public:
    explicit LibraryComposition(std::shared_ptr<LayerBasedComposition2<WorldState>> composition)
        : composition_(std::move(composition)) {}

    void syncWithScene(const Scene& scene) override {
        composition_->syncWithScene(scene, LayerContexts::forRendering());
    }
    void updateSettings(const VideoRenderSettings& settings) override { composition_->updateSettings(settings); }
    void naiveForcedLayout() override { composition_->naiveForcedLayout(); }
    std::shared_ptr<platform::Layer> rootLayer() const override { return composition_->rootLayer(); }

private:
    std::shared_ptr<LayerBasedComposition2<WorldState>> composition_;
};

// What the renderer is told of one render-settings state: what it renders at, and whether that had to be
// corrected (with the stored values for the warning).
struct OutputSettings {
    // Starts from the default size and rate; the settings subscription overwrites this with the
    // result of forOutput().
    FixedVideoRenderSettings output{VideoRecordingState::defaultFrameSize(), VideoRecordingState::kDefaultFrameRate};
    bool corrected = false;
    // Filled only when `corrected` is true, and empty otherwise.
    QString stored;
};

// Sets the subject before the manager is handed out, which lets the constructor below initialise
// the scene tracker in one expression.
std::shared_ptr<LifecycleNotificationManager>
managerFor(std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> subject) {
    auto manager = std::make_shared<LifecycleNotificationManager>();
    manager->setLifecycleEvents(std::move(subject));
    return manager;
}

// "(1920.0, 1080.0)": each side with its decimal part.
std::string sizeText(QSizeF size) {
    // The 'g' format drops trailing zeros, so 1920 is written "1920" and gets ".0", while 12.5
    // stays as it is. Text with an exponent such as "1e+20", or "inf" and "nan", is left alone,
    // which is what the tests for 'e' and 'n' are for.
    const auto side = [](double value) {
        QString text = QString::number(value, 'g', 15);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
            text += QStringLiteral(".0");
        return text;
    };
    return QStringLiteral("(%1, %2)").arg(side(size.width()), side(size.height())).toStdString();
}

} // namespace

std::shared_ptr<RenderComposition> makeRenderingComposition(const VideoRenderSettings& settings,
                                                            std::shared_ptr<CapturerFactory> factory,
                                                            StreamStateAndActions<WorldState> owner) {
    return std::make_shared<LibraryComposition>(LayerBasedComposition2<WorldState>::create(
        settings, std::move(factory), std::move(owner), LayerContexts::forRendering()));
}

// Wires the renderer to the live store slices. The composition starts from the settings already
// corrected for output; the warning about a correction is left to the settings subscription.
std::shared_ptr<OffscreenRenderer> OffscreenRenderer::create(const std::shared_ptr<SceneListSlice>& sceneList,
                                                             const std::shared_ptr<CapturerFactory>& factory,
                                                             const std::shared_ptr<VideoSettingsSlice>& renderSlice,
                                                             const StreamStateAndActions<WorldState>& owner) {
    Sources sources{sceneList->statePublisher(), renderSlice->statePublisher(), factory->lifecycleEvents()};
    return create(std::move(sources),
                  makeRenderingComposition(renderSlice->state().forOutput(), factory, owner));
}

std::shared_ptr<OffscreenRenderer> OffscreenRenderer::create(Sources sources,
                                                             std::shared_ptr<RenderComposition> composition) {
    // The constructor takes a Key so that make_shared can call it while creation still goes
    // through create(). start() has to wait until the shared pointer exists: inside the
    // constructor weak_from_this() would be empty and the callbacks would never find the renderer.
    auto renderer = std::make_shared<OffscreenRenderer>(Key{}, std::move(sources), std::move(composition));
    renderer->start();
    return renderer;
}

// `sources` is moved into the member first, so the later initialisers read sources_ and not the
// emptied parameter. This relies on sources_ being declared before the members that use it.
OffscreenRenderer::OffscreenRenderer(Key, Sources sources, std::shared_ptr<RenderComposition> composition)
    : sources_(std::move(sources)), renderingPreview_(std::make_shared<RenderingPreviewObservable>()),
      layerTreeOwner_(std::move(composition)),
      sceneTracker_(managerFor(sources_.lifecycleEvents)),
      treeRenderer_(PeriodicLayerRenderer::create({}, sources_.renderQueue)),
      outputSettings_(VideoRecordingState::defaultFrameSize(), VideoRecordingState::kDefaultFrameRate) {
    MBW_ASSERT_MAIN_QUEUE();
}

OffscreenRenderer::~OffscreenRenderer() {
    AppLogging::deinit()->debug("OffscreenRenderer - bye");
    // The subscriptions go first, among them the one on the tree renderer's own frames, and only
    // then is the tree renderer cleaned up.
    subscriptions_.clear();
    treeRenderer_->cleanUp();
}

void OffscreenRenderer::start() {
    // The renderer owns its subscriptions, so a strong pointer in a callback would form a cycle
    // and the destructor would never run.
    std::weak_ptr<OffscreenRenderer> weak = weak_from_this();
    // The tick has drawn and stamped the frame on the host clock; a null frame is a tick that drew nothing. The
    // interface takes the newest on the main queue: a frame it was too busy for is dropped there, not in the
    // output. A frame that shows the last picture again (an output at rest) changes nothing there and does not
    // wake the main thread: it is sorted out on the render thread, by the buffer's owner (a pooled buffer handed
    // out anew is a new picture). Who counts frames reads renderCount().
    subscriptions_.insert(treeRenderer_->previewFrameTexturePublisher()
                              .filter([last = std::weak_ptr<const platform::PixelBuffer>()](
                                          const platform::VideoFrame& frame) mutable {
                                  // A null frame returns before `last` is touched, so with buffer
                                  // A still alive the run A, A, null, A, B lets through only the
                                  // first A and then B.
                                  if (frame.isNull())
                                      return false;
                                  const std::shared_ptr<const platform::PixelBuffer>& buffer = frame.buffer();
                                  // When neither pointer is ordered before the other, both share
                                  // one owner, which means the same buffer. `last` is weak so that
                                  // it does not keep a pooled buffer from being reused; once
                                  // expired it matches nothing and the next frame passes.
                                  if (!last.expired() && !last.owner_before(buffer) && !buffer.owner_before(last))
                                      return false;
                                  last = buffer;
                                  return true;
                              })
                              .receiveOnLatest(platform::DispatchQueue::main(), previewDrops_)
                              .sink([weak](const platform::VideoFrame& frame) {
                                  const auto self = weak.lock();
                                  if (!self || frame.isNull())
                                      return;
                                  self->renderingPreview_->rendererProducedAnotherFrame(frame);
                              }));
    listenForSceneChanges();
    listenForChangesToRenderSettings();
    listenForLayoutNotifications();
}

void OffscreenRenderer::listenForSceneChanges() {
    std::weak_ptr<OffscreenRenderer> weak = weak_from_this();
    // Comparing only the selected scene means that edits to other scenes cause no sync. An empty
    // selection still counts as a value: going from scene A to none and back to A syncs A again.
    subscriptions_.insert(sources_.sceneList.map([](const SceneList& list) { return list.selectedScene(); })
                              .receiveOn(platform::DispatchQueue::main())
                              .removeDuplicates()
                              .sink([weak](const std::optional<Scene>& scene) {
                                  const auto self = weak.lock();
                                  // Nothing selected: the tree keeps what it has.
                                  if (!self || !scene)
                                      return;
                                  // The tree takes up the scene before the tracker hears of it.
                                  self->layerTreeOwner_->syncWithScene(*scene);
                                  self->sceneTracker_.sceneArrived(*scene);
                              }));
}

void OffscreenRenderer::listenForChangesToRenderSettings() {
    std::weak_ptr<OffscreenRenderer> weak = weak_from_this();
    // There is no receiveOn() here, so the sink runs wherever the state is published.
    // applySettings() asserts the main queue, so these settings must be published there.
    subscriptions_.insert(
        sources_.renderSettings
            .map([](const VideoRecordingState& state) {
                OutputSettings settings;
                // forOutput() reports through the pointer whether it had to change the stored
                // values. Their description is taken now because the state itself does not travel
                // further down the chain.
                settings.output = state.forOutput(&settings.corrected);
                if (settings.corrected)
                    settings.stored = state.description();
                return settings;
            })
            // The view size follows the window and means nothing here: only what is rendered counts.
            .removeDuplicates([](const OutputSettings& previous, const OutputSettings& next) {
                // `corrected` and `stored` are left out of the comparison. Stored values that are
                // corrected to the size and rate already in use are therefore dropped here, with
                // neither a warning nor a new layout.
                return previous.output.targetFrameSize() == next.output.targetFrameSize() &&
                       previous.output.targetFrameRate() == next.output.targetFrameRate();
            })
            .sink([weak](const OutputSettings& settings) {
                const auto self = weak.lock();
                if (!self)
                    return;
                if (settings.corrected)
                    AppLogging::videoLayout()->warning("Cannot render {}; rendering at {} and {} fps instead",
                                                       settings.stored.toStdString(),
                                                       sizeText(settings.output.targetFrameSize()),
                                                       settings.output.targetFrameRate());
                self->applySettings(settings.output);
            }));
}

// Remembers the settings, then gives the tree renderer the root layer with them, then updates the
// composition. A change of frame rate alone also comes through here, so the size logged may be the
// same as before.
void OffscreenRenderer::applySettings(const FixedVideoRenderSettings& settings) {
    MBW_ASSERT_MAIN_QUEUE();
    const auto log = AppLogging::videoLayout();
    log->info("Frame size changed to {}", sizeText(settings.targetFrameSize()));
    outputSettings_ = settings;
    treeRenderer_->useLayer(layerTreeOwner_->rootLayer(), settings);
    layerTreeOwner_->updateSettings(settings);
    log->info("--- Finished updating renderings/layout for frame size change");
}

void OffscreenRenderer::listenForLayoutNotifications() {
    std::weak_ptr<OffscreenRenderer> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Shared by both observers below. It ignores the notification's contents and lays out the
    // existing tree again, without syncing a scene.
    const auto relayout = [weak](const platform::Notification&) {
        if (const auto self = weak.lock())
            self->layerTreeOwner_->naiveForcedLayout();
    };
    subscriptions_.insert(
        center.addObserver(streamOffsetWasChangedNotification(), nullptr, platform::DispatchQueue::main(), relayout));
    subscriptions_.insert(center.addObserver(UndoManagerReduxNames::undoNotificationName(), nullptr,
                                             platform::DispatchQueue::main(), relayout));
}

} // namespace mbw
