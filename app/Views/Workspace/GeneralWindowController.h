#pragma once
// The application's three main windows (workspace, presentation and its controller strip) are made alike: a
// KeyAndMainWindow hosting one root widget, owned by a GeneralWindowController subclass, made by
// GeneralWindowController::makeWindowController<Controller>(). The maker sizes, styles, titles and names the window
// for frame saving ("Ovelta Vidmixer <name>" in QSettings), and the controller reports the window's undo manager,
// key state, visibility and closing.
//
//   auto controller = GeneralWindowController::makeWindowController<WorkspaceController>(
//       QStringLiteral("Workspace"), root, std::make_shared<WindowEventData>(), undoManager, StyleMask::standard);
//   controller->showWindow();
//
// Main thread only.

#include "app/Model/Store/GeneralUIState.h"

#include "Platform/Foundation/UndoManager.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mbw {

class Debounce;

// Window styles, as bits.
enum class StyleMask : unsigned {
    titled = 0x1,
    closable = 0x2,
    miniaturizable = 0x4,
    resizable = 0x8,
    unifiedTitleAndToolbar = 0x1000,
    fullSizeContentView = 0x8000,
    // 0x900f: the workspace and the presentation window.
    standard = 0x900f,
    // 0x0008: no title bar, no buttons (the controller strip).
    resizableOnly = 0x0008,
};

class KeyAndMainWindow : public QMainWindow {
    Q_OBJECT

public:
    KeyAndMainWindow(StyleMask styleMask, QWidget* parent = nullptr);
    ~KeyAndMainWindow() override;

    // Run when the window is about to close, by any route (its close button, close(), the window manager), once
    // per close; null when made.
    std::function<void()> windowCloseMethodCalled;
    // Asked before a close; false keeps the window open (and nothing of the close runs). Null: always closes.
    std::function<bool()> windowShouldClose;
    StyleMask styleMask() const { return styleMask_; }

    // Esc: the desk stops showing one scene (no undo step).
    void cancelOperation();
    // What Esc does anywhere: SceneListActions::ShowDesk on the application's store, without an undo name; nothing
    // without a store.
    static void leaveDeskView();

    // The settings key of the window's frame; setting a name restores the frame saved under it (when there is
    // one), and from then on the frame is saved there half a second after a move or resize settles, at once when
    // the window closes, and when the application quits.
    QString frameAutosaveName() const { return frameAutosaveName_; }
    void setFrameAutosaveName(const QString& name);
    void saveFrame() const;
    // Whether setting the name found a saved frame and gave it to the window.
    bool frameRestored() const { return frameRestored_; }

Q_SIGNALS:
    // Shown (true), or hidden or closed (false); a minimised window stays open.
    void visibilityChanged(bool visible);
    // Became (true) or stopped being (false) the active window.
    void keyStateChanged(bool isKey);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrameSoon();

    const StyleMask styleMask_;
    QString frameAutosaveName_;
    bool frameRestored_ = false;
    std::unique_ptr<Debounce> frameSave_;
};

// The Qt window flags of a style: standard decorations for a titled window; none for a window without a title bar
// (which can still become the active window).
Qt::WindowFlags windowFlagsForStyle(StyleMask styleMask);

// Gives `window` the frame saved by QWidget::saveGeometry() in `saved`; false, changing nothing, when `saved` is
// not one whole saved frame (Qt itself takes a cut-short one as a window of one pixel).
bool restoreSavedFrame(QWidget* window, const QByteArray& saved);
// `saved` (as QWidget::saveGeometry() writes it) with the frame the window has on the screen: Qt may have read the
// decorations while the window manager was still building the frame (the frame keeper has it read them again, but a
// save can come first). That is `managed` (the frame X shows) when it holds `content`, else Qt's `qtFrame` when that
// does, else `content` itself. A decorated window being placed (`placing`) that X does not show with its
// decorations yet is not framed yet: its frame is Qt's when Qt knows the decorations, else none. A quit just after a
// show comes before the window manager has framed the window, and the content taken for the frame would bring the
// window back moved by its decorations; what was saved before stays.
std::optional<QByteArray> withFrameAsShown(const QByteArray& saved, const QRect& content, const QRect& qtFrame,
                                           const QRect& managed, bool placing);
