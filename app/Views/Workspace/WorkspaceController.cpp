#include "app/Views/Workspace/WorkspaceController.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/Workspace/WorkspaceView.h"

#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>

namespace mbw {

namespace {

std::shared_ptr<WorkspaceController>& sharedSlot() {
    static std::shared_ptr<WorkspaceController> controller;
    return controller;
}

// The main menu and the toolbar belong to the application, not to this window: they are put on it, and taken back
// before the window goes.
void installApplicationBars(KeyAndMainWindow* window) {
    if (AppDelegate* delegate = AppDelegate::current(); delegate && delegate->mainMenu())
        window->setMenuBar(delegate->mainMenu());
    if (QToolBar* toolbar = workspaceToolbar()) {
        toolbar->setMovable(false);
        window->addToolBar(Qt::TopToolBarArea, toolbar);
        toolbar->show();
    }
}

void takeBackApplicationBars(KeyAndMainWindow* window) {
    if (QWidget* menu = window->menuWidget()) {
        window->layout()->setMenuBar(nullptr);
        menu->setParent(nullptr);
    }
    for (QToolBar* toolbar : window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
        window->removeToolBar(toolbar);
        toolbar->setParent(nullptr);
    }
}

} // namespace

WorkspaceController::WorkspaceController() = default;

WorkspaceController::~WorkspaceController() {
    if (window() && QCoreApplication::instance())
        takeBackApplicationBars(window());
}

std::shared_ptr<WorkspaceController> WorkspaceController::shared() {
    return sharedSlot();
}

void WorkspaceController::setShared(std::shared_ptr<WorkspaceController> controller) {
    sharedSlot() = std::move(controller);
}

void WorkspaceController::showWorkspace(const std::shared_ptr<OveltaVidmixStore>& store,
                                        const std::shared_ptr<VideoSettingsSlice>& videoSettings,
                                        const std::shared_ptr<platform::UndoManager>& undoManager,
                                        const std::shared_ptr<GeneralUIState>& generalUIState,
                                        const std::shared_ptr<MBWCapturerFactory<WorldState>>& capturerFactory) {
    Q_UNUSED(generalUIState) // the views take GeneralUIState::shared() themselves
    if (const auto controller = shared()) {
        controller->showWindow();
        return;
    }
    const auto controller = makeWorkspaceController(store, videoSettings, undoManager, capturerFactory);
    setShared(controller);
    installApplicationBars(controller->window());
    controller->showWindow();
}

std::shared_ptr<WorkspaceController> WorkspaceController::makeWorkspaceController(
    const std::shared_ptr<OveltaVidmixStore>& store, const std::shared_ptr<VideoSettingsSlice>& videoSettings,
    const std::shared_ptr<platform::UndoManager>& undoManager,
    const std::shared_ptr<MBWCapturerFactory<WorldState>>& capturerFactory) {
    auto editorData = std::make_shared<WindowEventData>();
    auto* view = new WorkspaceView(sceneListSlice(store), videoSettings ? videoSettings : videoSettingsSlice(store),
                                   uiStateSlice(store), recordingSlice(store));
    auto controller = makeWindowController<WorkspaceController>(QStringLiteral("Workspace"), view,
                                                                std::move(editorData), undoManager,
                                                                StyleMask::standard);
    controller->capturerFactory_ = capturerFactory;
    // Closing the workspace is quitting the application (which saves); nothing opens it again.
    controller->window()->windowShouldClose = [] {
        AppDelegate* delegate = AppDelegate::current();
        if (!delegate)
            return true;
        delegate->terminate();
        return false;
    };
    return controller;
}

QWidget* WorkspaceController::uselessViewController() const {
    return window() ? window()->centralWidget() : nullptr;
}

QMenu* workspaceContextMenu(const std::shared_ptr<SceneListSlice>& scenes, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* deselect = menu->addAction(QObject::tr("Deselect All Scenes"), [] {
        if (AppDelegate* delegate = AppDelegate::current())
            delegate->deselectAllScenes();
    });
    const auto enable = [deselect, scenes] { deselect->setEnabled(scenes && scenes->state().selectedScene()); };
    enable();
    QObject::connect(menu, &QMenu::aboutToShow, deselect, enable);
    menu->addSeparator();
    menu->addAction(QObject::tr("Layout Workspace"), [] {
        if (AppDelegate* delegate = AppDelegate::current())
            delegate->layoutStoryboard();
    });
    menu->addSeparator();
    menu->addAction(QObject::tr("Clear all Scenes"), [] {
        if (AppDelegate* delegate = AppDelegate::current())
            delegate->resetToClearAllScenes();
    });
    return menu;
}

void onESCToExitDeskView(QWidget* view) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), view);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [] { KeyAndMainWindow::leaveDeskView(); });
}

} // namespace mbw
