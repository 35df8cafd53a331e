/*
 * Builds the storyboard's row of input buttons with the transport bar beside them, and turns each
 * pick into an input of the selected scene. Two subscriptions drive it: the factory list decides
 * which camera control exists, and the scene list decides what is enabled and which scene the
 * transport bar and the camera menu follow. A pick runs through a picker into an Adder, which
 * makes or receives a stream, refuses duplicates except for files, and adds the rest through the
 * scene list slice. The controls hold closures that point into Impl, so Impl must outlive them.
 */
#include "app/Views/Storyboard/StoryboardToolbarView.h"

#include "MBWVideo2/Capture/Apps/OpenDocumentWindows.h"

#include "app/Views/Helpers/AddToSceneActions.h"
#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/InputPickers.h"
#include "app/Views/Helpers/InputRefusalAlert.h"
#include "app/Views/Helpers/TemplateImage.h"
#include "app/Views/Helpers/WrappedMenuButton.h"
#include "app/Views/Scene/AddInputToSceneButton.h"
#include "app/Views/Storyboard/ToolbarIconButton.h"
#include "app/Views/Transport/TransportControls.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWVideo2/Model/Factories/ObservableStreamFactories.h"
#include "MBWVideo2/Model/Factories/StreamFactories.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>

namespace mbw {

const QString StoryboardToolbarView::kAlreadyInSceneMessage = InputRefusalAlert::alreadyInSceneMessage();
const QString StoryboardToolbarView::kNoPhoneTip = QStringLiteral("Phones cannot be captured on this system");

namespace {

const QString kCameraIcon = QStringLiteral("Icon/Toolbar/Camera");
const QString kInSceneSuffix = QStringLiteral(" (already in scene)");

using AppStreamMaker =
    std::function<std::shared_ptr<AppStream>(const ApplicationDescription&, const WindowDescriptor&)>;

// What the picker handlers keep: they may answer after the toolbar is gone, and then act on the store's state of
// that moment all the same (only the alert needs the toolbar).
struct Adder {
    std::shared_ptr<SceneListSlice> sceneList;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::function<void(const QString&)> showError;

    // Sized for the output frame and added, selected, to the selected scene.
    void add(const StreamRef& stream) const {
        // The frame size is read here and not when the picker opened, so a setting changed in
        // between applies to the new input.
        addStreamToSelectedScene(sceneList, stream, settings->state().targetFrameSize());
    }
    // False, after the alert, when the selected scene holds an input of the same source already.
    bool refuseDuplicate(const StreamRef& stream) const {
        const Scene selected = sceneSlice(sceneList, sceneList->state().selectedScene())->state();
        // Sources are compared by semantic identity, so a newly made stream for a camera the scene
        // already holds still matches. Callers go on only when the result is true, and they must
        // test the stream for null first, as it is dereferenced here.
        if (!selected.findInputWithSemanticID(stream->semanticIdentity()))
            return true;
        if (showError)
            showError(StoryboardToolbarView::kAlreadyInSceneMessage);
        return false;
    }

    // A factory without a create function, or one that makes nothing, ends here quietly: no input
    // and no alert.
    void addDeviceStream(const AbstractDeviceStreamFactory& factory) const {
        const StreamRef stream = factory.create ? factory.create() : nullptr;
        if (stream && refuseDuplicate(stream))
            add(stream);
    }

    void addUnlessDuplicate(const StreamRef& stream) const {
        if (stream && refuseDuplicate(stream))
            add(stream);
    }

    // Shared by the application and URL pickers, which differ only in the function that makes the
    // stream. Both descriptions are needed: an accepted pick that brings an application but no
    // window adds nothing.
    void addPickedAppStream(bool accepted, const std::optional<ApplicationDescription>& appDescription,
                            const std::optional<WindowDescriptor>& windowDescriptor,
                            const AppStreamMaker& create) const {
        if (!accepted || !appDescription || !windowDescriptor)
            return;
        const StreamRef stream = create(*appDescription, *windowDescriptor);
        // The duplicate test comes before the opening below, so a refused pick launches no
        // application.
        if (!stream || !refuseDuplicate(stream))
            return;
        // The input is added at once; the application opens in its own time, unless the picker opened the file
        // already (its window shows, or its launch is under way).
        OpenDocumentWindows::openUnlessShown(*appDescription, *windowDescriptor);
        add(stream);
    }
};

} // namespace

// The toolbar's state and logic. Button actions, enabled tests and subscriptions capture this
// object by raw pointer, while picker handlers keep only an Adder.
struct StoryboardToolbarView::Impl {
    StoryboardToolbarView* view = nullptr;
    std::shared_ptr<SceneListSlice> sceneList;
    std::shared_ptr<VideoSettingsSlice> settings;
    std::shared_ptr<RecordingSlice> recordingState; // followed by nothing here; kept as the slot gives it
    std::shared_ptr<UISlice> uiState;
    std::shared_ptr<ObservableStreamFactories> factories;

