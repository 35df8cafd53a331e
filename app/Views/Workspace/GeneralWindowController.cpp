#include "app/Views/Workspace/GeneralWindowController.h"

#include "app/Model/Store/OveltaVidmixStore.h"

#include "MBWShared2/Timing/Debounce.h"
#include "MBWVideo2/UI/Highlighter/OutlineClearance.h"

#include "Platform/WindowServer/WindowFraming.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace mbw {

namespace {

bool has(StyleMask mask, StyleMask bit) {
    return (static_cast<unsigned>(mask) & static_cast<unsigned>(bit)) != 0;
}

// A frameless window, or one the window manager leaves alone, has no decorations to wait for: its content is its
// frame.
bool bare(const QWidget& window) {
    return window.windowFlags() & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
}

} // namespace

namespace {

// From a window's show until the window manager has decorated it: puts its frame, title bar and borders included,
// where `wanted` says, from the frame the window manager gave it. Before the decorations are known, X takes a
// position as the content's (Qt asks for static gravity once the native window exists), so the frame can only be
// set once they are. Qt learns of them from its window's events, and only from some: when it asked before the
// window manager framed the window (or while it was building the frame) and no event follows, it keeps what it read.
// So the keeper also looks every little while, acts only on the frame X shows, and has Qt read the decorations again
// while its frame is not that one.
class FrameKeeper final : public QObject {
public:
    // `wanted` gives the frame wanted from the one the window has; its size counts only when `sized`.
    FrameKeeper(QWidget* window, std::function<QRect(const QRect&)> wanted, bool sized)
        : QObject(window), window_(window), wanted_(std::move(wanted)), sized_(sized) {
        window->installEventFilter(this);
        poll_.setInterval(kPollInterval);
        connect(&poll_, &QTimer::timeout, this, [this] { check(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || done_)
            return false;
        switch (event->type()) {
        case QEvent::Hide:
            // Nothing to wait for while hidden; the window manager frames the window anew at the next show.
            poll_.stop();
            break;
        case QEvent::Show:
            // The window manager frames the window anew: the waiting and the tries count from here.
            poll_.start();
            shown_.start();
            tries_ = 0;
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::UpdateRequest:
            check();
            break;
        default:
            break;
        }
        return false;
    }

    // Until the window is where it was asked to be, or waiting for that has ended.
    bool placing() const { return !done_; }

    // Before the first show: the frame taken as the content, the decorations unknown.
    void placeUndecorated() { apply(wanted_(window_->frameGeometry()), QSize(0, 0)); }

private:
    static constexpr std::chrono::milliseconds kPollInterval{50};
    // Past this after its latest show, a window still not framed (a window manager that does not decorate) is left
    // as is.
    static constexpr std::chrono::seconds kPatience{10};

    void check() {
        if (done_ || !window_->isVisible())
            return;
        if (shown_.isValid() && shown_.hasExpired(std::chrono::milliseconds(kPatience).count()))
            return finish();
        QWindow* handle = window_->windowHandle();
        if (!handle)
            return;
        // The native window's view: its decorations as last read.
        const QRect outer = handle->frameGeometry();
        const QRect inner = handle->geometry();
        if (inner != window_->geometry())
            return; // the native window has not caught up with the widget yet
        if (!bare(*window_)) {
            const bool qtSeesFrame = outer != inner && outer.contains(inner);
            const platform::Framing framing = platform::framingOf(*handle);
            // Off X11 Qt's view is all there is. On X11 it must be X's: Qt may have read the decorations before the
            // window manager framed the window, or while it was building the frame (the content not yet in place in
            // it), and keep that until an event makes it read them again. A frame no larger than the content is one
            // still being built, however much the two agree.
            const bool agrees = qtSeesFrame && (framing == platform::Framing::unknown ||
                                                (framing == platform::Framing::framed &&
                                                 platform::managedFrameOf(*handle) == outer));
            if (!agrees) {
                if (framing != platform::Framing::framed) {
                    differing_.invalidate();
                    return; // not decorated yet
                }
                // Framed: after a little while still not as X has it (a move of ours may be on its way), have Qt
                // read the decorations again, and again a little while later should that not do.
                if (!differing_.isValid())
                    differing_.start();
                else if (differing_.hasExpired(4 * kPollInterval.count())) {
                    platform::rereadDecorations(*handle);
                    differing_.start();
                }
                return;
            }
            differing_.invalidate();
        }
        // The widget takes its window's decorations on a move or resize only.
        if (window_->frameGeometry() != outer) {
            QMoveEvent moved(handle->position(), handle->position());
            QCoreApplication::sendEvent(handle, &moved);
        }
        const QRect wanted = wanted_(outer);
        // Once right (or after a few tries, should the window manager insist), the window is the user's.
        if ((outer.topLeft() == wanted.topLeft() && (!sized_ || outer.size() == wanted.size())) || ++tries_ > 5)
            return finish();
        apply(wanted, outer.size() - inner.size());
    }

    // move() places the frame, with the decorations as the window last read them; the content gives them room.
    void apply(const QRect& wanted, const QSize& decorations) {
        if (sized_)
            window_->resize(wanted.size() - decorations);
        window_->move(wanted.topLeft());
    }

    void finish() {
        done_ = true;
        poll_.stop();
        deleteLater();
    }

    QWidget* window_;
    std::function<QRect(const QRect&)> wanted_;
    bool sized_;
    QTimer poll_;
    QElapsedTimer shown_;
    // Since when Qt has seen another frame than X.
    QElapsedTimer differing_;
    int tries_ = 0;
    bool done_ = false;
};

} // namespace

void placeFrame(QWidget* window, const QRect& frame) {
    auto* keeper = new FrameKeeper(window, [frame](const QRect&) { return frame; }, true);
    keeper->placeUndecorated();
}

namespace {

// `frame` within `room`: no larger than it, and moved into it as little as it takes. In 64 bits: a saved frame may lie
// anywhere an int reaches.
QRect intoRoom(const QRect& frame, const QRect& room) {
    const QSize size = frame.size().boundedTo(room.size());
    const auto into = [](qint64 start, qint64 length, qint64 roomStart, qint64 roomLength) {
        return int(std::clamp(start, roomStart, std::max(roomStart, roomStart + roomLength - length)));
    };
    return QRect(into(frame.left(), size.width(), room.left(), room.width()),
                 into(frame.top(), size.height(), room.top(), room.height()), size.width(), size.height());
}

// The screen `frame` overlaps most, else the main one.
const QScreen* screenFor(const QRect& frame) {
    const QScreen* best = QGuiApplication::primaryScreen();
    qint64 most = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(frame);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > most) {
            most = area;
            best = screen;
        }
    }
    return best;
}

} // namespace

