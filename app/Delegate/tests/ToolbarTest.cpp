// The workspace toolbar: its default items in order, the items the delegate makes and refuses, and the panel
// toggles that follow the interface state through one subscription per delegate.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Delegate/AppDelegate.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Transport/PreviewButton.h"
#include "app/Views/Transport/RecordButton.h"
#include "app/Views/Transport/ToolbarItems.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include <QApplication>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <memory>
#include <vector>

namespace toolbar_tests {
namespace {

using namespace mbw;
namespace Id = ToolbarItemIdentifier;

using view_tests::kLight;
using view_tests::solidColour;

// The tint expected of a toggle that is on: the highlight colour of the palette SetUp() installs.
// Toggles that are off are expected in kGrey.
const QColor kAccent = kLight.color(QPalette::Highlight);
const QColor kGrey(120, 120, 120);

// Items carry their toolbar identifier as object name, so this list can be compared directly with
// the delegate's identifier lists.
QStringList identifiers(const QToolBar& toolbar) {
    QStringList out;
    for (QAction* item : toolbar.actions())
        out << item->objectName();
    return out;
}

// The tests share three things that belong to the whole application: the palette, the shared
// delegate and the one workspace toolbar. SetUp() and TearDown() put them in place and take them
// away. Toggles change only after a dispatch has travelled through the store and its subscription,
// so the tests settle the clock between acting and checking.
class ToolbarTest : public store_tests::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        // Set before any toolbar is made, because shows() compares icon colours with this
        // palette's highlight.
        QApplication::setPalette(kLight);
        delegate = std::make_unique<AppDelegate>(AppAudioParts{});
        delegate->store = makeStore();
        // The workspace toolbar finds its delegate through this pointer, so it must be set, with
        // the store in place, before a test asks for the toolbar.
        setSharedApplicationDelegate(delegate.get());
    }

    void TearDown() override {
        delete workspaceToolbar(); // the next test makes its own
        // Cleared before the delegate is destroyed, so that nothing can look up a dead object
        // through it.
        setSharedApplicationDelegate(nullptr);
        delegate.reset();
        // Blocks the test left scheduled run now and find no delegate, rather than running into
        // the next test.
        clock.settle();
        QApplication::setPalette(originalPalette_);
        AppStoreFixture::TearDown();
    }

    // A new workspace toolbar, made with the current delegate.
    static QToolBar* freshWorkspaceToolbar() {
        // With no toolbar yet, this call makes one just to delete it, so the delegate can be asked
        // for its items twice. After the deletion the next call builds a new toolbar.
        delete workspaceToolbar();
        return workspaceToolbar();
    }

    // Null means either that no item has the identifier or that the item's widget is not a tool
    // button.
    static QToolButton* toggle(QToolBar* toolbar, const QString& identifier) {
        for (QAction* item : toolbar->actions()) {
            if (item->objectName() == identifier)
                return qobject_cast<QToolButton*>(toolbar->widgetForAction(item));
        }
        return nullptr;
    }

    // Whether the toggle is on and accent-tinted, or off and grey.
    static ::testing::AssertionResult shows(QToolBar* toolbar, const QString& identifier, bool on) {
        QToolButton* button = toggle(toolbar, identifier);
        if (!button)
            return ::testing::AssertionFailure() << "no toggle " << identifier.toStdString();
        const QColor colour = solidColour(button->icon(), kToolbarImageSide);
        const QColor expected = on ? kAccent : kGrey;
        // Checked state and tint must both match. A button that is checked but still grey fails
        // whether `on` is true or false.
        if (button->isChecked() != on || colour != expected)
            return ::testing::AssertionFailure() << identifier.toStdString() << " is "
                                                 << (button->isChecked() ? "on" : "off") << " in "
                                                 << colour.name().toStdString();
        return ::testing::AssertionSuccess();
    }

    // Sets the three flags to the given values whatever they were, unlike the delegate's showHide
    // commands, which flip one. The clock settles once, after all three dispatches.
    void setPanels(bool scenes, bool properties, bool recording) {
        const auto ui = uiStateSlice(delegate->store);
        ui->dispatch(UIActions::SetSceneListShowing{scenes});
        ui->dispatch(UIActions::SetPropertiesShowing{properties});
        ui->dispatch(UIActions::SetRecordingSettingsShowing{recording});
        clock.settle();
    }

    std::unique_ptr<AppDelegate> delegate;

private:
    // Read when the fixture is constructed, before SetUp() replaces the application's palette.
    QPalette originalPalette_ = QApplication::palette();
};

