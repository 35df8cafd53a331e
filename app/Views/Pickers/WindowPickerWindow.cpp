/*
 * Draws one cell of a window grid and turns mouse and Escape input into signals for the
 * surrounding picker. A cell subscribes to its window record's image; each picture that arrives
 * replaces the thumbnail, asks the layout for a new height and repaints. While the thumbnail is
 * null the cell is a fixed-size placeholder. Once it is set, the height, the painting and the
 * hover test all derive from the same thumbnail rectangle and centring offset, so a change to one
 * has to be carried into the others.
 */
#include "app/Views/Pickers/WindowPickerWindow.h"

#include "app/Model/Store/OveltaVidmixStore.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Reactive/AnyCancellable.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace mbw {

// ---- SearchBar

SearchBar::SearchBar(const QString& title, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(title);
}

bool SearchBar::event(QEvent* event) {
    // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes Qt
    // deliver Escape as an ordinary key press, which keyPressEvent() then turns into
    // exitCommand().
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void SearchBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        Q_EMIT exitCommand();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- WindowPickerWindow

namespace {

constexpr int kWindowPickerWindowPadding = 8;
constexpr int kSpacing = 6;
constexpr QSize kPlaceholderSize{256, 144};
constexpr double kRestingScale = 0.95;
constexpr double kSelectionBorder = 5;
constexpr QRgb kSelectionColor = qRgb(52, 199, 89);

QString orLoading(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("Loading...");
}

// Titles and owners are set by other programs: a line break in one shows as a blank, on the one line it has.
QString onOneLine(QString text) {
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\v') || c == QLatin1Char('\f') ||
            c == QChar(0x85) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

// Layout and painting both ask this on each call, so they agree about the extra layer line.
// Without a store the mode counts as off.
bool debugModeOn() {
    const auto store = OveltaVidmixStore::shared();
    return store && store->uiSlice().debugMode;
}

} // namespace

struct WindowPickerWindow::Private {
    std::shared_ptr<WindowFromUserSession> window;
    // The sink captures the cell as a bare pointer, so the subscription must not outlive the cell;
    // it is kept here to share its lifetime.
    platform::AnyCancellable imageUpdates;
    // Over the window's buffer, which it keeps alive; made and dropped on the main thread.
    QImage thumbnail;
    bool selected = false;
    bool hovered = false;

    // The thumbnail's rectangle at the cell's width, before the resting scale.
    QRect thumbnailRect(int width, int lineHeight) const {
        const int top = kWindowPickerWindowPadding + lineHeight + kSpacing;
        // Keeps the picture's proportions, rounded to the nearest pixel: 1000x700 at width 256
        // gives 179.2, so 179. A picture without width gives height 0 instead of a division by
        // zero.
        const int height = thumbnail.width() > 0
                               ? int(double(width) * thumbnail.height() / thumbnail.width() + 0.5)
                               : 0;
        return QRect(0, top, width, height);
    }
};

WindowPickerWindow::WindowPickerWindow(std::shared_ptr<WindowFromUserSession> window, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Private>()) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth(), and the cell would not follow its
    // picture's proportions.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Hover is over the thumbnail, not the whole cell.
    setMouseTracking(true);
    setWindow(std::move(window));
}

WindowPickerWindow::~WindowPickerWindow() = default;

const std::shared_ptr<WindowFromUserSession>& WindowPickerWindow::window() const {
    return d_->window;
}

void WindowPickerWindow::setWindow(std::shared_ptr<WindowFromUserSession> window) {
    MBW_ASSERT_MAIN_QUEUE();
    // The old record's subscription ends before the record is swapped, or its later images would
    // overwrite the new record's picture.
    d_->imageUpdates.cancel();
    d_->window = std::move(window);
    if (d_->window) {
        // The current image at once, then each new one; images are stored on the main thread.
        d_->imageUpdates = d_->window->image.publisher().sink(
            [this](const std::shared_ptr<const platform::PixelBuffer>& image) {
                MBW_ASSERT_MAIN_QUEUE();
                if (!image)
                    return; // a failed grab keeps the picture the cell has
                d_->thumbnail = platform::PixelBuffer::readOnlyImage(image);
                // A new picture may have other proportions, and the first one also ends the
                // placeholder's fixed height, so the layout has to ask again.
                updateGeometry();
                update();
            });
    }
    setAccessibleName(d_->window ? d_->window->windowName().value_or(QString()) : QString());
    updateGeometry();
    update();
}

void WindowPickerWindow::setSelected(bool selected) {
    if (selected == d_->selected)
        return;
    d_->selected = selected;
    update();
}

bool WindowPickerWindow::isSelected() const {
    return d_->selected;
}

bool WindowPickerWindow::isHoveredOver() const {
    return d_->hovered;
}

bool WindowPickerWindow::isPlaceholder() const {
    return d_->thumbnail.isNull();
}

QSize WindowPickerWindow::sizeHint() const {
    const int width = kPlaceholderSize.width();
    return QSize(width, heightForWidth(width));
}

int WindowPickerWindow::heightForWidth(int width) const {
    if (isPlaceholder())
        return kPlaceholderSize.height();
    const int line = fontMetrics().height();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a text line of 17
    // and a 16:9 picture at width 256, the picture covers rows 31 to 174, and the height is 175 +
    // 6 + 17 + 8 = 206.
    int height = d_->thumbnailRect(width, line).bottom() + 1 + kSpacing + line + kWindowPickerWindowPadding;
    // Has to match the step paintEvent() takes before the layer line; with a text line of 17 it
    // adds 31.
    if (debugModeOn())
        height += kSpacing + line + kWindowPickerWindowPadding;
    return height;
}

void WindowPickerWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    const QString title = orLoading(d_->window ? d_->window->windowName() : std::nullopt);

    if (isPlaceholder()) {
        // A cell smaller than the placeholder shrinks the box; a larger one shows it centred.
        QRect box(QPoint(0, 0), kPlaceholderSize.boundedTo(size()));
        box.moveCenter(rect().center());
        QColor fill = colors.color(QPalette::WindowText);
        fill.setAlphaF(0.3f);
        QPainterPath clip;
        clip.addRoundedRect(box, 5, 5);
        painter.fillPath(clip, fill);
        painter.setPen(colors.color(QPalette::Window));
        painter.drawText(box.adjusted(kWindowPickerWindowPadding, 0, -kWindowPickerWindowPadding, 0), Qt::AlignCenter | Qt::TextWordWrap, title);
        return;
    }

    // The clip stays set for the rest of the painting, so the picture and its frame are cut to the
    // rounded corners too.
    QPainterPath clip;
    clip.addRoundedRect(rect(), 3, 3);
    painter.setClipPath(clip);
    QColor background = d_->selected ? QColor(kSelectionColor) : colors.color(QPalette::Base);
    background.setAlphaF(d_->selected ? 0.6f : 0.45f);
    painter.fillRect(rect(), background);

    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const auto textLine = [&](int top, const QString& text) {
        painter.setPen(colors.color(QPalette::WindowText));
        painter.drawText(QRect(kWindowPickerWindowPadding, top, width() - 2 * kWindowPickerWindowPadding, line), Qt::AlignCenter,
                         metrics.elidedText(onOneLine(text), Qt::ElideMiddle, width() - 2 * kWindowPickerWindowPadding));
    };
    // A row taller than this cell needs centres the content.
    const int offset = std::max(0, (height() - heightForWidth(width())) / 2);
    // If the cell needs 206 and its row is 300 tall, the offset is 47, and everything below moves
    // down by it.
    textLine(offset + kWindowPickerWindowPadding, orLoading(d_->window ? d_->window->ownerName() : std::nullopt));

    const QRect full = d_->thumbnailRect(width(), line).translated(0, offset);
    const double scale = d_->hovered ? 1.0 : kRestingScale;
    // At rest a 256x144 picture is drawn 243.2x136.8 around the same centre, so hovering enlarges
    // it without moving the text.
    QRectF shown(0, 0, full.width() * scale, full.height() * scale);
    shown.moveCenter(QRectF(full).center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(shown, d_->thumbnail);
    // Only the chosen window is framed, in the choice's colour: the pointer over a cell merely enlarges its picture,
    // so that passing over a window never looks like choosing it.
    if (d_->selected) {
        QPen pen(QColor(kSelectionColor), kSelectionBorder, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving the path in by half its width, 2.5, keeps the
        // whole stroke on the picture.
        const double half = kSelectionBorder / 2;
        painter.drawRect(shown.adjusted(half, half, -half, -half));
    }

    int top = full.bottom() + 1 + kSpacing;
    textLine(top, title);
    if (debugModeOn()) {
        top += line + kWindowPickerWindowPadding + kSpacing;
        const std::optional<std::int32_t> layer = d_->window ? d_->window->windowLayer() : std::nullopt;
        textLine(top, tr("Window Layer: ") + (layer ? QString::number(*layer) : QStringLiteral("Not specified")));
    }
}

void WindowPickerWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    Q_EMIT clicked();
}

void WindowPickerWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // Qt delivers the first press of a double click to mousePressEvent(), so clicked() has already
    // been emitted by now.
    Q_EMIT doubleClicked();
}

void WindowPickerWindow::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    hoverAt(event->position().toPoint());
}

// The pointer can enter straight onto the thumbnail, so hover is tested here without waiting for a
// move.
void WindowPickerWindow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hoverAt(event->position().toPoint());
}

// Tests the full-width rectangle, not the smaller resting picture, so the picture's growth does
// not change the answer at its edge. A placeholder does not count as hovered.
void WindowPickerWindow::hoverAt(QPoint point) {
    const int offset = std::max(0, (height() - heightForWidth(width())) / 2);
    const bool over = !isPlaceholder() &&
                      d_->thumbnailRect(width(), fontMetrics().height()).translated(0, offset).contains(point);
    if (over != d_->hovered) {
        d_->hovered = over;
        update();
    }
}

void WindowPickerWindow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // No move event follows once the pointer is outside, so the hover has to be cleared here.
    if (d_->hovered) {
        d_->hovered = false;
        update();
    }
}

} // namespace mbw