QRect frameWithinUsableArea(const QRect& frame) { return frameWithinUsableArea(frame, frame); }

QRect frameWithinUsableArea(const QRect& frame, const QRect& onScreenOf) {
    const QScreen* best = screenFor(onScreenOf);
    return best ? intoRoom(frame, best->availableGeometry()) : frame;
}

namespace {

// A shown window its content makes larger (a section that appears, growing its smallest size) would reach past the
// screen where it was placed, its buttons out of reach: it is moved back within the usable area as little as it
// takes. A size the user gives it by hand is left as it is (larger than the content needs, it is not at its least).
class GrowthKeeper final : public QObject {
public:
    explicit GrowthKeeper(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize)
            grown(*static_cast<QResizeEvent*>(event));
        return false;
    }

private:
    void grown(const QResizeEvent& event) const {
        const QSize before = event.oldSize();
        const QSize now = event.size();
        if (!before.isValid() || !window_->isVisible())
            return;
        const bool forced = (now.height() > before.height() && now.height() == window_->minimumHeight()) ||
                            (now.width() > before.width() && now.width() == window_->minimumWidth());
        if (!forced)
            return;
        const QWindow* handle = window_->windowHandle();
        if (!handle || platform::framingOf(*handle) == platform::Framing::unknown)
            return;
        // The new size, with the decorations as last read.
        const QRect outer = window_->frameGeometry();
        const QRect wanted = frameWithinUsableArea(outer);
        if (wanted.topLeft() != outer.topLeft())
            window_->move(wanted.topLeft());
    }

    QWidget* window_;
};

} // namespace

