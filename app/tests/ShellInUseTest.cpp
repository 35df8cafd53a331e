// The application in use on the X server of the test services, in a temporary home, the delegate in this process:
// the first start's storyboard, the properties pane editing the input it shows whichever way it was selected, the
// presentation window and its button kept in step with the store, a settings file that could not be read, menu and
// button texts shown as written, and where the windows open. Windows are saved as pictures under SHELL_SCREENSHOTS.
#include "app/tests/ShellRunFixture.h"
#include "app/Delegate/AppDelegate.h"
#include "app/Delegate/MainMenu.h"
#include "app/Delegate/StreamContextMenu.h"
#include "app/Model/Store/Slices.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Views/Pickers/InstallPickers.h"
#include "app/Views/Properties/Properties.h"
#include "app/Views/Scene/ScenesListEditor.h"
#include "app/Views/Properties/PropertyRows.h"
#include "app/Views/Scene/SingleSceneEditor.h"
#include "app/Views/Scene/StreamRow.h"
#include "app/Views/Scene/AddInputToSceneButton.h"
#include "app/Views/Storyboard/StoryboardItemView.h"
#include "app/Views/Storyboard/StoryboardToolbarView.h"
#include "app/Views/Storyboard/StoryboardView.h"
#include "app/Views/Transport/PreviewButton.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/ViewBasedRendering/SceneView.h"
#include "app/Views/ViewBasedRendering/StreamView.h"
#include "app/Views/ViewBasedRendering/UIState/TransientStateHolder.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include "testing/SolidWindows.h"
#include "testing/XTestPointer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

using namespace mbw;
using namespace std::chrono_literals;

using mbw::shell_run::screenshotFolder;
using mbw::shell_run::kWindowWait;
using mbw::shell_run::turnUntil;

// Counts the button releases the X server delivers to this application: a click sent through the server has
// arrived once its release has.
class ReleasesSeen final : public QObject {
public:
    ReleasesSeen() { qApp->installEventFilter(this); }
    ~ReleasesSeen() override { qApp->removeEventFilter(this); }
    int count() const { return count_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A release reaches the window first, then each widget it passes through: the window's alone counts.
        if (event->type() == QEvent::MouseButtonRelease && event->spontaneous() && watched->isWindowType())
            ++count_;
        return false;
    }

private:
    int count_ = 0;
};

// A title as the style draws it: "&&" is one "&", a single "&" marks (underlines) the next character and is not
// drawn itself.
struct DrawnTitle {
    QString text;
    bool marksAShortcut = false;
};

DrawnTitle drawnTitle(const QString& title) {
    DrawnTitle drawn;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == u'&' && i + 1 < title.size()) {
            ++i;
            if (title[i] != u'&')
                drawn.marksAShortcut = true;
        }
        drawn.text += title[i];
    }
    return drawn;
}

class ShellInUseTest : public ShellRunFixture {
protected:
    void SetUp() override {
        ShellRunFixture::SetUp();
        // The program's panes, as main() installs them.
        installStoryboardToolbar();
        installStoryboard();
        installScenesList();
        installSingleSceneEditor();
        installProperties();
        installPickers();
    }

    void TearDown() override {
        ShellRunFixture::TearDown();
        WorkspaceSlots::shared() = WorkspaceSlots::defaults();
    }

    static void writeDocument(const WorldState& state) {
        QDir().mkpath(QFileInfo(WorldDocument::path()).absolutePath());
        ASSERT_TRUE(WorldDocument::save(state));
    }

    KeyAndMainWindow* workspaceWindow() const {
        const auto controller = WorkspaceController::shared();
        return controller ? controller->window() : nullptr;
    }

    StoryboardView* storyboard() const {
        return workspaceWindow() ? workspaceWindow()->findChild<StoryboardView*>() : nullptr;
    }

