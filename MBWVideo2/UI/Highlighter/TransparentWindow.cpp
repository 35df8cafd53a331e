#include "MBWVideo2/UI/Highlighter/TransparentWindow.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/WindowServer/WindowStacking.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace mbw {

TransparentWindow::TransparentWindow() {
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    setTitle(QStringLiteral("Highlights"));
}

void TransparentWindow::setContent(const QSize& size, const QImage& part, const QPoint& at) {
    if (picture_.size() != size) {
        picture_ = QImage(size, QImage::Format_RGB32);
        picture_.fill(Qt::black);
    }
    QPainter painter(&picture_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(at, part);
    painter.end();
    update(QRect(at, part.size()));
}

void TransparentWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect dirty = event->rect();
    painter.drawImage(dirty.topLeft(), picture_, dirty);
}

namespace {

// How often the windows above the outlined ones are looked at while outlines show: the window manager tells no one
// when it restacks.
constexpr double kCoverLooksPerSecond = 5;

// The windows the outlines go around.
std::set<std::uint32_t> windowsOf(const std::vector<PlacedOutline>& outlines) {
    std::set<std::uint32_t> windows;
    for (const PlacedOutline& outline : outlines)
        if (outline.windowID != 0)
            windows.insert(outline.windowID);
    return windows;
}

} // namespace

DesktopOverlayWindow::DesktopOverlayWindow(std::weak_ptr<HighlightableSublist> sublist)
    : window_(std::make_unique<TransparentWindow>()) {
    MBW_ASSERT_MAIN_QUEUE();
    root_ = std::make_unique<HighlighterRootView>(std::move(sublist), [this] { redraw(); });
    stopObservingClearance_ = OutlineClearance::observe([this] { redraw(); });
    coverPoll_ = platform::TimerSource::create(platform::DispatchQueue::main());
    coverPoll_->setEventHandler([this] {
        if (shown_ && lookAtCovers(root_->outlines()))
            redraw();
    });
}

DesktopOverlayWindow::~DesktopOverlayWindow() {
    coverPoll_->cancel();
    stopObservingClearance_();
    root_.reset();
}

bool DesktopOverlayWindow::lookAtCovers(const std::vector<PlacedOutline>& outlines) {
    const std::set<std::uint32_t> windows = windowsOf(outlines);
    lookedAt_ = windows;
    std::map<std::uint32_t, QRegion> covers =
        windows.empty() ? std::map<std::uint32_t, QRegion>{}
                        : platform::regionsCoveredAbove(std::vector<std::uint32_t>(windows.begin(), windows.end()));
    if (covers == covers_)
        return false;
    covers_ = std::move(covers);
    return true;
}

QRegion DesktopOverlayWindow::clearance() const {
    return OutlineClearance::region().translated(-window_->geometry().topLeft());
}

void DesktopOverlayWindow::showShape(const QRegion& shape) {
    shownShape_ = shape;
    if (shape.isEmpty()) {
        // An empty shape would show the whole window: while nothing is to be seen it stays unmapped.
        window_->hide();
        return;
    }
    window_->setMask(shape);
    if (!window_->isVisible())
        window_->show();
}

QRect DesktopOverlayWindow::toDesktopGeometry(const QRectF& quad1Rect, const QRect& mainGeometry) {
    const QRectF flipped(mainGeometry.x() + quad1Rect.x(),
                         mainGeometry.y() + mainGeometry.height() - (quad1Rect.y() + quad1Rect.height()),
                         quad1Rect.width(), quad1Rect.height());
    return flipped.toAlignedRect();
}

QRegion DesktopOverlayWindow::visibleRegion(const QImage& picture, const QRect& within) {
    const QRect area = within & picture.rect();
    if (area.isEmpty())
        return {};
    // One bit per pixel: set where alpha is at least one half.
    const QImage mask = picture.copy(area).createAlphaMask(Qt::ThresholdAlphaDither);
    QRegion region(QBitmap::fromImage(mask));
    region.translate(area.topLeft());
    return region;
}

