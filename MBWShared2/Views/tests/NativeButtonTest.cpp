/*
 * Exercises a native button through its descriptions: which key runs the action, what a new
 * description replaces, and which title ends up on screen. Keyboard tests use ButtonWindow,
 * because a key equivalent needs a shown, active window; title tests render a button that has no
 * window and look at its pixels. Each table test runs once for every row of its parameter list.
 * Counters captured by the actions tell which action ran and how often.
 */
#include "MBWShared2/Views/ActionTrampoline.h"
#include "MBWShared2/Views/NativeButton.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using mbw::AttributedTitle;
using mbw::NativeButton;
using Key = NativeButton::KeyEquivalent;

namespace {

// A shown, active window holding the button under test, so that keyboard equivalents can fire.
class ButtonWindow : public ::testing::Test {
protected:
    // Call it once per test: it installs the window's layout, and a widget takes only one. The
    // wait matters because shortcuts fire only in an active window; if it times out the test is
    // marked failed but continues.
    NativeButton& show(const NativeButton::Description& description) {
        button = new NativeButton(description, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        window.resize(200, 80);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 60000)) << "the window never became active";
        return *button;
    }
    // The action keeps a reference, so the counter must stay alive for as long as the button may
    // still run it.
    NativeButton::Action count(int& counter) {
        return [&counter] { ++counter; };
    }
    // Looks at direct children only, so it counts the trampolines attached to this very control.
    static int trampolinesOf(const QAbstractButton& control) {
        return int(control.findChildren<mbw::ActionTrampoline*>(Qt::FindDirectChildrenOnly).size());
    }

    QWidget window;
    // Owned by the window, which deletes it as its child; null until show() is called.
    NativeButton* button = nullptr;
};

struct KeyCase {
    const char* name;
    // Absent and Key::none are separate inputs, but both must read back as Key::none and answer no
    // key.
    std::optional<Key> equivalent;
    Qt::Key pressed;
    int runs;
};

// GoogleTest finds this overload by argument type and prints the row's name in failures instead of
// raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyEquivalentTable : public ButtonWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyEquivalentTable, OnlyItsOwnKeyRunsTheAction) {
    const KeyCase c = GetParam();
    int runs = 0;
    show({QStringLiteral("Go"), std::nullopt, c.equivalent, count(runs)});
    // The key goes to the window, not to the button, so the action can run only through the key
    // equivalent and not through the button's own key handling.
    QTest::keyClick(&window, c.pressed);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(button->keyEquivalent(), c.equivalent.value_or(Key::none));
}

// Qt reports the main Return key and the keypad's Enter as different keys, so the return
// equivalent needs a row for each.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEquivalentTable,
    ::testing::Values(KeyCase{"ReturnAnswersReturn", Key::returnKey, Qt::Key_Return, 1},
                      KeyCase{"ReturnAnswersEnter", Key::returnKey, Qt::Key_Enter, 1},
                      KeyCase{"ReturnIgnoresEscape", Key::returnKey, Qt::Key_Escape, 0},
                      KeyCase{"EscapeAnswersEscape", Key::escape, Qt::Key_Escape, 1},
                      KeyCase{"EscapeIgnoresReturn", Key::escape, Qt::Key_Return, 0},
                      KeyCase{"NoneIgnoresReturn", Key::none, Qt::Key_Return, 0},
                      KeyCase{"NoneIgnoresEscape", Key::none, Qt::Key_Escape, 0},
                      KeyCase{"AbsentIgnoresReturn", std::nullopt, Qt::Key_Return, 0},
                      KeyCase{"AbsentIgnoresEscape", std::nullopt, Qt::Key_Escape, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(ButtonWindow, DisabledButtonIgnoresItsKeyEquivalent) {
    int runs = 0;
    show({QStringLiteral("Go"), std::nullopt, Key::returnKey, count(runs)});
    button->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(runs, 0);
    // Enabling alone must bring the key back, with no new description: the count goes from 0 to 1.
    button->setEnabled(true);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(runs, 1);
}

TEST_F(ButtonWindow, RerenderReplacesTheActionAndTheKey) {
    int first = 0;
    int second = 0;
    show({QStringLiteral("Go"), std::nullopt, Key::returnKey, count(first)});
    button->update({QStringLiteral("Go"), std::nullopt, Key::escape, count(second)});

    // The click and Escape each run the new action, which makes 2; Return adds nothing, and the
    // first action stays at 0.
    button->click();
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(&window, Qt::Key_Return); // no longer its key
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(trampolinesOf(*button), 1) << "the replaced trampoline is released";
}

TEST_F(ButtonWindow, ActionThatRerendersItsButtonFinishesAndNeverRunsAgain) {
    int first = 0;
    int second = 0;
    bool firstFinished = false;
    // The action replaces itself while it runs. Its captures live inside the stored function, so
    // if update() destroyed that function at once, the write to firstFinished would go through
    // freed memory.
    show({QStringLiteral("Go"), std::nullopt, Key::returnKey, [&] {
              ++first;
              button->update({QStringLiteral("Again"), std::nullopt, Key::returnKey, count(second)});
              firstFinished = true; // still running after its own replacement
          }});
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(firstFinished);
    button->click();
    QTest::keyClick(&window, Qt::Key_Return);
    // The first key press ran the old action once; the later click and Return ran its replacement,
    // once each.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(button->text(), QStringLiteral("Again"));

    // No event loop runs here, so an object handed to deleteLater() would still be counted as a
    // child. This sends the pending delete events of all objects before the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(trampolinesOf(*button), 1);
}

TEST(NativeButtonTest, OnActionPassesTheControlAndRebindingReplacesTheAction) {
    QPushButton plain;
    QPushButton* seen = nullptr;
    int old = 0;
    mbw::onAction<QPushButton>(plain, [&](QPushButton&) { ++old; });
    // The second binding on the same control must displace the first: one click leaves old at 0
    // and hands this action the button itself.
    mbw::onAction<QPushButton>(plain, [&](QPushButton& sender) { seen = &sender; });
    plain.click();
    EXPECT_EQ(seen, &plain);
    EXPECT_EQ(old, 0);
    EXPECT_NE(mbw::ActionTrampoline::of(plain), nullptr);
}

// The title rule, each row from the state a previous description left.
struct TitleCase {
    const char* name;
    NativeButton::Description before;
    std::optional<QString> title;
    std::optional<AttributedTitle> attributedTitle;
    QString shown;
    bool styled; // bold and red
};

// Bold and pure red are the two traits that the table test looks for in the font, the palette and
// the pixels.
AttributedTitle styled(const char* text) {
    QFont bold;
    bold.setBold(true);
    return AttributedTitle{QString::fromUtf8(text), bold, QColor(255, 0, 0)};
}

// One nearly solid red pixel is enough. Black text fails on red and a light grey background fails
// on green; an edge pixel that is half red over grey 239 is about (247, 120, 120) and does not
// count either.
bool hasRedPixels(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                return true;
        }
    }
    return false;
}

