#pragma once
// The application's root owner. It makes the undo manager, the update controller and the application-audio
// objects when made; when launching finishes it builds the store, the slices, the capturer factory, the device
// monitor and the program-output renderer and keeps them for the life of the process. It answers the main menu,
// the toolbar, the window and quit calls. Recording is the RecordingController's: the delegate makes it, gives it
// the renderer as its movie side, and tells the user what it reports (alerts, notices).
//
//   AppDelegate delegate;                 // main(): one per process
//   setSharedApplicationDelegate(&delegate);
//   delegate.applicationDidFinishLaunching();
//
// Code elsewhere reaches it with AppDelegate::current(), which is null when the application's delegate is some
// other object; callers then do nothing.
//
// Its methods are spread over several files, as the work they do: launch, quit and windows (AppDelegate.cpp),
// menu actions (AppDelegateIBActions.cpp), the stream size and position actions (AppDelegateSizeAndPosition.cpp),
// application audio (AppDelegateAppAudio.cpp), the toolbar (AppDelegateToolbar.cpp).
//
// Main thread only, but for the audio tap and the level listener (see AppDelegateAppAudio.cpp).

#include "app/Model/Store/DocumentAutosave.h"
#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Recording/RecordingController.h"
#include "app/Model/Store/Recording/RecordingWriter.h"
#include "app/Model/Store/Slices.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Model/Store/WorldState.h"

#include "MBWAudioCaptureAPI/Device/AppAudioCaptureDeviceSwitcher.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Analytics/GoogleAnalyticsNew.h"
#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"
#include "MBWVideo2/Composition/Sizers.h"
#include "MBWVideo2/Model/Streams/ResizeParams.h"
#include "MBWVideo2/SoftwareUpdate/MBWUpdateController.h"

#include "Platform/Foundation/UndoManager.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/CancellableSet.h"

#include "MBWVideo2/Capture/Apps/PermissionPromptPanel.h"

#include <QMenuBar>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QToolBar;

namespace mbw {

class DeviceWindowAndiOSMonitor;
class OffscreenRendererWriter;
struct MicrophoneReport;

// The application's delegate slot: the object the application hands its calls to. Main thread.
QObject* sharedApplicationDelegate();
void setSharedApplicationDelegate(QObject* delegate);

// One scene's tile during a storyboard layout run.
class LayoutProxy {
public:
    LayoutProxy(Scene scene, QPointF origin, int attempt);

    Scene scene;
    // The cell's top-left corner: the scene's desk offset at first, then where the packer put it.
    QPointF origin;
    int attempt;

    // The cell: Scene's default desk size enlarged by 20 x 20.
    static QSizeF cell();
    QSizeF packingSize() const { return cell(); }
    // "LayoutProxy(origin: (x, y))"
    QString description() const;
    bool operator==(const LayoutProxy& other) const;
};

class AppDelegate final : public QObject, public AppAudioCaptureDeviceSwitcherDelegate {
    Q_OBJECT

public:
    // One finished packing attempt of a layout run.
    struct AnAttempt {
        int attemptNumber = 0;
        std::vector<std::shared_ptr<LayoutProxy>> result;
        double rows = 1;
        double cols = 1;
        static AnAttempt make(int attemptNumber, std::vector<std::shared_ptr<LayoutProxy>> result);
    };

    // The answer to a quit request.
    enum class TerminateReply { terminateNow, terminateLater };