    void showWorkspaceAndSettle() {
        ASSERT_NE(workspaceWindow(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(workspaceWindow(), kWindowWait)) << "the workspace never exposed";
        settle();
    }

    static void settle() {
        platform::DispatchQueue::drainMain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
        platform::DispatchQueue::drainMain();
    }

    // The window as the screen shows it, when it lies on the screen, else as its widgets draw it.
    static QString saveScreenshot(QWidget* window, const QString& name) {
        EXPECT_NE(window, nullptr) << name.toStdString();
        if (!window)
            return {};
        QTest::qWait(300);
        const QString path = screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
        QScreen* screen = QGuiApplication::primaryScreen();
        QPixmap picture = screen->geometry().contains(window->frameGeometry())
                              ? screen->grabWindow(0, window->frameGeometry().x(), window->frameGeometry().y(),
                                                   window->frameGeometry().width(), window->frameGeometry().height())
                              : window->grab();
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
        return path;
    }

};


// ---- The properties pane writes to the input it shows

// "Interview" with three window inputs side by side on the canvas, Alpha selected, and a second scene.
WorldState threeWindowInputs() {
    SceneList list;
    std::vector<StreamRef> inputs;
    const QSizeF offsets[] = {{-0.3, -0.2}, {0.3, -0.2}, {0.0, 0.25}};
    int index = 0;
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        // Each shows a window of this test's (windowsToCapture()), so that it has a picture on the desk.
        const WindowDescriptor window(std::nullopt, QStringLiteral("%1 window").arg(QString::fromLatin1(name)),
                                      WindowMatchMode::byAppNamePartialAndWindowTitlePartial);
        auto input = std::make_shared<WindowStream>(QString::fromLatin1(name), window);
        input->setOffset(offsets[index++]);
        inputs.push_back(input);
    }
    Scene interview(QStringLiteral("Interview"), inputs);
    interview.offsetOnDesk = QPointF(-170, 0);
    list.addScene(interview, true);
    Scene other(QStringLiteral("Other"), {std::make_shared<WindowStream>(QStringLiteral("Delta"))});
    other.offsetOnDesk = QPointF(170, 0);
    list.addScene(other, false);
    return WorldState(list);
}

// The windows the inputs of threeWindowInputs() show.
std::vector<std::unique_ptr<QWidget>> windowsToCapture() {
    std::vector<std::unique_ptr<QWidget>> windows;
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue};
    int index = 0;
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        auto window = testing_support::solidWindow(colours[index], QStringLiteral("%1 window").arg(QString::fromLatin1(name)),
                                                   QSize(480, 270));
        window->move(60 + 500 * index, 760);
        window->show();
        ++index;
        windows.push_back(std::move(window));
    }
    return windows;
}