    bool sceneSelected = false;
    std::optional<QUuid> selectedSceneID;
    std::unique_ptr<InputRefusalAlert> refusal;

    QHBoxLayout* row = nullptr;
    // The buttons made by addButton(). The camera button is left out because it is deleted and
    // remade as cameras come and go, which would leave a dangling pointer here.
    std::vector<StoryboardToolbarButton*> buttons;
    QWidget* cameraSlot = nullptr;
    StoryboardToolbarButton* cameraButton = nullptr;
    WrappedMenuButton* cameraMenu = nullptr;
    std::shared_ptr<AbstractDeviceStreamFactory> singleCamera;
    TransportView* transport = nullptr;
    std::shared_ptr<SceneSlice> selectedScene;

    // Holds the camera menu's subscription to the selected scene, apart from the others so that it
    // can be ended alone when the selection or the control changes.
    platform::CancellableSet selectedSceneSubscriptions;
    platform::CancellableSet subscriptions; // last: ends first

    // Made anew for each picker or menu entry. It shares ownership of the slices but watches the
    // view through a QPointer, so a late answer can still add its input and merely skips the alert
    // once the view is gone.
    Adder adder() const {
        QPointer<StoryboardToolbarView> alive = view;
        return {sceneList, settings, [alive](const QString& message) {
                    if (alive)
                        alive->impl_->showError(message);
                }};
    }

    // Appends to the row, so the order of the calls is the order on screen. The enabled test is
    // kept as a function because its answer changes with the selection.
    StoryboardToolbarButton* addButton(const QString& icon, std::function<bool()> enabled,
                                       std::function<void()> action, const QString& tip) {
        auto* button = new StoryboardToolbarButton(std::make_shared<ObservableConstants>(), icon, std::move(enabled),
                                                   std::move(action), tip, view);
        row->addWidget(button, 0, Qt::AlignVCenter);
        buttons.push_back(button);
        return button;
    }

    void build() {
        row = new QHBoxLayout(view);
        row->setContentsMargins(0, 0, 0, 0);
        // Reads the member at each call through the captured pointer; a copy of the value would
        // freeze the state at build time.
        const auto whenSelected = [this] { return sceneSelected; };

        addButton(QStringLiteral("Icon/Toolbar/Files"), whenSelected, [this] { pickFile(); },
                  QStringLiteral("Add Picture or a Movie"));
        // A fixed place in the row for the camera control, which can then be replaced without
        // disturbing the order of its neighbours.
        cameraSlot = new QWidget(view);
        cameraSlot->setObjectName(QStringLiteral("cameraControl"));
        auto* cameraRow = new QHBoxLayout(cameraSlot);
        cameraRow->setContentsMargins(0, 0, 0, 0);
        row->addWidget(cameraSlot, 0, Qt::AlignVCenter);
        // No phone is captured through this button on this system: it is shown, and stays disabled, its tooltip
        // saying so rather than offering what it cannot do.
        addButton(QStringLiteral("Icon/Toolbar/iOS"), [] { return false; }, {},
                  QStringLiteral("Capture an iOS Device"))
            ->setDisabledTip(StoryboardToolbarView::kNoPhoneTip);
        addButton(QStringLiteral("Icon/Toolbar/Window"), whenSelected, [this] { pickWindow(); },
                  QStringLiteral("Capture a Window from a running app"));
        addButton(QStringLiteral("Icon/Toolbar/Application"), whenSelected, [this] { pickApp(); },
                  QStringLiteral("Capture window for a doc/app combination"));
        addButton(QStringLiteral("Icon/Toolbar/URL"), whenSelected, [this] { pickURL(); },
                  QStringLiteral("Capture window showing a URL/Website"));
        row->addWidget(new VerticalDivider(view), 0, Qt::AlignVCenter);
        // Starts without a scene and gets one from sceneListChanged(), so it has to exist before
        // the scene list is subscribed to below.
        transport = new TransportView(nullptr, view);
        row->addWidget(transport, 1);

        // The current list and scenes at once, then every change.
        factories->allFactoriesPublisher()
            .sink([this](const StreamFactoryList&) { showCameraControl(); })
            .store(subscriptions);
        // Subscribed to second: at the first camera delivery there is no selected scene slice yet,
        // so a new menu has no entries until this delivery makes the slice and follows it.
        sceneList->statePublisher()
            .sink([this](const SceneList& list) { sceneListChanged(list); })
            .store(subscriptions);
    }

