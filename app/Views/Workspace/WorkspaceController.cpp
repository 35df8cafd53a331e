#include "app/Views/Workspace/WorkspaceController.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/Workspace/WorkspaceView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>

#include <cmath>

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

QSize WorkspaceController::firstWorkspaceSize(const QScreen* screen, int sceneListWidth) {
    // Three cells of the storyboard layout side by side, in a storyboard frame of the output's 16:9 shape, with the
    // panes, the toolbars and the window's frame around it.
    const QSizeF cell = Scene::defaultDeskSize() + QSizeF(20.0, 20.0);
    const int storyboardWidth = int(std::ceil(3 * cell.width())) + 20;
    const int storyboardHeight = int(std::ceil(storyboardWidth * 9.0 / 16.0));
    QSize wanted(std::max(sceneListWidth, WorkspaceView::kSceneListMinimumWidth) + storyboardWidth + WorkspaceView::kPropertiesMinimumWidth + 20,
                 storyboardHeight + WorkspaceView::kToolbarRowMinimumHeight + 120);
    wanted = wanted.expandedTo(kInitialContentSize);
    if (!screen)
        return wanted;
    // Room for the title bar and the borders the window manager adds.
    const QSize room = screen->availableGeometry().size() - QSize(16, 48);
    return wanted.boundedTo(room).expandedTo(kInitialContentSize.boundedTo(room));
}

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
    // With no frame of its own yet, the window opens large enough for the first-run storyboard (three columns of
    // tiles beside the two side panes), as far as the screen allows: the common first size leaves the storyboard
    // narrower than one tile, and the first scenes would lie on one spot.
    // The scene list takes what its buttons need at the user's font, which may be more than its least width.
    if (!QSettings().contains(frameAutosaveName(QStringLiteral("Workspace"))))
        controller->window()->resize(firstWorkspaceSize(QGuiApplication::primaryScreen(),
                                                        view->sceneListPane()->minimumSizeHint().width()));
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
