// The add-input menu of the scene editor: its entries in order, cameras the scene shows already marked and
// disabled, cameras plugged in meanwhile, and what each entry and its picker hand to the editor. Also the
// add-to-scene actions behind the picker entries.

#include "app/Views/Scene/tests/SceneEditorFixture.h"
#include "app/Views/Storyboard/tests/ToolbarSandbox.h"

#include "app/Views/Helpers/AddToSceneActions.h"
#include "app/Views/Helpers/tests/ScriptedPickerAnswer.h"
#include "app/Views/Scene/AddInputToSceneButton.h"

#include "MBWShared2/Bookmarks/BookmarkedURL.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFScreenStream.h"

#include "Platform/WindowCapture/FakeWindowGrabber.h"
#include "Platform/Workspace/FakeLauncher.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <functional>
#include <thread>
#include <vector>

namespace scene_editor_tests {
namespace {

// How long a launch or a reply on another thread may take: far above the usual, which a loaded machine may
// stretch to seconds. A wait ends as soon as it is met.
constexpr int kWorkerWait = 30000;

using platform::FakeCaptureDeviceRegistry;

// An entry's title as the menu shows it: "&&" is one "&".
QString shown(const QAction* entry) { return QString(entry->text()).replace(QStringLiteral("&&"), QStringLiteral("&")); }

// Drives the editor's add-input menu by title, reopening it for each question so that the answer
// reflects the scene and devices of that moment. titles() and choose() close the menu again;
// entry() leaves it open so that the action it returns can still be examined, and its callers
// close it themselves.
class AddInputMenu : public SceneEditorFixture {
protected:
    // The menu as the user opens it: built afresh at that moment.
    QMenu* open() {
        QMenu* menu = editor->addButton()->entries();
        // popup() returns at once, where exec() would block the test until the menu closed.
        menu->popup(editor->addButton()->mapToGlobal(QPoint(0, 0)));
        QApplication::processEvents();
        return menu;
    }
    void closeMenu() {
        editor->addButton()->entries()->hide();
        QApplication::processEvents();
    }
    // Titles in order, a divider as "-".
    QStringList titles() {
        QStringList out;
        for (QAction* entry : open()->actions())
            out << (entry->isSeparator() ? QStringLiteral("-") : shown(entry));
        closeMenu();
        return out;
    }
    // Compares the whole shown title, so a camera marked as already in the scene is not found
    // under its plain name. Returns null when nothing matches, with the menu still open.
    QAction* entry(const QString& title) {
        for (QAction* found : open()->actions())
            if (shown(found) == title)
                return found;
        return nullptr;
    }
    void choose(const QString& title) {
        QAction* chosen = entry(title);
        // A failed assertion leaves just this helper, not the test that called it, so the
        // expectations after the call still run.
        ASSERT_NE(chosen, nullptr) << title.toStdString();
        // Triggered while the menu is still open, because reopening builds the entries afresh and
        // the pointer belongs to the present set.
        chosen->trigger();
        closeMenu();
        clock.settle();
    }
};

// The changes add up: each row alters the devices left by the row before it, so the rows cannot be
// reordered or run alone. With one camera and one screen the expected list has nine items: the
// camera, a divider, the five of the middle group, a divider and the screen.
TEST_F(AddInputMenu, ListsTheEntriesInOrderWithDividersOnlyBetweenGroupsThatExist) {
    struct Case {
        const char* what;
        std::function<void()> change;
        QStringList titles;
    };
    // The group present in all rows, with its own inner divider. The dividers around it belong to
    // the camera and screen groups and come and go with them.
    const QStringList middle{"Picture/movie...", "-", "Application window...", "Application & File/Doc...",
                             "URL/Website..."};
    const std::vector<Case> cases{
        {"no camera, no screen", [] {}, middle},
        {"a screen", [&] { screens->setScreens({factory_test::screen(1, "Left")}); }, middle + QStringList{"-", "Left"}},
        {"and a camera", [&] { registry->add(FakeCaptureDeviceRegistry::camera("cam", "Webcam")); },
         QStringList{"Webcam", "-"} + middle + QStringList{"-", "Left"}},
        {"the built-in camera first",
         [&] {
             registry->add(FakeCaptureDeviceRegistry::camera("builtin", "Built-in",
                                                             platform::CaptureDeviceType::BuiltInWideAngleCamera));
         },
         QStringList{"Built-in", "Webcam", "-"} + middle + QStringList{"-", "Left"}},
        {"no screen again", [&] { screens->setScreens({}); }, QStringList{"Built-in", "Webcam", "-"} + middle},
    };
    makeEditor();
    EXPECT_EQ(editor->addButton()->text(), QStringLiteral("Add media / device... "));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        row.change();
        // titles() opens the menu again, after the change, on an editor that was made before any
        // device existed.
        EXPECT_EQ(titles(), row.titles);
    }
}

// Follows one scene from three inputs to six and then back to five, checking the camera entries at
// each stage. The counts depend on the order of the choices: Webcam makes four, Left five, Desk
// six.
TEST_F(AddInputMenu, ACameraTheSceneShowsIsMarkedAndDisabledAndOnePluggedInMeanwhileIsListed) {
    registry->add(FakeCaptureDeviceRegistry::camera("cam", "Webcam"));
    screens->setScreens({factory_test::screen(1, "Left")});
    makeEditor();
    const QString marked = QStringLiteral("Webcam (already in scene)");

    choose(QStringLiteral("Webcam"));
    ASSERT_EQ(selectedScene().streams.size(), 4u);
    EXPECT_EQ(undoName(), QStringLiteral("New Stream"));
    // Kept so that the same input can be taken out by its id later, when it is no longer the last
    // one.
    const StreamRef camera = selectedScene().streams.back();
    ASSERT_NE(entry(marked), nullptr);
    EXPECT_FALSE(entry(marked)->isEnabled());
    // The marked title replaces the plain one; the camera is not listed twice.
    EXPECT_EQ(entry(QStringLiteral("Webcam")), nullptr);
    closeMenu();

    // A screen and the file entry are never marked, even when the scene shows them.
    choose(QStringLiteral("Left"));
    ASSERT_EQ(selectedScene().streams.size(), 5u);
    ASSERT_NE(entry(QStringLiteral("Left")), nullptr);
    EXPECT_TRUE(entry(QStringLiteral("Left"))->isEnabled());
    closeMenu();

    // Plugged in while the editor is shown: listed in its place among the cameras (by name), and the open menu
    // follows.
    QMenu* menu = open();
    registry->add(FakeCaptureDeviceRegistry::camera("desk", "Desk"));
    QApplication::processEvents();
    QStringList titlesNow;
    for (QAction* item : menu->actions())
        titlesNow << (item->isSeparator() ? QStringLiteral("-") : shown(item));
    closeMenu();
    // Desk sorts before Webcam although it was plugged in later, and the mark on Webcam survives
    // the update.
    EXPECT_EQ(titlesNow.mid(0, 3), (QStringList{"Desk", marked, "-"}));
    choose(QStringLiteral("Desk"));
    EXPECT_EQ(selectedScene().streams.size(), 6u);

    // Out of the scene again: plain and enabled.
    editor->removeStreamFromCurrentScene(camera->id());
    ASSERT_NE(entry(QStringLiteral("Webcam")), nullptr);
    EXPECT_TRUE(entry(QStringLiteral("Webcam"))->isEnabled());
    closeMenu();

    // Another scene shows none of them.
    scenes->dispatch(SceneListActions::Select{two.id()});
    editor.reset();
    makeEditor();
    EXPECT_TRUE(entry(QStringLiteral("Desk"))->isEnabled());
    closeMenu();
}

TEST_F(AddInputMenu, ACameraReportedOnAnotherThreadIsListedOnceTheMainQueueRuns) {
    makeEditor();
    QMenu* menu = open();
    std::thread plugging([this] { registry->add(FakeCaptureDeviceRegistry::camera("cam", "Webcam")); });
    // Joining first makes sure the registry call has returned, so the drain that follows finds
    // whatever it queued.
    plugging.join();
    // The menu belongs to the main thread: the new list reaches it through the main queue.
    platform::DispatchQueue::drainMain();
    ASSERT_FALSE(menu->actions().isEmpty());
    // Read from the menu that was already open, since opening it again would list the camera even
    // if the queued update had been lost.
    EXPECT_EQ(shown(menu->actions().first()), QStringLiteral("Webcam"));
    closeMenu();
}

// Adding the camera first also puts the marked form of its title to the test, so the suffix is
// checked together with the ampersand and the angle brackets.
TEST_F(AddInputMenu, TitlesAreShownAsTheyAreWithoutShortcutLetters) {
    registry->add(FakeCaptureDeviceRegistry::camera("rd", "R&D <b>Cam</b>"));
    makeEditor();
    choose(QStringLiteral("R&D <b>Cam</b>"));
    // What the menu draws: every "&" kept, none taken as a shortcut, no markup.
    QStringList drawn;
    // Qt derives iconText() from the text by dropping shortcut markers and a trailing "...". A
    // title held as "R&&D" gives "R&D", while an unescaped "R&D" would give "RD". The same rule is
    // why the application entry is expected below without its dots.
    for (QAction* item : open()->actions())
        if (!item->isSeparator())
            drawn << item->iconText();
    closeMenu();
    EXPECT_EQ(drawn.value(0), QStringLiteral("R&D <b>Cam</b> (already in scene)"));
    EXPECT_TRUE(drawn.contains(QStringLiteral("Application & File/Doc"))) << drawn.join(u'|').toStdString();
}

// Runs the menu entries against scripted pickers in one editor and one growing scene. An accepted,
// complete and new answer adds one input and one undo step; a cancelled or incomplete one adds
// neither and raises no alert; a source already in the scene adds neither but raises the refusal.
TEST_F(AddInputMenu, EachPickerEntryHandsItsStreamToTheEditorOrNothing) {
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    const ApplicationDescription app(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(picture)),
                                     QStringLiteral("nothing.desktop"));
    const WindowDescriptor page(QStringLiteral("Browser"), QStringLiteral("Page"),
                                WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
    QString windowTitle;
    // Makes a picker that answers at once, inside the call that shows it. The answer is captured
    // by value because the closure outlives the script that installs it, while the title is
    // captured by reference so that it can be checked after the loop.
    const auto windowPicker = [&](bool accepted, std::optional<UserWindowChoice> window) {
        return [&windowTitle, accepted, window](const QString& title, InputPickers::WindowHandler handler) {
            windowTitle = title;
            handler(accepted, window);
        };
    };
    using Answer = testing_support::ScriptedPickerAnswer;
    // An empty addedName means the scene and the undo history must stay as they were; refused
    // tells a duplicate apart from an answer that was merely cancelled or incomplete.
    struct Case {
        const char* what;
        std::function<void()> script;
        QString entry;
        std::optional<QString> addedName;
        bool refused;
    };
    const UserWindowChoice editorWindow{QStringLiteral("Editor"), QStringLiteral("notes.txt")};
    // Order matters: the rows with an empty script reuse the picker answer of the row before them
    // and count on the input which that row added.
    const std::vector<Case> cases{
        {"a picture", [&] { panel->answer = QUrl::fromLocalFile(picture); }, "Picture/movie...", "picture.png", false},
        // The editor refuses what the scene shows already, a file too.
        {"the same picture again", [] {}, "Picture/movie...", std::nullopt, true},
        {"the file panel cancelled", [&] { panel->answer.reset(); }, "Picture/movie...", std::nullopt, false},
        {"a window", [&] { InputPickers::shared().showWindowPicker = windowPicker(true, editorWindow); },
         "Application window...", "notes.txt", false},
        {"an untitled window",
         [&] { InputPickers::shared().showWindowPicker = windowPicker(true, UserWindowChoice{QStringLiteral("Editor"), std::nullopt}); },
         "Application window...", "Window", false},
        {"the window picker cancelled", [&] { InputPickers::shared().showWindowPicker = windowPicker(false, editorWindow); },
         "Application window...", std::nullopt, false},
        {"accepted without a window", [&] { InputPickers::shared().showWindowPicker = windowPicker(true, std::nullopt); },
         "Application window...", std::nullopt, false},
        {"an application on a document", [&] { InputPickers::shared().showAppPicker = Answer{true, app, page}; },
         "Application & File/Doc...", "App", false},
        {"the same again", [] {}, "Application & File/Doc...", std::nullopt, true},
        {"no window descriptor", [&] { InputPickers::shared().showAppPicker = Answer{true, app, std::nullopt}; },
         "Application & File/Doc...", std::nullopt, false},
        {"the application picker cancelled", [&] { InputPickers::shared().showAppPicker = Answer{false, app, page}; },
         "Application & File/Doc...", std::nullopt, false},
        {"no application", [&] { InputPickers::shared().showURLPicker = Answer{true, std::nullopt, page}; },
         "URL/Website...", std::nullopt, false},
        {"the web picker cancelled", [&] { InputPickers::shared().showURLPicker = Answer{false, app, page}; },
         "URL/Website...", std::nullopt, false},
    };
    makeEditor();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        row.script();
        // Both counts are taken anew for each row, since inputs from earlier rows stay in the
        // scene.
        const std::size_t before = selectedScene().streams.size();
        const std::size_t steps = undoSteps();
        choose(row.entry);
        EXPECT_EQ(selectedScene().streams.size(), before + (row.addedName ? 1 : 0));
        EXPECT_EQ(undoSteps(), steps + (row.addedName ? 1 : 0));
        if (row.addedName) {
            EXPECT_EQ(selectedScene().streams.back()->name(), *row.addedName);
            EXPECT_EQ(undoName(), QStringLiteral("New Stream"));
        }
        EXPECT_EQ(editor->showErrorMessage(), row.refused);
        // Takes down a refusal before the next row, which would otherwise see the alert of this
        // one.
        closeAlerts();
    }
    // The title came from the picker calls themselves, so it also shows that the window entry
    // reached the replaced picker.
    EXPECT_EQ(windowTitle, QStringLiteral("Pick a window to use"));
}