// QWidget::saveGeometry() of `window`, with the frame it has on the screen (see withFrameAsShown); `placing` while
// its frame keeper (placeFrame, a controller's first show) is at work, unless it is full screen.
std::optional<QByteArray> savedFrameOf(const QWidget& window);
// Puts the window's frame, title bar and borders included, at `frame`: the content gives up the room the window
// manager's decorations take once it has decorated the window. Afterwards the window is the user's to move.
void placeFrame(QWidget* window, const QRect& frame);
// `frame` when some screen shows it whole, else moved into the usable area of the screen it overlaps most (the main
// one when none), and made no larger than that area.
QRect frameOnScreen(const QRect& frame);
// `frame` within the usable area of the screen it overlaps most (the main one when none): made no larger than that
// area, and moved into it as little as it takes.
QRect frameWithinUsableArea(const QRect& frame);
// The same within the usable area of the screen `onScreenOf` overlaps most (a window kept by another one's screen).
QRect frameWithinUsableArea(const QRect& frame, const QRect& onScreenOf);
// From the window's next show until the window manager has framed it: its frame, title bar and borders included,
// is kept within the usable area of the screen it lands on (frameWithinUsableArea), whatever placed it there (a saved
// frame, its owner or the window manager). Afterwards the window is the user's to move, but one its content makes
// larger is moved back within that area. Only on X11, where the decorations are what Qt cannot count on.
void keepWithinUsableArea(QWidget* window);

class GeneralWindowController : public QObject, public std::enable_shared_from_this<GeneralWindowController> {
    Q_OBJECT

public:
    // The first content size before a saved frame is restored.
    static constexpr QSize kInitialContentSize{720, 560};

    // A new controller of class Controller owning a new window named `name` (title "Storyboard <name>", frame saved
    // under "Ovelta Vidmixer <name>"), hosting `rootView` (the window takes it). Not shown yet.
    template <typename Controller>
    static std::shared_ptr<Controller> makeWindowController(const QString& name, QWidget* rootView,
                                                            std::shared_ptr<WindowEventData> editorData,
                                                            std::shared_ptr<platform::UndoManager> undoManager,
                                                            StyleMask styleMask) {
        auto controller = std::make_shared<Controller>();
        controller->setUpWindow(name, rootView, std::move(editorData), std::move(undoManager), styleMask);
        return controller;
    }

    GeneralWindowController();
    ~GeneralWindowController() override;

    KeyAndMainWindow* window() const { return window_; }
    // The window's name, as given to the maker ("Workspace").
    const QString& windowName() const { return name_; }
    // "Ovelta Vidmixer <name>": the QSettings key of the window's frame.
    static QString frameAutosaveName(const QString& name);

    // The owner's "window closed" callback; run at most once per close.
    std::function<void()> windowCloseMethodCalled;
    std::shared_ptr<platform::UndoManager> privateUndoManager;
    std::shared_ptr<WindowEventData> editorData;
    platform::CancellableSet subscriptions;
    // False when made, true when shown, false when closed or hidden (repeats allowed); minimising is neither.
    const std::shared_ptr<platform::PassthroughSubject<bool>> isVisiblePublisher =
        std::make_shared<platform::PassthroughSubject<bool>>();
    bool inWindowClosed = false;

    std::shared_ptr<platform::UndoManager> windowWillReturnUndoManager() const { return privateUndoManager; }
    // Shows the window and brings it to the front. The first time, a window neither placed by its owner nor given a
    // saved frame opens with its frame at the corner of the main screen's usable area, and a frame no screen shows
    // whole is moved onto one.
    void showWindow();
    // Closes the window, then sends false on isVisiblePublisher.
    virtual void close();

protected:
    // Hides the window and lets it go once the event loop is back (it may be inside one of its own events).
    void releaseWindow();

private:
    void setUpWindow(const QString& name, QWidget* rootView, std::shared_ptr<WindowEventData> editorData,
                     std::shared_ptr<platform::UndoManager> undoManager, StyleMask styleMask);

    QPointer<KeyAndMainWindow> window_;
    QString name_;
    bool shownOnce_ = false;
};

} // namespace mbw
