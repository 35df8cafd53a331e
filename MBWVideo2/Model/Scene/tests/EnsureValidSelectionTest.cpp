/*
 * Checks which selection is to be stored after a piece of work has changed a list. Each case
 * writes the lists before and after as letters, runs ensureValidSelection with work that swaps one
 * for the other, and translates the resulting identifier back to a letter. The fixture's captured
 * log shows whether a fallback was chosen.
 */
#include "MBWVideo2/Model/Scene/EnsureValidSelection.h"

#include "SceneTestSupport.h"

#include <gmock/gmock.h>

#include <optional>
#include <vector>

namespace {

using scene_tests::SceneFixture;

// The smallest element the function is given here: it needs only an id() method.
struct Element {
    QUuid identifier;
    QUuid id() const { return identifier; }
};

// A list of elements labelled by letters; equal letters share one identifier.
struct Letters {
    std::vector<Element> list;
    // One identifier for each distinct letter of the starting list; it stays complete after `list`
    // is replaced, so removed letters can still be named.
    std::map<char, QUuid> ids;

    explicit Letters(const std::string& letters) {
        for (char letter : letters) {
            // A repeated letter reuses its identifier, which is how "ASBS" gets two elements with
            // the same one.
            if (!ids.count(letter))
                ids[letter] = QUuid::createUuid();
            list.push_back({ids[letter]});
        }
    }
    std::optional<QUuid> idOf(char letter) const {
        if (letter == '-')
            return std::nullopt;
        // Each call for an unknown letter makes a new identifier, so the caller must keep the
        // result to compare with it later.
        if (!ids.count(letter))
            return QUuid::createUuid(); // names nothing in the list
        return ids.at(letter);
    }
    char letterOf(const std::optional<QUuid>& id) const {
        if (!id)
            return '-';
        for (const auto& [letter, value] : ids) {
            if (value == *id)
                return letter;
        }
        // Reached for an identifier that belongs to no letter, such as a dangling one.
        return '?';
    }
};

struct SelectionCase {
    const char* name;
    std::string before;
    char selected;  // '-' for none, a letter not in `before` for a dangling identifier
    std::string after;
    char expected;  // '?' for "the same dangling identifier"
    bool logs;
};

// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class EnsureValidSelectionTest : public SceneFixture, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(EnsureValidSelectionTest, ChoosesTheSelectionToStore) {
    const SelectionCase& c = GetParam();
    Letters letters(c.before);
    const std::optional<QUuid> selection = letters.idOf(c.selected);
    // The work replaces the list by `after`, built from the same identifiers.
    std::vector<Element> afterList;
    // The letters of `after` must all occur in `before`; at() throws for one that does not.
    for (char letter : c.after)
        afterList.push_back({letters.ids.at(letter)});

    int workRuns = 0;
    const auto result = mbw::ensureValidSelection(
        selection, [&letters]() -> const std::vector<Element>& { return letters.list; },
        [&] {
            ++workRuns;
            letters.list = afterList;
        });

    // The work must run exactly once, also when nothing is selected.
    EXPECT_EQ(workRuns, 1);
    // A dangling identifier has no letter of its own, so it is compared directly.
    if (c.expected == '?') {
        EXPECT_EQ(result, selection);
    } else {
        EXPECT_EQ(letters.letterOf(result), c.expected);
    }
    // Only a move to another element is logged; a kept, absent or emptied selection is silent.
    EXPECT_EQ(logged().size(), c.logs ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureValidSelectionTest,
    ::testing::Values(
        SelectionCase{"NothingSelected", "ABC", '-', "AC", '-', false},
        SelectionCase{"DanglingStaysDangling", "ABC", 'X', "AB", '?', false},
        SelectionCase{"DanglingStaysWhenEmptied", "ABC", 'X', "", '?', false},
        SelectionCase{"AnotherRemovedKeepsSelection", "ABCDE", 'C', "ABCE", 'C', false},
        SelectionCase{"SelectedAtThreeOfFiveMovesBack", "ABCDE", 'D', "ABCE", 'C', true},
        SelectionCase{"SelectedFirstMovesToNewFirst", "ABC", 'A', "BC", 'B', true},
        SelectionCase{"OnlyElementRemoved", "A", 'A', "", '-', false},
        SelectionCase{"SurvivingTwinKeepsSelection", "ASBS", 'S', "ABS", 'S', false},
        // The work removes more than the selected element: position 2 - 1 is past the end of [A].
        SelectionCase{"FallbackBroughtIntoShortenedList", "ABS", 'S', "A", 'A', true},
        SelectionCase{"FallbackIsLastWhenFarPastTheEnd", "ABCDS", 'S', "AB", 'B', true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneFixture, FallbackLogLineNamesPositionAndOldSelection) {
    Letters letters("ABCDE");
    const auto selection = letters.idOf('D');
    // D stands at position 3, so the fallback is 3 - 1 = 2, the position the log line must name.
    mbw::ensureValidSelection(
        selection, [&letters]() -> const std::vector<Element>& { return letters.list; },
        [&letters] { letters.list.erase(letters.list.begin() + 3); });
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged().front(), "Choosing element @ 2 since ID of " +
                                    selection->toString(QUuid::WithoutBraces).toUpper().toStdString() +
                                    " no longer exists");
}

} // namespace
