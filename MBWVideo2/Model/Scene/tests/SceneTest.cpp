/*
 * These tests pin down how Scene behaves as a value: what it selects, compares and hashes, and how
 * removing, replacing, moving and duplicating change its streams. A scene owns its list but shares
 * the stream objects in it, and finds streams by identifier, so many tests hinge on whether a
 * stream is the same object, a deep copy with the same identifier, or a duplicate with a new one.
 * Removal, single steps and block moves are driven by tables whose rows give the starting point
 * and the expected result; the other tests build their scenes directly on SceneFixture.
 */
#include "MBWVideo2/Model/Scene/Scene.h"

#include "SceneTestSupport.h"

#include <gmock/gmock.h>

namespace {

using namespace scene_tests;
using mbw::Scene;
using mbw::StreamRef;
using ::testing::ElementsAre;

// The two constructors differ: one given a name and inputs selects the first input, while one
// given only streams selects nothing and takes a placeholder name and the first colour.
TEST_F(SceneFixture, MadeWithInputsSelectsTheFirstAndWithoutSelectsNothing) {
    const auto inputs = videos(2);
    const Scene withInputs(QStringLiteral("two"), inputs);
    EXPECT_EQ(withInputs.selectedStreamID, inputs[0]->id());
    EXPECT_EQ(withInputs.selectedStream(), inputs[0]);

    const Scene withoutInputs(QStringLiteral("none"), {});
    EXPECT_EQ(withoutInputs.selectedStreamID, std::nullopt);
    EXPECT_EQ(withoutInputs.selectedStream(), nullptr);

    const Scene fromStreams(inputs);
    EXPECT_EQ(fromStreams.selectedStreamID, std::nullopt);
    EXPECT_EQ(fromStreams.name, "not yet set");
    EXPECT_EQ(fromStreams.color, Scene::colourCircle().front());
}

// Equal scenes must hash alike, so a field left out of equality must stay out of the hash too. The
// reverse is allowed: scenes that differ only in offsetOnDesk are unequal yet share a hash.
TEST_F(SceneFixture, PackingSizeIsNeitherComparedNorHashedAndDeskOffsetIsOnlyCompared) {
    Scene a(QStringLiteral("a"), videos(2));
    Scene b = a;
    b.packingSize = QSizeF(1, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());

    Scene c = a;
    c.offsetOnDesk = QPointF(10, 0);
    EXPECT_NE(a, c);
    EXPECT_EQ(a.hash(), c.hash());
}

TEST_F(SceneFixture, EachFieldTakesPartInEquality) {
    const Scene base(QStringLiteral("a"), videos(2));
    // Each entry makes one change, and its text names the change when the expectation fails. A new
    // field that counts in equality needs an entry here.
    const std::vector<std::pair<const char*, std::function<void(Scene&)>>> changes{
        {"name", [](Scene& s) { s.name = QStringLiteral("b"); }},
        {"color", [](Scene& s) { s.color = Qt::black; }},
        {"selection", [](Scene& s) { s.selectedStreamID.reset(); }},
        {"stream order", [](Scene& s) { std::swap(s.streams[0], s.streams[1]); }},
        {"stream count", [](Scene& s) { s.streams.pop_back(); }},
        {"changed stream copy", [](Scene& s) {
             // The stream is copied before it is renamed because `base` and `changed` hold the
             // same object; renaming it in place would alter both and they would still compare
             // equal.
             auto copy = s.streams[0]->deepCopy();
             copy->setName(QStringLiteral("renamed"));
             s.streams[0] = copy;
         }},
    };
    for (const auto& [what, change] : changes) {
        // A fresh copy for each entry, so one change cannot hide behind an earlier one.
        Scene changed = base;
        change(changed);
        EXPECT_NE(base, changed) << what;
    }
    Scene sameStreamsCopied = base;
    // The pointer is now a different one, so this passes only if streams are compared by content.
    sameStreamsCopied.streams[0] = sameStreamsCopied.streams[0]->deepCopy();
    EXPECT_EQ(base, sameStreamsCopied) << "an equal deep copy of a stream";
}

// Two empty scenes are not equal, so emptiness has to be asked with isEmptyObject() and not by
// comparing with Scene::empty(). The answer rests on the name alone: a scene made as "x" counts as
// empty once its name is the token.
TEST_F(SceneFixture, EmptySceneIsNewEveryTimeAndKnownByItsName) {
    const Scene first = Scene::empty();
    const Scene second = Scene::empty();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.isEmptyObject());
    EXPECT_TRUE(second.isEmptyObject());

