// Until the window classes are in the tree: a presentation window and a workspace window that keep the contract
// of their headers as far as the delegate's actions see it (made on show, visible, closed by hand or by hide, the
// visibility publisher). Built into the actions tests only while app/Views/Workspace has no code of its own.
#include "app/Views/Workspace/GeneralWindowController.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"

#include <QCloseEvent>
#include <QLabel>

namespace mbw {

// The style mask is only stored here; it does not change the window's flags.
KeyAndMainWindow::KeyAndMainWindow(StyleMask styleMask, QWidget* parent)
    : QMainWindow(parent), styleMask_(styleMask) {}
KeyAndMainWindow::~KeyAndMainWindow() = default;

void KeyAndMainWindow::cancelOperation() {}

// The callback runs before the base class handles the event, so whoever it tells still finds the
// window visible. It is optional, hence the check.
void KeyAndMainWindow::closeEvent(QCloseEvent* event) {
    if (windowCloseMethodCalled)
        windowCloseMethodCalled();
    QMainWindow::closeEvent(event);
}

void KeyAndMainWindow::keyPressEvent(QKeyEvent* event) {
    QMainWindow::keyPressEvent(event);
}

GeneralWindowController::GeneralWindowController() = default;
// The window is made without a parent, so no other widget deletes it and the controller has to.
// Deleting a null pointer does nothing.
GeneralWindowController::~GeneralWindowController() {
    delete window_.data();
}

// "DataMgr" becomes "Ovelta Vidmixer DataMgr", the settings key the state inspector test writes.
QString GeneralWindowController::frameAutosaveName(const QString& name) {
    return QStringLiteral("Ovelta Vidmixer ") + name;
}

// Needs setUpWindow() to have run, since the window is used unchecked. True is sent after show(),
// so subscribers find the window already visible, and it is sent again when a visible window is
// brought forward.
void GeneralWindowController::showWindow() {
    window_->show();
    window_->raise();
    isVisiblePublisher->send(true);
}

void GeneralWindowController::close() {
    // Takes the same path as closing by hand: the close event runs the callback, which sends
    // false.
    if (window_)
        window_->close();
}

void GeneralWindowController::setUpWindow(const QString& name, QWidget* rootView,
                                          std::shared_ptr<WindowEventData> data,
                                          std::shared_ptr<platform::UndoManager> undoManager, StyleMask styleMask) {
    editorData = std::move(data);
    privateUndoManager = std::move(undoManager);
    window_ = new KeyAndMainWindow(styleMask);
    window_->setObjectName(name);
    // QMainWindow takes ownership of its central widget, so rootView is deleted with the window.
    window_->setCentralWidget(rootView);
    // Captures the bare controller pointer, so the window must not outlive its controller; the
    // destructor deletes the window for that reason.
    window_->windowCloseMethodCalled = [this] { isVisiblePublisher->send(false); };
}

namespace {
// Returned by reference, so show, hide and shared() read and change the same slot. It is created,
// empty, on the first call.
std::shared_ptr<PresentationWindowController>& presentationSlot() {
    static std::shared_ptr<PresentationWindowController> slot;
    return slot;
}
std::shared_ptr<PresentationControl>& stripSlot() {
    static std::shared_ptr<PresentationControl> slot;
    return slot;
}
std::shared_ptr<WorkspaceController>& workspaceSlot() {
    static std::shared_ptr<WorkspaceController> slot;
    return slot;
}
} // namespace

std::shared_ptr<PresentationWindowController> PresentationWindowController::shared() {
    return presentationSlot();
}

void PresentationWindowController::showPresentation(const std::shared_ptr<RenderingPreviewObservable>&,
                                                    const std::shared_ptr<SceneListSlice>&) {
    // A controller is made only when the slot is empty; a second show finds the first one and just
    // raises its window. The renderer and the scenes are ignored, with an empty label as content.
    if (!presentationSlot())
        presentationSlot() = makeWindowController<PresentationWindowController>(
            QStringLiteral("Presentation"), new QLabel, std::make_shared<WindowEventData>(), nullptr,
            StyleMask::standard);
    presentationSlot()->showWindow();
}

void PresentationWindowController::hidePresentation() {
    // The local copy keeps the controller alive while close() sends false, and the slot is emptied
    // only after that. The controller and its window go when the last holder lets go. With an
    // empty slot nothing is sent.
    if (const auto controller = presentationSlot()) {
        controller->close();
        presentationSlot().reset();
    }
}

std::shared_ptr<PresentationControl> PresentationControl::shared() {
    return stripSlot();
}
void PresentationControl::setShared(std::shared_ptr<PresentationControl> controller) {
    stripSlot() = std::move(controller);
}
// The control strip has no behaviour here: its calls are accepted and change nothing.
void PresentationControl::showControlStrip(const std::shared_ptr<SceneListSlice>&, QWidget*) {}
void PresentationControl::followPresentationWindow(QWidget*) {}
void PresentationControl::placeAbove(const QRect&) {}

std::shared_ptr<WorkspaceController> WorkspaceController::shared() {
    return workspaceSlot();
}
void WorkspaceController::setShared(std::shared_ptr<WorkspaceController> controller) {
    workspaceSlot() = std::move(controller);
}

void WorkspaceController::showWorkspace(const std::shared_ptr<OveltaVidmixStore>& store,
                                        const std::shared_ptr<VideoSettingsSlice>& videoSettings,
                                        const std::shared_ptr<platform::UndoManager>& undoManager,
                                        const std::shared_ptr<GeneralUIState>&,
                                        const std::shared_ptr<MBWCapturerFactory<WorldState>>& capturerFactory) {
    // Once a controller is in the slot, later calls show it again and their arguments have no
    // effect. Calling setShared(nullptr) first makes the next show build a new one.
    if (!workspaceSlot())
        workspaceSlot() = makeWorkspaceController(store, videoSettings, undoManager, capturerFactory);
    workspaceSlot()->showWindow();
}

std::shared_ptr<WorkspaceController>
WorkspaceController::makeWorkspaceController(const std::shared_ptr<OveltaVidmixStore>&,
                                             const std::shared_ptr<VideoSettingsSlice>&,
                                             const std::shared_ptr<platform::UndoManager>& undoManager,
                                             const std::shared_ptr<MBWCapturerFactory<WorldState>>&) {
    // Of the arguments, only the undo manager reaches the window; the content is an empty label.
    return makeWindowController<WorkspaceController>(QStringLiteral("Workspace"), new QLabel,
                                                     std::make_shared<WindowEventData>(), undoManager,
                                                     StyleMask::standard);
}

// Null until the controller has a window, then the label it was set up with.
QWidget* WorkspaceController::uselessViewController() const {
    return window() ? window()->centralWidget() : nullptr;
}

} // namespace mbw
