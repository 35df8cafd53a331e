#include "app/Views/Workspace/PresentationWindowController.h"

#include "app/Views/Transport/RecordingNotice.h"
#include "app/Views/Workspace/DefaultPanes.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "Platform/WindowServer/WindowFraming.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <cmath>
#include <utility>

namespace mbw {

namespace {

std::shared_ptr<PresentationWindowController>& presentationSlot() {
    static std::shared_ptr<PresentationWindowController> controller;
    return controller;
}

// Below the notice, so that it does not touch the strip's edge.
constexpr int kNoticeMargin = 4;

std::shared_ptr<PresentationControl>& stripSlot() {
    static std::shared_ptr<PresentationControl> controller;
    return controller;
}

// The strip's content: the scene buttons in the middle, and under them the recording's notice while there is one:
// during a show the operator looks here, and the workspace's toolbar may be hidden behind the presentation. Under
// the buttons, not beside them, the line fits the strip's width as the buttons make it.
QWidget* makeControllerView(const std::shared_ptr<SceneListSlice>& sceneList) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("controllerView"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (const auto& makeSelector = WorkspaceSlots::shared().sceneSelector; makeSelector && sceneList)
        buttons->addWidget(makeSelector(sceneList, view));
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* notice = new RecordingNoticeLabel(RecordingNotices::shared(), view);
    notice->setContentsMargins(0, 0, 0, kNoticeMargin);
    column->addWidget(notice, 0, Qt::AlignHCenter);
    return view;
}

// Keeps the strip as tall as its content: taller while a notice shows under the buttons, back when it goes (or
// when the strip is shown again after the notice went while it was hidden).
class StripHeightKeeper final : public QObject {
public:
    StripHeightKeeper(QWidget* strip, QWidget* notice) : QObject(strip), strip_(strip), notice_(notice) {
        strip->installEventFilter(this);
        notice->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool noticeChanged = watched == notice_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide);
        const bool stripShown = watched == strip_ && event->type() == QEvent::Show;
        if ((noticeChanged || stripShown) && strip_ && notice_) {
            // The layouts between the notice and the strip hear of its change only on a later turn: asked now,
            // they would still count a hidden notice.
            for (QWidget* between = notice_->parentWidget(); between && between != strip_;
                 between = between->parentWidget()) {
                if (between->layout())
                    between->layout()->invalidate();
                between->updateGeometry();
            }
            if (strip_->layout())
                strip_->layout()->invalidate();
            strip_->setFixedHeight(strip_->sizeHint().height());
        }
        return false;
    }

private:
    QPointer<QWidget> strip_;
    QPointer<QWidget> notice_;
};

// Tells the strip's owner when the strip changes size (a notice makes it taller, or wider than its buttons), so
// that it is placed again.
class ResizeFollower final : public QObject {
public:
    ResizeFollower(QWidget* followed, std::function<void()> resized)
        : QObject(followed), followed_(followed), resized_(std::move(resized)) {
        followed->installEventFilter(this);
    }

    void stop() {
        resized_ = nullptr;
        if (followed_)
            followed_->removeEventFilter(this);
        deleteLater();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (resized_ && watched == followed_ && event->type() == QEvent::Resize)
            resized_();
        return false;
    }

private:
    QPointer<QWidget> followed_;
    std::function<void()> resized_;
};

QWidget* makePreview(const std::shared_ptr<RenderingPreviewObservable>& previewer) {
    QWidget* view = programOutputView(previewer);
    view->setObjectName(QStringLiteral("presentationPreview"));
    return view;
}

// Tells the strip where the presentation window's frame is whenever it moves, changes size or is shown.
class FrameFollower final : public QObject {
public:
    FrameFollower(QWidget* followed, std::function<void(const QRect&)> place)
        : QObject(followed), followed_(followed), surface_(followed->windowHandle()), place_(std::move(place)) {
        followed->installEventFilter(this);
        if (surface_)
            surface_->installEventFilter(this);
    }

