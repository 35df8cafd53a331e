#include "app/Views/Transport/WorkspaceToolbar.h"

#include "app/Delegate/AppDelegate.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QPointer>
#include <QWidgetAction>

namespace mbw {
namespace {

// The gap of the standard space item.
constexpr int kSpaceWidth = 20;
constexpr int kEdgeMargin = 6;

// The standard space item, which the toolbar makes itself: a fixed gap.
QAction* makeSpace(QToolBar* toolbar) {
    auto* gap = new QWidget;
    gap->setFixedWidth(kSpaceWidth);
    gap->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* item = new QWidgetAction(toolbar);
    item->setObjectName(ToolbarItemIdentifier::space);
    item->setDefaultWidget(gap);
    return item;
}

QToolBar* makeWorkspaceToolbar() {
    auto* toolbar = new QToolBar(QStringLiteral("WorkspaceTools"));
    toolbar->setObjectName(QStringLiteral("WorkspaceTools"));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The default arrangement only: nothing to move, float or hide.
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // Keeps the last toggle off the window's edge.
    toolbar->setContentsMargins(0, 0, kEdgeMargin, 0);

    AppDelegate* delegate = AppDelegate::current();
    if (!delegate)
        return toolbar;
    for (const QString& identifier : delegate->toolbarDefaultItemIdentifiers()) {
        if (identifier == ToolbarItemIdentifier::space) {
            toolbar->addAction(makeSpace(toolbar));
        } else if (identifier == ToolbarItemIdentifier::separator) {
            toolbar->addSeparator()->setObjectName(identifier);
        } else if (QAction* item = delegate->toolbarItemForItemIdentifier(toolbar, identifier)) {
            toolbar->addAction(item);
        }
    }
    return toolbar;
}

} // namespace

QToolBar* workspaceToolbar() {
    MBW_ASSERT_MAIN_QUEUE();
    // Made once: the window that installs it owns it from then on and keeps it until the process ends. Should
    // that window be destroyed all the same (tests), the next call makes a new one.
    static QPointer<QToolBar> toolbar;
    if (!toolbar)
        toolbar = makeWorkspaceToolbar();
    return toolbar;
}

} // namespace mbw