// Holds the picker's handler back, replaces the selection and destroys the editor, then answers.
// The handler therefore has to work without the editor that opened it, and to find the target
// scene when the answer arrives rather than when the picker was shown.
TEST_F(AddInputMenu, APickerThatAnswersAfterItsEditorIsGoneStillAddsToTheSelectedScene) {
    InputPickers::WindowHandler pending;
    InputPickers::shared().showWindowPicker = [&](const QString&, InputPickers::WindowHandler handler) {
        pending = std::move(handler);
    };
    makeEditor();
    choose(QStringLiteral("Application window..."));
    // Calling an empty std::function would throw, so the test stops here if the picker was never
    // shown.
    ASSERT_TRUE(pending);
    // The user selects another scene while the picker is open: the workspace makes a new editor.
    scenes->dispatch(SceneListActions::Select{two.id()});
    editor.reset();
    pending(true, UserWindowChoice{QStringLiteral("Editor"), QStringLiteral("notes")});
    clock.settle();
    ASSERT_EQ(selectedScene().id(), two.id());
    // Scene two held just "d" before; the late answer is appended to it.
    EXPECT_EQ(inputNamesOf(two.id()), (std::vector<QString>{"d", "notes"}));
}

// ---- The add-to-scene actions on their own

class AddToScene : public SceneEditorFixture {
protected:
    // Installs the two fakes after the base fixture is ready; TearDown() removes them in the
    // opposite order before the base fixture goes, so that later tests do not meet them.
    void SetUp() override {
        SceneEditorFixture::SetUp();
        platform::ApplicationLauncher::setCurrent(launcher);
        // Whether a document shows already is asked of the window list: this one, not whatever the shared test
        // display holds from other tests.
        platform::WindowGrabber::setCurrent(windows);
    }
    void TearDown() override {
        platform::WindowGrabber::setCurrent(nullptr);
        platform::ApplicationLauncher::setCurrent(nullptr);
        SceneEditorFixture::TearDown();
    }
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    std::shared_ptr<platform::FakeWindowGrabber> windows = std::make_shared<platform::FakeWindowGrabber>();
};

