/*
 * Shows a grid of application icons with names, one of them highlighted, and reports clicks.
 * setApps() stores the list and then hands its ids to the PickerGrid, whose factory callback looks
 * an id up in that list and builds an IconCell around an AppView. A press on an AppView travels as
 * clicked() to picked() and changes nothing here; the highlight moves when setSelected() is
 * called. A resize comes back through the main queue as a new column count.
 */
#include "app/Views/Pickers/IconPicker.h"

#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>

namespace mbw {
namespace {

constexpr int kIconSide = 96;
constexpr int kNameSpacing = 8;
constexpr double kCornerRadius = 5;
constexpr double kTint = 0.2;
// A new choice eases in over this long.
constexpr platform::Duration kHighlightFade = std::chrono::milliseconds(350);
// Sizes within this many pixels on both sides count as unchanged.
constexpr double kSizeTolerance = 1;

int nameFlags() {
    return Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
}

// Names come from any installed desktop entry: one is cut, elided, to what about three lines hold, so that a very
// long name cannot make its cell (and the picker's window) taller than the screen.
constexpr int kNameLines = 3;

// The text is elided as one line of 3 * 101 = 303 pixels and wrapped afterwards. simplified()
// turns line breaks into spaces first, so a name cannot force extra lines. A missing name gives an
// empty text.
QString shownName(const QFontMetrics& metrics, const std::optional<QString>& name) {
    return metrics.elidedText(name.value_or(QString()).simplified(), Qt::ElideRight,
                              kNameLines * AppView::kContentWidth);
}

QColor iconPickerWithAlpha(QColor color, double alpha) {
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// One cell of the grid: the application's view inside a padding, tinted and framed while it is the choice.
class IconCell final : public QWidget {
public:
    // The padding makes a cell 10 + 101 + 10 = 121 pixels wide, which is the column pitch used for
    // counting columns. Each step of the fade only asks for a repaint; paintEvent() reads the
    // value.
    explicit IconCell(const PossibleApp& app, QWidget* parent)
        : QWidget(parent), view_(new AppView(app, this)), highlight_([this](double) { update(); }) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(IconPicker::kCellPadding, IconPicker::kCellPadding, IconPicker::kCellPadding,
                                   IconPicker::kCellPadding);
        layout->addWidget(view_);
    }

    AppView* view() const { return view_; }

    void setChosen(bool chosen, bool animated) {
        if (animated)
            highlight_.animateTo(chosen ? 1.0 : 0.0, kHighlightFade);
        else
            highlight_.jumpTo(chosen ? 1.0 : 0.0);
    }
    // Asks for the fade's target, not its current value, so the answer is right from the moment a
    // fade starts.
    bool isChosen() const { return highlight_.target() > 0.5; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        // Scales tint and border together: halfway through a fade, at 0.5, the fill has alpha 0.1
        // and the border 0.5.
        const double amount = highlight_.value();
        // The tint fills the whole cell, corners included; the border only shows on the choice.
        painter.fillRect(rect(), iconPickerWithAlpha(accent, kTint * amount));
        drawRoundedBorder(painter, QRectF(rect()), iconPickerWithAlpha(accent, amount));
    }

private:
    AppView* view_;
    OpacityFade highlight_;
};

} // namespace

// ---- the application's view

AppView::AppView(PossibleApp anApp, QWidget* parent) : QWidget(parent), anApp_(std::move(anApp)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void AppView::setApp(PossibleApp anApp) {
    if (anApp == anApp_)
        return;
    anApp_ = std::move(anApp);
    // Another name can wrap to another number of lines, and with a fixed size policy the layout
    // follows only a size hint it is told has changed.
    updateGeometry();
    update();
}

QRect AppView::nameRect() const {
    const QFontMetrics metrics(font());
    // The height is practically unlimited, so wrapping depends on the width alone. Flags and text
    // must match those in paintEvent(), or the measured height would not fit what is drawn.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, kContentWidth, INT_MAX / 2), nameFlags(),
                                              shownName(metrics, anApp_.name));
    return QRect(0, kIconSide + kNameSpacing, kContentWidth, bounds.height());
}

QSize AppView::sizeHint() const {
    // QRect::bottom() is top + height - 1. A name 17 pixels high starts at 96 + 8 = 104 and has
    // its bottom at 120, so the hint is 121.
    return QSize(kContentWidth, nameRect().bottom() + 1);
}

void AppView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Centres the icon in the content width: (101 - 96) / 2 leaves 2.5 pixels on each side.
    const QRectF iconRect((kContentWidth - kIconSide) / 2.0, 0, kIconSide, kIconSide);
    if (anApp_.icon && !anApp_.icon->isNull()) {
        // Icons are made at 96 x 96; one of another size is fitted, centred.
        painter.drawImage(fittedRect(anApp_.icon->size(), iconRect), *anApp_.icon);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(iconPickerWithAlpha(palette().color(QPalette::Highlight), kTint));
        painter.drawPath(roundedRectPath(iconRect, kCornerRadius));
        QFont question = font();
        question.setPointSizeF(60);
        painter.setFont(question);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(iconRect, Qt::AlignCenter, QStringLiteral("?"));
    }
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // A name is outside text: drawn as it stands.
    painter.drawText(nameRect(), nameFlags(), shownName(QFontMetrics(font()), anApp_.name));
}