    void stop() {
        place_ = nullptr;
        if (followed_)
            followed_->removeEventFilter(this);
        if (surface_)
            surface_->removeEventFilter(this);
        deleteLater();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!place_ || !followed_ || (watched != followed_ && watched != surface_))
            return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
        // The window manager's decorations come with no move of their own, before the window is mapped: its
        // exposure, first paint and activation come after them.
        case QEvent::Expose:
        case QEvent::UpdateRequest:
        case QEvent::ActivationChange:
            place_(followed_->frameGeometry());
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QWidget> followed_;
    QPointer<QWindow> surface_;
    std::function<void(const QRect&)> place_;
};

// Keeps the presentation above ordinary windows while it covers a screen (full screen, or a frame holding a whole
// screen): an application an input opens then comes up below what the audience sees, not over it. A full-screen
// window that loses the focus to a new window is no longer kept on top by every window manager.
//
// The strip goes along: left an ordinary window it would go below the presentation it has to lie over.
class AboveKeeper final : public QObject {
public:
    AboveKeeper(QWidget* presentation, std::function<QWidget*()> strip)
        : QObject(presentation), presentation_(presentation), strip_(std::move(strip)) {
        presentation->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != presentation_)
            return false;
        switch (event->type()) {
        case QEvent::Hide:
            // A window manager drops the states of a window that is withdrawn: asked again at the next show.
            kept_ = false;
            break;
        case QEvent::Show:
        case QEvent::WindowStateChange:
            // The strip may have come or been shown again since.
            if (!update() && kept_)
                keepStripAlong();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Made full screen, the presentation is raised to the top of its layer, over the strip: up it goes again.
            if (!update() && kept_)
                keepStripAlong();
            break;
        case QEvent::ActivationChange:
            // A full-screen window that loses the focus (to a window another program opens) is restacked at the top
            // of the layer it keeps, over the strip there: up the strip goes again.
            if (kept_)
                keepStripAlong();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Whether the state changed.
    bool update() {
        QWindow* surface = presentation_ ? presentation_->windowHandle() : nullptr;
        if (!surface || !presentation_->isVisible())
            return false;
        const bool covering = presentation_->isFullScreen() || coversAScreen(presentation_->frameGeometry());
        if (covering == kept_)
            return false;
        kept_ = covering;
        platform::setKeptAbove(*surface, covering);
        keepStripAlong();
        return true;
    }

    void keepStripAlong() {
        QWidget* strip = strip_ ? strip_() : nullptr;
        if (!strip || !strip->windowHandle() || !strip->isVisible())
            return;
        platform::setKeptAbove(*strip->windowHandle(), kept_);
        strip->raise();
    }

    static bool coversAScreen(const QRect& frame) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        return std::any_of(screens.begin(), screens.end(),
                           [&](const QScreen* screen) { return frame.contains(screen->geometry()); });
    }

    QPointer<QWidget> presentation_;
    std::function<QWidget*()> strip_;
    bool kept_ = false;
};

// A window the window manager takes in already full screen (shown again as it was closed) is moved to the screen's
// corner, and Qt's native window hears of it, but the widget can keep the place it had before: the strip would then
// follow a frame that is not there, and clicks land off their mark. Told of its native window's place again, the
// widget takes it. A full-screen window is placed by the window manager alone, so the native window's place is the
// one to hold.
class FullScreenPlaceKeeper final : public QObject {
public:
    explicit FullScreenPlaceKeeper(QWidget* window)
        : QObject(window), window_(window), surface_(window->windowHandle()) {
        if (surface_)
            surface_->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != surface_)
            return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
            // Once the window has taken the event in.
            QMetaObject::invokeMethod(this, [this] { catchUp(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void catchUp() {
        if (!window_ || !surface_ || !window_->isVisible() || !window_->isFullScreen())
            return;
        // The content's place against the content's: pos() counts the decorations Qt last read, and a window manager
        // that leaves full screen to the client keeps them, so the two would never agree and each catching up would
        // ask for another.
        const QPoint native = surface_->position();
        if (window_->geometry().topLeft() == native)
            return;
        QMoveEvent moved(native, window_->geometry().topLeft());
        QCoreApplication::sendEvent(surface_, &moved);
    }

    QPointer<QWidget> window_;
    QPointer<QWindow> surface_;
};

constexpr double kGapAbove = 8.0;
constexpr double kTolerance = 1.0;

} // namespace

// ---- PresentationWindowController

std::shared_ptr<PresentationWindowController> PresentationWindowController::shared() {
    return presentationSlot();
}

void PresentationWindowController::showPresentation(const std::shared_ptr<RenderingPreviewObservable>& previewer,
                                                    const std::shared_ptr<SceneListSlice>& sceneList) {
    if (const auto controller = shared()) {
        controller->showWindow();
        return;
    }
    const auto controller = makeWindowController<PresentationWindowController>(
        QStringLiteral("Presentation"), makePreview(previewer), std::make_shared<WindowEventData>(), nullptr,
        StyleMask::standard);
    // A first presentation goes in the middle of the screen, where its strip has room above it (the top left
    // corner, where new windows start, leaves none).
    if (!QSettings().contains(frameAutosaveName(QStringLiteral("Presentation")))) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = controller->window()->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            controller->window()->move(frame.topLeft());
        }
    }
    presentationSlot() = controller;
    new FullScreenPlaceKeeper(controller->window());
    new AboveKeeper(controller->window(), [] {
        const auto strip = PresentationControl::shared();
        return strip ? static_cast<QWidget*>(strip->window()) : nullptr;
    });
    controller->showWindow();
    // Closed by its close button or the Close item, the presentation goes completely, strip included.
    const std::weak_ptr<PresentationWindowController> weakController = controller;
    controller->windowCloseMethodCalled = [weakController] {
        if (weakController.lock())
            hidePresentation();
    };
    PresentationControl::showControlStrip(sceneList, controller->window());
}

void PresentationWindowController::hidePresentation() {
    // Taken out first: closing the window calls back here, and that call finds nothing left to do.
    const auto controller = std::exchange(presentationSlot(), nullptr);
    if (!controller)
        return;
    const auto strip = std::exchange(stripSlot(), nullptr);
    if (strip)
        strip->followSubscriptions.clear();
    // Also when minimised: the strip must not stay behind on its own.
    controller->close();
    if (strip)
        strip->close();
}

namespace {

KeyAndMainWindow* shownPresentationWindow() {
    const auto controller = PresentationWindowController::shared();
    KeyAndMainWindow* window = controller ? controller->window() : nullptr;
    return window && window->isVisible() ? window : nullptr;
}

} // namespace

void PresentationWindowController::toggleFullScreen() {
    KeyAndMainWindow* window = shownPresentationWindow();
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) ^ Qt::WindowFullScreen);
    window->raise();
    window->activateWindow();
}