// Keeps two pickers open at the same time and answers the later one first, so a callback shared
// between them would put a name in the wrong list.
TEST_F(AddToScene, EachWindowPickerGetsItsOwnCallbackAndOnlyAnAcceptedWindowMakesAStream) {
    std::vector<InputPickers::WindowHandler> open;
    InputPickers::shared().showWindowPicker = [&](const QString&, InputPickers::WindowHandler handler) {
        open.push_back(std::move(handler));
    };
    std::vector<QString> first, second;
    AddToSceneActions::pickWindow(WindowFactory(), [&](const StreamRef& s) { first.push_back(s->name()); });
    AddToSceneActions::pickWindow(WindowFactory(), [&](const StreamRef& s) { second.push_back(s->name()); });
    ASSERT_EQ(open.size(), 2u);
    // The same handler is called three times: the cancelled answer and the one without a window
    // yield nothing, and neither uses the handler up for the real answer that follows.
    open[1](false, UserWindowChoice{QStringLiteral("App"), QStringLiteral("cancelled")});
    open[1](true, std::nullopt);
    open[1](true, UserWindowChoice{QStringLiteral("App"), QStringLiteral("second")});
    // A window without a title still makes a stream, under the name "Window".
    open[0](true, UserWindowChoice{QStringLiteral("App"), std::nullopt});
    EXPECT_EQ(first, std::vector<QString>{"Window"});
    EXPECT_EQ(second, std::vector<QString>{"second"});
}