void AppView::mousePressEvent(QMouseEvent* event) {
    // Only a left press chooses; the base class handles the other buttons.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    Q_EMIT clicked(anApp_);
}

// ---- the picker

struct IconPicker::Private {
    std::vector<PossibleApp> apps;
    std::optional<PossibleApp> selected;
    QSizeF viewSize{400, 20};
    PickerGrid* grid = nullptr;
};

IconPicker::IconPicker(QWidget* parent) : QWidget(parent), d_(std::make_unique<Private>()) {
    auto* layout = new QVBoxLayout(this);
    // Without margins the grid is as wide as the picker, so the picker's own width can be used to
    // count columns.
    layout->setContentsMargins(0, 0, 0, 0);
    d_->grid = new PickerGrid(this);
    // Starts from the assumed width until a real one is measured: 400 / 121 gives 3 columns.
    d_->grid->setColumns(columnsForWidth(d_->viewSize.width()));
    layout->addWidget(d_->grid);
}

IconPicker::~IconPicker() = default;

void IconPicker::setApps(std::vector<PossibleApp> apps) {
    // Stored before setKeys(), because the factory below searches this list. The keys are taken
    // from the same list, so the search finds an entry.
    d_->apps = std::move(apps);
    QStringList keys;
    for (const PossibleApp& app : d_->apps)
        keys << app.bundleID;
    d_->grid->setKeys(keys, [this](const QString& key) -> QWidget* {
        const auto app = std::find_if(d_->apps.begin(), d_->apps.end(),
                                      [&](const PossibleApp& each) { return each.bundleID == key; });
        auto* cell = new IconCell(*app, nullptr);
        // Forwards signal to signal: the click leaves the picker without altering the selection.
        connect(cell->view(), &AppView::clicked, this, &IconPicker::picked);
        return cell;
    });
    // A kept cell shows its candidate as listed now; the first cell of a key wins, as in the grid.
    for (auto app = d_->apps.rbegin(); app != d_->apps.rend(); ++app) {
        if (auto* cell = static_cast<IconCell*>(d_->grid->cell(app->bundleID)))
            cell->view()->setApp(*app);
    }
    // Runs after the cells have their current applications, since the comparison is with what each
    // cell holds and covers the whole PossibleApp, not just its id. The highlight is set without a
    // fade here.
    const std::optional<PossibleApp> chosen = effectiveSelection();
    for (const PossibleApp& app : d_->apps) {
        if (auto* cell = static_cast<IconCell*>(d_->grid->cell(app.bundleID)))
            cell->setChosen(chosen && *chosen == cell->view()->anApp(), false);
    }
}