void DesktopOverlayWindow::show(const QRectF& quad1Frame) {
    frame_ = quad1Frame;
    shown_ = true;
    place();
    lookAtCovers(root_->outlines());
    const auto period = platform::secondsToDuration(1.0 / kCoverLooksPerSecond);
    coverPoll_->schedule(platform::saturatingAdd(platform::DispatchQueue::main()->scheduler()->now(), period), period);
    coverPoll_->resume();
    root_->refresh(); // redraws and raises
}

void DesktopOverlayWindow::setFrame(const QRectF& quad1Frame) {
    frame_ = quad1Frame;
    place();
    if (shown_)
        redraw();
}

void DesktopOverlayWindow::hide() {
    shown_ = false;
    coverPoll_->suspend();
    covers_.clear();
    drawnCovers_.clear();
    lookedAt_.clear();
    window_->hide();
    shape_ = QRegion();
    shownShape_ = QRegion();
    // Drawn afresh when shown again; nothing screen-sized is kept meanwhile.
    canvas_ = QImage();
    drawn_.clear();
}

void DesktopOverlayWindow::place() {
    const QScreen* main = QGuiApplication::primaryScreen();
    const QRect mainGeometry = main ? main->geometry() : QRect();
    window_->setGeometry(toDesktopGeometry(frame_, mainGeometry));
}

void DesktopOverlayWindow::redraw() {
    if (!shown_)
        return;
    // The outlines are the program's: while it is out of sight, so are they.
    if (OutlineClearance::programIsHidden()) {
        if (!shownShape_.isEmpty() || window_->isVisible())
            showShape(QRegion());
        return;
    }
    const QSize size(int(std::ceil(frame_.width())), int(std::ceil(frame_.height())));
    const std::vector<PlacedOutline> outlines = root_->outlines();
    // A window outlined for the first time is looked at now, not at the next look.
    if (windowsOf(outlines) != lookedAt_)
        lookAtCovers(outlines);
    if (canvas_.size() == size && outlines == drawn_ && covers_ == drawnCovers_ && !drawnBounds_.isEmpty()) {
        // Nothing to draw again (an outline told of a place it already had, or a window kept clear moved): only
        // follow the windows kept clear, and stay above other windows.
        if (const QRegion shape = shape_ - clearance(); shape != shownShape_)
            showShape(shape);
        if (window_->isVisible())
            window_->raise();
        return;
    }
    if (canvas_.size() != size) {
        canvas_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        canvas_.fill(Qt::transparent);
        drawnBounds_ = canvas_.rect();
    }
    QRectF bandBounds;
    for (const PlacedOutline& outline : outlines) {
        if (outline.look.opacity > 0)
            bandBounds |= outlineBand(outline.rect, outline.look).boundingRect();
    }
    const QRect bounds = bandBounds.toAlignedRect() & canvas_.rect();
    // Only what the outlines covered before and cover now is drawn again.
    const QRect dirty = (bounds | drawnBounds_) & canvas_.rect();
    {
        QPainter painter(&canvas_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(dirty, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Without a compositor pixels cannot be blended with what lies below: an outline is drawn at full
        // strength unless it is hidden, and its shape is cut where its antialiased edge reaches one half. Each
        // leaves out what covers its window.
        const QPoint origin = window_->geometry().topLeft();
        for (const PlacedOutline& outline : outlines) {
            QRegion clip(dirty);
            if (const auto cover = covers_.find(outline.windowID); outline.windowID != 0 && cover != covers_.end())
                clip -= cover->second.translated(-origin);
            painter.setClipRegion(clip);
            drawOutlines(painter, {outline}, OpacityRule::OnlyHideAtZero);
        }
    }
    drawn_ = outlines;
    drawnCovers_ = covers_;
    drawnBounds_ = bounds;
    shape_ = visibleRegion(canvas_, bounds);
    // Opaque, each edge pixel in its outline's own colour: the shape decides what is seen.
    const QImage part =
        canvas_.copy(dirty).convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB32);
    window_->setContent(size, part, dirty.topLeft());
    showShape(shape_ - clearance());
    if (window_->isVisible())
        window_->raise();
}

} // namespace mbw
