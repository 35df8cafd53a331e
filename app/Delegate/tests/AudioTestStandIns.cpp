// Test-only stand-ins for code of the shell that is not in this tree yet: the delegate's constructor and the
// workspace controller's slot. Nothing here is product code.
#include "app/Delegate/tests/AudioTestStandIns.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Workspace/WorkspaceController.h"

namespace mbw {

// Only the three audio parts come from the caller, moved out of the by-value `audio`; the undo
// manager, editor data and updater are created anew for each delegate.
AppDelegate::AppDelegate(AppAudioParts audio, QObject* parent)
    : QObject(parent),
      undoManager(std::make_shared<platform::UndoManager>()),
      editorData(std::make_shared<WindowEventData>()),
      updater(std::make_shared<MBWUpdateController>()),
      audioSwitcher(std::move(audio.switcher)),
      levelsMonitor(std::move(audio.levelsMonitor)),
      makeInstallerSheet(std::move(audio.makeInstallerSheet)) {}

AppDelegate::~AppDelegate() = default;

KeyAndMainWindow::~KeyAndMainWindow() = default;
void KeyAndMainWindow::closeEvent(QCloseEvent* event) { QMainWindow::closeEvent(event); }
void KeyAndMainWindow::keyPressEvent(QKeyEvent* event) { QMainWindow::keyPressEvent(event); }

GeneralWindowController::GeneralWindowController() = default;
GeneralWindowController::~GeneralWindowController() = default;
void GeneralWindowController::close() {}

namespace {
// Returned by reference so that `setShared` can assign through it. The function-local static is
// built on first use, so it doesn't depend on initialization order across source files.
std::shared_ptr<WorkspaceController>& workspaceSlot() {
    static std::shared_ptr<WorkspaceController> slot;
    return slot;
}
} // namespace

std::shared_ptr<WorkspaceController> WorkspaceController::shared() { return workspaceSlot(); }
// Overwriting the slot drops its reference to the previous controller, which dies here unless
// someone else still holds it.
void WorkspaceController::setShared(std::shared_ptr<WorkspaceController> controller) {
    workspaceSlot() = std::move(controller);
}
// Reads the root at call time and ignores the instance, so a controller kept from an earlier
// install returns the newest root, or null after removal.
QWidget* WorkspaceController::uselessViewController() const { return audio_test::sheetRoot(); }

} // namespace mbw

namespace audio_test {

QWidget*& sheetRootSlot() {
    static QWidget* root = nullptr;
    return root;
}

QWidget* sheetRoot() { return sheetRootSlot(); }

// `root` is kept as a raw pointer and not owned: call this with null before the widget is
// destroyed.
void installWorkspace(QWidget* root) {
    sheetRootSlot() = root;
    mbw::WorkspaceController::setShared(root ? std::make_shared<mbw::WorkspaceController>() : nullptr);
}

} // namespace audio_test