TEST_F(ToolbarTest, TheWorkspaceToolbarShowsTheDefaultItemsInOrder) {
    QToolBar* toolbar = freshWorkspaceToolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->objectName(), QStringLiteral("WorkspaceTools"));
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_EQ(workspaceToolbar(), toolbar) << "one toolbar";

    const QStringList expected{Id::flexibleSpace, Id::preview,  Id::space,     Id::recording,
                               Id::recordingSettings, Id::space, Id::leftPanel, Id::rightPanel};
    // The toolbar as built and the delegate's default list are checked against the same sequence,
    // so the two cannot drift apart. The indices used below refer to it.
    EXPECT_EQ(identifiers(*toolbar), expected);
    EXPECT_EQ(delegate->toolbarDefaultItemIdentifiers(), expected);

    const auto widgetOf = [&](int index) { return toolbar->widgetForAction(toolbar->actions().at(index)); };
    // The expanding width takes up the spare room and pushes the items after it to the far end.
    EXPECT_EQ(widgetOf(0)->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding) << "flexible space";
    EXPECT_NE(dynamic_cast<PreviewButton*>(widgetOf(1)), nullptr);
    EXPECT_GT(widgetOf(2)->minimumWidth(), 0) << "a fixed gap";
    // Equal minimum and maximum widths keep the gap from growing or shrinking with the window.
    EXPECT_EQ(widgetOf(2)->minimumWidth(), widgetOf(2)->maximumWidth());
    EXPECT_NE(dynamic_cast<RecordButton*>(widgetOf(3)), nullptr);
    // The positions of the recording settings, left panel and right panel toggles in the list
    // above.
    for (const int index : {4, 6, 7}) {
        auto* button = qobject_cast<QToolButton*>(widgetOf(index));
        ASSERT_NE(button, nullptr) << index;
        EXPECT_TRUE(button->isCheckable());
        EXPECT_EQ(button->iconSize(), QSize(28, 28));
    }

    // Customisation would offer no recording settings toggle; the default list has it all the same.
    EXPECT_FALSE(delegate->toolbarAllowedItemIdentifiers().contains(Id::recordingSettings));
    EXPECT_EQ(delegate->toolbarAllowedItemIdentifiers(),
              (QStringList{Id::leftPanel, Id::rightPanel, Id::flexibleSpace, Id::space, Id::separator, Id::recording,
                           Id::preview}));
}

TEST_F(ToolbarTest, ItemsCarryTheirLabelsAndUnknownOrStandardIdentifiersGiveNone) {
    // Stands in as the owner: the items made for it become its children and go when it does. No
    // workspace toolbar is needed to ask the delegate for an item.
    QToolBar toolbar;
    struct Case {
        QString identifier;
        const char* label;
        const char* paletteLabel;
        const char* toolTip;
    };
    const std::vector<Case> cases{
        {Id::recording, "Record", "Record", "Record to a movie"},
        {Id::recordingSettings, "Recording", "Recording Settings", "Recording Settings"},
        {Id::preview, "Present", "Present", "Toggle Presentation mode"},
        {Id::leftPanel, "Scenes List", "Scenes List", "Show/Hide Scenes List"},
        {Id::rightPanel, "Properties", "Properties", "Show/Hide Properties"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        QAction* item = delegate->toolbarItemForItemIdentifier(&toolbar, c.identifier);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->objectName(), c.identifier);
        EXPECT_EQ(item->text(), QString::fromLatin1(c.label)) << "the menu form";
        // Kept as a dynamic property beside the action's text, as the two can differ: recording
        // settings reads "Recording" in the menu form and "Recording Settings" here.
        EXPECT_EQ(item->property("paletteLabel").toString(), QString::fromLatin1(c.paletteLabel));
        EXPECT_EQ(item->toolTip(), QString::fromLatin1(c.toolTip));
        EXPECT_EQ(item->parent(), &toolbar);
    }

    // The workspace toolbar does contain spaces, so those are made by the toolbar's own code and
    // not by the delegate. A null identifier is refused like an unknown one.
    for (const QString& identifier : {Id::space, Id::separator, QStringLiteral("bogus"), QString()})
        EXPECT_EQ(delegate->toolbarItemForItemIdentifier(&toolbar, identifier), nullptr) << identifier.toStdString();

    QAction* flexible = delegate->toolbarItemForItemIdentifier(&toolbar, Id::flexibleSpace);
    ASSERT_NE(flexible, nullptr);
    EXPECT_EQ(flexible->objectName(), Id::flexibleSpace);
    EXPECT_TRUE(flexible->text().isEmpty()) << "a plain item";
}

