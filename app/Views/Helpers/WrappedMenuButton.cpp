#include "app/Views/Helpers/WrappedMenuButton.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/Constants.h"

#include "MBWShared2/Apps/ImageExtensions.h"
#include "MBWShared2/Views/Appearance.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>

namespace mbw {

// ---- Coordinator

WrappedMenuButton::Coordinator::Coordinator() = default;

WrappedMenuButton::Coordinator::~Coordinator() {
    AppLogging::ui()->debug("Deinit of WrappedMenuButton.Coordinator: {}", titles().join(QStringLiteral(", ")));
}

QStringList WrappedMenuButton::Coordinator::titles() const {
    QStringList titles;
    for (const Entry& entry : entries_)
        titles << entry.title;
    return titles;
}

void WrappedMenuButton::Coordinator::updateMenu(QWidget* view, const std::vector<AppMenuItem>& items) {
    logMsg(QStringLiteral("Update! Recreating menus..."));
    relativeView_ = view;
    // Deleted later: the entry being chosen may be the one whose action rebuilt the menu.
    for (const Entry& entry : entries_) {
        menu_.removeAction(entry.item);
        entry.item->deleteLater();
    }
    entries_.clear();
    buildMenu(items);
}

QString shownMenuTitle(const QString& title) {
    QString shown = title;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : shown)
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

PullDownButton::PullDownButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setPopupMode(QToolButton::InstantPopup);
    // Its natural width where there is room; a long title (a device's name) is cut short in a narrow pane rather
    // than widening the pane past its window. A tool button's own policy is fixed, which would ignore the minimum.
    setSizePolicy(QSizePolicy::Maximum, sizePolicy().verticalPolicy());
}

int PullDownButton::arrowWidth() const {
    return style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
}

QSize PullDownButton::sizeHint() const {
    return QToolButton::sizeHint() + QSize(arrowWidth(), 0);
}

// Narrower than the text where the room is short: the text is cut to what fits.
QSize PullDownButton::minimumSizeHint() const {
    const QSize natural = sizeHint();
    const int least = arrowWidth() + fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) + 12;
    return QSize(std::min(natural.width(), least), natural.height());
}

void PullDownButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The frame alone; the text and the arrow side by side.
    option.features &= ~QStyleOptionToolButton::HasMenu;
    const QString title = option.text;
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    const int arrow = arrowWidth();
    const QRect content = style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButton, this)
                              .adjusted(3, 0, -3, 0);
    const QRect textRect = content.adjusted(0, 0, -arrow, 0);
    // Shown without shortcut marks: "&&" is one "&".
    QString shown = title;
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    shown = fontMetrics().elidedText(shown, Qt::ElideRight, textRect.width());
    painter.drawItemText(textRect, Qt::AlignCenter, palette(), isEnabled(), shown, QPalette::ButtonText);
    QStyleOption indicator;
    indicator.initFrom(this);
    const int side = std::min(arrow, content.height());
    indicator.rect = QRect(content.right() - arrow + 1, content.center().y() - side / 2, arrow, side);
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, indicator);
}

QToolButton* pullDownMenuButton(std::function<void(QMenu*)> items, QWidget* parent) {
    auto* button = new PullDownButton(parent);
    auto* menu = new QMenu(button);
    button->setMenu(menu);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, items = std::move(items)] {
        menu->clear();
        items(menu);
    });
    return button;
}

QAction* addMenuItem(QMenu* menu, const QString& title, std::function<void()> action) {
    QAction* item = menu->addAction(shownMenuTitle(title));
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

void WrappedMenuButton::Coordinator::buildMenu(const std::vector<AppMenuItem>& items) {
    for (const AppMenuItem& item : items) {
        QAction* entry = menu_.addAction(shownMenuTitle(item.title));
        entry->setEnabled(!item.disabled);
        // Each entry keeps its own action: titles repeat (two cameras of one model).
        entries_.push_back({entry, item.title, item.action});
        QObject::connect(entry, &QAction::triggered, this, [this, entry] { menuItemSelected(entry); });
    }
}

void WrappedMenuButton::Coordinator::showMenu() {
    if (!relativeView_) {
        logMsg(QStringLiteral("Tried to show menu, but NOT VIEW..."));
        return;
    }
    logMsg(QStringLiteral("Show menu..."));
    // Where the click was: the menu opens under the mouse.
    menu_.popup(QCursor::pos());
}

void WrappedMenuButton::Coordinator::menuItemSelected(QAction* sender) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [sender](const Entry& entry) { return entry.item == sender; });
    if (!sender || found == entries_.end()) {
        logMsg(QStringLiteral("No action to call for: ") + (sender ? sender->text() : QString()));
        return;
    }
    logMsg(QStringLiteral("Action: ") + found->title);
    // A copy: the action may rebuild this menu.
    if (const auto action = found->action)
        action();
}

void WrappedMenuButton::Coordinator::logMsg(const QString& message) const {
    AppLogging::ui()->debug("0x{}: {}", QString::number(reinterpret_cast<quintptr>(this), 16), message);
}

// ---- The button

WrappedMenuButton::WrappedMenuButton(QImage image, QWidget* parent)
    : IconOnlyButton(QStringLiteral("menuButton"), parent), image_(std::move(image)),
      coordinator_(std::make_unique<Coordinator>()) {
    connect(this, &QToolButton::clicked, coordinator_.get(), [this] { coordinator_->showMenu(); });
    constants_.objectWillChange().sink([this](const platform::Unit&) { refresh(); }).store(subscriptions_);
    refresh();
}

WrappedMenuButton::~WrappedMenuButton() { subscriptions_.clear(); }

void WrappedMenuButton::setItems(std::vector<AppMenuItem> items) {
    items_ = std::move(items);
    refresh();
}

void WrappedMenuButton::changeEvent(QEvent* event) {
    IconOnlyButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        refresh();
}

void WrappedMenuButton::refresh() {
    coordinator_->updateMenu(this, items_);
    // The application's appearance, not the widget's palette, picks the grey; the enabled state picks which one.
    tint_ = buttonColor(isEnabled(), Appearance::isDarkMode());
    const QPixmap drawn = QPixmap::fromImage(ImageExtensions::tint(image_, tint_));
    QIcon icon(drawn);
    // A disabled button keeps its own grey rather than the style's dimmed copy.
    icon.addPixmap(drawn, QIcon::Disabled);
    setIcon(icon);
}

} // namespace mbw