    // Creates the undo manager, the update controller and the application-audio objects; starts nothing.
    explicit AppDelegate(AppAudioParts audio = makeAppAudioParts(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // The application's delegate when it is an AppDelegate; else null.
    static AppDelegate* current();

    // ---- Fields (see the class comment for who sets them). Read them on the main thread.
    QPointer<PermissionPromptPanel> permissionsWindow;
    // Never set: nothing is the delegate's own window; menu validation reads it.
    QPointer<QWidget> workspaceWindow;
    std::shared_ptr<GoogleAnalyticsNew> analytics;
    const std::shared_ptr<platform::UndoManager> undoManager;
    const std::shared_ptr<WindowEventData> editorData;
    QPointer<QWidget> storeDataViewWindow;
    QPointer<QWidget> capVisualizerWindow;
    std::shared_ptr<OveltaVidmixStore> store;
    // The store's save of the document; none while saving is off for the run.
    std::shared_ptr<DocumentAutosave> documentAutosave;
    const std::shared_ptr<MBWUpdateController> updater;
    std::shared_ptr<WorldSlice> worldSlice;
    std::shared_ptr<VideoSettingsSlice> videoSettingsSlice;
    std::shared_ptr<SceneListSlice> sceneListSlice;
    std::shared_ptr<RecordingSlice> recordingSlice;
    std::shared_ptr<MBWCapturerFactory<WorldState>> capturerFactory;
    std::shared_ptr<DeviceWindowAndiOSMonitor> monitor;
    platform::CancellableSet subscriptions;
    // None where the renderer cannot run.
    std::shared_ptr<OffscreenRendererWriter> offscreenRenderer;
    // What the running recording hears of its microphone; none while idle.
    std::optional<platform::AnyCancellable> microphoneListener;
    const std::shared_ptr<AppAudioCaptureDeviceSwitcher> audioSwitcher;
    const std::shared_ptr<MBWAVFAudioLevelsMonitor> levelsMonitor;
    const std::function<std::unique_ptr<MBWNewHALDriverInstallerViewController>()> makeInstallerSheet;

    // Whether the program-output renderer can run; tests replace it before the main start.
    std::function<bool()> canRunRenderer;

    // The main menu, built at launch (null before). The workspace window carries it.
    QMenuBar* mainMenu() const { return mainMenu_; }
    void setMainMenu(QMenuBar* menu) { mainMenu_ = menu; }

    // ---- Launch (AppDelegate.cpp).
    void applicationDidFinishLaunching();
    // Once per process: reads the document on a thread of its own, then finishes the start on the main queue
    // (the window answers and a quit is heard meanwhile).
    void startMainApp();
    // Whether the document is still being read (the store and the workspace are not made yet).
    bool documentLoading() const { return documentLoad_ != nullptr; }
    void updateSelectedSceneThumbnail(const std::optional<platform::VideoFrame>& sampleBuffer);
    // The output picture the selected scene's tile last took; the output sends its last frame again while at rest.
    std::weak_ptr<const platform::PixelBuffer> lastThumbnailBuffer_;
    // The selected scene of sceneListSlice, kept as the list changes: a copy of a list of many scenes per output
    // frame held the main thread for most of each frame.
    std::optional<Scene> selectedScene_;
    std::weak_ptr<SceneListSlice> selectedSceneSource_;
    platform::AnyCancellable selectedSceneFollow_;
    void feedLiveThumbnail(const Scene& scene, const platform::VideoFrame& sampleBuffer);

    // ---- Windows and quit (AppDelegate.cpp).
    // A later start of the program asked this copy to come forward: the workspace is shown (also when hidden or
    // minimised) and activated, or the permission window before the main start; an alert waiting for an answer stays
    // above them and is activated in their place. Opens nothing that the launch has not opened yet. False, showing
    // nothing, once a quit is under way (a movie being completed): the later start is then to wait for this copy's end.
    bool bringToFront();
    std::shared_ptr<platform::UndoManager> windowWillReturnUndoManager() const { return undoManager; }
    void windowDidResize(QWidget* window);
    void windowDidBecomeKey(QWidget* window);
    void windowDidResignKey(QWidget* window);
    void windowKeyStateChanged(QWidget* window, bool isKey);
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool terminate);
    void applicationWillTerminate();
    // The one quit path (Quit, closing the workspace, SIGINT/SIGTERM, logout): asks applicationShouldTerminate,
    // waits for a later reply when told to, then applicationWillTerminate and the event loop's end.
    void terminate();

    // ---- Recording (AppDelegateIBActions.cpp). The controller owns it; the delegate wires it to the renderer, the
    // notices and the alerts, and answers the menu and the toolbar with it.
    // Made with the delegate; its movie side is the renderer the delegate has when a movie opens or completes.
    const std::shared_ptr<RecordingController>& recordingController();
    void startRecording();
    void stopRecording();
    // The movie folder: the user's videos folder and "Ovelta Vidmixer".
    static QString recordingsFolder();
    // The running movie's writer failed (a full disk, its file deleted): the recording stops at once and the user is
    // told the folder, the reason and what can be done; what was written is kept, where anything is left to keep. A
    // report about a movie no longer running is ignored.
    void recordingFailed(const QUrl& url, const platform::MovieWriterFailure& failure);
    // The running recording's microphone gives no sound, its audio server went away, or the sound is back: told
    // beside the record button (a loss until it is over, a return for a few seconds), never by an alert over the
    // show. The recording goes on.
    void microphoneReported(const MicrophoneReport& report);
    // The running movie lost frames: told beside the record button with the count so far. The recording goes on.
    void framesMissed(const QUrl& url, const RecordingWriter::FrameCount& count);
    // Finishes, off the main thread, the recordings a kill left unfinished in the recordings folder, then tells the
    // user which they are (one that cannot be finished, once); `done` runs on the main queue after that.
    void recoverUnfinishedRecordings(std::function<void()> done = {});
    // Shows the alert now, or while a movie is being recorded once the recording has ended: a modal alert over the
    // show would hold the operator's controls (Stop, the scene buttons) until it is answered.
    void presentWhenNotRecording(Alert alert);

    // ---- Scene sets (AppDelegateIBActions.cpp).
    void deselectAllScenes();
    void deselectAll();
    void resetScenesToDefaults();
    void resetToZorvansDefaults();
    void addAllConnectedScreens();
    void resetToClearAllScenes();

    // ---- Storyboard layout (AppDelegateIBActions.cpp). Returns at once; the scenes move on the main queue once
    // every attempt has reported.
    void layoutStoryboard();
    void applyBestAttempt(std::vector<AnAttempt> attempts);
    void _layoutUsing(const std::vector<std::shared_ptr<LayoutProxy>>& packed);

    // ---- Window menu (AppDelegateIBActions.cpp).
    void showPresentation();
    void hidePresentation();
    void showWorkspace();
    void showStoreDataViewWindow();
    void toggleDebugMode();
    void showCapturerVisualizer();
    void followPresentingFlag();

    // ---- Edit and view (AppDelegateIBActions.cpp).
    void delete_();
    void duplicate();
    void showHideRecordingSettings();
    void showHideScenesList();
    void showHideProperties();
    void checkForUpdates();
    // Whether the item with this tag is enabled now.
    bool validateMenuItem(int tag) const;
    // The same, with the store's selected scene as it is now (absent: none, or no store), for callers that ask for
    // many items at once: each reading of the store's state copies the whole workspace.
    bool validateMenuItem(int tag, const std::optional<Scene>& selectedScene) const;
    // Whether the start and stop recording items (and their shortcuts) are enabled now: the controller's canStart
    // and canStop.
    bool canStartRecording() const;
    bool canStopRecording() const;

    // ---- Stream size and position (AppDelegateSizeAndPosition.cpp).
    void resetDefaultScaleAndPosition();
    void resetScaleOneHundredPercent();
    void resetScaleSeventyFivePercent();
    void resetScaleFiftyPercent();
    void resetScaleThirtyThreePercent();
    void resetScaleTwentyFivePercent();
    void resetPositionToTopLeft();
    void resetPositionToTop();
    void resetPositionToTopRight();
    void resetPositionToLeft();
    void resetPositionToCenter();
    void resetPositionToRight();
    void resetPositionToBottomLeft();
    void resetPositionToBottom();
    void resetPositionToBottomRight();
    void moveBackwards();
    void moveForwards();
    void resetScaleAndPosition(double percentage, EdgeBoundPositioner::Edges position, ResizeAction action);
    void performMove(bool forwards);

    // ---- Application audio (AppDelegateAppAudio.cpp).
    void setupAppAudio();
    void setupListenerForAppAudioVolume();
    void applyAppAudioEnabled(bool enabled);
    void updateAppAudioLevel();
    void updateAppAudioMenuItems();
    void installAppAudio();
    void upgradeAppAudio();
    void uninstallAppAudio();
    void showAudioDriverInstaller();
    void checkForAudioDriverUpgrade();

    void lastSeenDefaultOutputDeviceIsNow(const std::shared_ptr<AudioDevice>& device) override;
    void captureDisabledBecauseDriverDevicesAreGone() override;
    void captureDisabledBecauseCouldNotRecoverFromCoreAudioDRestart(const MBWError& error) override;
    bool previewDeviceHasGoneDoYouHaveAReplacement(std::shared_ptr<AudioDevice>& replacement) override;
    void failedToRestartPreviewWhileTryingToRecover(MBWError* error) override;
    void playthroughFailedToStart(const MBWError& error) override;
    void stateMachineStartingPausePreview(bool& pausePreview) override;
    void coreAudioHasRestarted() override;
    void coreAudioRestartRecoveredSuccessfully() override;

    // ---- Analytics (AppDelegate.cpp).
    void setupAnalytics();

    // ---- Toolbar (AppDelegateToolbar.cpp): the workspace toolbar's items.
    QStringList toolbarDefaultItemIdentifiers() const;
    QStringList toolbarAllowedItemIdentifiers() const;
    // A new item widget for the identifier, owned by `toolbar`; null for an unknown identifier (and for the
    // space and separator identifiers).
    QAction* toolbarItemForItemIdentifier(QToolBar* toolbar, const QString& identifier);
    QAction* makeImageToolbarItem(QToolBar* toolbar, const QString& identifier, const QString& label,
                                  const QString& paletteLabel, const QString& toolTip, void (AppDelegate::*action)());
    void scheduleToolbarSubscription();
    void subscribeToolbarToUIState(const std::shared_ptr<OveltaVidmixStore>& store);

    // Whether a quit waits for a movie to complete.
    bool quitWaitsForMovies() const { return recording_ && recording_->quitting(); }

private:
    // Off when the document exists but could not be read: nothing may replace it this run, not even at quit.
    bool saveAllowed_ = true;
    // The presentation window's visibility, followed for the window shown last (one subscription, not one per show).
    std::optional<platform::AnyCancellable> presentationVisibility_;
    QPointer<QMenuBar> mainMenu_;
    bool mainStarted_ = false;
    bool terminating_ = false;
    // The document's read while it runs; a quit stops it.
    std::shared_ptr<WorldLoadStop> documentLoad_;
    void finishMainStart(const WorldLoadResult& loaded);
    std::shared_ptr<RecordingController> recording_;
    void movieCompleted(const RecordingController::Movie& movie, RecordingController::Ending ending,
                        const std::shared_ptr<VideoWriter>& writer);
    // The movie framesMissed last told of, and the counts it told.
    QUrl toldMovie_;
    std::int64_t toldMissed_ = 0;
    std::int64_t toldRepeated_ = 0;
    // The alerts held back by a recording, in order; shown by presentHeldAlerts() once it has ended.
    std::vector<Alert> heldAlerts_;
    void presentHeldAlerts();
    bool toolbarSubscribed_ = false;
};

} // namespace mbw
