/*
 * Builds the application's menu bar and keeps its items' enabled states and titles in step with
 * the application. makeMainMenu creates the bar once, and most items call a method of the delegate
 * through a member function pointer. What decides whether an item is on is attached to the item
 * itself: a tag, for some an object name, and for some a dynamic property that lets them work
 * before a store exists. followMenuState then subscribes to whatever can change an answer, and
 * each such signal runs validateMainMenu, a full pass over the bar with a fresh Validation. It may
 * be called again when a store appears, as marks on the bar keep the subscriptions from being
 * doubled.
 */
#include "app/Delegate/MainMenu.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Views/Helpers/WrappedMenuButton.h"
#include "app/Views/Workspace/PresentationWindowController.h"

#include "MBWShared2/Alerts/AlertPresenter.h"
#include "MBWShared2/Utils/MenuTags.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QGraphicsProxyWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <unordered_map>

namespace mbw {

namespace {

using Action = void (AppDelegate::*)();

// Dynamic properties of the items and of the menu bar.
constexpr const char* kWorksWithoutStore = "mbwWorksWithoutStore";
// The address of the store last followed, kept on the bar as a number and only compared, never
// used to reach the store.
constexpr const char* kFollowedStore = "mbwFollowedStore";
// Set on the first followMenuState, so that the window watch and the subscriptions that do not
// depend on a store are made once per bar.
constexpr const char* kFollowingFlags = "mbwFollowingFlags";

// A null `action` makes an item that does nothing by itself: Cut and Copy stay that way, and the
// full-screen item gets its own connection. Several items pass tag 0, and these share one answer
// in Validation unless their object name is answered first.
QAction* addItem(QMenu* menu, AppDelegate& delegate, const QString& title, int tag, Action action,
                 const QKeySequence& keys = {}) {
    auto* item = menu->addAction(shownMenuTitle(title));
    setMenuItemTag(item, tag);
    if (!keys.isEmpty()) {
        item->setShortcut(keys);
        // With the application context the keys work from whichever of the application's windows
        // is active, not only the one holding the bar.
        item->setShortcutContext(Qt::ApplicationShortcut);
    }
    if (action) {
        // The delegate is also the connection's context object, so Qt drops the connection when
        // the delegate is destroyed and the captured pointer is not used after that.
        QObject::connect(item, &QAction::triggered, &delegate, [target = &delegate, action] { (target->*action)(); });
    }
    return item;
}

// The tag goes on the submenu's own action, since that is the entry the parent menu lists and the
// one validateMenu asks about. A submenu switched off there takes its whole contents with it.
QMenu* addSubmenu(QMenu* menu, const QString& title, int tag) {
    auto* submenu = menu->addMenu(shownMenuTitle(title));
    setMenuItemTag(submenu->menuAction(), tag);
    return submenu;
}

void showAbout() {
    const auto bundle = platform::Bundle::main();
    Alert alert;
    alert.style = AlertStyle::informational;
    alert.messageText = QStringLiteral("Ovelta Vidmixer");
    alert.informativeText = QStringLiteral("Version %1").arg(bundle.version());
    // The alert offers nothing to decide, so its result is dropped.
    AlertPresenter::current()->present(alert, [](AlertResult) {});
}

// Hides the application: every window of ours goes to the task bar. A widget drawn inside a view (a storyboard
// tile's caption) is a window to Qt but none on screen: minimised, it would stay so, drawing nothing, after the view
// was shown again.
void hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Open menus are top-level widgets too and must not be minimised. Widgets marked as not
        // shown on screen count as visible to Qt although nobody sees them, so they are passed
        // over as well.
        if (window->isVisible() && !qobject_cast<QMenu*>(window) && !window->graphicsProxyWidget() &&
            !window->testAttribute(Qt::WA_DontShowOnScreen))
            window->showMinimized();
    }
}