    // Runs at every change of the list, not just of the selection. The flag is set before the
    // refreshes because the buttons' enabled tests read it.
    void sceneListChanged(const SceneList& list) {
        const std::optional<Scene> selected = list.selectedScene();
        sceneSelected = selected.has_value();
        for (StoryboardToolbarButton* button : buttons)
            button->refresh();
        // Needed even when the selection stays the same: adding the single camera to the scene, or
        // removing it, changes whether its button is enabled.
        if (cameraButton)
            cameraButton->refresh();
        if (cameraMenu)
            cameraMenu->setEnabled(sceneSelected);
        const std::optional<QUuid> id = selected ? std::optional<QUuid>(selected->id()) : std::nullopt;
        // The null test matters at the first delivery: with no scene selected both ids are empty
        // and compare equal, yet the transport bar still needs its slice. Later changes within the
        // same scene keep the slice and its subscription.
        if (!selectedScene || id != selectedSceneID) {
            selectedSceneID = id;
            selectedScene = sceneSlice(sceneList, selected);
            transport->setScene(selectedScene);
            followSelectedScene();
        }
    }

    // The camera menu's entries follow the selected scene: an entry whose camera it holds is marked and disabled.
    void followSelectedScene() {
        // Cleared before the early return, so that a former scene cannot go on filling the menu.
        selectedSceneSubscriptions.clear();
        if (!cameraMenu || !selectedScene)
            return;
        selectedScene->statePublisher()
            .sink([this](const Scene& scene) { rebuildCameraItems(scene); })
            .store(selectedSceneSubscriptions);
    }

    void rebuildCameraItems(const Scene& selected) {
        std::vector<AppMenuItem> items;
        for (const auto& factory : factories->cameraFactories()) {
            // An empty scene object counts as holding no camera, so its entries stay unmarked.
            const bool inScene = !selected.isEmptyObject() &&
                                 selected.findInputWithSemanticID(factory->semanticIdentity()) != nullptr;
            // Each entry owns its adder and shares its factory, so it does not depend on the list
            // it was built from. The duplicate test runs again on the click.
            items.push_back({inScene ? factory->name + kInSceneSuffix : factory->name, inScene,
                             [adder = adder(), factory] { adder.addDeviceStream(*factory); }});
        }
        if (cameraMenu)
            cameraMenu->setItems(std::move(items));
    }

    // None, one button, or a menu: by the number of cameras now.
    void showCameraControl() {
        // Going from one camera to two drops the button and makes a menu; from two to three the
        // menu stays and is refilled; from two to one the menu gives way to a button; at none the
        // slot is hidden.
        const auto cameras = factories->cameraFactories();
        if (cameraButton) {
            // The change may come from within this button's own action, so deletion waits for the
            // event loop. Until then the button is hidden, and the cleared pointer keeps
            // sceneListChanged() from refreshing it.
            cameraButton->hide();
            cameraButton->deleteLater();
            cameraButton = nullptr;
        }
        if (cameraMenu && cameras.size() < 2) {
            cameraMenu->hide();
            cameraMenu->deleteLater();
            cameraMenu = nullptr;
        }
        singleCamera = cameras.size() == 1 ? cameras.front() : nullptr;
        if (singleCamera) {
            cameraButton = new StoryboardToolbarButton(
                std::make_shared<ObservableConstants>(), kCameraIcon,
                [this] { return sceneSelected && !(singleCamera && inputInSelectedScene(sceneList, *singleCamera)); },
                [this] {
                    // The local copy also keeps the factory alive while addDeviceStream() works on
                    // a reference to it.
                    if (const auto camera = singleCamera) // the action may replace the control
                        adder().addDeviceStream(*camera);
                },
                QString(), cameraSlot);
            cameraSlot->layout()->addWidget(cameraButton);
        } else if (cameras.size() >= 2 && !cameraMenu) {
            const QSize frame(Constants::Tools::iconWidth, Constants::Tools::iconHeight);
            cameraMenu = new WrappedMenuButton(
                templateImage(kCameraIcon, frame, Qt::black, view->devicePixelRatioF()).toImage(), cameraSlot);
            cameraMenu->setObjectName(QStringLiteral("cameraMenu"));
            // A menu made between two scene list changes must take the present state itself.
            cameraMenu->setEnabled(sceneSelected);
            cameraSlot->layout()->addWidget(cameraMenu);
        }
        cameraSlot->setVisible(!cameras.empty());
        // Also when the menu stays: its cameras are other objects now.
        followSelectedScene();
    }

