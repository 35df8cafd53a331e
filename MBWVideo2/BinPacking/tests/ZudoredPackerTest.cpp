/*
 * Runs the packer over small layouts worked out by hand and compares origins, overflow and success
 * with the expected values. A table drives the form that packs on the calling thread; separate
 * tests cover untouched caller values, shared pointer items, the queued form and very deep trees.
 * Tiles compare by name alone, so an expected result can be looked up by name after the packer has
 * copied, sorted and changed them.
 */
#include "MBWVideo2/BinPacking/Zudored.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace mbw {
namespace {

// A desk tile: found again by its name, whatever its size; the packer writes its origin.
struct PackedTile {
    std::string name;
    double width = 0;
    double height = 0;
    // No placed corner is negative, so (-1, -1) shows an origin that was not written.
    QPointF origin{-1, -1};
    QSizeF packingSize() const { return QSizeF(width, height); }
    // Size and origin take no part, so two tiles named "twin" count as one when the packer builds
    // its placed list.
    friend bool operator==(const PackedTile& a, const PackedTile& b) { return a.name == b.name; }
};

using Packer = Zudored::Packer<PackedTile>;
// The reference is to the packer's own copy of the tile, the one that ends up in the result.
const Packer::OriginSetter setOrigin = [](PackedTile& tile, QPointF at) { tile.origin = at; };

// Keeps the list's order, so a comparison also checks the packing order of the overflow.
std::vector<std::string> packedNames(const std::vector<PackedTile>& tiles) {
    std::vector<std::string> result;
    for (const PackedTile& tile : tiles)
        result.push_back(tile.name);
    return result;
}

// Keyed by name because the placed list promises no order. Tiles of the same name collapse into
// one entry, so a repeated tile shows only in the list's size.
std::map<std::string, QPointF> originsOf(const std::vector<PackedTile>& tiles) {
    std::map<std::string, QPointF> result;
    for (const PackedTile& tile : tiles)
        result[tile.name] = tile.origin;
    return result;
}

struct PackCase {
    std::string what;
    QSizeF area;
    std::vector<PackedTile> items;
    std::map<std::string, QPointF> placed; // name -> origin
    std::vector<std::string> overFlow;     // in packing order
};

// gtest prints the parameter with this when a case fails.
std::ostream& operator<<(std::ostream& out, const PackCase& c) { return out << c.what; }

class PackerCases : public ::testing::TestWithParam<PackCase> {};

// Each row checks the whole result: where the placed tiles lie, that none is repeated, what
// overflowed and in which order, and that success means an empty overflow.
TEST_P(PackerCases, PlacesTallestFirstAndReportsWhatFoundNoRoom) {
    const PackCase& c = GetParam();
    const Packer::Result result = Packer().pack(c.items, setOrigin, c.area);
    EXPECT_EQ(originsOf(result.placed), c.placed);
    EXPECT_EQ(result.placed.size(), c.placed.size()); // each distinct item once
    EXPECT_EQ(packedNames(result.overFlow), c.overFlow);
    EXPECT_EQ(result.isSuccess(), c.overFlow.empty());
}

// In the row case A leaves 40 by 50 to its right, which B fills exactly, so C goes below at y 50.
// After B's miss beside the 80 by 80 tile, 6400 used is less than 10000, so C is still tried and
// lands at x 80. In the empty area, box sorts before dot and misses; 0 used already reaches the
// area of 0, so dot overflows untried although it would fit. Cases are named by index because
// gtest test names cannot hold the spaces in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Zudored, PackerCases,
    ::testing::Values(
        PackCase{"no items succeed with nothing placed", {100, 100}, {}, {}, {}},
        PackCase{"equal heights keep their order and fill a row, the taller one goes first",
                 {100, 100},
                 {{"A", 60, 50}, {"B", 40, 50}, {"C", 100, 50}},
                 {{"A", {0, 0}}, {"B", {60, 0}}, {"C", {0, 50}}},
                 {}},
        PackCase{"a full area sends the rest to overflow untried, even a zero-sized item",
                 {100, 100},
                 {{"A", 100, 100}, {"B", 10, 10}, {"Z", 0, 0}},
                 {{"A", {0, 0}}},
                 {"B", "Z"}},
        PackCase{"a smaller item is still tried after a miss while the area is not full",
                 {100, 100},
                 {{"A", 80, 80}, {"B", 50, 50}, {"C", 20, 20}},
                 {{"A", {0, 0}}, {"C", {80, 0}}},
                 {"B"}},
        PackCase{"taller items are placed first whatever the input order",
                 {100, 100},
                 {{"short", 100, 30}, {"tall", 50, 70}},
                 {{"tall", {0, 0}}, {"short", {0, 70}}},
                 {}},
        PackCase{"an item wider than the area overflows",
                 {100, 100},
                 {{"wide", 101, 10}, {"fits", 10, 10}},
                 {{"fits", {0, 0}}},
                 {"wide"}},
        PackCase{"an item taller than the area overflows",
                 {100, 100},
                 {{"tall", 10, 101}, {"fits", 10, 10}},
                 {{"fits", {0, 0}}},
                 {"tall"}},
        PackCase{"equal items are listed once with the first node's origin",
                 {100, 100},
                 {{"twin", 50, 50}, {"twin", 50, 50}},
                 {{"twin", {0, 0}}},
                 {}},
        PackCase{"equal items are not listed as placed when one of them overflowed",
                 {100, 50},
                 {{"twin", 100, 50}, {"twin", 100, 50}},
                 {},
                 {"twin"}},
        PackCase{"an item of negative size overflows instead of widening the space for the rest",
                 {100, 100},
                 {{"negative", -100, 20}, {"A", 100, 10}, {"B", 100, 10}, {"flat", 10, -5}},
                 {{"A", {0, 0}}, {"B", {0, 10}}},
                 {"negative", "flat"}},
        PackCase{"an item of NaN size overflows",
                 {100, 100},
                 {{"nan", std::nan(""), 10}, {"A", 10, 10}},
                 {{"A", {0, 0}}},
                 {"nan"}},
        PackCase{"an empty area is full at once: after the first miss nothing more is tried",
                 {0, 0},
                 {{"dot", 0, 0}, {"box", 1, 1}},
                 {},
                 {"box", "dot"}}),
    [](const ::testing::TestParamInfo<PackCase>& info) { return "case" + std::to_string(info.index); });