// About and Hide run free functions of this file and need nothing from the delegate, which is why
// they are added directly and not through addItem.
void buildApplicationMenu(QMenuBar* bar, AppDelegate& delegate) {
    QMenu* menu = bar->addMenu(QStringLiteral("APPNAME"));
    auto* about = menu->addAction(QStringLiteral("About APPNAME"));
    setMenuItemTag(about, 210);
    QObject::connect(about, &QAction::triggered, about, &showAbout);
    addItem(menu, delegate, QStringLiteral("Check for Updates..."), 0, &AppDelegate::checkForUpdates);
    menu->addSeparator();
    auto* hide = menu->addAction(QStringLiteral("Hide APPNAME"));
    setMenuItemTag(hide, 220);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hide->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(hide, &QAction::triggered, hide, &hideApplication);
    menu->addSeparator();
    addItem(menu, delegate, QStringLiteral("Quit APPNAME"), 230, &AppDelegate::terminate, QKeySequence::Quit);
    // The mark only lets an item past the store check in itemEnabled; the delegate still answers
    // for its tag. The separator gets the mark too, without effect, as validateMenu skips
    // separators. An item added below this loop would stay off until there is a store.
    for (QAction* item : menu->actions())
        item->setProperty(kWorksWithoutStore, true);
}

// Start and Stop both have tag 0, so their object names are what tells them apart: itemEnabled
// answers them by name before it looks at tags. Without the names both would take the shared
// answer for tag 0.
void buildFileMenu(QMenuBar* bar, AppDelegate& delegate) {
    QMenu* menu = bar->addMenu(QStringLiteral("File"));
    addItem(menu, delegate, QStringLiteral("Start Recording"), 0, &AppDelegate::startRecording,
            QKeySequence(Qt::CTRL | Qt::Key_R))
        ->setObjectName(MainMenuItem::startRecording);
    // The cast settles which stopRecording is meant: the one that takes no arguments and returns
    // nothing, as Action requires.
    addItem(menu, delegate, QStringLiteral("Stop Recording"), 0,
            static_cast<Action>(&AppDelegate::stopRecording), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R))
        ->setObjectName(MainMenuItem::stopRecording);
    menu->addSeparator();
    // Application audio needs no store: the driver can be installed before the first scene exists.
    addItem(menu, delegate, QStringLiteral("Install App Audio..."), 240, &AppDelegate::installAppAudio)
        ->setProperty(kWorksWithoutStore, true);
    addItem(menu, delegate, QStringLiteral("Upgrade App Audio..."), 241, &AppDelegate::upgradeAppAudio)
        ->setProperty(kWorksWithoutStore, true);
    addItem(menu, delegate, QStringLiteral("Uninstall App Audio..."), 242, &AppDelegate::uninstallAppAudio)
        ->setProperty(kWorksWithoutStore, true);
}

