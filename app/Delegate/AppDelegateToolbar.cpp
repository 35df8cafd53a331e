// The workspace toolbar's items: the default and allowed lists, the items themselves, and the panel toggles'
// subscription to the interface state.

#include "app/Delegate/AppDelegate.h"

#include "app/Logging/AppLogging.h"
#include "app/Views/Transport/PreviewButton.h"
#include "app/Views/Transport/RecordButton.h"
#include "app/Views/Transport/ToolbarItems.h"
#include "app/Views/Transport/WorkspaceToolbar.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QPointer>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <utility>

namespace mbw {

namespace Id = ToolbarItemIdentifier;

QStringList AppDelegate::toolbarDefaultItemIdentifiers() const {
    return {Id::flexibleSpace, Id::preview, Id::space, Id::recording, Id::recordingSettings,
            Id::space,         Id::leftPanel, Id::rightPanel};
}

// The recording settings toggle is only in the default list.
QStringList AppDelegate::toolbarAllowedItemIdentifiers() const {
    return {Id::leftPanel, Id::rightPanel, Id::flexibleSpace, Id::space, Id::separator, Id::recording, Id::preview};
}

QAction* AppDelegate::toolbarItemForItemIdentifier(QToolBar* toolbar, const QString& identifier) {
    MBW_ASSERT_MAIN_QUEUE();
    // The first item ever made starts the toggles' subscription; installing or rebuilding the toolbar later
    // makes no second one.
    if (!std::exchange(toolbarSubscribed_, true))
        scheduleToolbarSubscription();

    if (identifier == Id::recording) {
        return makeToolbarItem(toolbar, identifier, QStringLiteral("Record"), QStringLiteral("Record"),
                               QStringLiteral("Record to a movie"),
                               new RecordButton(/*forToolbar*/ true, recordingController()));
    }
    if (identifier == Id::recordingSettings) {
        return makeImageToolbarItem(toolbar, identifier, QStringLiteral("Recording"),
                                    QStringLiteral("Recording Settings"), QStringLiteral("Recording Settings"),
                                    &AppDelegate::showHideRecordingSettings);
    }
    if (identifier == Id::preview) {
        return makeToolbarItem(toolbar, identifier, QStringLiteral("Present"), QStringLiteral("Present"),
                               QStringLiteral("Toggle Presentation mode"), new PreviewButton(/*forToolbar*/ true));
    }
    if (identifier == Id::flexibleSpace) {
        auto* spacer = new QWidget;
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* item = new QWidgetAction(toolbar);
        item->setObjectName(identifier);
        item->setDefaultWidget(spacer);
        return item;
    }
    if (identifier == Id::leftPanel) {
        return makeImageToolbarItem(toolbar, identifier, QStringLiteral("Scenes List"), QStringLiteral("Scenes List"),
                                    QStringLiteral("Show/Hide Scenes List"), &AppDelegate::showHideScenesList);
    }
    if (identifier == Id::rightPanel) {
        return makeImageToolbarItem(toolbar, identifier, QStringLiteral("Properties"), QStringLiteral("Properties"),
                                    QStringLiteral("Show/Hide Properties"), &AppDelegate::showHideProperties);
    }
    // The space and separator items are the toolbar's own; anything else is unknown.
    return nullptr;
}

QAction* AppDelegate::makeImageToolbarItem(QToolBar* toolbar, const QString& identifier, const QString& label,
                                           const QString& paletteLabel, const QString& toolTip,
                                           void (AppDelegate::*action)()) {
    auto* button = new QToolButton;
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(kToolbarImageSide, kToolbarImageSide));
    // Grey and off until the next state update.
    button->setIcon(toolbarImage(toolbarItemImage(identifier).value_or(QString()), /*highlighted*/ false));
    button->setToolTip(toolTip);
    button->setAccessibleName(label);
    // The click has flipped the button already; the state the action publishes sets it again.
    QObject::connect(button, &QToolButton::clicked, this, [this, action] { (this->*action)(); });
    return makeToolbarItem(toolbar, identifier, label, paletteLabel, toolTip, button);
}

void AppDelegate::scheduleToolbarSubscription() {
    // After this turn of the main queue, in which the toolbar makes and inserts its items.
    platform::DispatchQueue::main()->async([self = QPointer<AppDelegate>(this)] {
        if (!self)
            return;
        if (!self->store) {
            // The workspace installs the toolbar only once the store exists.
            AppLogging::ui()->warning("Toolbar: no store to follow; the panel toggles stay as they are");
            return;
        }
        self->subscribeToolbarToUIState(self->store);
    });
}

void AppDelegate::subscribeToolbarToUIState(const std::shared_ptr<OveltaVidmixStore>& store) {
    MBW_ASSERT_MAIN_QUEUE();
    auto slice = uiStateSlice(store);
    auto token = std::make_shared<platform::AnyCancellable>(
        slice->statePublisher().sink([self = QPointer<AppDelegate>(this)](const UIState& uiState) {
            if (self)
                updateToolbar(uiState);
        }));
    // The token keeps the slice, and with it the flow of states, for as long as the delegate lives.
    subscriptions.insert(platform::AnyCancellable([token, slice] { token->cancel(); }));
    updateToolbar(store->uiSlice());
}

} // namespace mbw
