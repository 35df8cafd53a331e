// The delegate's launch, windows and quit: what the application does when launching finishes, the main start that
// builds the store and everything hanging on it, the live thumbnail of the selected scene, and the one quit path
// (which waits for a movie being written, then saves).
#include "app/Delegate/AppDelegate.h"

#include "app/Delegate/AppMover.h"
#include "app/Delegate/MainMenu.h"
#include "app/Delegate/Naming.h"
#include "app/Logging/AppLogging.h"
#include "app/Model/Store/AnalyticsEvents.h"
#include "app/Model/Store/Monitoring/DeviceWindowAndiOSMonitor.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Recording/RecordingSessions.h"
#include "app/Model/Store/DocumentSourceValues.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/Workspace/GeneralWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Analytics/GAMeasurement.h"
#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Serial/MetalCapabilities.h"
#include "MBWShared2/Serial/OSConstants.h"
#include "MBWShared2/Serial/TestUtils.h"
#include "MBWStash/Extensions/AudioDeviceExtensions.h"
#include "MBWStash/Logging/LoggingBridge.h"
#include "MBWVideo2/Audio/SelectedMicrophoneFinder.h"
#include "MBWVideo2/Capture/Factory/ApplicationCapturerMakers.h"
#include "MBWVideo2/Extensions/AVCaptureDeviceExtensions.h"
#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSettings>

#include <memory>
#include <utility>