class PropertiesEditTheShownInput : public ShellInUseTest {
public:
    // The ways of selecting, for the table of cases.
    SingleSceneEditor* sceneEditor() const {
        for (auto* editor : workspaceWindow()->findChildren<SingleSceneEditor*>())
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    Properties* properties() const {
        for (auto* pane : workspaceWindow()->findChildren<Properties*>())
            if (pane->isVisible())
                return pane;
        return nullptr;
    }

    StreamRef selectedInput() const {
        const auto scene = delegate->store->state().scenes.selectedScene();
        return scene ? scene->selectedStream() : nullptr;
    }

    // A click as a person's arrives: through the X server, at a point of the screen; done once it has arrived.
    void clickAt(QPoint global) {
        ASSERT_TRUE(pointer.isConnected());
        const ReleasesSeen releases;
        pointer.click(global);
        ASSERT_TRUE(turnUntil([&] { return releases.count() > 0; }))
            << "the click at " << global.x() << ", " << global.y() << " never reached the application";
        settle();
    }

    void clickListRow(const QString& name) {
        SingleSceneEditor* editor = sceneEditor();
        ASSERT_NE(editor, nullptr);
        const std::vector<StreamRef> streams = delegate->store->state().scenes.selectedScene()->streams;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i]->name() != name)
                continue;
            // The pane may still be laid out again as the start's last answers come in (the microphones' names
            // widen it): a click that landed where the row was before is given again where it is now.
            for (int attempt = 0; attempt < 3; ++attempt) {
                StreamRow* row = editor->row(int(i));
                ASSERT_NE(row, nullptr);
                const QPoint at = row->mapToGlobal(row->rect().center());
                clickAt(at);
                const auto selectedOrMoved = [&] {
                    const StreamRef input = selectedInput();
                    StreamRow* now = editor->row(int(i));
                    return (input && input->name() == name) || !now || now->mapToGlobal(now->rect().center()) != at;
                };
                if (turnUntil(selectedOrMoved, std::chrono::seconds(10)) && selectedInput() &&
                    selectedInput()->name() == name)
                    return;
            }
            return;
        }
        FAIL() << "no row " << name.toStdString();
    }

    void clickOnDesk(const QString& name) {
        const auto windows = windowsToCapture();
        for (const auto& window : windows)
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWindowWait))
                << window->windowTitle().toStdString() << " never exposed";
        workspaceWindow()->raise();
        workspaceWindow()->activateWindow();
        delegate->store->dispatch(WorldActions::Scenes{
            SceneListActions::ShowSceneOnDesk{*delegate->store->state().scenes.selectedScene()}});
        ASSERT_TRUE(turnUntil([&] { return storyboard()->desk() && storyboard()->desk()->isVisible(); }))
            << "the desk never showed";
        SceneView* desk = storyboard()->desk();
        // Faded in: the desk drops its opacity effect once whole.
        ASSERT_TRUE(turnUntil([&] { return desk->graphicsEffect() == nullptr; })) << "the desk never faded in";
        // The inputs have their windows' sizes once these were captured.
        ASSERT_TRUE(turnUntil([&] {
            for (StreamView* view : desk->streamViews())
                if (view->stream()->state()->name() == name && !view->sceneBoundingRect().isEmpty())
                    return true;
            return false;
        })) << name.toStdString() << " never had a size on the desk";
        QTest::qWait(300);
        for (StreamView* view : desk->streamViews()) {
            if (view->stream()->state()->name() != name)
                continue;
            const QPoint inView = desk->mapFromScene(view->sceneBoundingRect().center());
            clickAt(desk->viewport()->mapToGlobal(inView));
            return;
        }
        FAIL() << "no stream view " << name.toStdString();
    }

    void addInput(const QString& name) {
        SingleSceneEditor* editor = sceneEditor();
        ASSERT_NE(editor, nullptr);
        editor->addStreamToScene(std::make_shared<WindowStream>(name));
        settle();
    }

    void fromEditMenu(const QString& item) {
        QAction* action = findMenuItemNamed(delegate->mainMenu(), item);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << item.toStdString();
        action->trigger();
        settle();
    }

    testing_support::XTestPointer pointer;
};

struct SelectionCase {
    const char* name;
    std::function<void(PropertiesEditTheShownInput&)> change;
    const char* shown; // the input selected afterwards; empty: any other than Alpha
};

