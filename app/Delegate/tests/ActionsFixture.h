#pragma once
// The delegate as the main start leaves it, over a real store on a virtual clock: its store (also the shared one)
// with the delegate's undo manager and only named actions undoable, its slices, and on request a real renderer
// with its recording over a bare layer tree. Home, configuration and user defaults live in a temporary folder;
// alerts are answered by a script; audio devices are scripted.

#include "app/Delegate/AppDelegate.h"
#include "testing/QtPrinters.h"
#include "app/Model/Store/Rendering/testing/BareComposition.h"
#include "app/Delegate/StoryboardLayout.h"
#include "app/Logging/AppLogging.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWShared2/Logging/Logging.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Media/HostClock.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include "testing/ChannelLogCapture.h"
#include "testing/ScopedEnvironment.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

inline void PrintTo(const QPointF& point, std::ostream* os) { *os << '(' << point.x() << ", " << point.y() << ')'; }

namespace actions_tests {

using namespace mbw;
using namespace std::chrono_literals;
using testing_support::ScopedEnvironment;

inline std::shared_ptr<WindowStream> windowStream(const QString& name, QSizeF size = QSizeF(1280, 720)) {
    auto stream = std::make_shared<WindowStream>(name);
    stream->setSize(size);
    return stream;
}

using mbw::BareComposition;

class ActionsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        home = std::make_unique<ScopedEnvironment>("HOME", folder.path().toUtf8());
        configHome = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
        defaults = std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf")));
        platform::UserDefaults::setStandard(defaults);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("settings")));
        AlertPresenter::setCurrent(alerts);
        // Every new state names the default output: scripted audio, never the session's audio server.
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        savedDeskSize = Scene::defaultDeskSize();
        delegate = std::make_unique<AppDelegate>(AppAudioParts{});
        setSharedApplicationDelegate(delegate.get());
        platform::DispatchQueue::drainMain();
    }

    void TearDown() override {
        waitForMovie();
        clock.settle();
        PresentationWindowController::hidePresentation();
        WorkspaceController::setShared(nullptr);
        setSharedApplicationDelegate(nullptr);
        if (store)
            store->undoManager()->removeAllActions();
        delegate.reset();
        renderer.reset();
        store.reset();
        OveltaVidmixStore::setShared(nullptr);
        const auto ui = GeneralUIState::shared();
        ui->isPresenting.set(false);
        ui->workspaceSize = QSizeF(0, 0);
        Scene::setDefaultDeskSize(savedDeskSize);
        storyboard_layout::setAttemptPacker({});
        clock.settle();
        AlertPresenter::setCurrent(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }

    // The store and slices the main start makes, over `state`.
    std::shared_ptr<OveltaVidmixStore> startStore(WorldState state = WorldState()) {
        store = OveltaVidmixStore::create(std::move(state), delegate->undoManager);
        store->setOnlyNamedActions(true);
        OveltaVidmixStore::setShared(store);
        delegate->store = store;
        delegate->worldSlice = store->worldSlice();
        delegate->sceneListSlice = mbw::sceneListSlice(store);
        delegate->videoSettingsSlice = mbw::videoSettingsSlice(store);
        delegate->recordingSlice = mbw::recordingSlice(store);
        clock.settle();
        return store;
    }

    // The program output at the store's render settings, recording on the virtual clock, as the delegate's.
    void makeRenderer() {
        RecordingWriter::WriterMaker maker = [this](const QUrl& url, const AudioRecordingState& audio,
                                                    const VideoRenderSettings& video) {
            if (beforeOpening)
                beforeOpening(url);
            VideoWriter::Options options;
            // The virtual clock renders faster than real time: the queue holds every frame of a test movie.
            options.videoQueueCapacity = 256;
            return VideoWriter::create(url, audio, video, options);
        };
        auto recorder = std::make_shared<RecordingWriter>(maker, [this] {
            return platform::HostClock::timeFromNanoseconds(clock.now().time_since_epoch().count());
        });
        renderer = OffscreenRendererWriter::create(
            OffscreenRenderer::Sources{delegate->sceneListSlice->statePublisher(),
                                       delegate->videoSettingsSlice->statePublisher(),
                                       std::make_shared<platform::PassthroughSubject<LifecycleEvent>>()},
            std::make_shared<BareComposition>(), recorder);
        renderer->listenForRenderedFrames();
        delegate->offscreenRenderer = renderer;
        clock.settle();
    }

    // Runs the main queue until `done` holds (a movie completes on the writer's own thread); false after a minute, far
    // above the usual, for a loaded machine.
    static bool waitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (platform::DispatchQueue::drainMain() == 0)
                std::this_thread::sleep_for(1ms);
        }
        return done();
    }

    // Until no movie is being completed any more: idle, or one running.
    void waitForMovie() {
        if (renderer)
            waitUntil([this] { return phase() == RecordingController::Phase::idle ||
                                      phase() == RecordingController::Phase::running; });
    }

    RecordingController::Phase phase() const { return delegate->recordingController()->state.get().phase; }

    // Scenes named "S1", "S2"... at the given desk offsets, the first selected.
    static WorldState scenesAt(const std::vector<QPointF>& offsets) {
        SceneList list;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            Scene scene(QStringLiteral("S%1").arg(i + 1), {});
            scene.offsetOnDesk = offsets[i];
            list.addScene(scene, i == 0);
        }
        return WorldState(list);
    }

    std::vector<QPointF> deskOffsets() const {
        std::vector<QPointF> offsets;
        const WorldState state = store->state();
        for (const Scene& scene : state.scenes.scenes)
            offsets.push_back(scene.offsetOnDesk);
        return offsets;
    }

    // Log channels write no file; the recording channel's lines are kept.
    testing_support::ChannelLogCapture log{{{&AppLogging::recording, &AppLogging::setRecording}}};
    QTemporaryDir folder;
    std::unique_ptr<ScopedEnvironment> home;
    std::unique_ptr<ScopedEnvironment> configHome;
    platform::VirtualClock clock{platform::Instant(std::chrono::hours(1))};
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    QSizeF savedDeskSize;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<OffscreenRendererWriter> renderer;
    // Runs just before the recording opens its movie file.
    std::function<void(const QUrl&)> beforeOpening;
};

} // namespace actions_tests