// Undo and Redo act on the undo manager directly. Their lambdas hold a copy of the pointer taken
// here, while validation reads the delegate's current one, so the delegate has to have its manager
// before the menu is built and keep the same one afterwards.
void buildEditMenu(QMenuBar* bar, AppDelegate& delegate) {
    QMenu* menu = bar->addMenu(QStringLiteral("Edit"));
    const auto undoManager = delegate.undoManager;
    // This title lasts only until the first validation, which replaces it with the manager's own.
    // The item is found again by its object name, so that must stay even if the wording changes.
    auto* undo = menu->addAction(QStringLiteral("Undo"));
    undo->setObjectName(MainMenuItem::undo);
    undo->setShortcut(QKeySequence::Undo);
    undo->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(undo, &QAction::triggered, undo, [undoManager] { undoManager->undo(); });
    auto* redo = menu->addAction(QStringLiteral("Redo"));
    redo->setObjectName(MainMenuItem::redo);
    redo->setShortcut(QKeySequence::Redo);
    redo->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(redo, &QAction::triggered, redo, [undoManager] { undoManager->redo(); });
    menu->addSeparator();
    // The workspace has no text of its own to cut or copy: these stay off (the validation says so), and carry
    // no shortcut that would take the keys from a text field.
    addItem(menu, delegate, QStringLiteral("Cut"), 170, nullptr);
    addItem(menu, delegate, QStringLiteral("Copy"), 140, nullptr);
    // The delete key belongs to the views that hold a selection; the item has no shortcut.
    addItem(menu, delegate, QStringLiteral("Delete"), 110, &AppDelegate::delete_);
    addItem(menu, delegate, QStringLiteral("Duplicate"), 0, &AppDelegate::duplicate,
            QKeySequence(Qt::CTRL | Qt::Key_D));
    menu->addSeparator();
    addItem(menu, delegate, QStringLiteral("Deselect All"), 0, &AppDelegate::deselectAll,
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    addItem(menu, delegate, QStringLiteral("Deselect All Scenes"), 0, &AppDelegate::deselectAllScenes);
}

void buildViewMenu(QMenuBar* bar, AppDelegate& delegate) {
    QMenu* menu = bar->addMenu(QStringLiteral("View"));
    addItem(menu, delegate, QStringLiteral("Show Scene Manager"), 300, &AppDelegate::showHideScenesList,
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1));
    addItem(menu, delegate, QStringLiteral("Show Scene Editor"), 330, &AppDelegate::showHideProperties,
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2));
    addItem(menu, delegate, QStringLiteral("Show Recording Settings"), 0, &AppDelegate::showHideRecordingSettings,
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_3));
    menu->addSeparator();
    addItem(menu, delegate, QStringLiteral("Layout Storyboard"), 160, &AppDelegate::layoutStoryboard,
            QKeySequence(Qt::CTRL | Qt::Key_L));
    menu->addSeparator();
    // The presentation's, as the desktop's own windows have it; the title follows the window (validateMainMenu).
    auto* fullScreen =
        addItem(menu, delegate, QStringLiteral("Enter Full Screen"), 0, nullptr, QKeySequence(Qt::Key_F11));
    // The name serves twice: itemEnabled asks the presentation window whether it can toggle, and
    // validateFullScreenTitle finds the item by it to switch the wording.
    fullScreen->setObjectName(MainMenuItem::toggleFullScreen);
    fullScreen->setProperty(kWorksWithoutStore, true);
    QObject::connect(fullScreen, &QAction::triggered, fullScreen,
                     [] { PresentationWindowController::toggleFullScreen(); });
}

