// The storyboard layout through the delegate: how many column counts a storyboard width allows, which attempt is
// chosen, where the scenes end up, and that an attempt that overflows still lets the run finish.
#include "app/Delegate/tests/ActionsFixture.h"

#include <atomic>
#include <optional>

namespace actions_tests {
namespace {

class StoryboardLayoutTest : public ActionsFixture {
protected:
    // Packs with the program's packer, counting the attempts started and reported; `starved` attempts get an
    // area with no room at all.
    void countAttempts(std::function<bool(int)> starved = {}) {
        storyboard_layout::setAttemptPacker([this, starved](storyboard_layout::AttemptRequest request,
                                                            std::function<void(storyboard_layout::AttemptResult)> done) {
            ++started;
            if (starved && starved(request.attempt))
                request.area.setHeight(0);
            storyboard_layout::zudoredAttemptPacker()(
                std::move(request), [this, done = std::move(done)](storyboard_layout::AttemptResult result) {
                    done(std::move(result));
                    ++reported;
                });
        });
    }

    // Lays the storyboard out at `width` and waits until every attempt started has reported and the choice
    // reached the main queue.
    void layOut(double width) {
        GeneralUIState::shared()->workspaceSize = QSizeF(width, 600);
        delegate->layoutStoryboard();
        ASSERT_TRUE(waitUntil([this] { return reported.load() == started.load(); }));
        clock.settle();
    }

    std::atomic<int> started{0};
    std::atomic<int> reported{0};
};

// Where scenes start: somewhere no layout puts them, so that any move shows.
std::vector<QPointF> scattered(int count) {
    std::vector<QPointF> offsets;
    for (int i = 0; i < count; ++i)
        offsets.emplace_back(1000 + 7 * i, -500 - 3 * i);
    return offsets;
}

struct LayoutCase {
    const char* name;
    int scenes;
    double width;
    QSizeF deskSize;
    int columnCounts;
    // Absent: nothing moves.
    std::optional<std::vector<QPointF>> offsets;
};

TEST_F(StoryboardLayoutTest, PlacesTheScenesInTheFirstAttemptNoTallerThanWideElseTheWidest) {
    const QSizeF start(300, 185);
    const LayoutCase cases[] = {
        {"SixScenes", 6, 1000, start, 3,
         std::vector<QPointF>{{-320, -102.5}, {0, -102.5}, {320, -102.5}, {-320, 102.5}, {0, 102.5}, {320, 102.5}}},
        {"FourScenesTwoByTwo", 4, 1000, start, 3,
         std::vector<QPointF>{{-160, -102.5}, {160, -102.5}, {-160, 102.5}, {160, 102.5}}},
        {"OneSceneAtTheOrigin", 1, 1000, start, 3, std::vector<QPointF>{{0, 0}}},
        {"NoScenes", 0, 1000, start, 3, std::vector<QPointF>{}},
        {"NoWidthYet", 3, 0, start, 0, std::nullopt},
        // No attempt as wide as it is tall: the most columns that fit, taller than wide, scrolled down.
        {"NarrowerThanACellTakesOneColumn", 2, 100, start, 1, std::vector<QPointF>{{0, -102.5}, {0, 102.5}}},
        {"FiveScenesIn640", 5, 640, start, 2,
         std::vector<QPointF>{{-160, -205}, {160, -205}, {-160, 0}, {160, 0}, {-160, 205}}},
        // 700 holds two cells of 320, not three: only one and two columns are tried, and neither is as wide as tall
        // for six scenes; two columns it is. Three columns (960) would not fit the storyboard.
        {"OnlyColumnsThatFit", 6, 700, start, 2,
         std::vector<QPointF>{{-160, -205}, {160, -205}, {-160, 0}, {160, 0}, {-160, 205}, {160, 205}}},
        {"CellFromTheDeskSize", 6, 1300, QSizeF(400, 200), 3,
         std::vector<QPointF>{{-420, -110}, {0, -110}, {420, -110}, {-420, 110}, {0, 110}, {420, 110}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        started = 0;
        reported = 0;
        Scene::setDefaultDeskSize(c.deskSize);
        startStore(scenesAt(scattered(c.scenes)));
        countAttempts();

        layOut(c.width);

        EXPECT_EQ(started.load(), c.columnCounts);
        EXPECT_EQ(deskOffsets(), c.offsets.value_or(scattered(c.scenes)));
        // A layout is never an undo step.
        EXPECT_FALSE(store->undoManager()->canUndo());
    }
}

TEST_F(StoryboardLayoutTest, AnAttemptThatOverflowsStillLetsTheRunChooseAmongTheOthers) {
    startStore(scenesAt(scattered(6)));
    // Three columns, the attempt that would be chosen, finds no room: four columns, the next acceptable one, is.
    countAttempts([](int attempt) { return attempt == 3; });

    layOut(1300);

    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(deskOffsets(), (std::vector<QPointF>{{-480, -102.5}, {-160, -102.5}, {160, -102.5}, {480, -102.5},
                                                   {-480, 102.5}, {-160, 102.5}}));
}

TEST_F(StoryboardLayoutTest, EveryAttemptOverflowingMovesNothing) {
    startStore(scenesAt(scattered(3)));
    countAttempts([](int) { return true; });

    layOut(1000);

    EXPECT_EQ(started.load(), 3);
    EXPECT_EQ(deskOffsets(), scattered(3));
}

TEST_F(StoryboardLayoutTest, TheProgramsPackerLaysOutOnTheBackgroundQueue) {
    startStore(scenesAt(scattered(2)));
    GeneralUIState::shared()->workspaceSize = QSizeF(1000, 600);

    delegate->layoutStoryboard();

    EXPECT_TRUE(waitUntil([this] { return deskOffsets() != scattered(2); }));
    EXPECT_EQ(deskOffsets(), (std::vector<QPointF>{{-160, 0}, {160, 0}}));
}

TEST_F(StoryboardLayoutTest, WithoutAStoreNothingIsStarted) {
    countAttempts();
    GeneralUIState::shared()->workspaceSize = QSizeF(1000, 600);
    delegate->layoutStoryboard();
    EXPECT_EQ(started.load(), 0);
}

} // namespace
} // namespace actions_tests