class PropertiesEditTheShownInputAfter : public PropertiesEditTheShownInput,
                                         public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(PropertiesEditTheShownInputAfter, EveryTextRowWritesToTheShownInput) {
    const SelectionCase& c = GetParam();
    writeDocument(threeWindowInputs());
    start();
    showWorkspaceAndSettle();
    ASSERT_EQ(selectedInput()->name(), QStringLiteral("Alpha"));
    ASSERT_NE(properties(), nullptr);

    c.change(*this);
    // The selection follows the change once the store has taken it.
    const auto selectedAsWanted = [&] {
        const StreamRef input = selectedInput();
        if (!input)
            return false;
        return *c.shown ? input->name() == QString::fromLatin1(c.shown) : input->name() != QStringLiteral("Alpha");
    };
    const bool selected = turnUntil(selectedAsWanted);
    settle();
    const StreamRef shown = selectedInput();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(selected) << "selected: " << shown->name().toStdString();
    const QUuid shownID = shown->id();

    Properties* pane = properties();
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->streamSubsection(), nullptr);
    auto* header = pane->streamSubsection()->findChild<QLabel*>(QStringLiteral("sectionHeader"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QStringLiteral("Stream - ") + shown->name());

    // Every text row, typed into as a person types: the field keeps what was typed.
    std::map<QString, QString> typed;
    const QList<StringProperty*> rows = pane->streamSubsection()->findChildren<StringProperty*>();
    ASSERT_EQ(rows.size(), 3) << "Name, Match App and Match Window";
    for (StringProperty* row : rows) {
        const QString label = row->label()->text();
        const QString text = QStringLiteral("%1 typed %2").arg(QString::fromLatin1(c.name), label.left(5));
        QLineEdit* field = row->field();
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        QTest::keyClicks(field, text);
        settle();
        EXPECT_EQ(field->text(), text) << label.toStdString();
        typed[label] = text;
    }
    const QString name = typed.at(QStringLiteral("Name:"));
    EXPECT_EQ(header->text(), QStringLiteral("Stream - ") + name);

    // settings.json, once saved, names the input that was shown, and only that one.
    const auto hasName = [&](const std::optional<WorldState>& state) {
        if (!state)
            return false;
        for (const Scene& scene : state->scenes.scenes)
            for (const StreamRef& input : scene.streams)
                if (input->id() == shownID)
                    return input->name() == name;
        return false;
    };
    ASSERT_TRUE(turnUntil([&] { return hasName(savedState()); })) << "settings.json never named the typed input";
    const WorldState saved = *savedState();
    for (const Scene& scene : saved.scenes.scenes) {
        for (const StreamRef& input : scene.streams) {
            SCOPED_TRACE(input->name().toStdString());
            const auto window = std::dynamic_pointer_cast<WindowStream>(input);
            ASSERT_NE(window, nullptr);
            const WindowDescriptor descriptor = window->windowDescriptor();
            if (input->id() == shownID) {
                EXPECT_EQ(descriptor.appMatch, typed.at(QStringLiteral("Match App:")));
                EXPECT_EQ(descriptor.titleMatch, typed.at(QStringLiteral("Match Window:")));
                continue;
            }
            EXPECT_FALSE(input->name().contains(QStringLiteral("typed")));
            EXPECT_FALSE(descriptor.appMatch.value_or(QString()).contains(QStringLiteral("typed")));
            EXPECT_FALSE(descriptor.titleMatch.value_or(QString()).contains(QStringLiteral("typed")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Selections, PropertiesEditTheShownInputAfter,
    ::testing::Values(
        SelectionCase{"ListClick", [](PropertiesEditTheShownInput& t) { t.clickListRow(QStringLiteral("Beta")); },
                      "Beta"},
        SelectionCase{"DeskClick", [](PropertiesEditTheShownInput& t) { t.clickOnDesk(QStringLiteral("Gamma")); },
                      "Gamma"},
        SelectionCase{"Add", [](PropertiesEditTheShownInput& t) { t.addInput(QStringLiteral("Epsilon")); },
                      "Epsilon"},
        SelectionCase{"Remove",
                      [](PropertiesEditTheShownInput& t) {
                          SingleSceneEditor* editor = t.sceneEditor();
                          ASSERT_NE(editor, nullptr);
                          QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
                      },
                      ""},
        SelectionCase{"Undo",
                      [](PropertiesEditTheShownInput& t) {
                          t.addInput(QStringLiteral("Epsilon"));
                          t.fromEditMenu(MainMenuItem::undo);
                      },
                      "Alpha"},
        SelectionCase{"Redo",
                      [](PropertiesEditTheShownInput& t) {
                          t.addInput(QStringLiteral("Epsilon"));
                          t.fromEditMenu(MainMenuItem::undo);
                          t.fromEditMenu(MainMenuItem::redo);
                      },
                      "Epsilon"}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });


// ---- The first start

std::vector<QRectF> tileRects(StoryboardView* view) {
    std::vector<QRectF> rects;
    for (StoryboardItemView* tile : view->tiles())
        rects.push_back(tile->sceneBoundingRect());
    return rects;
}

// The first window shows the six first-run scenes laid out, each tile whole and apart from the others, with nothing
// asked of the user; the first quit saves them at six places.
TEST_F(ShellInUseTest, TheFirstStartShowsSixTilesLaidOut) {
    start();
    showWorkspaceAndSettle();
    ASSERT_EQ(delegate->store->state().scenes.scenes.size(), 6u);
    ASSERT_TRUE(turnUntil([&] { return !delegate->store->state().scenes.itemsNotLaidOut(); }))
        << "the scenes were never laid out";
    settle();

    StoryboardView* view = storyboard();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->tiles().size(), 6u);
    // What the user sees of the storyboard.
    const QGraphicsView* canvas = view->storyboard();
    const QRectF area = canvas->mapToScene(canvas->viewport()->rect()).boundingRect();
    const std::vector<QRectF> tiles = tileRects(view);
    for (std::size_t a = 0; a < tiles.size(); ++a) {
        EXPECT_TRUE(area.contains(tiles[a])) << a;
        for (std::size_t b = a + 1; b < tiles.size(); ++b)
            EXPECT_FALSE(tiles[a].intersects(tiles[b])) << a << " and " << b;
    }
    // The window is no larger than the screen it opened on.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = workspaceWindow()->frameGeometry();
    EXPECT_LE(frame.width(), screen.width());
    EXPECT_LE(frame.height(), screen.height());
    saveScreenshot(workspaceWindow(), QStringLiteral("first-start"));

    ASSERT_EQ(quitInTheEventLoop(), 0);
    const auto saved = savedState();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->scenes.scenes.size(), 6u);
    std::set<std::pair<double, double>> places;
    for (const Scene& scene : saved->scenes.scenes)
        places.insert({scene.offsetOnDesk.x(), scene.offsetOnDesk.y()});
    EXPECT_EQ(places.size(), 6u);
}

// A duplicated scene's tile lies beside its original, over no other tile.
TEST_F(ShellInUseTest, ADuplicatedSceneDoesNotHideItsOriginal) {
    start();
    showWorkspaceAndSettle();
    ASSERT_TRUE(turnUntil([&] { return !delegate->store->state().scenes.itemsNotLaidOut(); }))
        << "the scenes were never laid out";
    const Scene original = delegate->store->state().scenes.scenes[1];
    delegate->store->dispatch(WorldActions::Scenes{SceneListActions::Select{original.id()}});
    settle();
    delegate->duplicate();
    settle();
    ASSERT_EQ(delegate->store->state().scenes.scenes.size(), 7u);
    const Scene copy = delegate->store->state().scenes.scenes.back();
    EXPECT_EQ(copy.name, original.name + QStringLiteral(" copy"));
    EXPECT_NE(copy.offsetOnDesk, original.offsetOnDesk);

    StoryboardView* view = storyboard();
    ASSERT_EQ(view->tiles().size(), 7u);
    const std::vector<QRectF> tiles = tileRects(view);
    for (std::size_t other = 0; other + 1 < tiles.size(); ++other)
        EXPECT_FALSE(tiles.back().intersects(tiles[other])) << other;
    saveScreenshot(workspaceWindow(), QStringLiteral("duplicate"));
}

// ---- The presentation window, its button and the store

// Asks the window manager to close the window, as a click on its close button does: it sends the window its
// close request. Returns once the server has passed the request on.
void askToCloseAsTheCloseButtonDoes(QWidget* window) {
    testing_support::XTestPointer x;
    ASSERT_TRUE(x.isConnected());
    xcb_connection_t* c = x.connection();
    const char name[] = "_NET_CLOSE_WINDOW";
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    ASSERT_NE(reply, nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = reply->atom;
    free(reply);
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // from a pager or taskbar: the user's own request
    xcb_send_event(c, 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    ASSERT_TRUE(x.sync());
}

bool presentationVisible() {
    const auto presentation = PresentationWindowController::shared();
    return presentation && presentation->window() && presentation->window()->isVisible();
}

TEST_F(ShellInUseTest, ThePresentButtonAndTheStoreFollowThePresentationWindow) {
    start();
    showWorkspaceAndSettle();
    auto* present = workspaceWindow()->findChild<PreviewButton*>();
    ASSERT_NE(present, nullptr);

    // Shown from the Window menu: the button is on, so its first click closes it.
    QAction* show = nullptr;
    for (QAction* menu : delegate->mainMenu()->actions())
        if (menu->menu())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == QStringLiteral("Show Presentation"))
                    show = item;
    ASSERT_NE(show, nullptr);
    show->trigger();
    ASSERT_TRUE(turnUntil(presentationVisible));
    settle();
    EXPECT_TRUE(GeneralUIState::shared()->isPresenting.get());
    EXPECT_EQ(present->tip(), QStringLiteral("Design"));
    EXPECT_TRUE(delegate->store->state().ui.presentationShowing);
    saveScreenshot(PresentationWindowController::shared()->window(), QStringLiteral("presentation-from-menu"));
    QTest::mouseClick(present->button(), Qt::LeftButton);
    ASSERT_TRUE(turnUntil([] { return !presentationVisible(); }));
    settle();
    EXPECT_FALSE(delegate->store->state().ui.presentationShowing);

    // Opened by the button, closed by its close button: the button goes off, and the store forgets it.
    QTest::mouseClick(present->button(), Qt::LeftButton);
    ASSERT_TRUE(turnUntil(presentationVisible));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(PresentationWindowController::shared()->window(), kWindowWait));
    settle();
    EXPECT_TRUE(delegate->store->state().ui.presentationShowing);
    // One request closes it.
    askToCloseAsTheCloseButtonDoes(PresentationWindowController::shared()->window());
    const bool closed = turnUntil([] { return !presentationVisible(); });
    const QWidget* modal = QApplication::activeModalWidget();
    ASSERT_TRUE(closed) << "a modal window: " << (modal ? modal->windowTitle().toStdString() : "none");
    settle();
    EXPECT_FALSE(GeneralUIState::shared()->isPresenting.get());
    EXPECT_EQ(present->tip(), QStringLiteral("Present"));
    EXPECT_FALSE(delegate->store->state().ui.presentationShowing);

    // The next start shows no presentation.
    ASSERT_EQ(quitInTheEventLoop(), 0);
    const auto saved = savedState();
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->ui.presentationShowing);
    endProcess();
    start();
    showWorkspaceAndSettle();
    QTest::qWait(500);
    settle();
    EXPECT_FALSE(presentationVisible());
    EXPECT_FALSE(GeneralUIState::shared()->isPresenting.get());
}

// ---- A settings file that cannot be read

TEST_F(ShellInUseTest, AnUnreadableSettingsFileIsMovedAsideAndTheFirstRunScenesShown) {
    QDir().mkpath(QFileInfo(WorldDocument::path()).absolutePath());
    {
        QFile file(WorldDocument::path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ this is no settings file");
    }
    start();
    showWorkspaceAndSettle();
    EXPECT_EQ(delegate->store->state().scenes.scenes.size(), 6u);
    ASSERT_TRUE(turnUntil([&] { return storyboard() && storyboard()->tiles().size() == 6u; }));
    // The unreadable file was kept aside, and the new one holds the first-run scenes.
    const QStringList aside = QFileInfo(WorldDocument::path()).absoluteDir().entryList(QDir::Files);
    EXPECT_GE(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(turnUntil(
        [&] {
            const auto saved = savedState();
            return saved && saved->scenes.scenes.size() == 6u;
        }))
        << "the first-run scenes were never saved";
    saveScreenshot(workspaceWindow(), QStringLiteral("after-unreadable-settings"));
}

// ---- Texts in menus and buttons are shown as written

// What a menu draws for its entries, in order (separators as "-").
QStringList drawnEntries(QMenu* menu, bool* marksAShortcut) {
    QStringList drawn;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            drawn << QStringLiteral("-");
            continue;
        }
        const DrawnTitle title = drawnTitle(action->text());
        *marksAShortcut = *marksAShortcut || title.marksAShortcut;
        drawn << title.text;
    }
    return drawn;
}

// The menu as the screen shows it, beside the same entries drawn from their written titles: the same pixels.
void expectMenuDrawnAsWritten(QMenu* menu, const QStringList& written, const QString& name) {
    QMenu reference;
    reference.setFont(menu->font());
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            reference.addSeparator();
            continue;
        }
        QAction* copy = reference.addAction(action->icon(), QString());
        copy->setEnabled(action->isEnabled());
        copy->setCheckable(action->isCheckable());
        copy->setChecked(action->isChecked());
        if (action->menu())
            copy->setMenu(new QMenu(&reference));
    }
    int index = 0;
    for (QAction* copy : reference.actions())
        if (!copy->isSeparator() && index < written.size())
            copy->setText(QString(written[index++]).replace(QLatin1Char('&'), QStringLiteral("&&")));
    menu->popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, kWindowWait));
    reference.popup(QPoint(600, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reference, kWindowWait));
    QTest::qWait(200);
    const QImage shown = menu->grab().toImage();
    const QImage expected = reference.grab().toImage();
    shown.save(screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    EXPECT_EQ(shown, expected) << name.toStdString();
    menu->close();
    reference.close();
}