// The list is taken by value, so origins go into the run's copies and have to be read from the
// result.
TEST(ZudoredPacker, TheCallersValuesAreLeftAsTheyWere) {
    const std::vector<PackedTile> items{{"A", 10, 10}};
    const auto result = Packer().pack(items, setOrigin, QSizeF(100, 100));
    EXPECT_EQ(items[0].origin, QPointF(-1, -1));
    EXPECT_EQ(result.placed.at(0).origin, QPointF(0, 0));
}

// Shared objects get their origins written through the pointer, as the desk's layout items do.
TEST(ZudoredPacker, SharedItemsGetTheirOriginsWritten) {
    struct DeskItem {
        QSizeF packingSize() const { return size; }
        QSizeF size;
        QPointF origin{-1, -1};
    };
    // Both have the same size, so only pointer identity tells them apart. Equal heights keep the
    // input order: left goes first and leaves 300 by 185, which right fills exactly at x 300.
    const auto left = std::make_shared<DeskItem>(DeskItem{{300, 185}, {}});
    const auto right = std::make_shared<DeskItem>(DeskItem{{300, 185}, {}});
    using Shared = Zudored::Packer<std::shared_ptr<DeskItem>>;
    const auto result =
        Shared().pack({left, right}, [](std::shared_ptr<DeskItem>& item, QPointF at) { item->origin = at; },
                      QSizeF(600, 185));
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(left->origin, QPointF(0, 0));
    EXPECT_EQ(right->origin, QPointF(300, 0));
}

TEST(ZudoredPacker, TheAsynchronousFormReturnsFirstAndCompletesOnTheQueue) {
    auto queue = std::make_shared<platform::ManualQueue>("packing");
    std::optional<Packer::Result> result;
    // A leaves only 40 of width beside it, too little for B's 70, so B goes below at y 50.
    Packer().pack({{"A", 60, 50}, {"B", 70, 50}}, setOrigin, QSizeF(100, 100), queue,
                  [&](Packer::Result r) {
                      EXPECT_TRUE(queue->isCurrent());
                      result = std::move(r);
                  });
    EXPECT_FALSE(result.has_value()); // nothing packed before the queue runs
    // One item drained: packing and completion run together, with no second hop onto the queue.
    EXPECT_EQ(queue->drain(), 1u);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(originsOf(result->placed), (std::map<std::string, QPointF>{{"A", {0, 0}}, {"B", {0, 50}}}));
}

TEST(ZudoredPacker, TheAsynchronousFormRunsOnTheBackgroundQueueByDefault) {
    // The promise carries the result and the completion's thread id back to the test thread.
    std::promise<std::pair<Packer::Result, std::thread::id>> done;
    auto finished = done.get_future();
    // The null queue selects the shared background queue. A 10 by 10 tile in a 5 by 5 area must
    // overflow, so the result shows that the packing really ran there.
    Packer().pack({{"A", 10, 10}}, setOrigin, QSizeF(5, 5), nullptr, [&done](Packer::Result r) {
        done.set_value({std::move(r), std::this_thread::get_id()});
    });
    // The wait is bounded, so a completion that does not come fails the test instead of hanging it
    // in get().
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [result, thread] = finished.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(packedNames(result.overFlow), std::vector<std::string>{"A"});
}

// A long row and a tall column make the deepest trees: thousands of items there are placed one after another,
// without running out of stack on the way down or when the tree is let go.
TEST(ZudoredPacker, ThousandsOfItemsInOneRowOrOneColumnAreEachPlacedOnce) {
    // With equal heights the input order stands, and each tile fits only in the space the previous
    // one left, so the tree becomes a single chain 1500 nodes deep that the recursive calls must
    // descend.
    constexpr int kCount = 1500;
    std::vector<PackedTile> items;
    for (int i = 0; i < kCount; ++i)
        items.push_back({std::to_string(i), 1, 1});
    for (const bool row : {true, false}) {
        // The area holds the tiles exactly. In the row each goes right of the last; in the column
        // the space to the right has no width, so each goes below.
        const QSizeF area = row ? QSizeF(kCount, 1) : QSizeF(1, kCount);
        const Packer::Result result = Packer().pack(items, setOrigin, area);
        ASSERT_TRUE(result.isSuccess()) << row;
        ASSERT_EQ(result.placed.size(), std::size_t(kCount)) << row;
        for (const PackedTile& tile : result.placed) {
            // The name is the tile's index, and with sides of 1 also its distance along the line:
            // tile 7 lies at (7, 0) in the row and (0, 7) in the column.
            const double at = std::stod(tile.name);
            ASSERT_EQ(tile.origin, row ? QPointF(at, 0) : QPointF(0, at)) << tile.name;
        }
    }
}

} // namespace
} // namespace mbw
