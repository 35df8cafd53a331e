/*
 * Builds a popup menu from pairs of a title and a pointer to a delegate member function, so one
 * helper wires every entry the same way. A context menu request on an attached view builds a fresh
 * menu and shows it without blocking; choosing an entry later looks up the current delegate and
 * calls the member on it.
 */
#include "app/Delegate/StreamContextMenu.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Helpers/WrappedMenuButton.h"

#include <QMenu>
#include <QWidget>

namespace mbw {

namespace {

using Action = void (AppDelegate::*)();

struct Entry {
    const char* title;
    Action action;
};

// The slot copies the member pointer because callers pass temporary entries that are gone long
// before a click. With the menu as context object, the connection ends when the menu is destroyed.
void addEntry(QMenu* menu, const Entry& entry) {
    // Titles are shown as written: the "&" of "Scale & Position" marks no shortcut.
    QObject::connect(menu->addAction(shownMenuTitle(QObject::tr(entry.title))), &QAction::triggered, menu, [action = entry.action] {
        if (AppDelegate* delegate = AppDelegate::current())
            (delegate->*action)();
    });
}

} // namespace

QMenu* streamContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    addEntry(menu, {"Reset to Default Scale & Position", &AppDelegate::resetDefaultScaleAndPosition});

    QMenu* scales = menu->addMenu(QObject::tr("Reset Scale..."));
    for (const Entry& entry : {Entry{"Set scale to 100%", &AppDelegate::resetScaleOneHundredPercent},
                               Entry{"Set scale to 75%", &AppDelegate::resetScaleSeventyFivePercent},
                               Entry{"Set scale to 50%", &AppDelegate::resetScaleFiftyPercent},
                               Entry{"Set scale to 33%", &AppDelegate::resetScaleThirtyThreePercent},
                               Entry{"Set scale to 25%", &AppDelegate::resetScaleTwentyFivePercent}})
        addEntry(scales, entry);

    QMenu* positions = menu->addMenu(QObject::tr("Reset Position..."));
    for (const Entry& entry : {Entry{"Top Left", &AppDelegate::resetPositionToTopLeft},
                               Entry{"Top Middle", &AppDelegate::resetPositionToTop},
                               Entry{"Top Right", &AppDelegate::resetPositionToTopRight},
                               Entry{"Middle Left", &AppDelegate::resetPositionToLeft},
                               Entry{"Centered", &AppDelegate::resetPositionToCenter},
                               Entry{"Middle Right", &AppDelegate::resetPositionToRight},
                               Entry{"Bottom Left", &AppDelegate::resetPositionToBottomLeft},
                               Entry{"Bottom Middle", &AppDelegate::resetPositionToBottom},
                               Entry{"Bottom Right", &AppDelegate::resetPositionToBottomRight}})
        addEntry(positions, entry);

    menu->addSeparator();
    addEntry(menu, {"Move Back", &AppDelegate::moveBackwards});
    addEntry(menu, {"Move Forward", &AppDelegate::moveForwards});
    return menu;
}

// Call once per view: a second call adds another connection, and one request would then open two
// menus.
void attachStreamContextMenu(QWidget* view) {
    // Qt emits customContextMenuRequested only under this policy.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view](const QPoint& at) {
        QMenu* menu = streamContextMenu(view);
        // Each request allocates a menu parented to the view; without this attribute, closed menus
        // would pile up until the view is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The signal gives the position in the view's coordinates, while popup expects global
        // ones.
        menu->popup(view->mapToGlobal(at));
    });
}

} // namespace mbw