// The three submenus carry tags of their own, so each is validated as a whole first. Their entries
// have tag 0 and can be on only while their submenu is.
void buildSceneMenu(QMenuBar* bar, AppDelegate& delegate) {
    QMenu* menu = bar->addMenu(QStringLiteral("Scene"));
    addItem(menu, delegate, QStringLiteral("Reset to First-Run Scenes"), 0, &AppDelegate::resetScenesToDefaults);
    addItem(menu, delegate, QStringLiteral("Reset to Screens and Cameras"), 410, &AppDelegate::resetToZorvansDefaults);
    addItem(menu, delegate, QStringLiteral("Add All Connected Screens"), 0, &AppDelegate::addAllConnectedScreens);
    addItem(menu, delegate, QStringLiteral("Clear all Scenes"), 120, &AppDelegate::resetToClearAllScenes);
    menu->addSeparator();
    addItem(menu, delegate, QStringLiteral("Default Size and Position"), 181, &AppDelegate::resetDefaultScaleAndPosition,
            QKeySequence(Qt::CTRL | Qt::Key_0));

    // Pairs a title with its method so that the two lists below read as tables. The titles go
    // through fromLatin1 and so must stay within Latin-1.
    struct Choice {
        const char* title;
        Action action;
    };
    QMenu* size = addSubmenu(menu, QStringLiteral("Size"), 182);
    for (const Choice& choice : {Choice{"100%", &AppDelegate::resetScaleOneHundredPercent},
                                 Choice{"75%", &AppDelegate::resetScaleSeventyFivePercent},
                                 Choice{"50%", &AppDelegate::resetScaleFiftyPercent},
                                 Choice{"33%", &AppDelegate::resetScaleThirtyThreePercent},
                                 Choice{"25%", &AppDelegate::resetScaleTwentyFivePercent}})
        addItem(size, delegate, QString::fromLatin1(choice.title), 0, choice.action);

    QMenu* position = addSubmenu(menu, QStringLiteral("Position"), 183);
    for (const Choice& choice : {Choice{"Top Left", &AppDelegate::resetPositionToTopLeft},
                                 Choice{"Top", &AppDelegate::resetPositionToTop},
                                 Choice{"Top Right", &AppDelegate::resetPositionToTopRight},
                                 Choice{"Left", &AppDelegate::resetPositionToLeft},
                                 Choice{"Center", &AppDelegate::resetPositionToCenter},
                                 Choice{"Right", &AppDelegate::resetPositionToRight},
                                 Choice{"Bottom Left", &AppDelegate::resetPositionToBottomLeft},
                                 Choice{"Bottom", &AppDelegate::resetPositionToBottom},
                                 Choice{"Bottom Right", &AppDelegate::resetPositionToBottomRight}})
        addItem(position, delegate, QString::fromLatin1(choice.title), 0, choice.action);

    QMenu* order = addSubmenu(menu, QStringLiteral("Arrange"), 184);
    addItem(order, delegate, QStringLiteral("Move Backwards"), 0, &AppDelegate::moveBackwards,
            QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    addItem(order, delegate, QStringLiteral("Move Forwards"), 0, &AppDelegate::moveForwards,
            QKeySequence(Qt::CTRL | Qt::Key_BracketRight));
}

// No item here is marked as working without a store, so the whole menu's contents are off until
// the delegate has one, the debugging windows included.
void buildWindowMenu(QMenuBar* bar, AppDelegate& delegate) {
    QMenu* menu = bar->addMenu(QStringLiteral("Window"));
    addItem(menu, delegate, QStringLiteral("Show Storyboard"), 320, &AppDelegate::showWorkspace,
            QKeySequence(Qt::CTRL | Qt::Key_1));
    addItem(menu, delegate, QStringLiteral("Show Presentation"), 0, &AppDelegate::showPresentation,
            QKeySequence(Qt::CTRL | Qt::Key_P));
    addItem(menu, delegate, QStringLiteral("Hide Presentation"), 0, &AppDelegate::hidePresentation,
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    menu->addSeparator();
    addItem(menu, delegate, QStringLiteral("State Inspector"), 0, &AppDelegate::showStoreDataViewWindow);
    addItem(menu, delegate, QStringLiteral("Capturer Visualizer"), 311, &AppDelegate::showCapturerVisualizer);
    addItem(menu, delegate, QStringLiteral("Toggle Debug Mode"), 130, &AppDelegate::toggleDebugMode);
}

// One pass over the menu: each tag is asked once, as every answer reads the store's state afresh.
class Validation {
public:
    // Answers are remembered and never refreshed, so an object serves one pass only;
    // validateMainMenu makes a new one each time. It keeps a reference, so the delegate must
    // outlive it.
    explicit Validation(const AppDelegate& delegate) : delegate_(delegate) {}

    // The store's selected scene, read once for the whole pass.
    const std::optional<Scene>& selectedScene() {
        // The read is put off until the first tag has to be asked. The reference returned points
        // into this object and is valid only as long as it lives.
        if (!selectedScene_) {
            const auto shared = OveltaVidmixStore::shared();
            selectedScene_ = shared ? shared->state().scenes.selectedScene() : std::nullopt;
        }
        return *selectedScene_;
    }

    // Whether one item is enabled now.
    bool itemEnabled(const QAction* item) {
        // The order of the checks matters. Undo, redo and full screen are answered before the
        // store check because they do not depend on a store; the recording items come after it, so
        // without a store they are off and the delegate is not asked.
        const QString& name = item->objectName();
        if (name == MainMenuItem::undo)
            return delegate_.undoManager->canUndo();
        if (name == MainMenuItem::redo)
            return delegate_.undoManager->canRedo();
        if (name == MainMenuItem::toggleFullScreen)
            return PresentationWindowController::canToggleFullScreen();
        // This refusal is not stored in answers_. Without a store, "Check for Updates..." still
        // gets the delegate's answer for tag 0, while "Duplicate", also tag 0 but unmarked, stops
        // here.
        if (!delegate_.store && !item->property(kWorksWithoutStore).toBool())
            return false;
        if (name == MainMenuItem::startRecording)
            return delegate_.canStartRecording();
        if (name == MainMenuItem::stopRecording)
            return delegate_.canStopRecording();
        // The delegate sees only the tag and the scene, so items with equal tags cannot differ.
        // With a store, "Check for Updates..." is the first to ask for tag 0, and "Duplicate" and
        // "Deselect All" then reuse that answer. An item that needs its own answer needs its own
        // tag or an object name handled above.
        const int tag = menuItemTag(item);
        const auto known = answers_.find(tag);
        if (known != answers_.end())
            return known->second;
        return answers_[tag] = delegate_.validateMenuItem(tag, selectedScene());
    }

    // Walks depth first, starting from the bar, whose entries are the top-level menus. Once a
    // parent is off, everything below it is switched off without being asked: if "Arrange" (184)
    // is refused, "Move Backwards" is disabled too, and Ctrl+[ no longer fires.
    void validateMenu(const QWidget* menu, bool parentEnabled) {
        for (QAction* item : menu->actions()) {
            if (item->isSeparator())
                continue;
            QMenu* submenu = item->menu();
            // A top-level menu without a tag of its own is always open; its items decide for themselves.
            const bool enabled = parentEnabled && ((submenu && menuItemTag(item) == 0) || itemEnabled(item));
            item->setEnabled(enabled);
            if (submenu)
                validateMenu(submenu, enabled);
        }
    }

private:
    const AppDelegate& delegate_;
    // The delegate's answers by tag, in this pass.
    std::unordered_map<int, bool> answers_;
    // The outer optional says whether the scene has been read yet, the inner one whether there is
    // a selected scene. Both "no store" and "nothing selected" are kept as an inner empty value,
    // so they are not looked up again.
    std::optional<std::optional<Scene>> selectedScene_;
};

// The manager supplies the wording, which can change with each step, so it is set again on every
// validation. It goes through shownMenuTitle just as addItem's titles do. Only the text changes;
// shortcut and connection stay.
void validateUndoTitles(QMenuBar* menu, const AppDelegate& delegate) {
    if (QAction* undo = findMenuItemNamed(menu, MainMenuItem::undo))
        undo->setText(shownMenuTitle(delegate.undoManager->undoMenuItemTitle()));
    if (QAction* redo = findMenuItemNamed(menu, MainMenuItem::redo))
        redo->setText(shownMenuTitle(delegate.undoManager->redoMenuItemTitle()));
}

// The title is read from the window's present state and not flipped on a click, so it is also
// right when full screen was entered or left some other way.
void validateFullScreenTitle(QMenuBar* menu) {
    if (QAction* item = findMenuItemNamed(menu, MainMenuItem::toggleFullScreen))
        item->setText(PresentationWindowController::isFullScreen() ? QStringLiteral("Exit Full Screen")
                                                                    : QStringLiteral("Enter Full Screen"));
}

// Re-validates the menu whenever one of the application's windows is shown or hidden (the workspace's visibility
// decides item 160), or goes into or out of full screen (the presentation's decides the full-screen item).
class WindowVisibilityWatch final : public QObject {
public:
    // The bar is the parent, so the watch is deleted with it, and Qt then stops calling it as a
    // filter.
    WindowVisibilityWatch(QMenuBar* menu, AppDelegate& delegate) : QObject(menu), menu_(menu), delegate_(&delegate) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, this filter is called for the events of every object in
        // the main thread. The cheap type test therefore comes first, and the cast and window
        // checks run only for the three types that matter.
        const auto type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // A widget drawn inside a graphics view (a storyboard tile's caption) is a window only to Qt: each tile
            // made would otherwise ask every item again.
            if (widget && widget->isWindow() && !widget->graphicsProxyWidget() && !qobject_cast<QMenu*>(widget) &&
                menu_ && delegate_)
                validateMainMenu(menu_, *delegate_);
        }
        // The watch only listens: returning true would swallow the event and keep the window from
        // handling it.
        return false;
    }

private:
    // Both become null when their object is destroyed, which the filter checks before validating,
    // since windows can still be shown or hidden during shutdown.
    QPointer<QMenuBar> menu_;
    QPointer<AppDelegate> delegate_;
};

