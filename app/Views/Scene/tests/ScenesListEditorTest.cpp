// The scene list: what each of its actions does to the list, the selection and the undo steps, how it shows the
// store's state, its buttons by position, and its badges.
#include "ScenesFixture.h"

#include "app/Views/Scene/HeaderAndFooterSizing.h"
#include "app/Views/Scene/ListDropOutline.h"
#include "app/Views/Scene/ScenesListEditor.h"

#include "testing/ChannelLogCapture.h"

#include "app/Logging/AppLogging.h"

#include <QAbstractButton>
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>
#include <QTest>

#include <functional>

namespace scene_tests {
namespace {

// Runs one editor in a window against the fixture's store. Most checks come in pairs: list() and
// selectedName() read the store, shown() and shownSelected() read the widget, and the two must
// agree.
class ScenesList : public ScenesFixture {
public:
    // The window goes first, so the editor is destroyed while its store and clock still exist.
    void TearDown() override {
        window.reset();
        ScenesFixture::TearDown();
    }

    // The editor in a window of its own, shown; `scenes` selected as given.
    void open(const QStringList& names, const QString& selected,
              ButtonPosition buttons = ButtonPosition::trailing) {
        WorldState state = scenesNamed(names);
        // scenesNamed() selects the first scene, so the selection is cleared before looking for
        // the wanted one. An empty `selected` matches none of the names used here and leaves
        // nothing selected.
        state.scenes.selectedSceneID.reset();
        for (const Scene& scene : state.scenes.scenes)
            if (scene.name == selected)
                state.scenes.selectedSceneID = scene.id();
        make(std::move(state));
        window = std::make_unique<QWidget>();
        // The window owns the editor; `editor` dangles once the window is reset or replaced by
        // another open().
        editor = new ScenesListEditor(scenes, buttons, false, window.get());
        // Rows need real geometry, because the clicks and drops below are aimed through
        // visualRect().
        editor->resize(240, 400);
        window->resize(240, 400);
        window->show();
        settle();
    }

    QListView* view() const { return editor->list(); }

    // The names the list shows, and the one it shows selected.
    QStringList shown() const {
        QStringList names;
        // Read from the view's model, not the store, so a list that missed an update is noticed.
        for (int row = 0; row < view()->model()->rowCount(); ++row)
            names.append(view()->model()->index(row, 0).data().toString());
        return names;
    }
    std::optional<QString> shownSelected() const {
        // Exactly one selected row counts; none or several both give nullopt.
        const QModelIndexList rows = view()->selectionModel()->selectedIndexes();
        return rows.size() == 1 ? std::optional<QString>(rows.front().data().toString()) : std::nullopt;
    }

    QPoint middleOf(int row) const { return view()->visualRect(view()->model()->index(row, 0)).center(); }