void PrintTo(const TitleCase& c, std::ostream* out) {
    *out << c.name;
}

class TitleTable : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleTable, TitlesFollowTheRule) {
    const TitleCase& c = GetParam();
    NativeButton button(c.before);
    button.resize(160, 40);
    // Taken after the resize, so that the two images have the same size and can be compared whole.
    const QImage before = button.grab().toImage();
    button.update({c.title, c.attributedTitle, std::nullopt, {}});

    EXPECT_EQ(button.text(), c.shown);
    EXPECT_EQ(button.font().bold(), c.styled);
    // For unstyled rows this asserts only that the colour is not red, which leaves the style's
    // default text colour open.
    EXPECT_EQ(button.palette().color(QPalette::ButtonText) == QColor(255, 0, 0), c.styled);
    const QImage after = button.grab().toImage();
    EXPECT_EQ(hasRedPixels(after), c.styled);
    // Only a row that gives both titles gets here; it must leave every pixel as it was, not just
    // the text.
    if (c.title && c.attributedTitle) {
        EXPECT_EQ(after, before) << "the button keeps what it showed";
    }
}

// Two rows start from a styled title, so bold or red left over from the earlier description would
// make them fail.
INSTANTIATE_TEST_SUITE_P(
    Rows, TitleTable,
    ::testing::Values(
        TitleCase{"PlainTitleReplacesStyledOne", {std::nullopt, styled("Old"), {}, {}}, QStringLiteral("Plain"),
                  std::nullopt, QStringLiteral("Plain"), false},
        TitleCase{"StyledTitleAlone", {QStringLiteral("Old"), std::nullopt, {}, {}}, std::nullopt, styled("Styled"),
                  QStringLiteral("Styled"), true},
        TitleCase{"NeitherEmptiesTheTitle", {std::nullopt, styled("Old"), {}, {}}, std::nullopt, std::nullopt,
                  QString(), false},
        TitleCase{"BothKeepWhatItHad", {QStringLiteral("Old"), std::nullopt, {}, {}}, QStringLiteral("New"),
                  styled("Newer"), QStringLiteral("Old"), false}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

TEST(NativeButtonTest, KeyEquivalentRawValuesRoundTrip) {
    struct Row {
        QString raw;
        std::optional<Key> key;
    };
    // The last three rows are refused: the whole string has to match, so a line feed or a doubled
    // carriage return is no key.
    const Row rows[] = {{QString(QChar(0x0d)), Key::returnKey},
                        {QString(QChar(0x1b)), Key::escape},
                        {QString(), Key::none},
                        {QStringLiteral("a"), std::nullopt},
                        {QString(QChar(0x0a)), std::nullopt},
                        {QString(2, QChar(0x0d)), std::nullopt}};
    for (const Row& row : rows) {
        EXPECT_EQ(mbw::keyEquivalentFromRawValue(row.raw), row.key) << row.raw.toStdString();
        // Key::none is a present value and is converted back too; refused strings have no key to
        // convert.
        if (row.key) {
            EXPECT_EQ(mbw::rawValue(*row.key), row.raw);
        }
    }
}

} // namespace