    void pickFile() {
        ChooseFileFactory factory(InputPickers::shared().filePanel);
        // No duplicate test: the same file may be added twice.
        factory.showFilePicker([adder = adder()](const StreamRef& stream) {
            if (stream)
                adder.add(stream);
        });
    }

    void pickWindow() {
        AddToSceneActions::pickWindow(WindowFactory(),
                                      [adder = adder()](const StreamRef& stream) { adder.addUnlessDuplicate(stream); });
    }

    void pickApp() {
        InputPickers::shared().showAppPicker({}, [adder = adder()](bool accepted, std::optional<ApplicationDescription> app,
                                                               std::optional<WindowDescriptor> window) {
            // The handler holds no pointer to Impl, so it can run after the toolbar has been
            // destroyed.
            adder.addPickedAppStream(accepted, app, window, &AppFactory::createUsing);
        });
    }

    void pickURL() {
        InputPickers::shared().showURLPicker([adder = adder()](bool accepted, std::optional<ApplicationDescription> app,
                                                               std::optional<WindowDescriptor> window) {
            adder.addPickedAppStream(accepted, app, window, &URLFactory::createUsing);
        });
    }

    void showError(const QString& message) { refusal->show(message); }
};

StoryboardToolbarView::StoryboardToolbarView(std::shared_ptr<SceneListSlice> sceneList,
                                             std::shared_ptr<VideoSettingsSlice> settings,
                                             std::shared_ptr<RecordingSlice> recordingState,
                                             std::shared_ptr<UISlice> uiState, QWidget* parent,
                                             std::shared_ptr<ObservableStreamFactories> factories)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    setObjectName(QStringLiteral("storyboardToolbar"));
    // The row it is put in gives it its whole width: the transport bar sits in the middle of what is left.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Everything below must be set before build(), whose subscriptions deliver their first values
    // at once and use these members.
    impl_->view = this;
    impl_->refusal = std::make_unique<InputRefusalAlert>(this);
    impl_->sceneList = std::move(sceneList);
    impl_->settings = std::move(settings);
    impl_->recordingState = std::move(recordingState);
    impl_->uiState = std::move(uiState);
    // Without factories from the caller, the shared ones are used.
    impl_->factories = factories ? std::move(factories) : ObservableStreamFactories::shared();
    impl_->build();
}

StoryboardToolbarView::~StoryboardToolbarView() {
    // Subscriptions end first, so no delivery can reach a deleted control. The children are then
    // deleted by hand because the member impl_ would otherwise be destroyed before the QWidget
    // base deletes them.
    impl_->subscriptions.clear();
    impl_->selectedSceneSubscriptions.clear();
    impl_->refusal.reset();
    // The controls call into the state below: they go first.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

bool StoryboardToolbarView::sceneSelected() const { return impl_->sceneSelected; }
std::vector<StoryboardToolbarButton*> StoryboardToolbarView::buttons() const { return impl_->buttons; }
// Null unless there is exactly one camera, and a different object after each change of the factory
// list, so callers should not keep the pointer.
StoryboardToolbarButton* StoryboardToolbarView::cameraButton() const { return impl_->cameraButton; }
// Null while there are fewer than two cameras.
WrappedMenuButton* StoryboardToolbarView::cameraMenu() const { return impl_->cameraMenu; }
TransportView* StoryboardToolbarView::transport() const { return impl_->transport; }
QString StoryboardToolbarView::errorMessage() const { return impl_->refusal->message(); }
QMessageBox* StoryboardToolbarView::errorAlert() const { return impl_->refusal->alert(); }

// Puts a maker function into the workspace's slot, replacing whatever was there; a toolbar is
// created only when that function is called.
void installStoryboardToolbar() {
    WorkspaceSlots::shared().storyboardToolbar =
        [](std::shared_ptr<SceneListSlice> sceneList, std::shared_ptr<VideoSettingsSlice> settings,
           std::shared_ptr<RecordingSlice> recordingState, std::shared_ptr<UISlice> uiState, QWidget* parent) {
            return new StoryboardToolbarView(std::move(sceneList), std::move(settings), std::move(recordingState),
                                             std::move(uiState), parent);
        };
}

} // namespace mbw
