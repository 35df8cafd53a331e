#pragma once
// The desk over a real application store on a virtual clock: the store is the process's shared one (the desk's
// click, delete and Esc act on it), only named actions leave undo steps (as in the program), and the capturer
// factory is a stand-in whose capturers publish the frames a test sends them.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Logging/AppLogging.h"
#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/ViewBasedRendering/SceneView.h"
#include "app/Views/ViewBasedRendering/StreamView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "MBWVideo2/Lifecycle/LifecycleEvent.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include "testing/ChannelLogCapture.h"

#include <QApplication>
#include <QImage>

#include <map>
#include <memory>

namespace desk_tests {

using namespace mbw;
using namespace std::chrono_literals;

// Publishes what the test sends.
class FrameCapturer final : public AbstractCapturer, public AVFSampleBufferPublishableCapturer {
public:
    platform::Publisher<platform::VideoFrame> publisherForStream() override { return frames; }
    void capturerBeingDestroyed() override {
        frames.send(platform::Completion::Finished);
        AbstractCapturer::capturerBeingDestroyed();
    }
    void send(const platform::VideoFrame& frame) { frames.send(frame); }

    platform::PassthroughSubject<platform::VideoFrame> frames;
};

// One capturer per stream identifier, made on the first request; drop() takes it out as the program's factory
// does (destroyed, then announced on the main queue).
class StandInFactory final : public CapturerFactory {
public:
    std::shared_ptr<AbstractCapturer> capturerForStream(const std::shared_ptr<BaseVisibleImpl>& stream) override {
        ++requests;
        auto& capturer = capturers[stream->id()];
        if (!capturer)
            capturer = std::make_shared<FrameCapturer>();
        return capturer;
    }
    void syncCachedCompositors(const std::function<void()>& work) override { work(); }
    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> lifecycleEvents() const override { return events; }

    void drop(const QUuid& id) {
        const auto found = capturers.find(id);
        if (found == capturers.end())
            return;
        const std::shared_ptr<FrameCapturer> capturer = found->second;
        capturers.erase(found);
        capturer->capturerBeingDestroyed();
        platform::DispatchQueue::main()->async(
            [events = events, capturer] { events->send(LifecycleEvent::capturerRemoved(capturer)); });
    }
    std::shared_ptr<FrameCapturer> capturerOf(const StreamRef& stream) const {
        const auto found = capturers.find(stream->id());
        return found == capturers.end() ? nullptr : found->second;
    }

    std::map<QUuid, std::shared_ptr<FrameCapturer>> capturers;
    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> events =
        std::make_shared<platform::PassthroughSubject<LifecycleEvent>>();
    int requests = 0;
};

class DeskFixture : public store_tests::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        editorData->isKeyWindow.set(true);
    }

    void TearDown() override {
        desk.reset();
        // The view states hold their slices, and so the store: none outlives the test.
        TransientStateHolder::shared().streamStates.clear();
        clock.settle();
        AppStoreFixture::TearDown();
    }

    // The shared store over `state`, acting as the program's does.
    void useStore(WorldState state) {
        store = makeStore(std::move(state));
        store->setOnlyNamedActions(true);
        OveltaVidmixStore::setShared(store);
        scenes = sceneListSlice(store);
        settings = videoSettingsSlice(store);
    }

    // The desk of the selected scene, `size` points large.
    SceneView& openDesk(QSize size = QSize(640, 360), std::shared_ptr<CapturerFactory> capturers = nullptr) {
        desk = std::make_unique<SceneView>(sceneSlice(scenes, scenes->state().selectedScene()), settings,
                                           LayerContexts::forWorkspace(), capturers ? capturers : factory,
                                           editorData);
        desk->resize(size);
        desk->show();
        clock.settle();
        return *desk;
    }

    Scene selectedScene() const { return *store->state().scenes.selectedScene(); }
    std::size_t undoSteps() const { return store->undoManager()->undoCount(); }

    ViewWithLayerWrapper* wrapperOf(std::size_t index) const {
        return dynamic_cast<ViewWithLayerWrapper*>(desk->streamViews().at(index)->content());
    }

    // What the desk shows now.
    QImage shot() const {
        QApplication::processEvents();
        return desk->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneListSlice> scenes;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<WindowEventData> editorData = std::make_shared<WindowEventData>();
    std::shared_ptr<StandInFactory> factory = std::make_shared<StandInFactory>();
    std::unique_ptr<SceneView> desk;
};

} // namespace desk_tests