    void clickRow(int row) {
        // An item view takes mouse input through its viewport, and visualRect() is in viewport
        // coordinates too.
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, middleOf(row));
        settle();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = {}) {
        // The list's keys are tested with the list focused, whatever had the focus before.
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key(key), modifiers);
        settle();
    }
    // The rows dragged from within the list and dropped at `at` in its viewport.
    void dragRows(const QList<int>& rows, QPoint at) {
        // Sends the enter and drop events by hand, with no QDrag, whose exec() would wait for a
        // real mouse. The rows' data comes from this view's own model; another list's rows are
        // refused, as a later test shows.
        QModelIndexList indexes;
        for (int row : rows)
            indexes.append(view()->model()->index(row, 0));
        // Both events point to this data, so it has to outlive them.
        std::unique_ptr<QMimeData> data(view()->model()->mimeData(indexes));
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(view()->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(view()->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        settle();
    }
    // Below every row.
    QPoint belowTheRows() const {
        // 20 pixels under the last row, which is still inside the 400-pixel window for the few
        // scenes used here.
        return QPoint(20, view()->visualRect(view()->model()->index(view()->model()->rowCount() - 1, 0)).bottom() + 20);
    }

    std::unique_ptr<QWidget> window;
    ScenesListEditor* editor = nullptr; // the window's
};

// Every case opens a fresh store and window, performs its action, and checks store and widget
// after the action, after undoing it and after redoing it.
TEST_F(ScenesList, EachActionChangesTheListAndSelectionAsOneNamedStepUndoneAndRedone) {
    using Act = std::function<void(ScenesList&)>;
    // The cases fill these fields by position, so a new field belongs at the end, with a default
    // as `steps` has.
    struct Case {
        const char* what;
        QStringList scenes;
        QString selected;
        Act act;
        QStringList after;
        std::optional<QString> selectedAfter;
        QString undoName;
        // How many undo steps the action records; a case that issues two commands has to say 2.
        std::size_t steps = 1;
    };
    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    const auto add = [](ScenesList& t) {
        QTest::mouseClick(t.editor->addButton(), Qt::LeftButton);
        t.settle();
    };
    // Removal moves the selection to the scene before, or to the new first when there is none
    // before: from A, B, C, removing B selects A, and removing A selects B.
    const auto remove = [](ScenesList& t) {
        QTest::mouseClick(t.editor->removeButton(), Qt::LeftButton);
        t.settle();
    };
    // In the drag cases the selection stays with its scene, not its row: with B selected, moving C
    // to the front leaves B selected though it is now the third row. The drop 3 pixels above the
    // middle of the first row falls in its top half and so inserts before it.
    const Case cases[] = {
        {"add, at the end, selected", abc, QStringLiteral("A"), add,
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("New Scene")},
         QStringLiteral("New Scene"), QStringLiteral("Create New Scene")},
        {"add to an empty list", {}, QString(), add, {QStringLiteral("New Scene")}, QStringLiteral("New Scene"), QStringLiteral("Create New Scene")},
        {"remove the first", abc, QStringLiteral("A"), remove, {QStringLiteral("B"), QStringLiteral("C")},
         QStringLiteral("B"), QStringLiteral("Remove Delete Scene")},
        {"remove the middle", abc, QStringLiteral("B"), remove, {QStringLiteral("A"), QStringLiteral("C")},
         QStringLiteral("A"), QStringLiteral("Remove Delete Scene")},
        {"remove the last", abc, QStringLiteral("C"), remove, {QStringLiteral("A"), QStringLiteral("B")},
         QStringLiteral("B"), QStringLiteral("Remove Delete Scene")},
        {"remove the only", {QStringLiteral("A")}, QStringLiteral("A"), remove, {}, std::nullopt,
         QStringLiteral("Remove Delete Scene")},
        {"duplicate twice", {QStringLiteral("Intro"), QStringLiteral("B")}, QStringLiteral("Intro"),
         [](ScenesList& t) {
             // A duplicate goes to the end and becomes selected, so the second key press copies
             // the copy: "Intro copy", then "Intro copy copy".
             t.key(Qt::Key_D, Qt::ControlModifier);
             t.key(Qt::Key_D, Qt::ControlModifier);
         },
         {QStringLiteral("Intro"), QStringLiteral("B"), QStringLiteral("Intro copy"), QStringLiteral("Intro copy copy")},
         QStringLiteral("Intro copy copy"), QStringLiteral("Duplicate"), 2},
        {"drag the first below the third", abc, QStringLiteral("A"),
         [](ScenesList& t) { t.dragRows({0}, t.belowTheRows()); },
         {QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}, QStringLiteral("A"),
         QStringLiteral("Move Scene")},
        {"drag the third onto the top half of the first", abc, QStringLiteral("B"),
         [](ScenesList& t) { t.dragRows({2}, t.middleOf(0) - QPoint(0, 3)); },
         {QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("B"),
         QStringLiteral("Move Scene")},
        {"Delete with the list focused", abc, QStringLiteral("B"), [](ScenesList& t) { t.key(Qt::Key_Delete); },
         {QStringLiteral("A"), QStringLiteral("C")}, QStringLiteral("A"), QStringLiteral("Remove Delete Scene")},
        {"Backspace with the list focused", abc, QStringLiteral("C"), [](ScenesList& t) { t.key(Qt::Key_Backspace); },
         {QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("B"), QStringLiteral("Remove Delete Scene")},
        {"Duplicate with the list focused", abc, QStringLiteral("B"),
         [](ScenesList& t) { t.key(Qt::Key_D, Qt::ControlModifier); },
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("B copy")},
         QStringLiteral("B copy"), QStringLiteral("Duplicate")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        open(row.scenes, row.selected);
        // A copy of the whole list, so undo has to restore the scenes themselves and not just
        // their names.
        const SceneList before = list();
        const std::size_t steps = undoCount();

        row.act(*this);

        EXPECT_EQ(namesOf(list()), row.after);
        EXPECT_EQ(selectedName(), row.selectedAfter);
        EXPECT_EQ(shown(), row.after);
        EXPECT_EQ(shownSelected(), row.selectedAfter);
        // Counted from the steps present before the action, so an extra or missing step fails here
        // even if the list looks right.
        EXPECT_EQ(undoCount(), steps + row.steps);
        EXPECT_EQ(undoName(), row.undoName);

        // Takes back just the recorded steps, settling after each one, so the widget also goes
        // through the states in between.
        for (std::size_t undone = 0; undone < row.steps; ++undone)
            undo();
        EXPECT_EQ(list(), before);
        EXPECT_EQ(shown(), row.scenes);
        // An empty string in the table means nothing selected, which the widget reports as
        // nullopt.
        EXPECT_EQ(shownSelected(), row.selected.isEmpty() ? std::nullopt : std::optional<QString>(row.selected));
        // Redo must bring back the selection as well as the order, in the store and in the widget.
        for (std::size_t redone = 0; redone < row.steps; ++redone)
            redo();
        EXPECT_EQ(namesOf(list()), row.after);
        EXPECT_EQ(selectedName(), row.selectedAfter);
        EXPECT_EQ(shown(), row.after);
        EXPECT_EQ(shownSelected(), row.selectedAfter);
    }
}

TEST_F(ScenesList, CommandsWithNothingSelectedDoNothing) {
    open({QStringLiteral("A"), QStringLiteral("B")}, QString());
    ASSERT_EQ(selectedName(), std::nullopt);
    // The whole state is compared, so a command that changed something other than the list would
    // fail too.
    const WorldState before = store->state();
    const std::size_t steps = undoCount();
    QTest::mouseClick(editor->removeButton(), Qt::LeftButton);
    key(Qt::Key_Delete);
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(store->state(), before);
    EXPECT_EQ(undoCount(), steps);
    EXPECT_EQ(shownSelected(), std::nullopt);
}

TEST_F(ScenesList, ChoosingARowSelectsItsSceneWithoutAnUndoStepAndEmptySpaceKeepsTheSelection) {
    open({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("A"));
    const std::size_t steps = undoCount();
    // The click selects C in row 2, and Up then moves to B in row 1, so mouse and keyboard both
    // reach the store.
    clickRow(2);
    EXPECT_EQ(selectedName(), QStringLiteral("C"));
    key(Qt::Key_Up);
    EXPECT_EQ(selectedName(), QStringLiteral("B"));
    EXPECT_EQ(shownSelected(), QStringLiteral("B"));
    // A click below the rows clears the list's selection, never the store's: it shows the store's again.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, belowTheRows());
    settle();
    EXPECT_EQ(selectedName(), QStringLiteral("B"));
    EXPECT_EQ(shownSelected(), QStringLiteral("B"));
    EXPECT_EQ(undoCount(), steps);
}

TEST_F(ScenesList, FollowsChangesMadeElsewhere) {
    open({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("A"));
    // Taken before the rename, while the scene can still be found as "B".
    const Scene b = sceneNamed(QStringLiteral("B"));
    // Both changes are dispatched before one settle, so the list has to catch up with a new
    // selection and a new name together.
    store->dispatch(WorldActions::Scenes{SceneListActions::Select{b.id()}});
    store->dispatch(WorldActions::Scenes{
        SceneListActions::SceneAction{b, SceneActions::ChangeName{QStringLiteral("Bee")}}});
    settle();
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("A"), QStringLiteral("Bee")}));
    EXPECT_EQ(shownSelected(), QStringLiteral("Bee"));
    store->dispatch(WorldActions::Scenes{SceneListActions::ClearAll{}});
    settle();
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(shownSelected(), std::nullopt);
}

TEST_F(ScenesList, TheListsOwnKeysWinOverTheApplicationsSameKey) {
    // The Edit menu's Duplicate holds Ctrl+D for the whole application: two owners of one key would do nothing.
    open({QStringLiteral("A")}, QStringLiteral("A"));
    // Counts how often the menu's action fires; it must stay 0 while the list makes its copy.
    int menuDuplicates = 0;
    // A local action added to a window that outlives it: QAction takes itself off its widgets when
    // destroyed.
    QAction menuItem(QStringLiteral("Duplicate"));
    menuItem.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    menuItem.setShortcutContext(Qt::ApplicationShortcut);
    window->addAction(&menuItem);
    QObject::connect(&menuItem, &QAction::triggered, [&menuDuplicates] { ++menuDuplicates; });
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(namesOf(list()), (QStringList{QStringLiteral("A"), QStringLiteral("A copy")}));
    EXPECT_EQ(menuDuplicates, 0);
}

TEST_F(ScenesList, DeleteIsLoggedOnTheDeleteKeyChannel) {
    // Starts capturing before the editor is opened, and the comparison covers all captured texts,
    // so one key press must give exactly one line.
    testing_support::ChannelLogCapture log({{&AppLogging::deleteKey, &AppLogging::setDeleteKey}});
    open({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("B"));
    key(Qt::Key_Delete);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"SceneListEditor: delete:"}));
}