// Searches depth first and returns the first match in menu order, testing a submenu's own entry
// before its contents. Object names therefore have to be unique across the whole bar.
QAction* findNamedIn(const QWidget* menu, const QString& objectName) {
    for (QAction* item : menu->actions()) {
        if (item->objectName() == objectName)
            return item;
        if (QMenu* submenu = item->menu()) {
            if (QAction* found = findNamedIn(submenu, objectName))
                return found;
        }
    }
    return nullptr;
}

} // namespace

// The bar has no parent, so the caller takes ownership. The order of the calls is the order of the
// menus from left to right. Items are not validated yet: until followMenuState or validateMainMenu
// runs, they have Qt's default state and the titles given here.
QMenuBar* makeMainMenu(AppDelegate& delegate) {
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("MainMenu"));
    buildApplicationMenu(bar, delegate);
    buildFileMenu(bar, delegate);
    buildEditMenu(bar, delegate);
    buildViewMenu(bar, delegate);
    buildSceneMenu(bar, delegate);
    buildWindowMenu(bar, delegate);
    return bar;
}

void validateMainMenu(QMenuBar* menu, const AppDelegate& delegate) {
    if (!menu)
        return;
    // The bar itself counts as enabled, so the pass starts from true and each menu decides from
    // there.
    Validation(delegate).validateMenu(menu, true);
    validateUndoTitles(menu, delegate);
    validateFullScreenTitle(menu);
}

void followMenuState(QMenuBar* menu, AppDelegate& delegate) {
    if (!menu)
        return;
    // The bar may go before the delegate, whose subscriptions hold this lambda, so it is guarded.
    // The delegate is captured as a plain pointer because the subscriptions are stored in the
    // delegate itself.
    QPointer<QMenuBar> guarded(menu);
    AppDelegate* target = &delegate;
    const auto revalidate = [guarded, target] {
        if (guarded)
            validateMainMenu(guarded, *target);
    };
    if (!menu->property(kFollowingFlags).toBool()) {
        menu->setProperty(kFollowingFlags, true);
        new WindowVisibilityWatch(menu, delegate);
        // The search is recursive, so Size, Position and Arrange are included. Opening any of them
        // validates the whole bar just before it shows, which catches changes no subscription
        // reports. Menus added after this call are not connected.
        const auto menus = menu->findChildren<QMenu*>();
        for (QMenu* submenu : menus)
            QObject::connect(submenu, &QMenu::aboutToShow, menu, revalidate);
        const auto flags = GeneralUIState::shared();
        // The phases, not the flag alone: a movie that follows another runs with the flag on throughout.
        delegate.subscriptions.insert(delegate.recordingController()->state.publisher().sink(
            [revalidate](const RecordingController::State&) { revalidate(); }));
        delegate.subscriptions.insert(flags->isPresenting.publisher().sink([revalidate](bool) { revalidate(); }));
        // Undo steps come and go after the states they belong to: the undo and redo items follow them too.
        auto& center = platform::NotificationCenter::defaultCenter();
        // Passing the manager as the observed object limits these to the delegate's own undo
        // manager; another manager's steps do not validate the menu.
        for (const QString& name : {platform::UndoManager::didCloseUndoGroupNotification(),
                                    platform::UndoManager::didUndoChangeNotification(),
                                    platform::UndoManager::didRedoChangeNotification(),
                                    platform::UndoManager::didRemoveAllActionsNotification()})
            delegate.subscriptions.insert(center.addObserver(name, delegate.undoManager.get(), nullptr,
                                                             [revalidate](const platform::Notification&) {
                                                                 revalidate();
                                                             }));
    }
    // The store's states, once per store.
    if (const auto store = delegate.store;
        store && menu->property(kFollowedStore).value<quintptr>() != quintptr(store.get())) {
        // An unset property reads as 0, which no existing store's address equals, so the first
        // store is always followed. A later call with the same store finds its address here and
        // adds nothing; a different store is subscribed to in its turn.
        menu->setProperty(kFollowedStore, QVariant::fromValue(quintptr(store.get())));
        // Every new state runs a full pass over the menu, which is why Validation asks for each
        // tag and the selected scene just once.
        delegate.subscriptions.insert(store->statePublisher().sink([revalidate](const WorldState&) { revalidate(); }));
    }
    // Runs on every call, also when nothing new was subscribed, so the bar is right on return
    // without waiting for a first signal.
    validateMainMenu(menu, delegate);
}

// Returns null for a null bar or an unknown name, so callers have to check. The item found still
// belongs to its menu.
QAction* findMenuItemNamed(const QMenuBar* menu, const QString& objectName) {
    return menu ? findNamedIn(menu, objectName) : nullptr;
}

} // namespace mbw
