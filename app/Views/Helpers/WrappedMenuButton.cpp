#include "app/Views/Helpers/WrappedMenuButton.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/Constants.h"

#include "MBWShared2/Apps/ImageExtensions.h"
#include "MBWShared2/Views/Appearance.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolTip>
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

// Narrower than the text where the room is short: the text is cut to what fits. A title of a usual length
// ("Sine source at 440 Hz") asks room for all of it, which widens a pane sized to its content; only a longer one
// is cut.
QSize PullDownButton::minimumSizeHint() const {
    constexpr int kUsualTitleCharacters = 22;
    const QSize natural = sizeHint();
    const int least = arrowWidth() + fontMetrics().averageCharWidth() * kUsualTitleCharacters + 12;
    return QSize(std::min(natural.width(), least), natural.height());
}

QRect PullDownButton::titleRect(QRect* content) const {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.features &= ~QStyleOptionToolButton::HasMenu;
    const QRect inner = style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButton, this)
                            .adjusted(3, 0, -3, 0);
    if (content)
        *content = inner;
    return inner.adjusted(0, 0, -arrowWidth(), 0);
}

QString PullDownButton::fullTitle() const {
    // Shown without shortcut marks: "&&" is one "&".
    QString title = text();
    return title.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QString PullDownButton::shownTitle() const {
    // Cut in the middle: names of one kind of device often differ only at their ends ("... at 440 Hz").
    return fontMetrics().elidedText(fullTitle(), Qt::ElideMiddle, titleRect().width());
}

bool PullDownButton::isTitleCut() const {
    return shownTitle() != fullTitle();
}

bool PullDownButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // The whole title, where the button shows only part of it.
        auto* help = static_cast<QHelpEvent*>(event);
        if (isTitleCut())
            QToolTip::showText(help->globalPos(), fullTitle(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QToolButton::event(event);
}

void PullDownButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The frame alone; the text and the arrow side by side.
    option.features &= ~QStyleOptionToolButton::HasMenu;
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    const int arrow = arrowWidth();
    QRect content;
    const QRect textRect = titleRect(&content);
    painter.drawItemText(textRect, Qt::AlignCenter, palette(), isEnabled(), shownTitle(), QPalette::ButtonText);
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