void keepWithinUsableArea(QWidget* window) {
    new GrowthKeeper(window);
    // What reaches past the screen is the window manager's decorations, on X11: elsewhere the window's geometry is
    // all there is, and Qt keeps that on the screen itself.
    new FrameKeeper(
        window,
        [window](const QRect& frame) {
            const QWindow* handle = window->windowHandle();
            if (!handle || platform::framingOf(*handle) == platform::Framing::unknown)
                return frame;
            return frameWithinUsableArea(frame);
        },
        true);
}

QRect frameOnScreen(const QRect& frame) {
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(frame))
            return frame;
    const QScreen* best = screenFor(frame);
    return best ? intoRoom(frame, best->availableGeometry()) : frame;
}

namespace {

// The start of the layout QWidget::saveGeometry() writes (versions 1 to 3): its mark, version and frame.
struct SavedHead {
    static constexpr quint32 kMagic = 0x1D9D0CB;
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
};

QDataStream& operator>>(QDataStream& stream, SavedHead& head) {
    return stream >> head.magic >> head.major >> head.minor >> head.frame;
}

} // namespace

bool restoreSavedFrame(QWidget* window, const QByteArray& saved) {
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    SavedHead head;
    QRect normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    qint32 screenWidth = 0;
    QRect geometry(0, 0, 1, 1);
    stream >> head >> normal >> screen >> maximized >> fullScreen;
    const quint16 major = head.major;
    if (major > 1)
        stream >> screenWidth;
    if (major > 2)
        stream >> geometry;
    const bool whole = stream.status() == QDataStream::Ok && head.magic == SavedHead::kMagic && major >= 1 &&
                       major <= 3 && head.frame.isValid() && normal.isValid() && geometry.isValid();
    // Qt moves a frame onto the screen but keeps its size: none empty, none beyond all the screens together.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect desk = primary ? primary->virtualGeometry() : QRect();
    const auto fits = [&desk](const QRect& rect) {
        const qint64 width = qint64(rect.right()) - rect.left() + 1;
        const qint64 height = qint64(rect.bottom()) - rect.top() + 1;
        return width > 0 && height > 0 && (desk.isEmpty() || (width <= desk.width() && height <= desk.height()));
    };
    if (!whole || !fits(normal) || !fits(geometry))
        return false;
    if (window->restoreGeometry(saved))
        return true;
    // Qt refuses a frame saved on a screen more than a quarter narrower or wider than the one of that number now,
    // taking it for a change of scale; a monitor unplugged or rearranged does the same, and the window keeps its
    // saved size and place, within the usable area of a screen as Qt's own restore keeps them (not every window has a
    // frame keeper). A maximized window keeps its normal frame to come back to.
    QRect rect = major > 2 && !maximized && !fullScreen ? geometry : normal;
    if (const QScreen* target = screenFor(rect))
        rect = intoRoom(rect, target->availableGeometry());
    window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    window->setGeometry(rect);
    if (fullScreen)
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    else if (maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    return true;
}

std::optional<QByteArray> withFrameAsShown(const QByteArray& saved, const QRect& content, const QRect& qtFrame,
                                           const QRect& managed, bool placing) {
    const auto holds = [&content](const QRect& frame) { return frame.isValid() && frame.contains(content); };
    const auto decorated = [&holds, &content](const QRect& frame) { return holds(frame) && frame != content; };
    // While a decorated window is placed, X not showing the decorations yet means not framed yet.
    if (placing && !decorated(managed) && !decorated(qtFrame))
        return std::nullopt;
    const QRect frame = placing && !decorated(managed) ? qtFrame
                        : holds(managed)               ? managed
                        : holds(qtFrame)               ? qtFrame
                                                       : content;
    QDataStream in(saved);
    in.setVersion(QDataStream::Qt_4_0);
    SavedHead head;
    in >> head;
    if (in.status() != QDataStream::Ok || head.magic != SavedHead::kMagic || head.frame == frame)
        return saved;
    QByteArray fixed = saved;
    QDataStream out(&fixed, QIODevice::ReadWrite);
    out.setVersion(QDataStream::Qt_4_0);
    out.device()->seek(8);
    out << frame;
    return fixed;
}

std::optional<QByteArray> savedFrameOf(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    const QRect managed = handle ? platform::managedFrameOf(*handle) : QRect();
    const QObjectList& children = window.children();
    // A hidden window has no frame to wait for: what it has is saved (a move while hidden too). Nor has a full-screen
    // one, which the window manager places alone: a keeper still waiting for the frame it was shown with would wait
    // in vain, and a close then (the window gone before the wait ends) would keep what was saved before.
    const bool placing = !bare(window) && window.isVisible() && !window.isFullScreen() &&
                         std::any_of(children.begin(), children.end(), [](const QObject* child) {
                             const auto* keeper = dynamic_cast<const FrameKeeper*>(child);
                             return keeper && keeper->placing();
                         });
    return withFrameAsShown(window.saveGeometry(), window.geometry(), window.frameGeometry(), managed, placing);
}

Qt::WindowFlags windowFlagsForStyle(StyleMask styleMask) {
    if (!has(styleMask, StyleMask::titled))
        return Qt::Window | Qt::FramelessWindowHint;
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (has(styleMask, StyleMask::closable))
        flags |= Qt::WindowCloseButtonHint;
    if (has(styleMask, StyleMask::miniaturizable))
        flags |= Qt::WindowMinimizeButtonHint;
    if (has(styleMask, StyleMask::resizable))
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// ---- KeyAndMainWindow

namespace {
// A drag moves a window many times a second; its frame is written once it rests.
constexpr double kFrameSaveDelay = 0.5;
} // namespace

KeyAndMainWindow::KeyAndMainWindow(StyleMask styleMask, QWidget* parent)
    : QMainWindow(parent, windowFlagsForStyle(styleMask)), styleMask_(styleMask),
      frameSave_(std::make_unique<Debounce>(kFrameSaveDelay)) {
    // A quit ends the event loop without closing the windows.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { saveFrame(); });
}

KeyAndMainWindow::~KeyAndMainWindow() = default;

void KeyAndMainWindow::cancelOperation() {
    leaveDeskView();
}

void KeyAndMainWindow::leaveDeskView() {
    if (auto store = OveltaVidmixStore::shared())
        store->dispatch(WorldActions::Scenes{SceneListActions::ShowDesk{}});
}

void KeyAndMainWindow::setFrameAutosaveName(const QString& name) {
    frameAutosaveName_ = name;
    if (name.isEmpty())
        return;
    const QSettings settings;
    const QVariant frame = settings.value(name);
    frameRestored_ = frame.isValid() && restoreSavedFrame(this, frame.toByteArray());
}

void KeyAndMainWindow::saveFrame() const {
    if (frameAutosaveName_.isEmpty())
        return;
    if (const auto frame = savedFrameOf(*this)) {
        QSettings().setValue(frameAutosaveName_, *frame);
        return;
    }
    // Not framed yet: saved once it is, or once the wait for it has ended (a window manager that does not decorate).
    // A quit has no later; what was saved before stays.
    const QPointer<const KeyAndMainWindow> self(this);
    frameSave_->run(
        [self] {
            if (self)
                self->saveFrame();
        },
        platform::DispatchQueue::main());
}

void KeyAndMainWindow::closeEvent(QCloseEvent* event) {
    if (windowShouldClose && !windowShouldClose()) {
        event->ignore();
        return;
    }
    // A copy: the callback may drop the controller, which clears the member while it runs.
    if (const auto closing = windowCloseMethodCalled)
        closing();
    saveFrame();
    event->accept();
}

void KeyAndMainWindow::keyPressEvent(QKeyEvent* event) {
    QMainWindow::keyPressEvent(event);
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelOperation();
        event->accept();
    }
}

void KeyAndMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        Q_EMIT keyStateChanged(isActiveWindow());
}

void KeyAndMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The workspace, the presentation and its strip: desktop outlines mark other programs' windows, never these.
    if (QWindow* surface = windowHandle())
        OutlineClearance::keepClear(surface);
    Q_EMIT visibilityChanged(true);
}

// Not when minimised (the window system's own, spontaneous, hide): a minimised window is still open, as
// isVisible() says, and whoever follows the visibility (the presenting flag) must not take it for closed.
void KeyAndMainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (!event->spontaneous())
        Q_EMIT visibilityChanged(false);
}

void KeyAndMainWindow::saveFrameSoon() {
    if (!isVisible() || frameAutosaveName_.isEmpty())
        return;
    const QPointer<KeyAndMainWindow> self(this);
    frameSave_->run(
        [self] {
            if (self)
                self->saveFrame();
        },
        platform::DispatchQueue::main());
}

void KeyAndMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    saveFrameSoon();
}

void KeyAndMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    saveFrameSoon();
}

// ---- GeneralWindowController

GeneralWindowController::GeneralWindowController() = default;

GeneralWindowController::~GeneralWindowController() {
    releaseWindow();
}

QString GeneralWindowController::frameAutosaveName(const QString& name) {
    return QStringLiteral("Ovelta Vidmixer ") + name;
}

void GeneralWindowController::setUpWindow(const QString& name, QWidget* rootView,
                                          std::shared_ptr<WindowEventData> editorData,
                                          std::shared_ptr<platform::UndoManager> undoManager, StyleMask styleMask) {
    Q_ASSERT(!window_);
    name_ = name;
    auto* window = new KeyAndMainWindow(styleMask);
    window_ = window;
    // An explicit place from the start (no window manager's choice racing a later move): the corner of the main
    // screen's usable area, taken as the frame's at the first show (showWindow()).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().topLeft());
    window->resize(kInitialContentSize);
    if (rootView)
        window->setCentralWidget(rootView);

    this->editorData = std::move(editorData);
    window->setWindowTitle(QStringLiteral("Storyboard ") + name);

    const std::weak_ptr<GeneralWindowController> weakSelf = weak_from_this();
    // The close sequence: the owner's callback once per close, not again while it runs.
    window->windowCloseMethodCalled = [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self || self->inWindowClosed)
            return;
        self->inWindowClosed = true;
        if (const auto closing = self->windowCloseMethodCalled)
            closing();
        self->inWindowClosed = false;
    };

    const auto visibility = connect(window, &KeyAndMainWindow::visibilityChanged, this, [weakSelf](bool visible) {
        if (const auto self = weakSelf.lock())
            self->isVisiblePublisher->send(visible);
    });
    subscriptions.insert(platform::AnyCancellable([visibility] { QObject::disconnect(visibility); }));
    isVisiblePublisher->send(window->isVisible());

    connect(window, &KeyAndMainWindow::keyStateChanged, this, [weakSelf](bool isKey) {
        if (const auto self = weakSelf.lock(); self && self->editorData)
            self->editorData->isKeyWindow.set(isKey);
    });

    window->winId(); // the native window, so that its handle can be named now
    if (this->editorData)
        this->editorData->window = window->windowHandle();
    privateUndoManager = std::move(undoManager);
    window->setFrameAutosaveName(frameAutosaveName(name));
}

