#pragma once
// An icon button that pops up a menu of entries its caller supplies (the storyboard toolbar's camera list). The
// icon is tinted with the grey button colour of the application's appearance, enabled or disabled as the widget
// is; a click pops the menu up at the mouse; choosing an enabled entry runs that entry's own action, also when
// several entries share a title (two cameras of one model). The menu is rebuilt whenever the items are set, and
// whenever the enabled state or the appearance changes.
//
//   auto* cameras = new WrappedMenuButton(image, parent);
//   cameras->setItems({{QStringLiteral("Camera"), false, [] { addCamera(); }}});
//
// Main thread only.

#include "app/Views/Helpers/Constants.h"
#include "app/Views/Helpers/IconOnlyButton.h"

#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QToolButton;

namespace mbw {

// One entry of a WrappedMenuButton menu: a disabled entry is shown greyed and cannot be chosen.
struct AppMenuItem {
    QString title;
    bool disabled = false;
    std::function<void()> action;
};

// An outside text (a device's or window's name) as the title of a menu entry or a menu button, shown on one line as
// it is: an "&" is not taken for a shortcut mark, a tab does not start the shortcut column, and a line break does
// not start a line.
QString shownMenuTitle(const QString& title);

// A text button whose menu opens on a press, with the menu's arrow beside its text: the style's own corner arrow
// lands on the last letters. A title too long for the button is cut in its middle, and its tooltip (unless one is
// set) gives it whole.
class PullDownButton : public QToolButton {
public:
    explicit PullDownButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The title as drawn at the button's width, and whether that is less than the whole title.
    QString shownTitle() const;
    bool isTitleCut() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int arrowWidth() const;
    // The title without its shortcut marks.
    QString fullTitle() const;
    // Where the title goes; `content`, when given, gets the area of the title and the arrow.
    QRect titleRect(QRect* content = nullptr) const;
};

// A pull-down menu: a text button whose menu opens on a press, emptied and filled afresh by `items` each time it is
// about to show (so it lists what is there then). The button owns the menu.
QToolButton* pullDownMenuButton(std::function<void(QMenu*)> items, QWidget* parent = nullptr);
// Adds an entry that shows `title` as shownMenuTitle() does and runs `action` when chosen.
QAction* addMenuItem(QMenu* menu, const QString& title, std::function<void()> action);

class WrappedMenuButton final : public IconOnlyButton {
    Q_OBJECT

public:
    // Keeps the menu and the actions of its entries, one per entry, for as long as the button lives.
    class Coordinator final : public QObject {
    public:
        Coordinator();
        ~Coordinator() override;

        QMenu& menu() { return menu_; }
        QWidget* relativeView() const { return relativeView_; }
        // The titles of the entries, in menu order.
        QStringList titles() const;

        // Records the view the menu pops up from and rebuilds the menu from `items`.
        void updateMenu(QWidget* view, const std::vector<AppMenuItem>& items);
        void buildMenu(const std::vector<AppMenuItem>& items);
        // Pops the menu up at the mouse; nothing without a recorded view.
        void showMenu();
        // Runs the action of the chosen entry; an entry not of this menu only logs.
        void menuItemSelected(QAction* sender);

    private:
        void logMsg(const QString& message) const;

        QMenu menu_;
        QPointer<QWidget> relativeView_;
        struct Entry {
            QAction* item;
            QString title;
            std::function<void()> action;
        };
        // The entries of the last build, in menu order.
        std::vector<Entry> entries_;
    };

    // `image` is the icon's shape; it is drawn Constants::Tools::iconWidth x iconHeight.
    explicit WrappedMenuButton(QImage image, QWidget* parent = nullptr);
    ~WrappedMenuButton() override;

    const std::vector<AppMenuItem>& items() const { return items_; }
    // Replaces the entries; the menu is rebuilt at once.
    void setItems(std::vector<AppMenuItem> items);

    Coordinator& coordinator() { return *coordinator_; }
    // The grey the icon is drawn in now.
    QColor tint() const { return tint_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // Rebuilds the menu and tints the icon afresh.
    void refresh();

    QImage image_;
    std::vector<AppMenuItem> items_;
    QColor tint_;
    std::unique_ptr<Coordinator> coordinator_;
    // Announces the application's appearance changes.
    ObservableConstants constants_;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw
