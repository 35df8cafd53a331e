// What the windows call of the delegate and the toolbar, for as long as their own code is not in the tree: weak
// definitions, so that the program and the tests link, and the real ones take their place as soon as their parts
// define them. Delete this file once the delegate and the toolbar are in. Without a delegate in the tree
// AppDelegate::current() is null, as it is for any delegate that is not an AppDelegate.
#include "app/Delegate/AppDelegate.h"
#include "app/Views/Transport/WorkspaceToolbar.h"

#include <QPointer>
#include <QToolBar>

namespace mbw {

namespace {
QPointer<QObject> standInDelegate;
} // namespace

[[gnu::weak]] QObject* sharedApplicationDelegate() {
    return standInDelegate;
}
[[gnu::weak]] void setSharedApplicationDelegate(QObject* delegate) {
    standInDelegate = delegate;
}
[[gnu::weak]] AppDelegate* AppDelegate::current() {
    return nullptr;
}
[[gnu::weak]] void AppDelegate::terminate() {}
[[gnu::weak]] void AppDelegate::deselectAllScenes() {}
[[gnu::weak]] void AppDelegate::layoutStoryboard() {}
[[gnu::weak]] void AppDelegate::resetToClearAllScenes() {}

[[gnu::weak]] QToolBar* workspaceToolbar() {
    static QPointer<QToolBar> toolbar;
    if (!toolbar) {
        toolbar = new QToolBar;
        toolbar->setObjectName(QStringLiteral("WorkspaceTools"));
    }
    return toolbar;
}

} // namespace mbw