void GeneralWindowController::showWindow() {
    if (!window_)
        return;
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    if (!shownOnce_) {
        shownOnce_ = true;
        // A new window opens at the corner of the main screen's usable area, unless its owner placed it; a saved
        // frame stays as saved. Either way a frame no screen shows whole is moved onto one.
        std::optional<QPoint> corner;
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!window_->frameRestored() && screen && window_->pos() == screen->availableGeometry().topLeft())
            corner = screen->availableGeometry().topLeft();
        // A frame that reaches off every screen is moved back onto one, and one larger than its usable area (saved
        // on a larger monitor) made to fit it.
        new FrameKeeper(
            window_,
            [corner](const QRect& frame) {
                QRect wanted = frame;
                if (corner)
                    wanted.moveTopLeft(*corner);
                return frameOnScreen(wanted);
            },
            true);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void GeneralWindowController::close() {
    if (window_)
        window_->close();
    isVisiblePublisher->send(false);
}

void GeneralWindowController::releaseWindow() {
    subscriptions.clear();
    if (!window_)
        return;
    KeyAndMainWindow* window = window_;
    window_ = nullptr;
    window->windowCloseMethodCalled = nullptr;
    window->windowShouldClose = nullptr;
    disconnect(window, nullptr, this, nullptr);
    // After the application object has gone there is no event loop left to delete it in.
    if (!QCoreApplication::instance())
        return;
    window->hide();
    window->deleteLater();
}

} // namespace mbw
