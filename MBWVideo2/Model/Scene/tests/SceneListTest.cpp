/*
 * Exercises the scene list as a value: lookups, adding, removing, moving, replacing, comparing and
 * describing, with special attention to the selection. The list names its selected scene by an
 * optional identifier, so that identifier may be empty, match a scene or match none, and
 * selectedLetter turns these three states into text. Tests build lists of one-letter scenes with
 * lettered, change them and compare the order through lettersOf. Adding, removing and moving take
 * their cases from tables, and the other operations have tests of their own.
 */
#include "MBWVideo2/Model/Scene/SceneList.h"

#include "SceneTestSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace {

using namespace scene_tests;
using mbw::Scene;
using mbw::SceneList;

// Scenes named "A", "B", ... in a list with nothing selected.
SceneList lettered(const std::string& letters) {
    // The empty stream vector is written out in full because emplace_back cannot deduce a type
    // from bare braces.
    std::vector<Scene> scenes;
    for (char letter : letters)
        scenes.emplace_back(QString(QChar(letter)), std::vector<mbw::StreamRef>{});
    return SceneList(std::move(scenes));
}

// Joins the names in list order, so the result of lettered("ABC") gives "ABC" again and a whole
// order can be compared as one string.
std::string lettersOf(const SceneList& list) {
    std::string letters;
    for (const Scene& scene : list.scenes)
        letters += scene.name.toStdString();
    return letters;
}

// Tells an empty selection, "-", from an identifier that no scene has, "dangling". selectedScene()
// alone gives an empty optional for both.
std::string selectedLetter(const SceneList& list) {
    if (!list.selectedSceneID)
        return "-";
    const auto scene = list.selectedScene();
    return scene ? scene->name.toStdString() : "dangling";
}

TEST_F(SceneFixture, EmptyListFindsNothingAndChangesNothing) {
    SceneList list = SceneList::empty();
    EXPECT_EQ(list.selectedScene(), std::nullopt);
    EXPECT_TRUE(list.itemsNotLaidOut());
    // A new random identifier stands for one that no scene or stream has.
    EXPECT_EQ(list[QUuid::createUuid()], std::nullopt);
    EXPECT_EQ(list.findStreamWithID(QUuid::createUuid()), nullptr);
    EXPECT_EQ(list.findSceneOwningStream(QUuid::createUuid()), std::nullopt);
    const Scene stranger(QStringLiteral("x"), {});
    list.removeScene(stranger);
    // Both forms of setScene are tried, by scene and by identifier. Neither may insert the
    // stranger, and nullopt, which asks for removal, must accept that there is nothing to remove.
    list.setScene(stranger, stranger);
    list.setScene(stranger.id(), std::nullopt);
    EXPECT_EQ(list, SceneList::empty());
}

// The four combinations of an earlier selection and a request to select. The new scene is not
// selected in just one of them: something was selected before and no request was made.
struct AddCase {
    const char* name;
    bool selectedBefore;
    bool select;
    bool newIsSelected;
};