    Scene named(QStringLiteral("x"), {});
    EXPECT_FALSE(named.isEmptyObject());
    named.name = mbw::emptyTokenAsString();
    EXPECT_TRUE(named.isEmptyObject());
}

// Both indices refer to the list before the removal, so the expected stream can be named without
// working out where it has moved to.
struct RemovalCase {
    const char* name;
    int count;
    int selected;  // -1: nothing selected
    int removed;
    int expected;  // index in the original list; -1: nothing selected
};

void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneRemoval : public SceneFixture, public ::testing::WithParamInterface<RemovalCase> {};

// After a removal the selection must name a stream that is still there, or nothing when the list
// is empty or nothing was selected.
TEST_P(SceneRemoval, KeepsTheSelectionValid) {
    const RemovalCase& c = GetParam();
    const auto inputs = videos(c.count);
    Scene scene(QStringLiteral("s"), inputs);
    // Overrides the constructor's choice of the first input, which also lets a row start with
    // nothing selected.
    scene.selectedStreamID = c.selected >= 0 ? std::optional(inputs[std::size_t(c.selected)]->id()) : std::nullopt;

    scene.removeInput(inputs[std::size_t(c.removed)]->id());

    EXPECT_EQ(scene.streams.size(), std::size_t(c.count - 1));
    // Subscripting with an identifier that is no longer present gives null.
    EXPECT_EQ(scene[inputs[std::size_t(c.removed)]->id()], nullptr);
    if (c.expected < 0) {
        EXPECT_EQ(scene.selectedStreamID, std::nullopt);
    } else {
        EXPECT_EQ(scene.selectedStreamID, inputs[std::size_t(c.expected)]->id());
    }
}

