#include "MBWVideo2/UI/Highlighter/TransparentWindow.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace mbw {

TransparentWindow::TransparentWindow() {
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    setTitle(QStringLiteral("Highlights"));
}

void TransparentWindow::setContent(QImage picture, const QRegion& visible) {
    picture_ = std::move(picture);
    setMask(visible);
    update();
}

void TransparentWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, picture_);
}

DesktopOverlayWindow::DesktopOverlayWindow(std::weak_ptr<HighlightableSublist> sublist)
    : window_(std::make_unique<TransparentWindow>()) {
    MBW_ASSERT_MAIN_QUEUE();
    root_ = std::make_unique<HighlighterRootView>(std::move(sublist), [this] { redraw(); });
}

DesktopOverlayWindow::~DesktopOverlayWindow() {
    root_.reset();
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
    window_->hide();
}

void DesktopOverlayWindow::place() {
    const QScreen* main = QGuiApplication::primaryScreen();
    const QRect mainGeometry = main ? main->geometry() : QRect();
    window_->setGeometry(toDesktopGeometry(frame_, mainGeometry));
}

void DesktopOverlayWindow::redraw() {
    if (!shown_)
        return;
    const QSize size(int(std::ceil(frame_.width())), int(std::ceil(frame_.height())));
    const std::vector<PlacedOutline> outlines = root_->outlines();
    // Without a compositor pixels cannot be blended with what lies below: an outline is drawn at full strength
    // unless it is hidden, and its shape is cut where its antialiased edge reaches one half.
    const QImage drawn = drawOutlines(size, outlines, OpacityRule::OnlyHideAtZero);
    QRectF bounds;
    for (const PlacedOutline& outline : outlines) {
        if (outline.look.opacity > 0)
            bounds |= outlineBand(outline.rect, outline.look).boundingRect();
    }
    const QRegion visible = visibleRegion(drawn, bounds.toAlignedRect());
    if (visible.isEmpty()) {
        // An empty shape would show the whole window: while nothing is drawn it stays unmapped.
        window_->hide();
        return;
    }
    window_->setContent(drawn.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB32),
                        visible);
    if (!window_->isVisible())
        window_->show();
    window_->raise();
}

} // namespace mbw