// Covers the three ways a toggle gets its state: the first state delivered to a new subscription,
// the delegate's commands, and direct dispatches to the store.
TEST_F(ToolbarTest, PanelTogglesFollowTheMenuAndTheStore) {
    QToolBar* toolbar = freshWorkspaceToolbar();
    for (const QString& id : {Id::leftPanel, Id::rightPanel, Id::recordingSettings})
        EXPECT_TRUE(shows(toolbar, id, false)) << "grey and off until the first state";

    clock.settle(); // the subscription, one turn later, applies the current state
    // The store starts with all three panels showing, so the first delivery turns every toggle on.
    for (const QString& id : {Id::leftPanel, Id::rightPanel, Id::recordingSettings})
        EXPECT_TRUE(shows(toolbar, id, true));

    delegate->showHideProperties(); // as the menu does
    clock.settle();
    EXPECT_TRUE(shows(toolbar, Id::rightPanel, false));
    // A command for one panel leaves the others as they were.
    EXPECT_TRUE(shows(toolbar, Id::leftPanel, true));

    setPanels(/*scenes*/ false, /*properties*/ true, /*recording*/ false);
    EXPECT_TRUE(shows(toolbar, Id::leftPanel, false));
    EXPECT_TRUE(shows(toolbar, Id::rightPanel, true));
    EXPECT_TRUE(shows(toolbar, Id::recordingSettings, false));

    // Recording settings was just set to hidden, so the flip turns it on.
    delegate->showHideRecordingSettings();
    clock.settle();
    EXPECT_TRUE(shows(toolbar, Id::recordingSettings, true));
}

TEST_F(ToolbarTest, ClickingAToggleFlipsItsPanelInTheStore) {
    QToolBar* toolbar = freshWorkspaceToolbar();
    // Without this the toggles would still be off, waiting for their first state, and a click
    // would not start from a showing panel.
    clock.settle();
    struct Case {
        QString identifier;
        // A pointer to member lets one loop read a different flag of the state for each toggle.
        bool UIState::*flag;
    };
    for (const auto& c : std::vector<Case>{{Id::leftPanel, &UIState::scenesListShowing},
                                           {Id::rightPanel, &UIState::propertiesShowing},
                                           {Id::recordingSettings, &UIState::recordPropertiesShowing}}) {
        SCOPED_TRACE(c.identifier.toStdString());
        toggle(toolbar, c.identifier)->click();
        clock.settle();
        // A click flips a checkable button by itself, so the button alone would prove nothing; the
        // flag in the store shows that the click got through.
        EXPECT_FALSE(delegate->store->state().ui.*c.flag);
        EXPECT_TRUE(shows(toolbar, c.identifier, false));
        toggle(toolbar, c.identifier)->click();
        clock.settle();
        EXPECT_TRUE(delegate->store->state().ui.*c.flag);
        EXPECT_TRUE(shows(toolbar, c.identifier, true));
    }
}

TEST_F(ToolbarTest, RequestingTheToolbarAgainMakesNoSecondSubscription) {
    freshWorkspaceToolbar();
    clock.settle();
    ASSERT_EQ(delegate->subscriptions.size(), 1U);

    QToolBar* again = freshWorkspaceToolbar();
    QToolBar other;
    // A toggle made for a toolbar other than the workspace's must not add a subscription either.
    delegate->toolbarItemForItemIdentifier(&other, Id::leftPanel);
    clock.settle();
    EXPECT_EQ(delegate->subscriptions.size(), 1U);

    // The one subscription serves whichever toolbar is the workspace's now.
    setPanels(false, false, false);
    EXPECT_TRUE(shows(again, Id::leftPanel, false));
    // The flag was showing at the start, so it goes off first and then on: both checks need a
    // change that arrives after the new toolbar was made.
    setPanels(true, false, false);
    EXPECT_TRUE(shows(again, Id::leftPanel, true));
}

TEST_F(ToolbarTest, NoSubscriptionWhenTheDelegateIsGoneOrHasNoStoreYet) {
    QToolBar toolbar;
    {
        // Destroyed at the end of the block while its subscription is still only scheduled. The
        // toolbar is declared outside, so the item made for it outlives the delegate.
        AppDelegate gone{AppAudioParts{}};
        // Given a store, so that the missing delegate is the one reason for the block to stop.
        gone.store = delegate->store;
        gone.toolbarItemForItemIdentifier(&toolbar, Id::leftPanel);
    }
    clock.settle(); // the scheduled block finds no delegate

    AppDelegate storeless{AppAudioParts{}};
    storeless.toolbarItemForItemIdentifier(&toolbar, Id::rightPanel);
    clock.settle();
    // Having a live delegate is not enough: when the scheduled turn comes and there is no store,
    // nothing is subscribed.
    EXPECT_EQ(storeless.subscriptions.size(), 0U);
}

// The toolbar still exists, but its items come from an AppDelegate, and a shared object of another
// type supplies none.
TEST_F(ToolbarTest, AnotherKindOfDelegateGetsAnEmptyToolbar) {
    QObject notADelegate;
    setSharedApplicationDelegate(&notADelegate);
    QToolBar* toolbar = freshWorkspaceToolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(toolbar->actions().isEmpty());
    clock.settle();
    // The fixture's own delegate is still alive but no longer the shared one, so it must not have
    // been asked for anything.
    EXPECT_EQ(delegate->subscriptions.size(), 0U);
}

} // namespace
} // namespace toolbar_tests