// Removing the selected stream selects the one before it: with s0 to s4 and s2 selected, s1 takes
// over. The first stream has none before it, so s1, now at the front, is selected. Removing an
// unselected stream leaves the selection as it was.
INSTANTIATE_TEST_SUITE_P(Cases, SceneRemoval,
                         ::testing::Values(RemovalCase{"SelectedAtTwoOfFive", 5, 2, 2, 1},
                                           RemovalCase{"SelectedFirst", 3, 0, 0, 1},
                                           RemovalCase{"OnlyStream", 1, 0, 0, -1},
                                           RemovalCase{"UnselectedStream", 4, 1, 3, 1},
                                           RemovalCase{"NothingSelected", 3, -1, 1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same object is listed twice, so a removal that stopped at the first match would leave one
// behind. The selection started on the twin and must pass to the only stream left.
TEST_F(SceneFixture, RemovingRemovesEveryStreamWithTheIdentifier) {
    auto twin = video(QStringLiteral("twin"));
    auto other = video(QStringLiteral("other"));
    Scene scene(QStringLiteral("s"), {twin, other, twin});
    scene.removeInput(twin->id());
    EXPECT_THAT(namesOf(scene.streams), ElementsAre("other"));
    EXPECT_EQ(scene.selectedStreamID, other->id());
}

// Unlike removeInput, replaceStream does not touch the selection. selectedStreamID can therefore
// be set while selectedStream() is null, and callers must check the stream itself. The result
// tells whether the identifier was found.
TEST_F(SceneFixture, ReplacingWithNothingRemovesAndLeavesTheSelectionDangling) {
    const auto inputs = videos(3);
    Scene scene(QStringLiteral("s"), inputs);
    EXPECT_TRUE(scene.replaceStream(inputs[0]->id(), nullptr));
    EXPECT_EQ(scene.streams.size(), 2u);
    EXPECT_EQ(scene.selectedStreamID, inputs[0]->id());
    EXPECT_EQ(scene.selectedStream(), nullptr);

    EXPECT_FALSE(scene.replaceStream(QUuid::createUuid(), video(QStringLiteral("new"))));
    EXPECT_EQ(scene.streams.size(), 2u);

    auto replacement = video(QStringLiteral("replacement"));
    EXPECT_TRUE(scene.replaceStream(inputs[2]->id(), replacement));
    // The third input sits at index 1 by now, because the first was removed above.
    EXPECT_EQ(scene.streams[1], replacement);
}

// setStream finds its place by the key's identifier, which a deep copy keeps. That is why the old
// object still leads to the changed copy afterwards.
TEST_F(SceneFixture, StreamSubscriptWritesAChangedCopyInPlaceOfTheStreamWithItsIdentifier) {
    const auto inputs = videos(3);
    Scene scene(QStringLiteral("s"), inputs);
    // What the store does with every stream action: change a deep copy and write it back.
    auto changed = inputs[1]->deepCopy();
    changed->setOffset(QSizeF(0.25, -0.25));
    scene.setStream(inputs[1], changed);
    EXPECT_EQ(scene.streams[1], changed);
    EXPECT_EQ(scene.stream(inputs[1]), changed);

    // Absent value, absent key, or a key that names no stream: nothing changes.
    const Scene before = scene;
    // A null value is ignored here, whereas replaceStream takes null as a removal.
    scene.setStream(inputs[0], nullptr);
    scene.setStream(nullptr, video(QStringLiteral("x")));
    scene.setStream(video(QStringLiteral("stranger")), video(QStringLiteral("y")));
    EXPECT_EQ(scene, before);
    EXPECT_EQ(scene.stream(nullptr), nullptr);
}

// Forwards means towards the end of the list: index 0 moved forwards gives s1, s0, s2.
struct StepCase {
    const char* name;
    int index;  // -1: an identifier that names no stream
    bool forwards;
    std::vector<QString> expected;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneStep : public SceneFixture, public ::testing::WithParamInterface<StepCase> {};

// A step past either end, or with an unknown identifier, must leave the order as it is and not
// wrap around.
TEST_P(SceneStep, MovesOneStreamOnePlace) {
    const StepCase& c = GetParam();
    const auto inputs = videos(3);
    Scene scene(QStringLiteral("s"), inputs);
    // A newly created identifier belongs to none of the streams, which is how index -1 becomes an
    // unknown one.
    scene.moveItems(c.index >= 0 ? inputs[std::size_t(c.index)]->id() : QUuid::createUuid(), c.forwards);
    EXPECT_EQ(namesOf(scene.streams), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneStep,
    ::testing::Values(StepCase{"FirstForwards", 0, true, {"s1", "s0", "s2"}},
                      StepCase{"LastForwardsStays", 2, true, {"s0", "s1", "s2"}},
                      StepCase{"LastBackwards", 2, false, {"s0", "s2", "s1"}},
                      StepCase{"FirstBackwardsStays", 0, false, {"s0", "s1", "s2"}},
                      StepCase{"UnknownIdentifier", -1, true, {"s0", "s1", "s2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// `position` is an insertion point counted in the list before anything is taken out, so for four
// streams it runs from 0 to 4, with 4 meaning the end.
struct BlockMoveCase {
    const char* name;
    std::set<int> offsets;
    int position;
    std::vector<QString> expected;
};

void PrintTo(const BlockMoveCase& c, std::ostream* os) {
    *os << c.name;
}

class SceneBlockMove : public SceneFixture, public ::testing::WithParamInterface<BlockMoveCase> {};

// Chosen streams are lifted out together and put in before the stream that stood at `position`,
// keeping their own order.
TEST_P(SceneBlockMove, MovesLikeAListViewDrag) {
    const BlockMoveCase& c = GetParam();
    Scene scene(QStringLiteral("s"), videos(4));
    scene.moveItems(c.offsets, c.position);
    EXPECT_EQ(namesOf(scene.streams), c.expected);
}

// In "FirstBeforeThird", offset 0 goes to position 2, before s2; once s0 is taken out that is
// index 1, giving s1, s0, s2, s3. In the same way, moving offset 1 to position 2 changes nothing.
// An offset past the end, such as 9, is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneBlockMove,
    ::testing::Values(BlockMoveCase{"FirstBeforeThird", {0}, 2, {"s1", "s0", "s2", "s3"}},
                      BlockMoveCase{"FirstToEnd", {0}, 4, {"s1", "s2", "s3", "s0"}},
                      BlockMoveCase{"LastToStart", {3}, 0, {"s3", "s0", "s1", "s2"}},
                      BlockMoveCase{"TwoToEnd", {1, 2}, 4, {"s0", "s3", "s1", "s2"}},
                      BlockMoveCase{"OntoItselfStays", {1}, 2, {"s0", "s1", "s2", "s3"}},
                      BlockMoveCase{"StaleOffsetIgnored", {9}, 0, {"s0", "s1", "s2", "s3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The subclass stream comes first in the list, so a lookup that accepted subclasses would return
// it in place of the plain one.
TEST_F(SceneFixture, FindsStreamsByExactClassAndBySource) {
    auto sub = std::make_shared<SubVideoStream>(QStringLiteral("sub"));
    auto audio = std::make_shared<AudioStream>(QStringLiteral("mic"));
    auto plain = video(QStringLiteral("plain"));
    const Scene scene(QStringLiteral("s"), {sub, audio, plain});

    EXPECT_EQ(scene.findStream<VideoStream>(), plain) << "a subclass of the asked class does not match";
    EXPECT_EQ(scene.findStream<SubVideoStream>(), sub);
    // Both video streams derive from this base, yet neither is exactly of that class, so nothing
    // is found.
    EXPECT_EQ(scene.findStream<mbw::BaseVideoImpl>(), nullptr);

    EXPECT_EQ(scene.findInputWithSemanticID(audio->semanticIdentity()), audio);
    EXPECT_EQ(scene.findInputWithSemanticID(mbw::SemanticIdentity(QUuid::createUuid())), nullptr);

    // The audio stream is left out and the others keep their order.
    EXPECT_THAT(scene.visibleStreams(), ElementsAre(sub, plain));
}

// No value and zero are different answers: a scene without video streams has no rate at all, while
// one whose only video stream has rate 0 reports 0.0.
TEST_F(SceneFixture, FastestFrameRateOfTheVideoStreams) {
    EXPECT_EQ(Scene(QStringLiteral("none"), {}).maxFPSOfAllInputs(), std::nullopt);
    EXPECT_EQ(Scene(QStringLiteral("audio"), {std::make_shared<AudioStream>(QStringLiteral("mic"))}).maxFPSOfAllInputs(),
              std::nullopt);
    auto slow = std::make_shared<VideoStream>(QStringLiteral("slow"), 10.0);
    auto fast = std::make_shared<VideoStream>(QStringLiteral("fast"), 60.0);
    EXPECT_EQ(Scene(QStringLiteral("two"), {slow, fast}).maxFPSOfAllInputs(), 60.0);
    auto still = std::make_shared<VideoStream>(QStringLiteral("still"), 0.0);
    EXPECT_EQ(Scene(QStringLiteral("still"), {still}).maxFPSOfAllInputs(), 0.0);
}

// A duplicate gets new identifiers for itself and for each stream, unlike a value copy, and
// carries over the name, colour and desk offset.
TEST_F(SceneFixture, DuplicateIsANewSceneOfIndependentCopies) {
    const auto inputs = videos(3);
    Scene source(QStringLiteral("source"), inputs);
    source.offsetOnDesk = QPointF(40, 50);
    source.color = Qt::darkCyan;
    const Scene before = source;

    Scene copy = source.duplicate();

    EXPECT_NE(copy.id(), source.id());
    EXPECT_EQ(copy.name, source.name);
    EXPECT_EQ(copy.color, source.color);
    EXPECT_EQ(copy.offsetOnDesk, source.offsetOnDesk);
    ASSERT_EQ(copy.streams.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_NE(copy.streams[i], inputs[i]) << "a separate object";
        EXPECT_NE(copy.streams[i]->id(), inputs[i]->id());
        EXPECT_EQ(copy.streams[i]->name(), inputs[i]->name());
        // Compares the dynamic classes, so a copy reduced to a base class would be caught.
        EXPECT_EQ(typeid(*copy.streams[i]), typeid(*inputs[i]));
    }
    // The selected identifier is carried over unchanged and still names a stream of the source.
    // The copy's streams have new identifiers, so its selectedStream() is null until something is
    // selected again.
    EXPECT_EQ(copy.selectedStreamID, source.selectedStreamID);
    EXPECT_EQ(copy.selectedStream(), nullptr);

    // Changing the copy's streams leaves the source alone.
    copy.streams[0]->setName(QStringLiteral("changed"));
    copy.streams[1]->setOffset(QSizeF(0.5, 0.5));
    EXPECT_EQ(source, before);
    // `before` shares its stream objects with `source`, so a renamed stream would show in both and
    // they would still be equal. The name is therefore checked directly as well.
    EXPECT_EQ(inputs[0]->name(), "s0");
}

// Copying a scene copies the list of pointers but not the streams. Adding to one list leaves the
// other alone, whereas changing a stream in place would show in both scenes, so edits have to
// start from a deep copy.
TEST_F(SceneFixture, ValueCopiesShareStreamsButNotTheirLists) {
    Scene a(QStringLiteral("a"), videos(2));
    Scene b = a;
    b.addInput(video(QStringLiteral("more")));
    b.name = QStringLiteral("b");
    EXPECT_EQ(a.streams.size(), 2u);
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.streams[0], b.streams[0]);
}

// A scene takes the default as its packingSize when it is made, so a later change of the default
// does not reach scenes that already exist.
TEST_F(SceneFixture, DefaultDeskSizeAppliesToScenesMadeAfterwards) {
    const QSizeF original = Scene::defaultDeskSize();
    EXPECT_EQ(original, QSizeF(300, 185));
    const Scene before(QStringLiteral("before"), {});
    Scene::setDefaultDeskSize(QSizeF(400, 250));
    const Scene after(QStringLiteral("after"), {});
    // The default is shared by the whole process, so it is put back before the results are checked
    // and other tests see the usual 300 x 185.
    Scene::setDefaultDeskSize(original);
    EXPECT_EQ(before.packingSize, QSizeF(300, 185));
    EXPECT_EQ(after.packingSize, QSizeF(400, 250));
}

TEST_F(SceneFixture, DescriptionListsTheStreams) {
    const auto inputs = videos(2);
    const Scene scene(QStringLiteral("Show"), inputs);
    const QString text = scene.description();
    // QUuid writes its hex digits in lower case, so the expected text is raised to upper case to
    // match the description.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Scene(id: ") + scene.id().toString(QUuid::WithoutBraces).toUpper() +
                                QStringLiteral(", name: Show, streams: [")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(inputs[0]->description() + QStringLiteral(", ") + inputs[1]->description()));
}

} // namespace