TEST_F(ShellInUseTest, MenuAndButtonTextsShowTheirAmpersandAsWritten) {
    SceneList list;
    auto cartoon = std::make_shared<WindowStream>(QStringLiteral("Tom & Jerry"));
    Scene qa(QStringLiteral("Q&A"), {cartoon});
    qa.offsetOnDesk = QPointF(-170, 0);
    list.addScene(qa, true);
    Scene other(QStringLiteral("Rock & Roll"), {});
    other.offsetOnDesk = QPointF(170, 0);
    list.addScene(other, false);
    writeDocument(WorldState(list));
    start();
    showWorkspaceAndSettle();

    // The stream menu: its first entry as the menu gives it.
    std::unique_ptr<QMenu> streamMenu(streamContextMenu(nullptr));
    bool marks = false;
    const QStringList streamEntries = drawnEntries(streamMenu.get(), &marks);
    EXPECT_FALSE(marks);
    ASSERT_FALSE(streamEntries.isEmpty());
    EXPECT_EQ(streamEntries.front(), QStringLiteral("Reset to Default Scale & Position"));
    expectMenuDrawnAsWritten(streamMenu.get(),
                             {QStringLiteral("Reset to Default Scale & Position"), QStringLiteral("Reset Scale..."),
                              QStringLiteral("Reset Position..."), QStringLiteral("Move Back"),
                              QStringLiteral("Move Forward")},
                             QStringLiteral("stream-menu"));

    // The add-input menu names the application input as written.
    auto* add = workspaceWindow()->findChild<AddInputToSceneButton*>();
    ASSERT_NE(add, nullptr);
    add->menu()->popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(add->menu(), kWindowWait));
    marks = false;
    const QStringList addEntries = drawnEntries(add->menu(), &marks);
    EXPECT_FALSE(marks);
    EXPECT_TRUE(addEntries.contains(QStringLiteral("Application & File/Doc..."))) << addEntries.join(u'|').toStdString();
    saveScreenshot(add->menu(), QStringLiteral("add-input-menu"));
    add->menu()->close();

    // The main menu, the undo title of a rename included.
    delegate->store->actionHandler()->dispatch(
        WorldActions::Scenes{SceneListActions::SceneAction{qa, SceneActions::ChangeName{QStringLiteral("Q&A 2")}}},
        QStringLiteral("Rename & Recolour"));
    settle();
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            EXPECT_FALSE(drawnTitle(action->text()).marksAShortcut) << action->text().toStdString();
            if (action->menu())
                walk(action->menu());
        }
    };
    for (QAction* top : delegate->mainMenu()->actions())
        if (top->menu())
            walk(top->menu());

    // The presentation strip's scene buttons and every button of the workspace.
    delegate->showPresentation();
    ASSERT_TRUE(turnUntil([] { return PresentationControl::shared() && PresentationControl::shared()->window(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(PresentationControl::shared()->window(), kWindowWait));
    settle();
    QStringList stripTitles;
    for (QWidget* window : {static_cast<QWidget*>(workspaceWindow()),
                            static_cast<QWidget*>(PresentationControl::shared()->window())}) {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            const DrawnTitle title = drawnTitle(button->text());
            EXPECT_FALSE(title.marksAShortcut) << button->text().toStdString();
            if (window != workspaceWindow())
                stripTitles << title.text;
        }
    }
    EXPECT_TRUE(stripTitles.contains(QStringLiteral("Rock & Roll"))) << stripTitles.join(u'|').toStdString();
    saveScreenshot(PresentationControl::shared()->window(), QStringLiteral("strip-scene-buttons"));
}

// ---- Where the windows open

TEST_F(ShellInUseTest, TheWorkspaceKeepsItsHeightAndTheInspectorOpensOnTheScreen) {
    writeDocument(threeWindowInputs());
    start();
    showWorkspaceAndSettle();
    // No input selected: the input's properties come with the first one added.
    delegate->store->dispatch(OveltaVidmixStore::worldAction(*delegate->store->state().scenes.selectedScene(),
                                                             SceneActions::DeselectAll{}));
    settle();
    // The height with the title bar: once Qt knows the decorations the window manager gave the window.
    ASSERT_TRUE(turnUntil([&] { return workspaceWindow()->frameGeometry().height() > workspaceWindow()->height(); }))
        << "Qt never learnt the workspace's decorations";
    QTest::qWait(300);
    const int height = workspaceWindow()->frameGeometry().height();
    SingleSceneEditor* editor = nullptr;
    for (auto* made : workspaceWindow()->findChildren<SingleSceneEditor*>())
        if (made->isVisible())
            editor = made;
    ASSERT_NE(editor, nullptr);
    for (int i = 0; i < 12; ++i) {
        editor->addStreamToScene(std::make_shared<WindowStream>(QStringLiteral("Window %1").arg(i + 1)));
        settle();
    }
    QTest::qWait(300);
    settle();
    EXPECT_EQ(workspaceWindow()->frameGeometry().height(), height);
    saveScreenshot(workspaceWindow(), QStringLiteral("workspace-fifteen-inputs"));

    delegate->showStoreDataViewWindow();
    ASSERT_NE(delegate->storeDataViewWindow, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->storeDataViewWindow, kWindowWait));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed once the window manager has framed it and Qt knows the frame.
    turnUntil([&] {
        const QRect placed = delegate->storeDataViewWindow->frameGeometry();
        return screen.contains(placed) && placed.right() == screen.right();
    });
    const QRect frame = delegate->storeDataViewWindow->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << ", " << frame.y() << " " << frame.width() << " x "
                                        << frame.height();
    EXPECT_EQ(frame.right(), screen.right());
    saveScreenshot(delegate->storeDataViewWindow, QStringLiteral("state-inspector"));
}

} // namespace