// Each of the first three cases lacks exactly one of the conditions, acceptance, application or
// window, so each is shown to be necessary by itself.
TEST_F(AddToScene, OnlyAnAcceptedAnswerWithBothDescriptionsOpensTheApplicationAndHandsOnTheStream) {
    QFile document(folder.filePath(QStringLiteral("doc.txt")));
    // Opening for writing creates the empty file, so the document exists on disk when the launch
    // is asked for.
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.close();
    const ApplicationDescription viewer(std::make_shared<BookmarkedURL>(QUrl::fromLocalFile(document.fileName())),
                                        toolbar_tests::kViewerID);
    const WindowDescriptor window(QStringLiteral("Viewer"), QStringLiteral("doc"),
                                  WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
    struct Case {
        const char* what;
        bool accepted;
        std::optional<ApplicationDescription> app;
        std::optional<WindowDescriptor> window;
        bool handedOn;
    };
    const std::vector<Case> cases{
        {"cancelled", false, viewer, window, false},
        {"no application", true, std::nullopt, window, false},
        {"no window", true, viewer, std::nullopt, false},
        {"accepted", true, viewer, window, true},
    };
    int made = 0;
    // Counts the calls before passing them on to the real factory. That separates a stream never
    // made from one that was made but not handed on, which the received list alone could not show.
    const auto create = [&made](const ApplicationDescription& a, const WindowDescriptor& w) {
        ++made;
        return AppFactory::createUsing(a, w);
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        std::vector<StreamRef> received;
        made = 0;
        AddToSceneActions::handlePickerResult(row.accepted, row.app, row.window, create,
                                              [&](const StreamRef& s) { received.push_back(s); });
        EXPECT_EQ(made, row.handedOn ? 1 : 0);
        EXPECT_EQ(received.size(), row.handedOn ? 1u : 0u);
    }
    // Only the accepted answer asked for the application: one launch of the document.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher->requests().empty(); }, kWorkerWait))
        << "no launch was asked for";
    platform::DispatchQueue::drainMain();
    // The wait ends at the first request, so the exact count is checked separately, to catch a
    // launch by one of the refused answers.
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_EQ(launcher->requests().front().urls, QList<QUrl>{QUrl::fromLocalFile(document.fileName())});
}

} // namespace
} // namespace scene_editor_tests