const std::vector<PossibleApp>& IconPicker::apps() const {
    return d_->apps;
}

// The cells fade to their new state. Passing none moves the highlight to the first candidate, as
// effectiveSelection() decides.
void IconPicker::setSelected(std::optional<PossibleApp> selected) {
    d_->selected = std::move(selected);
    const std::optional<PossibleApp> chosen = effectiveSelection();
    for (const QString& key : d_->grid->keys()) {
        if (auto* cell = static_cast<IconCell*>(d_->grid->cell(key)))
            cell->setChosen(chosen && *chosen == cell->view()->anApp(), true);
    }
}

const std::optional<PossibleApp>& IconPicker::selected() const {
    return d_->selected;
}

// A set selection is returned without checking that it is among the candidates; if no cell holds
// an equal application, none is highlighted.
std::optional<PossibleApp> IconPicker::effectiveSelection() const {
    if (d_->selected)
        return d_->selected;
    if (!d_->apps.empty())
        return d_->apps.front();
    return std::nullopt;
}

int IconPicker::columnsForWidth(double width) {
    // Also under one column's pitch (and for NaN): one column, never none.
    if (!(width >= kColumnPitch))
        return 1;
    // For example, 484 / 121 gives 4 and 483 gives 3. The cap comes before the cast because
    // converting a double beyond the range of int is undefined.
    return int(std::min(std::floor(width / kColumnPitch), double(INT_MAX)));
}

int IconPicker::columns() const {
    return d_->grid->columns();
}

QSizeF IconPicker::viewSize() const {
    return d_->viewSize;
}

PickerGrid* IconPicker::grid() const {
    return d_->grid;
}

void IconPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSizeF measured = event->size();
    // Compares with the last recorded size, not the previous event, so small steps add up: from
    // 400, a width of 401 is ignored but 402 is taken.
    if (std::abs(measured.width() - d_->viewSize.width()) <= kSizeTolerance &&
        std::abs(measured.height() - d_->viewSize.height()) <= kSizeTolerance)
        return;
    // Never inside the layout pass that measured it: the new column count relayouts the grid.
    platform::DispatchQueue::main()->async([picker = QPointer<IconPicker>(this)] {
        // The picker may be destroyed before this turn of the queue comes.
        if (!picker)
            return;
        // Read now and not taken from the event, so after several resizes in a row each queued
        // turn applies the latest size.
        const QSizeF now = picker->size();
        std::printf("update size to (%.1f, %.1f)\n", now.width(), now.height());
        std::fflush(stdout);
        picker->d_->viewSize = now;
        picker->d_->grid->setColumns(columnsForWidth(now.width()));
    });
}

// ---- the framed areas

QPainterPath roundedRectPath(const QRectF& rect, double cornerRadius) {
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}

// Keeps the aspect ratio and also enlarges: 200 x 100 in a 96 x 96 room becomes 96 x 48, 24 pixels
// below the top, and 48 x 48 fills the room.
QRectF fittedRect(const QSizeF& size, const QRectF& room) {
    QRectF fitted(QPointF(), size.scaled(room.size(), Qt::KeepAspectRatio));
    fitted.moveCenter(room.center());
    return fitted;
}

void drawRoundedBorder(QPainter& painter, const QRectF& rect, const QColor& color, double lineWidth,
                       double cornerRadius) {
    if (color.alpha() == 0 || lineWidth <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersects with the clip the caller may have set, so the border stays inside both; restore()
    // brings the caller's clip back.
    painter.setClipPath(roundedRectPath(rect, cornerRadius), Qt::IntersectClip);
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double half = lineWidth / 2;
    // A pen is centred on its path, so the path moves inwards by half the line width: a width of 1
    // with radius 5 is drawn 0.5 inside with radius 4.5. The radius stops at 0 for lines wider
    // than twice the corner.
    painter.drawPath(roundedRectPath(rect.adjusted(half, half, -half, -half), std::max(0.0, cornerRadius - half)));
    painter.restore();
}

} // namespace mbw
