// The click-to-edit text: a click starts editing (one log line per click), every keystroke writes through, Return
// keeps what was typed, Esc puts back the text from that click (also when the window has an Esc shortcut of its
// own), losing the focus ends nothing, and a name given less room than it needs ends in an ellipsis.

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/EditableText.h"

#include "testing/ChannelLogCapture.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mbw {
namespace {

// Holds one view bound to `model`. The view reads its text from `model` and changes it through the
// binding, which also records each change in `writes`; the tests compare the final text with the
// one and the number and order of changes with the other. A test that needs another starting text
// sets `model` before calling make().
class EditableTextTest : public ::testing::Test {
protected:
    EditableTextTest() : log({{&AppLogging::ui, &AppLogging::setUi}}) {}

    // The view over `model`, in a shown window with another control to take the focus.
    EditableText* make(bool invertText = false) {
        // Installs the window's layout. A widget takes only one, so make() may be called once per
        // test.
        auto* column = new QVBoxLayout(&window);
        auto* view = new EditableText(QStringLiteral("Name"),
                                      Binding<QString>([this] { return model; },
                                                       [this](const QString& text) {
                                                           // Both are updated in the same call, so the last
                                                           // entry of `writes` equals `model` unless a test
                                                           // assigns `model` directly.
                                                           model = text;
                                                           writes.push_back(text);
                                                       }),
                                      invertText, &window);
        other = new QLineEdit(&window);
        column->addWidget(view);
        column->addWidget(other);
        window.show();
        return view;
    }

    // Goes to the label, not to the field, so it stands for the click that starts an editing.
    static void click(EditableText* view) { QTest::mouseClick(view->shownText(), Qt::LeftButton); }

    std::vector<std::string> editingLines() const { return log.startingWith("Started editing: "); }

