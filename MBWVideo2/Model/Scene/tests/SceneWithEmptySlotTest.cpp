// A scene whose stream list holds an empty reference (a store that cleared a slot, a stream that failed to be
// made): removing a stream skips the slot as the lookups do, and writing leaves it out.

#include "MBWVideo2/Model/Scene/SceneDocument.h"

#include "SceneTestSupport.h"

namespace {

using namespace scene_tests;
using mbw::Scene;
using mbw::SceneDocument;
using mbw::StreamRef;

class SceneWithEmptySlot : public SceneFixture {};

TEST_F(SceneWithEmptySlot, RemovingAStreamMovesTheSelectionPastTheEmptySlot) {
    struct Case {
        const char* name;
        std::vector<int> layout; // stream numbers, -1 for the empty slot
        int selected;
        int removed;
        int expected;
    };
    const std::vector<Case> cases{
        {"slot just before the selection: the stream before it", {0, -1, 1}, 1, 1, 0},
        {"nothing but the slot before: the stream after", {-1, 0, 1}, 0, 0, 1},
        {"slot after the selection", {0, 1, -1}, 1, 1, 0},
        {"selection kept", {0, -1, 1}, 0, 1, 0},
    };
    for (const auto& c : cases) {
        const auto streams = videos(2);
        std::vector<StreamRef> inputs;
        for (const int n : c.layout)
            inputs.push_back(n < 0 ? nullptr : streams[std::size_t(n)]);
        Scene scene(QStringLiteral("s"), inputs);
        scene.selectedStreamID = streams[std::size_t(c.selected)]->id();

        scene.removeInput(streams[std::size_t(c.removed)]->id());

        EXPECT_EQ(scene.streams.size(), c.layout.size() - 1) << c.name;
        ASSERT_TRUE(scene.selectedStreamID) << c.name;
        EXPECT_EQ(*scene.selectedStreamID, streams[std::size_t(c.expected)]->id()) << c.name;
    }
}

TEST_F(SceneWithEmptySlot, WritingLeavesTheSlotOutAndReadsBackTheRest) {
    const auto streams = videos(2);
    Scene scene(QStringLiteral("s"), {streams[0], nullptr, streams[1]});
    mbw::SceneList list({scene});

    const auto read = SceneDocument::read(SceneDocument::write(list));

    ASSERT_EQ(read.sceneList.scenes.size(), 1u);
    const auto& back = read.sceneList.scenes[0].streams;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(*back[0], *streams[0]);
    EXPECT_EQ(*back[1], *streams[1]);
    EXPECT_TRUE(read.warnings.empty());
}

} // namespace
