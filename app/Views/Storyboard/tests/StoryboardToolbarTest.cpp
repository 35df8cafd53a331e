// The add-input toolbar: which controls work while a scene is or is not selected, the camera control by the number
// of cameras, the camera menu's entries, and every way of adding an input (added, or refused with the alert).

#include "app/Views/Storyboard/tests/ToolbarFixture.h"

#include "app/Views/Helpers/WrappedMenuButton.h"
#include "app/Views/Helpers/tests/ScriptedPickerAnswer.h"
#include "app/Views/Storyboard/ToolbarIconButton.h"
#include "app/Views/Transport/TransportControls.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFCaptureDeviceStreams.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QFile>
#include <QMessageBox>

#include <functional>
#include <string>
#include <vector>

namespace toolbar_tests {
namespace {

// Compared below with both the toolbar's errorMessage() and the text in the alert box, so a change
// of wording on either side fails the test.
const QString kRefusal =
    QStringLiteral("Cannot add this item to the scene. There is already an item of this type in the scene");

// Adds lookups and counts to the shared fixture. The tests compare counts taken before and after
// an action, so they do not depend on how many inputs or undo steps the fixture starts with.
class StoryboardToolbar : public ToolbarFixture {
protected:
    // Finds a button by its icon name, and gives nullptr when no button bears that icon. It reads
    // the current toolbar, so makeToolbar() must have run first.
    StoryboardToolbarButton* button(const QString& icon) const {
        for (StoryboardToolbarButton* shown : toolbar->buttons())
            if (shown->iconName() == icon)
                return shown;
        return nullptr;
    }
    // Reads the selected scene anew on each call. A number kept from before a click therefore
    // stays the old one, and a change of selection changes which scene is counted.
    std::size_t inputs() const { return selectedScene().streams.size(); }
    std::size_t undoSteps() const { return store->undoManager()->undoCount(); }
};

// Walks the selection from none to a scene and back, so that disabling is checked as a change as
// well as a starting state. Then it adds a second camera while no scene is selected.
TEST_F(StoryboardToolbar, EveryControlWorksOnlyWhileASceneIsSelectedAndThePhoneButtonNever) {
    cameras->connect(QStringLiteral("cam"), QStringLiteral("Camera"));
    // A phone among the devices changes nothing: phones are not offered here.
    cameras->connect(QStringLiteral("phone"), QStringLiteral("Phone"), StreamFactoryFlags::iOSCamera);
    makeToolbar();
    // The five are the four add-input icons looked up in the loop and the phone's. The camera
    // control is not among them and is reached through cameraButton() or cameraMenu().
    ASSERT_EQ(toolbar->buttons().size(), 5u);
    ASSERT_NE(toolbar->cameraButton(), nullptr);

    struct Case {
        const char* what;
        std::optional<QUuid> select;
        bool enabled;
    };
    // The order counts: the last case leaves no scene selected, and the camera menu check after
    // the loop relies on that.
    for (const Case& c : std::vector<Case>{{"no scene", std::nullopt, false},
                                           {"a scene", one.id(), true},
                                           {"none again", std::nullopt, false}}) {
        SCOPED_TRACE(c.what);
        selectScene(c.select);
        EXPECT_EQ(toolbar->sceneSelected(), c.enabled);
        for (const QString icon : {"Icon/Toolbar/Files", "Icon/Toolbar/Window", "Icon/Toolbar/Application",
                                   "Icon/Toolbar/URL"})
            EXPECT_EQ(button(icon)->isEnabled(), c.enabled) << icon.toStdString();
        EXPECT_EQ(toolbar->cameraButton()->isEnabled(), c.enabled);
        StoryboardToolbarButton* phone = button(QStringLiteral("Icon/Toolbar/iOS"));
        EXPECT_FALSE(phone->isEnabled());
        // Its tooltip says why it does nothing, and offers no phone: also when it is pointed at.
        EXPECT_EQ(phone->toolTip(), StoryboardToolbarView::kNoPhoneTip);
        // The event is sent straight to the button and handled before sendEvent returns, so the
        // tip can be read on the next line without moving a mouse or waiting out the hover delay.
        QHelpEvent hover(QEvent::ToolTip, phone->rect().center(), phone->mapToGlobal(phone->rect().center()));
        QApplication::sendEvent(phone, &hover);
        EXPECT_EQ(QToolTip::text(), StoryboardToolbarView::kNoPhoneTip);
        QToolTip::hideText();
    }

    // With two cameras the menu takes the single button's place, and is disabled alike.
    cameras->connect(QStringLiteral("cam2"), QStringLiteral("Camera 2"));
    // The toolbar is not made again after the second camera connects: the same one must change its
    // control. The phone is still connected and does not count towards the two.
    ASSERT_NE(toolbar->cameraMenu(), nullptr);
    EXPECT_FALSE(toolbar->cameraMenu()->isEnabled());
    selectScene(one.id());
    EXPECT_TRUE(toolbar->cameraMenu()->isEnabled());
}

// The toolbar is made once, and cameras then come and go under it, so each case tests a live
// change of the control.
TEST_F(StoryboardToolbar, TheCameraControlFollowsTheNumberOfCameras) {
    makeToolbar();
    struct Case {
        const char* what;
        std::function<void()> change;
        bool shown;
        bool single;
        QStringList entries;
    };
    // Each change builds on the one before. After "three" the cameras are a, b and c;
    // disconnecting b and c leaves a, which brings back the single button. Two cameras named
    // "Desk" must give two entries, not one.
    const std::vector<Case> cases{
        {"none", [] {}, false, false, {}},
        {"one", [&] { cameras->connect("a", "Front"); }, true, true, {}},
        {"two", [&] { cameras->connect("b", "Desk"); }, true, false, {"Front", "Desk"}},
        {"three", [&] { cameras->connect("c", "Desk"); }, true, false, {"Front", "Desk", "Desk"}},
        {"back to one", [&] { cameras->disconnect("b"); cameras->disconnect("c"); }, true, true, {}},
        {"none again", [&] { cameras->disconnect("a"); }, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const QWidget* slot = toolbar->findChild<QWidget*>(QStringLiteral("cameraControl"));
        ASSERT_NE(slot, nullptr);
        // isVisibleTo asks whether the slot would show if the toolbar did, so the answer does not
        // depend on the toolbar being on screen.
        EXPECT_EQ(slot->isVisibleTo(toolbar.get()), c.shown);
        EXPECT_EQ(toolbar->cameraButton() != nullptr, c.single);
        EXPECT_EQ(toolbar->cameraMenu() != nullptr, c.shown && !c.single);
        // Without a menu there are no titles to compare, so the empty lists in the cases with no
        // camera or one are not looked at.
        if (toolbar->cameraMenu()) {
            EXPECT_EQ(toolbar->cameraMenu()->coordinator().titles(), c.entries);
        }
    }
}

TEST_F(StoryboardToolbar, TheOneCameraAddsItselfOnceAsAnUndoableStep) {
    cameras->connect(QStringLiteral("cam"), QStringLiteral("Camera"));
    makeToolbar();
    const std::size_t before = inputs();
    const std::size_t steps = undoSteps();
    // Needed before the click: click() does nothing on a disabled button, and the checks after it
    // would then fail for a less obvious reason.
    ASSERT_TRUE(toolbar->cameraButton()->isEnabled());

    toolbar->cameraButton()->click();
    const Scene scene = selectedScene();
    ASSERT_EQ(scene.streams.size(), before + 1);
    const StreamRef added = scene.streams.back();
    EXPECT_EQ(scene.selectedStreamID, added->id()) << "the new input is selected";
    // The input is matched to its camera by semantic identity. The front factory is the right one
    // to compare with, as only one camera is connected.
    EXPECT_EQ(added->semanticIdentity(), factories->cameraFactories().front()->semanticIdentity());
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Add New Stream"));
    // Now in the scene: the button is disabled.
    EXPECT_FALSE(toolbar->cameraButton()->isEnabled());

    // In another scene it may be added again.
    selectScene(two.id());
    // Whether the camera is already present is judged for the selected scene alone: the input
    // added to the first scene does not disable the button here.
    EXPECT_TRUE(toolbar->cameraButton()->isEnabled());
}

TEST_F(StoryboardToolbar, CameraMenuEntriesMarkCamerasInTheSceneAndEachAddsItsOwnCamera) {
    // Two cameras of one model: one title.
    cameras->connect(QStringLiteral("left"), QStringLiteral("Webcam"));
    cameras->connect(QStringLiteral("right"), QStringLiteral("Webcam"));
    cameras->connect(QStringLiteral("desk"), QStringLiteral("Desk"));
    makeToolbar();
    // Kept in the order of the menu's entries: 0 is left, 1 is right and 2 is desk. The cases use
    // these indexes to say which camera must have been added.
    const auto factoriesNow = factories->cameraFactories();
    WrappedMenuButton* menu = toolbar->cameraMenu();
    ASSERT_NE(menu, nullptr);

    struct Case {
        const char* what;
        int choose; // -1: nothing
        int addedCamera;
        QStringList titles;
        std::vector<bool> disabled;
    };
    const QString marked = QStringLiteral("Webcam (already in scene)");
    // The cases run on one scene and add up: after entry 0 and then entry 1 are chosen, both
    // webcams are marked. The last case chooses entry 1 again and must change neither the inputs
    // nor the titles.
    const std::vector<Case> cases{
        {"none in the scene", -1, -1, {"Webcam", "Webcam", "Desk"}, {false, false, false}},
        // The first entry adds the first camera, though the second bears its title too.
        {"the first of the two", 0, 0, {marked, "Webcam", "Desk"}, {true, false, false}},
        {"then the second", 1, 1, {marked, marked, "Desk"}, {true, true, false}},
        {"a disabled entry adds nothing", 1, -1, {marked, marked, "Desk"}, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = inputs();
        // The action is triggered directly, so no popup has to be opened. The actions are asked
        // for again each time, because the titles change after an add.
        if (c.choose >= 0)
            menu->coordinator().menu().actions()[c.choose]->trigger();
        if (c.addedCamera >= 0) {
            // An assertion that stops the test, since the next check reads the last stream and
            // means something only if one was just added.
            ASSERT_EQ(inputs(), before + 1);
            EXPECT_EQ(selectedScene().streams.back()->semanticIdentity(),
                      factoriesNow[std::size_t(c.addedCamera)]->semanticIdentity());
        } else {
            EXPECT_EQ(inputs(), before);
        }
        EXPECT_EQ(menu->coordinator().titles(), c.titles);
        // The disabled flags come from the menu's items and the titles from its coordinator, so
        // the two are checked separately and must agree entry by entry.
        std::vector<bool> disabled;
        for (const AppMenuItem& item : menu->items())
            disabled.push_back(item.disabled);
        EXPECT_EQ(disabled, c.disabled);
    }

    // Another scene holds none of them.
    selectScene(two.id());
    EXPECT_EQ(menu->coordinator().titles(), (QStringList{"Webcam", "Webcam", "Desk"}));
}

TEST_F(StoryboardToolbar, EachWayOfAddingEitherAddsTheInputOrRefusesItWithTheAlert) {
    QFile document(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.close();
    // The two applications share one document and differ only in their desktop name. That is
    // enough for the second to be accepted after the first with the same page.
    const ApplicationDescription app(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(document.fileName())),
                                     QStringLiteral("org.example.Nothing.desktop"));
    const ApplicationDescription otherApp(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(document.fileName())),
                                          QStringLiteral("org.example.Other.desktop"));
    const WindowDescriptor page(QStringLiteral("Browser"), QStringLiteral("Page"),
                                WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
    // Only a path: this test writes no picture there, and adding it must still give one input.
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    QString windowTitle;

    // Installs a window picker that answers at once, inside the click. The answer is captured by
    // value because the picker outlives this call; the title goes by reference to the variable
    // checked at the end.
    const auto pickWindow = [&](bool accepted, std::optional<UserWindowChoice> window) {
        InputPickers::shared().showWindowPicker =
            [&windowTitle, accepted, window](const QString& title, InputPickers::WindowHandler handler) {
                windowTitle = title;
                handler(accepted, window);
            };
    };
    using Answer = testing_support::ScriptedPickerAnswer;
    const UserWindowChoice editor{QStringLiteral("Editor"), QStringLiteral("notes.txt")};

    // The number added is also the number of undo steps expected, so a cancelled or refused pick
    // must leave the undo history as it was.
    struct Case {
        const char* what;
        std::function<void()> script;
        QString button;
        int added;
        bool refused;
    };
    const QString files = QStringLiteral("Icon/Toolbar/Files");
    const QString windows = QStringLiteral("Icon/Toolbar/Window");
    const QString apps = QStringLiteral("Icon/Toolbar/Application");
    const QString web = QStringLiteral("Icon/Toolbar/URL");
    // The cases share one scene and run in order. An empty script keeps the previous answer, which
    // is how the same picture or pair is offered twice. The web page is refused because the
    // application case already added that application with that page.
    const std::vector<Case> cases{
        {"a picture", [&] { panel->answer = QUrl::fromLocalFile(picture); }, files, 1, false},
        // No test for files: the same picture twice is two inputs.
        {"the same picture again", [] {}, files, 1, false},
        {"the file panel cancelled", [&] { panel->answer.reset(); }, files, 0, false},
        {"a window", [&] { pickWindow(true, editor); }, windows, 1, false},
        {"the window picker cancelled", [&] { pickWindow(false, editor); }, windows, 0, false},
        {"accepted without a window", [&] { pickWindow(true, std::nullopt); }, windows, 0, false},
        {"an application on a document", [&] { InputPickers::shared().showAppPicker = Answer{true, app, page}; },
         apps, 1, false},
        {"the same pair again", [] {}, apps, 0, true},
        {"another application", [&] { InputPickers::shared().showAppPicker = Answer{true, otherApp, page}; },
         apps, 1, false},
        {"no window descriptor", [&] { InputPickers::shared().showAppPicker = Answer{true, otherApp, std::nullopt}; },
         apps, 0, false},
        {"no application", [&] { InputPickers::shared().showAppPicker = Answer{true, std::nullopt, page}; },
         apps, 0, false},
        {"the application picker cancelled", [&] { InputPickers::shared().showAppPicker = Answer{false, app, page}; },
         apps, 0, false},
        // A web page is known by its browser and document as well.
        {"a web page already there", [&] { InputPickers::shared().showURLPicker = Answer{true, app, page}; }, web, 0,
         true},
        {"the web picker cancelled", [&] { InputPickers::shared().showURLPicker = Answer{false, app, page}; }, web, 0,
         false},
    };
    makeToolbar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script goes first, so that the counts are taken with the answer in place and right
        // before the click.
        c.script();
        const std::size_t before = inputs();
        const std::size_t steps = undoSteps();
        button(c.button)->click();
        EXPECT_EQ(inputs(), before + std::size_t(c.added));
        EXPECT_EQ(undoSteps(), steps + std::size_t(c.added));
        if (c.added) {
            EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Add New Stream"));
        }
        // There may be no alert yet, or one closed after an earlier refusal; both count as not
        // refused.
        QMessageBox* alert = toolbar->errorAlert();
        EXPECT_EQ(alert && alert->isVisible(), c.refused);
        if (c.refused) {
            EXPECT_EQ(toolbar->errorMessage(), kRefusal);
            EXPECT_EQ(alert->text(), kRefusal);
            // Closed here so that the next case does not find this alert still visible: "another
            // application" follows a refusal and expects none.
            alert->close();
            QApplication::processEvents();
        }
    }
    EXPECT_EQ(windowTitle, QStringLiteral("Pick a window to use"));
}

// The picker's handler is kept back until the toolbar has been destroyed, so the add must work
// without the toolbar that asked for it.
TEST_F(StoryboardToolbar, APickerAnsweringAfterTheToolbarIsGoneStillAdds) {
    InputPickers::WindowHandler pending;
    InputPickers::shared().showWindowPicker = [&](const QString&, InputPickers::WindowHandler handler) {
        pending = std::move(handler);
    };
    makeToolbar();
    for (StoryboardToolbarButton* shown : toolbar->buttons())
        if (shown->iconName() == QStringLiteral("Icon/Toolbar/Window"))
            shown->click();
    // Shows that the click reached the picker and left its handler waiting; calling an empty one
    // would fail.
    ASSERT_TRUE(pending);
    toolbar.reset();
    // Counted after the toolbar is gone, so the difference comes from the late answer alone.
    const std::size_t before = inputs();
    pending(true, UserWindowChoice{QStringLiteral("Editor"), QStringLiteral("notes")});
    EXPECT_EQ(inputs(), before + 1);
}

TEST_F(StoryboardToolbar, TheTransportServesTheSelectedScene) {
    makeToolbar();
    struct Case {
        std::optional<QUuid> select;
        QUuid served;
    };
    // Goes from one scene to another and then to none, so the transport must follow each change of
    // selection. The null id stands for no scene.
    for (const Case& c : std::vector<Case>{{one.id(), one.id()}, {two.id(), two.id()}, {std::nullopt, QUuid()}}) {
        selectScene(c.select);
        const Scene served = toolbar->transport()->scene()->state();
        // An empty scene is turned into the null id before comparing, so the case without a
        // selection does not depend on what id an empty scene reports.
        EXPECT_EQ(served.isEmptyObject() ? QUuid() : served.id(), c.served);
    }
}

} // namespace
} // namespace toolbar_tests