namespace mbw {

namespace {

QPointer<QObject>& delegateSlot() {
    static QPointer<QObject> slot;
    return slot;
}

const QString kPermissionsFrameName = QStringLiteral("Ovelta Vidmixer Permissions");
const QString kDataWindowFrameName = QStringLiteral("Ovelta Vidmixer DataMgr");
constexpr QSize kPermissionsWindowSize{480, 300};

void restoreOrCentre(QWidget* window, const QString& frameName, QSize size) {
    window->resize(size);
    const QByteArray saved = QSettings().value(frameName).toByteArray();
    if (!saved.isEmpty() && restoreSavedFrame(window, saved))
        return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size);
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

void saveFrame(const QWidget* window, const QString& frameName) {
    if (!window)
        return;
    if (const auto frame = savedFrameOf(*window))
        QSettings().setValue(frameName, *frame);
}

// The user is told once of a document that could not be read, and where it is now.
void tellAboutUnreadableDocument(const WorldLoadResult& loaded) {
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.messageText = QStringLiteral("Your saved workspace could not be read");
    if (loaded.outcome == WorldLoadOutcome::movedAside && loaded.movedAsideTo) {
        alert.informativeText = QStringLiteral("It was moved to %1, and the workspace opens with the first-run "
                                               "scenes. Reason: %2")
                                    .arg(*loaded.movedAsideTo, loaded.error);
    } else {
        alert.informativeText = QStringLiteral("The workspace opens with the first-run scenes. %1 is left as it is, "
                                               "and nothing will be saved until the next start. Reason: %2")
                                    .arg(loaded.path, loaded.error);
    }
    AlertPresenter::current()->present(alert, [](AlertResult) {});
}

// Told once, when the document read had to leave something out: what, and where the original is kept (or that
// nothing will be saved over it when no copy could be made).
void tellAboutDocumentNotReadWhole(const WorldLoadResult& loaded) {
    constexpr std::size_t kListed = 5;
    QStringList what;
    for (std::size_t i = 0; i < loaded.warnings.size() && i < kListed; ++i)
        what.push_back(QStringLiteral("- ") + loaded.warnings[i]);
    if (loaded.warnings.size() > kListed)
        what.push_back(QStringLiteral("- and %1 more (see the log file)").arg(loaded.warnings.size() - kListed));
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.messageText = QStringLiteral("Parts of your saved workspace could not be read");
    if (loaded.keptOriginalAt) {
        alert.informativeText = QStringLiteral("The workspace opens without them. The document as it was is kept at "
                                               "%1.\n\n%2")
                                    .arg(*loaded.keptOriginalAt, what.join(QLatin1Char('\n')));
    } else {
        alert.informativeText = QStringLiteral("The workspace opens without them. No copy of %1 could be kept (%2), "
                                               "so nothing will be saved over it until the next start.\n\n%3")
                                    .arg(loaded.path, loaded.keepError, what.join(QLatin1Char('\n')));
    }
    AlertPresenter::current()->present(alert, [](AlertResult) {});
}

// Where a save kept a document another program had put in the workspace's place, and what replaced it.
void tellAboutDocumentKeptBeside(const QString& path, const QString& keptAt, bool lastRun) {
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.messageText = QStringLiteral("Your saved workspace had been changed by another program");
    alert.informativeText = (lastRun ? QStringLiteral("When the program last quit, the workspace open in it was saved "
                                                      "as %1. The document another program had put there is kept at %2.")
                                     : QStringLiteral("The workspace open here was saved as %1. The document another "
                                                      "program had put there is kept at %2."))
                                .arg(path, keptAt);
    AlertPresenter::current()->present(alert, [](AlertResult) {});
}

// A copy kept by the quit's save is told at the next start: the quit does not wait for anyone to read it.
const QString kDocumentKeptAtQuitKey = QStringLiteral("kDocumentKeptAtQuit");

// Told once per run of failed saves (the autosave says when): where, and why.
void tellAboutFailedSave(const QString& folder, const QString& reason) {
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.messageText = QStringLiteral("Your workspace could not be saved");
    alert.informativeText = QStringLiteral("Saving in the folder %1 failed: %2\n\nYour changes are kept while the "
                                           "program runs, and saving is tried again. Make room on the disk or allow "
                                           "writing to the folder to keep them.")
                                .arg(folder, reason);
    AlertPresenter::current()->present(alert, [](AlertResult) {});
}

} // namespace

// ---- The delegate slot

QObject* sharedApplicationDelegate() { return delegateSlot(); }

void setSharedApplicationDelegate(QObject* delegate) {
    MBW_ASSERT_MAIN_QUEUE();
    delegateSlot() = delegate;
}

AppDelegate* AppDelegate::current() { return qobject_cast<AppDelegate*>(delegateSlot().data()); }

// ---- Made and ended

AppDelegate::AppDelegate(AppAudioParts audio, QObject* parent)
    : QObject(parent), undoManager(std::make_shared<platform::UndoManager>()),
      editorData(std::make_shared<WindowEventData>()), updater(std::make_shared<MBWUpdateController>()),
      audioSwitcher(std::move(audio.switcher)), levelsMonitor(std::move(audio.levelsMonitor)),
      makeInstallerSheet(std::move(audio.makeInstallerSheet)), canRunRenderer([] {
          return MetalCapabilities::canRunMetal();
      }) {
    // At once: the menu, the record button and the app-audio tap ask it before any start.
    recordingController();
}

AppDelegate::~AppDelegate() {
    if (documentLoad_)
        documentLoad_->stop();
    // Windows of ours that no other window owns.
    if (mainMenu_ && !mainMenu_->parent())
        delete mainMenu_.data();
    delete permissionsWindow.data();
}

// ---- Launch

void AppDelegate::applicationDidFinishLaunching() {
    MBW_ASSERT_MAIN_QUEUE();
    (void)OSConstants::shared();
    Constants::adjustForOSVersion();
    // An accepted move ends this process once the moved copy has started.
    if (!TestUtils::runningInTest())
        AppMover::moveToApplicationsFolderIfNecessary();

    auto& logging = *Logging::shared();
    stash::LoggingBridge::setup();
    stash::LoggingBridge::enableCategory(stash::OldLogCategory::kAppAudioCapture);
    logging.loggingEnabled(AppLogging::app()->identifier(), true);
    // The document's reads and failed saves are the store's to report.
    logging.loggingEnabled(AppLogging::store()->identifier(), true);
    logging.loggingEnabled(*AppLogging::videoLayout(), true);
    logging.loggingEnabled(*V2Logging::rendering(), true);
    logging.loggingEnabled(*V2Logging::windowDiscovery(), true);
    V2Logging::windowDiscovery()->setOutputLevel(LogLevel::info);
    // The renderer writes three debug lines per frame: at 30 frames a second they would fill the log file.
    V2Logging::rendering()->setOutputLevel(LogLevel::info);

    if (!mainMenu_)
        setMainMenu(makeMainMenu(*this));
    Naming::renameMainMenu();
    followMenuState(mainMenu_, *this);

    AVCaptureDeviceExtensions::optInToSeeingiOSDevicesAsCameras();

    if (!PermissionPromptPanel::aRowNeedsTheUser()) {
        startMainApp();
        return;
    }
    auto* panel = new PermissionPromptPanel([this] {
        saveFrame(permissionsWindow, kPermissionsFrameName);
        if (permissionsWindow)
            permissionsWindow->hide();
        startMainApp();
    });
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    // The window keeps the size it is given; its rows sit in the middle.
    if (panel->layout())
        panel->layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    panel->setTerminate([this] {
        terminate();
        return true;
    });
    // Closed without going on: there is nothing else to show, so the application ends (saving nothing).
    connect(panel, &QDialog::rejected, this, &AppDelegate::terminate);
    permissionsWindow = panel;
    restoreOrCentre(panel, kPermissionsFrameName, kPermissionsWindowSize);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void AppDelegate::startMainApp() {
    MBW_ASSERT_MAIN_QUEUE();
    if (mainStarted_)
        return;
    mainStarted_ = true;

    // 1. The saved document, read off the main thread: a large one takes seconds.
    QPointer<AppDelegate> self(this);
    AppLogging::app()->info("Reading the saved workspace");
    documentLoad_ = WorldDocument::loadInBackground([self](WorldLoadResult loaded) {
        if (!self || self->terminating_)
            return;
        self->documentLoad_.reset();
        self->finishMainStart(loaded);
    });
}

void AppDelegate::finishMainStart(const WorldLoadResult& loaded) {
    MBW_ASSERT_MAIN_QUEUE();
    // A missing or unreadable document is a first run.
    WorldState initialState;
    bool firstRun = false;
    switch (loaded.outcome) {
    case WorldLoadOutcome::loaded:
        if (loaded.state)
            initialState = *loaded.state;
        break;
    // The cases that log are blocks of their own: Clang 16 keeps a log statement's logger temporary until the end
    // of the enclosing block, and would destroy it, never made, on the jump to a later case label.
    case WorldLoadOutcome::firstRun: {
        AppLogging::app()->info("No state on disk, will start with an empty store");
        firstRun = true;
        break;
    }
    case WorldLoadOutcome::movedAside:
    case WorldLoadOutcome::unreadable: {
        // A failed load starts like a first run: the user gets the first-run scenes, not an empty storyboard.
        AppLogging::app()->error("The saved state could not be read, starting with the first-run scenes: {}",
                                 loaded.error);
        firstRun = true;
        break;
    }
    }
    saveAllowed_ = loaded.autosaveAllowed();
    // The streams' files are read off the main thread; the document's values stand until they are.
    DocumentSourceValues::readInBackground(initialState, DocumentSourceValues::toSharedStore());

    // 2. Analytics.
    analytics = std::make_shared<GoogleAnalyticsNew>(true, GoogleAnalyticsNew::configuredTrackingID());

    // 3. The store, saving once a change has settled (never when the document must stay as it is).
    auto newStore = OveltaVidmixStore::create(initialState, std::make_shared<platform::UndoManager>());
    OveltaVidmixStore::setShared(newStore);
    if (saveAllowed_) {
        documentAutosave = DocumentAutosave::create(tellAboutFailedSave);
        documentAutosave->follow(loaded.onDisk, [](const QString& path, const QString& keptAt, bool atQuit) {
            if (atQuit)
                QSettings().setValue(kDocumentKeptAtQuitKey, QStringList{path, keptAt});
            else
                tellAboutDocumentKeptBeside(path, keptAt, false);
        });
        newStore->listenAndSave([autosave = documentAutosave](const WorldState& state) { autosave->save(state); });
    } else
        newStore->listenAndSave([](const WorldState&) {
            AppLogging::app()->info("The saved state could not be read; it is left as it is and nothing is saved");
        });
    store = newStore;
    store->setOnlyNamedActions(true);
    store->setUndoManager(undoManager);

    // 4. The capturer factory over the store.
    const StreamStateAndActions<WorldState> owner = *store->streamStateAndActions();
    capturerFactory =
        MBWCapturerFactory<WorldState>::create(owner, store->lifecycleManager(), applicationCapturerMakers<WorldState>());

    // 5. The presentation follows the presenting flag.
    followPresentingFlag();

    // 6. The slices.
    worldSlice = store->worldSlice();
    sceneListSlice = ::mbw::sceneListSlice(store);
    videoSettingsSlice = ::mbw::videoSettingsSlice(store);
    recordingSlice = ::mbw::recordingSlice(store);
    // The saved microphone, when its device comes after the start (an audio server started later).
    subscriptions.insert(SelectedMicrophoneFinder::follow(
        recordingSlice->statePublisher(), [slice = std::weak_ptr(recordingSlice)](const AudioRecordingActions& action) {
            if (const auto recording = slice.lock())
                recording->dispatch(action);
        }));

    // 7. Devices and windows keep the streams in step.
    monitor = DeviceWindowAndiOSMonitor::create(sceneListSlice, capturerFactory, store->actionHandler());
    monitor->startMonitoring();

    // 8. The first-run scenes.
    if (firstRun)
        resetScenesToDefaults();

    // 9. The program output and its recording.
    if (canRunRenderer && canRunRenderer()) {
        auto renderer = OffscreenRendererWriter::create(sceneListSlice, capturerFactory, videoSettingsSlice, owner);
        renderer->setSessions(RecordingSessions::create(owner, recordingSlice, renderer));
        renderer->listenForRenderedFrames();
        offscreenRenderer = renderer;

        // 10. The selected scene's live thumbnail.
        subscriptions.insert(renderer->renderingPreview()
                                 ->lastSampleBufferPublisher()
                                 .throttle(0.0, platform::DispatchQueue::main(), false)
                                 .sink([this](const platform::VideoFrame& frame) {
                                     updateSelectedSceneThumbnail(frame);
                                 }));
    }
    WorkspaceSlots::programOutput() = offscreenRenderer ? offscreenRenderer->renderingPreview() : nullptr;

    // 11 and 12. Analytics.
    analytics->askUserAboutStatisticsCollectionIfNeeded();
    setupAnalytics();

    followMenuState(mainMenu_, *this);

    // 13 and 14. The workspace and application audio.
    showWorkspace();
    setupAppAudio();

    if (loaded.outcome == WorldLoadOutcome::movedAside || loaded.outcome == WorldLoadOutcome::unreadable)
        tellAboutUnreadableDocument(loaded);
    else if (loaded.keptOriginalAt || !loaded.keepError.isEmpty())
        tellAboutDocumentNotReadWhole(loaded);
    if (const QStringList kept = QSettings().value(kDocumentKeptAtQuitKey).toStringList(); !kept.isEmpty()) {
        QSettings().remove(kDocumentKeptAtQuitKey);
        if (kept.size() == 2)
            tellAboutDocumentKeptBeside(kept[0], kept[1], true);
    }

    // 15. The presentation as it was.
    if (initialState.ui.presentationShowing)
        GeneralUIState::shared()->isPresenting.set(true);

    recoverUnfinishedRecordings();
}

void AppDelegate::updateSelectedSceneThumbnail(const std::optional<platform::VideoFrame>& sampleBuffer) {
    MBW_ASSERT_MAIN_QUEUE();
    // The scene list alone: a copy of the whole state per rendered frame would cost more than the frame.
    if (!sceneListSlice || !sampleBuffer || sampleBuffer->isNull())
        return;
    // The same picture again changes nothing on the tile, and copying the list to find it costs more than the
    // tile: skip it (by owner, so that a pooled buffer handed out anew counts as new).
    const std::shared_ptr<const platform::PixelBuffer>& buffer = sampleBuffer->buffer();
    if (!lastThumbnailBuffer_.expired() && !lastThumbnailBuffer_.owner_before(buffer) &&
        !buffer.owner_before(lastThumbnailBuffer_))
        return;
    if (selectedSceneSource_.lock() != sceneListSlice) {
        selectedSceneSource_ = sceneListSlice;
        // The current list comes at once.
        selectedSceneFollow_ = sceneListSlice->statePublisher().sink(
            [this](const SceneList& list) { selectedScene_ = list.selectedScene(); });
    }
    if (!selectedScene_)
        return;
    lastThumbnailBuffer_ = buffer;
    feedLiveThumbnail(*selectedScene_, *sampleBuffer);
}

void AppDelegate::feedLiveThumbnail(const Scene& scene, const platform::VideoFrame& sampleBuffer) {
    MBW_ASSERT_MAIN_QUEUE();
    if (sampleBuffer.isNull())
        return;
    // Only a scene whose tile was shown has a desk state; the others keep their last picture.
    const auto desk = TransientStateHolder::shared().existingDeskState(scene, LayerContexts::forWorkspace());
    if (!desk)
        return;
    desk->takePreviewFrame(sampleBuffer);
}

// ---- Windows

bool AppDelegate::bringToFront() {
    MBW_ASSERT_MAIN_QUEUE();
    if (terminating_)
        return false;
    if (const auto workspace = WorkspaceController::shared(); workspace && workspace->window())
        workspace->showWindow();
    else if (permissionsWindow) {
        permissionsWindow->show();
        permissionsWindow->raise();
        permissionsWindow->activateWindow();
    }
    if (QWidget* alert = QApplication::activeModalWidget()) {
        alert->raise();
        alert->activateWindow();
    }
    return true;
}

void AppDelegate::windowDidResize(QWidget* window) {
    if (!window || !window->isWindow())
        return;
    const auto current = OveltaVidmixStore::shared();
    if (!current)
        return;
    const QSize frame = window->frameGeometry().size();
    ::mbw::videoSettingsSlice(current)->dispatch(VideoRecordingActions::SetViewSize{QSizeF(frame)});
}

void AppDelegate::windowDidBecomeKey(QWidget* window) { windowKeyStateChanged(window, true); }

void AppDelegate::windowDidResignKey(QWidget* window) { windowKeyStateChanged(window, false); }

void AppDelegate::windowKeyStateChanged(QWidget* window, bool isKey) {
    if (!window || !window->isWindow())
        return;
    if (!editorData->window || editorData->window != window->windowHandle())
        return;
    editorData->isKeyWindow.set(isKey);
}

// ---- Quit

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    MBW_ASSERT_MAIN_QUEUE();
    // A movie running, or stopped just before and still being completed: ending now would leave it without its end.
    // The controller tells once it is complete (mayQuit).
    if (!recording_ || recording_->quit())
        return TerminateReply::terminateNow;
    return TerminateReply::terminateLater;
}

void AppDelegate::replyToApplicationShouldTerminate(bool terminate) {
    MBW_ASSERT_MAIN_QUEUE();
    if (!terminate) {
        terminating_ = false;
        return;
    }
    applicationWillTerminate();
    // Ends the loop without asking the windows again: quit() would let the workspace, whose closing is itself a
    // quit request, refuse.
    QCoreApplication::exit(0);
}

void AppDelegate::applicationWillTerminate() {
    MBW_ASSERT_MAIN_QUEUE();
    // The inputs still to be compared with their files are left as they are: the state is saved as it is now, and
    // the rest of the comparing would otherwise run in the main queue's last drain, after the loop.
    DocumentSourceValues::stopPending();
    if (permissionsWindow)
        saveFrame(permissionsWindow, kPermissionsFrameName);
    if (storeDataViewWindow)
        saveFrame(storeDataViewWindow, kDataWindowFrameName);
    const auto log = V2Logging::state();
    log->info("Saving state");
    // Through the autosave's queue, after any save still on it, and waited for: an older state written later would
    // take the place of this one. Handed over before the thumbnails are written, which it then overlaps.
    const bool saving = worldSlice && saveAllowed_;
    if (saving && documentAutosave)
        documentAutosave->save(worldSlice->state());
    log->info("Saving Thumbnails");
    saveThumbnail();
    if (saving) {
        if (documentAutosave)
            documentAutosave->flush();
        else
            worldSlice->state().saveToAppStorage();
    }
    log->info("Saving done");
}

void AppDelegate::terminate() {
    MBW_ASSERT_MAIN_QUEUE();
    // A second request while the first waits for the movie changes nothing.
    if (terminating_)
        return;
    terminating_ = true;
    // A document still being read has nothing to save, and nothing more may be written beside it.
    if (documentLoad_) {
        documentLoad_->stop();
        documentLoad_.reset();
    }
    if (applicationShouldTerminate() == TerminateReply::terminateNow)
        replyToApplicationShouldTerminate(true);
}

// ---- Analytics

void AppDelegate::setupAnalytics() {
    MBW_ASSERT_MAIN_QUEUE();
    if (analytics) {
        QPointer<AppDelegate> self(this);
        analytics->trackApplicationStart([self](GoogleAnalyticsNew&) {
            if (self && GoogleAnalyticsNew::allowStatisticsCollection())
                GAMeasurement::track(stash::AudioDeviceAnalytics());
        });
    }
    if (!capturerFactory)
        return;
    QPointer<AppDelegate> self(this);
    subscriptions.insert(capturerFactory->lifecycleEvents()->sink([self](const LifecycleEvent&) {
        if (!self || !self->store)
            return;
        const auto flags = GeneralUIState::shared();
        trackSelectedSceneFeatures(self->store->state(), flags->isPresenting.get(), flags->isRecording.get());
    }));
}

} // namespace mbw