TEST_F(ScenesList, ButtonsGoWhereTheyAreAskedAndTheCommandsWorkEverywhere) {
    // At most one of the two flags is set; with neither, the editor has no buttons and addButton()
    // is null.
    struct Case {
        ButtonPosition position;
        bool inTitle;
        bool below;
    };
    for (const Case& row : {Case{ButtonPosition::trailing, true, false}, Case{ButtonPosition::below, false, true},
                             Case{ButtonPosition::hidden, false, false}}) {
        SCOPED_TRACE(int(row.position));
        open({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("A"), row.position);
        EXPECT_EQ(editor->addButton() != nullptr, row.inTitle || row.below);
        // EXPECT does not stop the test, so the null checks keep a failed or hidden case from
        // dereferencing a missing button or footer.
        if (editor->addButton() != nullptr) {
            EXPECT_EQ(editor->titleRow()->isAncestorOf(editor->addButton()), row.inTitle);
            EXPECT_EQ(editor->titleRow()->isAncestorOf(editor->removeButton()), row.inTitle);
        }
        EXPECT_EQ(editor->footerBar() != nullptr, row.below);
        if (editor->footerBar()) {
            EXPECT_GE(editor->footerBar()->height(), 38);
        }
        // The title row keeps its 44 minimum whether or not it holds the buttons.
        EXPECT_GE(editor->titleRow()->height(), 44);
        // The keys work with or without buttons.
        key(Qt::Key_D, Qt::ControlModifier);
        // Duplicate selects "A copy" and Delete removes just that, so A and B are left after two
        // steps. The count starts at 0 because open() makes a new store.
        key(Qt::Key_Delete);
        EXPECT_EQ(namesOf(list()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        EXPECT_EQ(undoCount(), 2u);
    }
}

TEST_F(ScenesList, DraggedFilesLightTheListAndBecomeOneNewScene) {
    open({QStringLiteral("A")}, QStringLiteral("A"));
    // One picture and one text file: both count towards the "2 item(s)" in the new scene's name.
    const auto data = urlData({picture, text});
    QDragEnterEvent enter(middleOf(0), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(editor->activeDrop());
    // A second is enough for the fade to finish, so the opacity can be compared with exactly 1.0,
    // and later 0.0.
    advance(1s);
    EXPECT_EQ(editor->dropOutline()->outlineOpacity(), 1.0);
    QDropEvent drop(middleOf(0), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view()->viewport(), &drop);
    settle();
    // The drop state ends with the drop itself, while the outline still needs time to fade out.
    EXPECT_FALSE(editor->activeDrop());
    advance(1s);
    EXPECT_EQ(editor->dropOutline()->outlineOpacity(), 0.0);
    // The files are dropped on row A, yet A stays as it is and the new scene follows it, selected.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("A"), QStringLiteral("Scene for 2 item(s)")}));
    EXPECT_EQ(shownSelected(), QStringLiteral("Scene for 2 item(s)"));
}

TEST_F(ScenesList, ARowDragOfAnotherListIsRefused) {
    open({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("A"));
    QWidget otherWindow;
    // Declared after its parent window, so it is destroyed first and the parent does not delete a
    // stack object. It shows the same slice, so only the list the rows come from differs.
    ScenesListEditor other(scenes, ButtonPosition::hidden, false, &otherWindow);
    std::unique_ptr<QMimeData> data(other.list()->model()->mimeData({other.list()->model()->index(0, 0)}));
    // The same spot and move action are accepted for the list's own rows, so the refusal is due to
    // where the data comes from.
    QDragEnterEvent enter(belowTheRows(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view()->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(namesOf(list()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST(SceneInitialIconTest, ShowsTheInitialsOfTheFirstAndLastWordsAtLeast32Wide) {
    struct Case {
        const char* name;
        const char* initials;
    };
    // One word gives one letter, the middle words are ignored, and surrounding or repeated spaces
    // add nothing: "  wide  open  " gives "WO", and a name of spaces alone gives no text.
    const Case cases[] = {
        {"Main Camera", "MC"}, {"one two three four", "OF"}, {"intro", "I"}, {"", ""}, {"  ", ""},
        {"  wide  open  ", "WO"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const SceneInitialIcon icon{QString::fromUtf8(row.name)};
        EXPECT_EQ(icon.text(), QString::fromUtf8(row.initials));
        // The minimum holds even for a badge without text.
        EXPECT_GE(icon.sizeHint().width(), 32);
    }
    // Wide initials make a wider badge, padded 5 on each side.
    const SceneInitialIcon wide{QStringLiteral("Wwwww Mmmmm")};
    // The initials are "WM", so the width must be at least that text's advance plus 2 x 5 of
    // padding.
    EXPECT_GE(wide.sizeHint().width(), QFontMetrics(SceneInitialIcon::font()).horizontalAdvance(QStringLiteral("WM")) + 10);
}

TEST(HeaderSizingTest, ReadersCombineToTheTallestAndFramesOnlySetAMinimum) {
    EXPECT_EQ(HeaderAndFooterSizing::shared().titleHeight, 44.0);
    EXPECT_EQ(HeaderAndFooterSizing::shared().footerHeight, 38.0);
    QWidget panel;
    // Without a reader under the panel the height is 0, not the shared 44.
    EXPECT_EQ(HeaderHeightKey::value(&panel), 0.0);
    QWidget low(&panel), high(&panel);
    // Each reader belongs to the widget it measures; with heights of 30 and 50 the panel reports
    // the larger, 50.
    new HeaderHeightReader(&low);
    new HeaderHeightReader(&high);
    low.resize(100, 30);
    high.resize(100, 50);
    EXPECT_EQ(HeaderHeightKey::value(&panel), 50.0);

    // A taller row keeps its height.
    QWidget row;
    // The frame sets a minimum of 44 and no maximum, so the row can grow to 60. Reading 60 from
    // the row itself shows that titleFrame() also makes its height available to the key.
    titleFrame(&row);
    EXPECT_EQ(row.minimumHeight(), 44);
    row.resize(100, 60);
    EXPECT_EQ(HeaderHeightKey::value(&row), 60.0);
    QWidget bar;
    // The footer gets its own minimum, 38, separate from the title's 44.
    footerFrame(&bar);
    EXPECT_EQ(bar.minimumHeight(), 38);
}

} // namespace
} // namespace scene_tests