bool PresentationWindowController::canToggleFullScreen() {
    return shownPresentationWindow() != nullptr;
}

bool PresentationWindowController::isFullScreen() {
    const KeyAndMainWindow* window = shownPresentationWindow();
    return window && window->isFullScreen();
}

// ---- PresentationControl

std::shared_ptr<PresentationControl> PresentationControl::shared() {
    return stripSlot();
}

void PresentationControl::setShared(std::shared_ptr<PresentationControl> controller) {
    stripSlot() = std::move(controller);
}

void PresentationControl::showControlStrip(const std::shared_ptr<SceneListSlice>& sceneList,
                                           QWidget* presentationWindow) {
    if (const auto strip = shared()) {
        strip->showWindow();
        return;
    }
    const auto strip = makeWindowController<PresentationControl>(QStringLiteral("Controller"),
                                                                 makeControllerView(sceneList),
                                                                 std::make_shared<WindowEventData>(), nullptr,
                                                                 StyleMask::resizableOnly);
    // As tall as its buttons (and the notice under them while there is one); as wide as it was made or saved.
    strip->window()->setFixedHeight(strip->window()->sizeHint().height());
    if (auto* notice = strip->window()->findChild<RecordingNoticeLabel*>())
        new StripHeightKeeper(strip->window(), notice);
    setShared(strip);
    // Kept above the presentation by the window manager, full screen included, where it may have to lie over it.
    if (presentationWindow) {
        // X11 hears of a transient parent (WM_TRANSIENT_FOR) only from a window of a transient type: as a plain
        // window the strip would stay under a full-screen presentation, out of reach.
        KeyAndMainWindow* own = strip->window();
        own->setWindowFlags((own->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
        strip->window()->winId();
        presentationWindow->winId();
        if (QWindow* surface = strip->window()->windowHandle())
            surface->setTransientParent(presentationWindow->windowHandle());
    }
    strip->showWindow();
    strip->followPresentationWindow(presentationWindow);
}

void PresentationControl::followPresentationWindow(QWidget* presentationWindow) {
    followSubscriptions.clear();
    if (!presentationWindow)
        return;
    const std::weak_ptr<PresentationControl> weakSelf =
        std::static_pointer_cast<PresentationControl>(shared_from_this());
    auto* follower = new FrameFollower(presentationWindow, [weakSelf](const QRect& frame) {
        if (const auto self = weakSelf.lock())
            self->placeAbove(frame);
    });
    followSubscriptions.insert(platform::AnyCancellable([follower = QPointer<FrameFollower>(follower)] {
        if (follower)
            follower->stop();
    }));
    if (KeyAndMainWindow* strip = window()) {
        auto* resizes = new ResizeFollower(strip, [weakSelf, presentation = QPointer<QWidget>(presentationWindow)] {
            const auto self = weakSelf.lock();
            if (self && presentation)
                self->placeAbove(presentation->frameGeometry());
        });
        followSubscriptions.insert(platform::AnyCancellable([resizes = QPointer<ResizeFollower>(resizes)] {
            if (resizes)
                resizes->stop();
        }));
    }
    placeAbove(presentationWindow->frameGeometry());
}

void PresentationControl::placeAbove(const QRect& presentationFrame) {
    placeAbove(QRectF(presentationFrame));
}

void PresentationControl::placeAbove(const QRectF& presentationFrame) {
    KeyAndMainWindow* strip = window();
    if (!strip)
        return;
    QRect own = strip->frameGeometry();
    // Read while the window manager is still framing the strip, the frame can be one that does not even hold the
    // window (one pixel, say): the window's own rectangle is nearer the truth.
    if (!own.contains(strip->geometry()))
        own = strip->geometry();
    double x = presentationFrame.center().x() - 0.5 * own.width();
    double y = presentationFrame.top() - kGapAbove - own.height();
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    // Whole on one screen, where it can be reached: above a presentation at the top of its screen (full screen, or
    // maximised) there is no room, and the strip then lies over the presentation's top edge.
    const QRect wanted(int(std::lround(x)), int(std::lround(y)), own.width(), own.height());
    if (const QRect kept = frameWithinUsableArea(wanted, presentationFrame.toAlignedRect());
        kept.topLeft() != wanted.topLeft()) {
        x = kept.x();
        y = kept.y();
    }
    if (std::abs(own.x() - x) <= kTolerance && std::abs(own.y() - y) <= kTolerance)
        return;
    strip->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

} // namespace mbw