    testing_support::ChannelLogCapture log;
    QWidget window;
    QLineEdit* other = nullptr;
    QString model = QStringLiteral("Intro");
    std::vector<QString> writes;
};

TEST_F(EditableTextTest, TypingWritesEachChangeAndEscPutsBackTheTextOfTheClick) {
    EditableText* view = make();
    // A list instead of a flag, so that a second call for the same Esc would show up as well.
    std::vector<std::optional<QString>> cancelled;
    view->onEsc = [&](const std::optional<QString>& previous) { cancelled.push_back(previous); };
    ASSERT_FALSE(view->isEditing());

    click(view);
    ASSERT_TRUE(view->isEditing());
    EXPECT_EQ(view->field()->text(), QStringLiteral("Intro"));
    EXPECT_EQ(view->field()->placeholderText(), QStringLiteral("Name"));
    QTest::keyClicks(view->field(), QStringLiteral("XY"));
    // Two keys, two writes. Filling the field with "Intro" at the click is not among them, so
    // starting to edit leaves the model untouched.
    EXPECT_EQ(writes, (std::vector<QString>{QStringLiteral("IntroX"), QStringLiteral("IntroXY")}));

    QTest::keyClick(view->field(), Qt::Key_Escape);
    EXPECT_FALSE(view->isEditing());
    // The view puts the old text back through the binding itself; the callback is only told what
    // it was.
    EXPECT_EQ(model, QStringLiteral("Intro"));
    EXPECT_EQ(cancelled, (std::vector<std::optional<QString>>{QStringLiteral("Intro")}));
    EXPECT_EQ(view->shownText()->text(), QStringLiteral("Intro"));
}

TEST_F(EditableTextTest, ReturnKeepsTheTypedTextAndTheNextEscRestoresThatClicksText) {
    EditableText* view = make();
    bool committed = false;
    view->onCommit = [&] { committed = true; };

    click(view);
    QTest::keyClicks(view->field(), QStringLiteral(" 2"));
    QTest::keyClick(view->field(), Qt::Key_Return);
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(model, QStringLiteral("Intro 2"));
    EXPECT_EQ(view->shownText()->text(), QStringLiteral("Intro 2"));
    EXPECT_FALSE(committed) << "Return only ends the editing";

    // Without callbacks Esc only restores and ends.
    view->onCommit = nullptr;
    // This editing starts from "Intro 2". Backspace takes the 2 away and leaves "Intro " with its
    // space; Esc must then return to "Intro 2", not to the "Intro" of the first click.
    click(view);
    QTest::keyClick(view->field(), Qt::Key_Backspace);
    EXPECT_EQ(model, QStringLiteral("Intro "));
    QTest::keyClick(view->field(), Qt::Key_Escape);
    EXPECT_EQ(model, QStringLiteral("Intro 2")) << "the text of the latest click, not an older one";
    // One line for each of the two clicks, in order, each with the text before that editing;
    // typing, Return and Esc add none.
    EXPECT_EQ(editingLines(), (std::vector<std::string>{"Started editing: prev value: Intro",
                                                        "Started editing: prev value: Intro 2"}));
}

TEST_F(EditableTextTest, OneLogLinePerClickAndTheTextIsNeverAFormat) {
    // Has both brace and percent placeholders. Used as a format string by the logging it would be
    // changed or rejected, so the line must contain it character for character.
    model = QStringLiteral("100% {} %s %n");
    EditableText* view = make();
    click(view);
    // Clicks in the field while editing neither restart the editing nor log.
    QTest::mouseClick(view->field(), Qt::LeftButton);
    QTest::mouseClick(view->field(), Qt::LeftButton);
    EXPECT_TRUE(view->isEditing());
    EXPECT_EQ(editingLines(), (std::vector<std::string>{"Started editing: prev value: 100% {} %s %n"}));
    // A press that ends outside the text is no click.
    QTest::keyClick(view->field(), Qt::Key_Return);
    QTest::mousePress(view->shownText(), Qt::LeftButton);
    // The point is relative to the label, so (-5, -5) lies above and to the left of it.
    QTest::mouseRelease(view->shownText(), Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_FALSE(view->isEditing());
    // The one line is from the first click; the press and release outside added nothing.
    EXPECT_EQ(editingLines().size(), 1u);
}

TEST_F(EditableTextTest, LosingTheFocusEndsNothing) {
    EditableText* view = make();
    // Keyboard focus needs an active window; without this the move to the other control would not
    // be a real loss of focus.
    window.activateWindow();
    click(view);
    QTest::keyClicks(view->field(), QStringLiteral("!"));
    other->setFocus(Qt::MouseFocusReason);
    // The field stays open and the typed "!" is neither reverted nor written again.
    EXPECT_TRUE(view->isEditing());
    EXPECT_EQ(model, QStringLiteral("Intro!"));
}

TEST_F(EditableTextTest, EscBelongsToTheFieldWhileItEdits) {
    EditableText* view = make();
    int windowEsc = 0;
    // Qt offers a key to matching shortcuts before the focused widget handles it, unless that
    // widget claims the key first. With this shortcut in the window, the field sees Esc only if it
    // makes that claim.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++windowEsc; });
    window.activateWindow();
    // Fatal, because in an inactive window the shortcut could not fire and a count of 0 below
    // would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    click(view);
    QTest::keyClicks(view->field(), QStringLiteral("Z"));
    QTest::keyClick(view->field(), Qt::Key_Escape);
    EXPECT_EQ(model, QStringLiteral("Intro"));
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(windowEsc, 0);

    // Not editing: Esc is the window's again.
    QTest::keyClick(other, Qt::Key_Escape);
    // Also shows that the shortcut worked all along, so the 0 above came from the field claiming
    // the key.
    EXPECT_EQ(windowEsc, 1);
}

TEST_F(EditableTextTest, InvertedTextIsWhiteWhileShownAndTheFieldIsNot) {
    struct Case {
        bool invert;
        bool shownWhite;
    };
    for (const Case& row : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(row.invert);
        // Each case has its own host. The view is declared last and so destroyed first: it leaves
        // its parent before the host deletes its children, and `text` outlives the binding that
        // refers to it.
        QWidget host;
        QString text = QStringLiteral("Scene");
        EditableText view(QStringLiteral("Name"), Binding<QString>([&] { return text; }, [&](const QString& t) { text = t; }),
                          row.invert, &host);
        EXPECT_EQ(view.shownText()->palette().color(QPalette::WindowText) == QColor(Qt::white), row.shownWhite);
        EXPECT_TRUE(view.shownText()->font().bold());
        // White belongs to the label alone; in the field, which does not sit on the scene's
        // colour, typed text keeps the ordinary colour and weight.
        EXPECT_NE(view.field()->palette().color(QPalette::Text), QColor(Qt::white));
        EXPECT_FALSE(view.field()->font().bold());
    }
}

TEST_F(EditableTextTest, RefreshShowsAChangeMadeElsewhere) {
    EditableText* view = make();
    // Assigned past the binding, so nothing tells the view; it shows the new name only once
    // refresh() reads it again.
    model = QStringLiteral("Renamed in the list");
    view->refresh();
    EXPECT_EQ(view->shownText()->text(), QStringLiteral("Renamed in the list"));
    // Shown as plain text: markup in a name is not rendered.
    EXPECT_EQ(view->shownText()->textFormat(), Qt::PlainText);
    // Refreshing only reads. Writing the text back would turn every outside change into a second
    // one.
    EXPECT_TRUE(writes.empty());
}

TEST_F(EditableTextTest, EditingANameLongerThanAFieldsDefaultLimitKeepsAllOfIt) {
    // QLineEdit cuts its text at 32767 characters by default. With that limit, opening the field
    // would shorten the name and the first key would write the short version to the model.
    model = QString(100000, QLatin1Char('n'));
    EditableText* view = make();
    click(view);
    ASSERT_TRUE(view->isEditing());
    EXPECT_EQ(view->field()->text().size(), 100000);
    // Moves the cursor to the end without selecting, so that Backspace removes one character and
    // not a selection.
    view->field()->end(false);
    QTest::keyClick(view->field(), Qt::Key_Backspace);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes.back().size(), 99999) << "one character less, not the field's limit";
    QTest::keyClicks(view->field(), QStringLiteral("XY"));
    // 99999 left after Backspace plus the two typed.
    EXPECT_EQ(model.size(), 100001);
    EXPECT_TRUE(model.endsWith(QStringLiteral("nXY")));
}

// In a header row beside a fixed-width colour well, as the scene editor has it: with room to spare the whole name
// shows; with less, the name ends in an ellipsis before the well, with the whole name as tooltip, and a click edits
// the whole name.
TEST_F(EditableTextTest, ANameWiderThanItsRoomEndsInAnEllipsisWithTheWholeNameAsTooltip) {
    model = QStringLiteral("Scene 3 - Camera copy");
    // Built by hand because make() stacks its controls in a column, while the name has to compete
    // for width in a row. The binding still uses the fixture's `model` and `writes`.
    QWidget header;
    auto* row = new QHBoxLayout(&header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* view = new EditableText(QStringLiteral("Name"),
                                  Binding<QString>([this] { return model; },
                                                   [this](const QString& text) {
                                                       model = text;
                                                       writes.push_back(text);
                                                   }),
                                  false, &header);
    row->addWidget(view);
    row->addStretch(1);
    auto* well = new QWidget(&header);
    well->setFixedSize(44, 20);
    row->addWidget(well);

    // The case widths are worked out from measured text, not fixed in pixels, so they hold for
    // whatever font is in use.
    const int whole = view->sizeHint().width();
    const int ellipsis = view->shownText()->fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    EXPECT_LT(view->minimumSizeHint().width(), whole) << "the name may have less room than it needs";

    struct Case {
        const char* name;
        int headerWidth;
        bool cut;
    };
    // 44 is the well and 6 the spacing before it; what remains is the name's. If the whole name
    // took 150 and the ellipsis 10, the headers would be 294, 125 and 190 wide, leaving the name
    // 75 in the second case and 140 in the third, just too little.
    for (const Case& row : {Case{"room to spare", whole + 44 + 100, false},
                            Case{"room for about half the name", whole / 2 + 44 + 6, true},
                            Case{"the whole name but the width of an ellipsis", whole + 44 + 6 - ellipsis, true}}) {
        SCOPED_TRACE(row.name);
        header.setFixedWidth(row.headerWidth);
        header.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
        // The new width reaches the children only when the layout has run, so pending events are
        // handled before any geometry is read.
        QCoreApplication::processEvents();
        // Never under the well.
        EXPECT_LE(view->geometry().right(), well->geometry().left());
        EXPECT_EQ(view->shownText()->text(), model) << "the label keeps the whole name";
        const QString line = view->shownLine();
        if (row.cut) {
            EXPECT_LT(view->width(), whole);
            EXPECT_TRUE(line.endsWith(QStringLiteral("\u2026"))) << line.toStdString();
            // The ellipsis is a single character; without it the line must be the beginning of the
            // name, with nothing dropped from the middle.
            EXPECT_TRUE(model.startsWith(line.chopped(1))) << line.toStdString();
            EXPECT_LE(view->shownText()->fontMetrics().horizontalAdvance(line),
                      view->shownText()->contentsRect().width());
            EXPECT_EQ(view->shownText()->toolTip(), model);
        } else {
            EXPECT_EQ(line, model);
            EXPECT_TRUE(view->shownText()->toolTip().isEmpty());
        }
    }

    // Cut, a click edits the whole name, in a field no wider than the room.
    header.setFixedWidth(whole / 2 + 44 + 6);
    QCoreApplication::processEvents();
    // Taken before the click, as the width the field must keep to; the check below allows one
    // pixel more.
    const int room = view->width();
    QTest::mouseClick(view->shownText(), Qt::LeftButton);
    ASSERT_TRUE(view->isEditing());
    QCoreApplication::processEvents();
    EXPECT_EQ(view->field()->text(), QStringLiteral("Scene 3 - Camera copy"));
    EXPECT_LE(view->width(), room + 1);
    EXPECT_LE(view->geometry().right(), well->geometry().left());
    // Puts the cursor at the end, so the text typed next is appended wherever the click had left
    // it.
    QTest::keyClick(view->field(), Qt::Key_End);
    QTest::keyClicks(view->field(), QStringLiteral(" 2"));
    EXPECT_EQ(model, QStringLiteral("Scene 3 - Camera copy 2"));
    QTest::keyClick(view->field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // After Return the tooltip and the shortened line must come from the edited name, not from the
    // one the view was built with.
    EXPECT_EQ(view->shownText()->toolTip(), QStringLiteral("Scene 3 - Camera copy 2"));
    EXPECT_TRUE(view->shownLine().endsWith(QStringLiteral("\u2026")));
}

} // namespace
} // namespace mbw