void PrintTo(const AddCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneListAdd : public SceneFixture, public ::testing::WithParamInterface<AddCase> {};

TEST_P(SceneListAdd, SelectsTheNewSceneWhenAskedOrWhenNothingWasSelected) {
    const AddCase& c = GetParam();
    SceneList list = lettered("AB");
    // The earlier selection is A, which is why the check below expects "A" when the new scene does
    // not take over.
    if (c.selectedBefore)
        list.setSelectedScene(list.scenes[0]);
    const Scene added(QStringLiteral("C"), {});
    list.addScene(added, c.select);
    EXPECT_EQ(lettersOf(list), "ABC");
    EXPECT_EQ(selectedLetter(list), c.newIsSelected ? "C" : "A");
}

INSTANTIATE_TEST_SUITE_P(Cases, SceneListAdd,
                         ::testing::Values(AddCase{"NoSelectionNoAsk", false, false, true},
                                           AddCase{"SelectionNoAsk", true, false, false},
                                           AddCase{"SelectionAsk", true, true, true},
                                           AddCase{"NoSelectionAsk", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RemoveCase {
    const char* name;
    std::string scenes;
    char selected;  // '-' none, 'X' an identifier of no scene in the list
    char removed;   // 'Z' a scene that is not in the list
    std::string remaining;
    std::string expected;  // selected scene's name, "-" none, "dangling" an identifier of no scene
};

void PrintTo(const RemoveCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneListRemove : public SceneFixture, public ::testing::WithParamInterface<RemoveCase> {};

// Each row sets up a selection, removes one scene and then compares both the order and the
// selection that is left.
TEST_P(SceneListRemove, RepairsTheSelection) {
    const RemoveCase& c = GetParam();
    SceneList list = lettered(c.scenes);
    // Returns a copy, so the scene handed to removeScene is not an element of the vector being
    // changed. The result is used without a check, so a letter in the table must occur in its list
    // unless it is one of the special marks.
    auto sceneNamed = [&list](char letter) -> std::optional<Scene> {
        for (const Scene& scene : list.scenes) {
            if (scene.name == QString(QChar(letter)))
                return scene;
        }
        return std::nullopt;
    };
    const Scene stranger(QStringLiteral("Z"), {});
    if (c.selected == 'X')
        list.selectedSceneID = QUuid::createUuid();
    else if (c.selected != '-')
        list.setSelectedScene(*sceneNamed(c.selected));
    // Taken after the selection is set and before the removal, for the comparison at the end.
    const auto danglingBefore = list.selectedSceneID;

    list.removeScene(c.removed == 'Z' ? stranger : *sceneNamed(c.removed));

    EXPECT_EQ(lettersOf(list), c.remaining);
    EXPECT_EQ(selectedLetter(list), c.expected);
    // The text "dangling" would fit a different unmatched identifier as well, so the identifier
    // itself is compared to show it was left alone.
    if (c.expected == "dangling") {
        EXPECT_EQ(list.selectedSceneID, danglingBefore);
    }
}

// Removing the selected scene selects the one before it: B out of ABC gives A. The first scene has
// none before it, so removing A selects B, the new first one. If another scene is removed, the
// selection stays as it was, even when it matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneListRemove,
    ::testing::Values(RemoveCase{"SelectedMiddle", "ABC", 'B', 'B', "AC", "A"},
                      RemoveCase{"SelectedFirst", "ABC", 'A', 'A', "BC", "B"},
                      RemoveCase{"SelectedFirstOfTwo", "AB", 'A', 'A', "B", "B"},
                      RemoveCase{"UnselectedBeforeSelected", "ABC", 'C', 'A', "BC", "C"},
                      RemoveCase{"OnlyScene", "A", 'A', 'A', "", "-"},
                      RemoveCase{"DanglingSelectionStays", "ABC", 'X', 'B', "AC", "dangling"},
                      RemoveCase{"NothingSelected", "ABC", '-', 'B', "AC", "-"},
                      RemoveCase{"SceneNotInList", "ABC", 'B', 'Z', "ABC", "B"}),
    [](const auto& info) { return std::string(info.param.name); });

// The exception to the DanglingSelectionStays row: once the list is empty, the selection is
// cleared whatever it held.
TEST_F(SceneFixture, SceneListRemovingTheOnlySceneClearsEvenADanglingSelection) {
    SceneList list = lettered("A");
    list.selectedSceneID = QUuid::createUuid();
    // Here the argument is the list's own element, not a copy as in the table test.
    list.removeScene(list.scenes[0]);
    EXPECT_TRUE(list.scenes.empty());
    EXPECT_EQ(list.selectedSceneID, std::nullopt);
}

// The offsets are the indexes of the scenes to move. The position is counted in the order before
// the move, from 0 to 4 for four scenes, where 4 means the end.
struct MoveCase {
    const char* name;
    std::set<int> offsets;
    int position;
    std::string expected;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneListMove : public SceneFixture, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SceneListMove, MovesScenesAsOneBlock) {
    const MoveCase& c = GetParam();
    SceneList list = lettered("ABCD");
    // Selects B, which the rows move, step over or leave in place. The selection is an identifier
    // and not an index, so it must not change.
    list.setSelectedScene(list.scenes[1]);
    list.showSelectedOnDesk = true;
    const auto selected = list.selectedSceneID;
    list.moveItems(c.offsets, c.position);
    EXPECT_EQ(lettersOf(list), c.expected);
    EXPECT_EQ(list.selectedSceneID, selected);
    EXPECT_TRUE(list.showSelectedOnDesk);
}

// For offsets 1 and 2 with position 4, B and C are taken out of ABCD and put after D, giving ADBC.
// Moving index 0 to position 3 puts A before the old index 3, D, giving BCAD. For index 1,
// positions 1 and 2 are the two sides of the same scene, so both leave the order alone.
INSTANTIATE_TEST_SUITE_P(Cases, SceneListMove,
                         ::testing::Values(MoveCase{"FirstBeforeLast", {0}, 3, "BCAD"},
                                           MoveCase{"LastToStart", {3}, 0, "DABC"},
                                           MoveCase{"TwoToEnd", {1, 2}, 4, "ADBC"},
                                           MoveCase{"OntoItself", {1}, 1, "ABCD"},
                                           MoveCase{"JustAfterItself", {1}, 2, "ABCD"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneFixture, SceneListIdentifierSubscriptReplacesInPlaceAndRemovesWithoutRepair) {
    SceneList list = lettered("ABC");
    list.setSelectedScene(list.scenes[1]);
    // Copied now, because the scene that has this identifier is about to be replaced.
    const QUuid bId = list.scenes[1].id();

    // A different scene written under B's identifier takes B's place; B's identifier then finds nothing.
    const Scene replacement(QStringLiteral("R"), {});
    list.setScene(bId, replacement);
    EXPECT_EQ(lettersOf(list), "ARC");
    EXPECT_EQ(list[bId], std::nullopt);
    // The replacement keeps its own identifier, so it is found under that one and not under B's.
    EXPECT_EQ(list[replacement], replacement);

    // Removing through the subscript leaves the selection naming a scene that is gone.
    list.setSelectedScene(list.scenes[2]);
    const QUuid cId = list.scenes[2].id();
    // Unlike removeScene, this does not choose another scene; a caller that removes this way has
    // to mend the selection itself.
    list.setScene(cId, std::nullopt);
    EXPECT_EQ(lettersOf(list), "AR");
    EXPECT_EQ(list.selectedSceneID, cId);
    EXPECT_EQ(list.selectedScene(), std::nullopt);

    // Never appends.
    list.setScene(QUuid::createUuid(), Scene(QStringLiteral("N"), {}));
    EXPECT_EQ(lettersOf(list), "AR");
}

TEST_F(SceneFixture, SceneListLookupsReturnCopiesOfScenesButTheStreamsThemselves) {
    auto shared = video(QStringLiteral("shared"));
    auto onlyInSecond = std::make_shared<AudioStream>(QStringLiteral("mic"));
    // The same stream object sits in both scenes, so a search for its owner has two candidates.
    // The first in list order is expected.
    SceneList list({Scene(QStringLiteral("first"), {shared}), Scene(QStringLiteral("second"), {shared, onlyInSecond})});

    EXPECT_EQ(list.findStreamWithID(std::nullopt), nullptr);
    EXPECT_EQ(list.findStreamWithID(shared->id()), shared);
    EXPECT_EQ(list.findSceneOwningStream(shared->id())->name, "first");
    EXPECT_EQ(list.findSceneOwningStream(onlyInSecond->id())->name, "second");

    // The stream subscript checks the class against the argument's static type.
    const std::shared_ptr<mbw::BaseStreamImpl> asBase = onlyInSecond;
    EXPECT_EQ(list[asBase], onlyInSecond);
    const std::shared_ptr<AudioStream> asAudio = onlyInSecond;
    EXPECT_EQ(list[asAudio], onlyInSecond);
    const auto unrelated = std::make_shared<VideoStream>(QStringLiteral("impostor"));
    // The video stream takes over the microphone's identifier. The search by identifier finds the
    // microphone, but that is no VideoStream, so the result must be null and not a pointer of the
    // wrong class.
    unrelated->setId(onlyInSecond->id());
    EXPECT_EQ(list[unrelated], nullptr);

    auto copy = list[list.scenes[0].id()];
    ASSERT_TRUE(copy);
    // Renaming the returned scene must not reach the list.
    copy->name = QStringLiteral("renamed");
    EXPECT_EQ(list.scenes[0].name, "first");
}

TEST_F(SceneFixture, SceneListItemsNotLaidOutUntilAnySceneIsPlaced) {
    SceneList list = lettered("AB");
    EXPECT_TRUE(list.itemsNotLaidOut());
    // One scene away from the origin is enough, and a single non-zero coordinate counts.
    list.scenes[1].offsetOnDesk = QPointF(0, 5);
    EXPECT_FALSE(list.itemsNotLaidOut());
    // NaN does not compare equal to zero, so such an offset counts as placed.
    list.scenes[1].offsetOnDesk = QPointF(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_FALSE(list.itemsNotLaidOut());
}

TEST_F(SceneFixture, SceneListShowOnDeskIsComparedButNotHashed) {
    SceneList a = lettered("AB");
    SceneList b = a;
    b.showSelectedOnDesk = true;
    EXPECT_NE(a, b);
    // Unequal lists may share a hash, but equal ones must not differ in it, so leaving the flag
    // out of the hash is allowed.
    EXPECT_EQ(a.hash(), b.hash());
    // Copying again clears the flag difference, so the next inequality comes from the selection
    // alone.
    b = a;
    b.setSelectedScene(b.scenes[0]);
    EXPECT_NE(a, b);
}

TEST_F(SceneFixture, SceneListCopiesAreIndependent) {
    SceneList a = lettered("AB");
    SceneList b = a;
    b.scenes[0].name = QStringLiteral("changed");
    // Adding with a request to select changes both the scenes and the selection of the copy, and
    // the checks below look at both in the original.
    b.addScene(Scene(QStringLiteral("C"), {}), true);
    EXPECT_EQ(lettersOf(a), "AB");
    EXPECT_EQ(a.selectedSceneID, std::nullopt);
}

TEST_F(SceneFixture, SceneListDescription) {
    SceneList list = lettered("A");
    // An empty selection is written as "nil". The expected text takes in the scene's own
    // description, so this test does not depend on how a scene describes itself.
    EXPECT_EQ(list.description(),
              QStringLiteral("SceneList(scenes: [%1], selected: nil)").arg(list.scenes[0].description()));
    list.setSelectedScene(list.scenes[0]);
    // Only the end is compared, since the part with the scenes was checked above. The identifier
    // appears in upper case without braces.
    EXPECT_TRUE(list.description().endsWith(
        QStringLiteral("selected: %1)").arg(list.scenes[0].id().toString(QUuid::WithoutBraces).toUpper())));
}

} // namespace
