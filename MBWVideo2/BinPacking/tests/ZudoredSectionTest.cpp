#include "MBWVideo2/BinPacking/ZudoredSection.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace mbw {
namespace {

// A packable value: found again by its name, whatever its size.
struct Tile : Sized {
    Tile(std::string name, double width, double height) : name(std::move(name)), width(width), height(height) {}
    QSizeF packingSize() const override { return QSizeF(width, height); }
    friend bool operator==(const Tile& a, const Tile& b) { return a.name == b.name; }

    std::string name;
    double width;
    double height;
};

using Tree = ZudoredSection<Tile>;

std::vector<std::string> names(const std::vector<Tile>& tiles) {
    std::vector<std::string> result;
    for (const Tile& tile : tiles)
        result.push_back(tile.name);
    return result;
}

// Places the tiles in order, each into the tree the previous one left.
Tree packAll(Tree tree, const std::vector<Tile>& tiles) {
    for (const Tile& tile : tiles) {
        auto next = tree.traverseAndPlace(tile);
        EXPECT_TRUE(next.has_value()) << tile.name << " did not fit";
        if (next)
            tree = *next;
    }
    return tree;
}

TEST(ZudoredSection, PlacingSplitsTheSpaceIntoRightAndDown) {
    const Tree placed = Tree::space(Size{100, 100}).place(Tile("A", 60, 40));

    ASSERT_NE(placed.itemNode(), nullptr);
    EXPECT_EQ(placed.itemNode()->item.name, "A");
    ASSERT_NE(placed.itemNode()->right.spaceSize(), nullptr);
    EXPECT_EQ(*placed.itemNode()->right.spaceSize(), (Size{40, 40}));
    ASSERT_NE(placed.itemNode()->down.spaceSize(), nullptr);
    EXPECT_EQ(*placed.itemNode()->down.spaceSize(), (Size{100, 60}));
}

TEST(ZudoredSection, PlaceOnAnItemNodeIsRefused) {
    const Tree placed = Tree::space(Size{100, 100}).place(Tile("A", 60, 40));
    EXPECT_THROW(placed.place(Tile("B", 1, 1)), std::logic_error);
}

// Each row packs its tiles in order into one area and reads every tile's corner back.
struct PackingCase {
    const char* what;
    Size area;
    std::vector<Tile> tiles;
    std::vector<Point> origins;
};

void PrintTo(const PackingCase& row, std::ostream* out) { *out << row.what; }

class PackingTable : public ::testing::TestWithParam<PackingCase> {};

TEST_P(PackingTable, OriginsOfPlacedTiles) {
    const PackingCase& row = GetParam();
    const Tree tree = packAll(Tree::space(row.area), row.tiles);
    ASSERT_EQ(row.tiles.size(), row.origins.size());
    for (std::size_t i = 0; i < row.tiles.size(); ++i) {
        const auto origin = tree.origin(row.tiles[i], 0, 0);
        ASSERT_TRUE(origin.has_value()) << row.tiles[i].name;
        EXPECT_EQ(*origin, row.origins[i]) << row.tiles[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ZudoredSection, PackingTable,
    ::testing::Values(
        // B is too tall for the 40-high space right of A and goes below it; C then fills that space exactly.
        PackingCase{"RightSpaceTooLowThenExactFit",
                    {100, 100},
                    {Tile("A", 60, 40), Tile("B", 50, 50), Tile("C", 40, 40)},
                    {{0, 0}, {0, 40}, {60, 0}}},
        // The right space of a tile is searched completely, including its own down space, before the space
        // below: D lands under C (right of A) although the space below A would also hold it.
        PackingCase{"RightSubtreeBeforeDown",
                    {100, 100},
                    {Tile("A", 50, 60), Tile("C", 50, 30), Tile("D", 50, 30)},
                    {{0, 0}, {50, 0}, {50, 30}}},
        // Three equal tiles in a row, then a fourth on the next line.
        PackingCase{"RowThenNextLine",
                    {90, 60},
                    {Tile("A", 30, 30), Tile("B", 30, 30), Tile("C", 30, 30), Tile("D", 30, 30)},
                    {{0, 0}, {30, 0}, {60, 0}, {0, 30}}},
        // A tile exactly the size of the area fills it; a 0 x 0 tile still fits after it.
        PackingCase{"ExactAreaThenEmptyTile",
                    {300, 185},
                    {Tile("A", 300, 185), Tile("Z", 0, 0)},
                    {{0, 0}, {300, 0}}},
        // A 0 x 0 tile fits a 0 x 0 area.
        PackingCase{"EmptyTileInEmptyArea", {0, 0}, {Tile("Z", 0, 0)}, {{0, 0}}}),
    [](const auto& info) { return info.param.what; });

// Tiles that do not fit: the result is absent and the receiver is unchanged.
struct MisfitCase {
    const char* what;
    Size area;
    Tile tile;
};

void PrintTo(const MisfitCase& row, std::ostream* out) { *out << row.what; }

class MisfitTable : public ::testing::TestWithParam<MisfitCase> {};

TEST_P(MisfitTable, NoPlaceAndTreeUnchanged) {
    const MisfitCase& row = GetParam();
    const Tree empty = Tree::space(row.area);
    EXPECT_FALSE(empty.traverseAndPlace(row.tile).has_value());
    ASSERT_NE(empty.spaceSize(), nullptr);
    EXPECT_EQ(*empty.spaceSize(), row.area);

    const Tree partly = packAll(Tree::space(row.area), {Tile("Z", 0, 0)});
    EXPECT_FALSE(partly.traverseAndPlace(row.tile).has_value());
    EXPECT_EQ(names(partly.allChildren()), std::vector<std::string>{"Z"});
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(ZudoredSection, MisfitTable,
                         ::testing::Values(MisfitCase{"TooWide", {100, 100}, Tile("W", 100.5, 10)},
                                           MisfitCase{"TooTall", {100, 100}, Tile("T", 10, 101)},
                                           MisfitCase{"NaNWidth", {100, 100}, Tile("N", kNaN, 10)},
                                           MisfitCase{"NaNHeight", {100, 100}, Tile("N", 10, kNaN)},
                                           MisfitCase{"AnythingInEmptyArea", {0, 0}, Tile("E", 1, 0)}),
                         [](const auto& info) { return info.param.what; });

TEST(ZudoredSection, TraversalLeavesTheReceiverAndSharesUntouchedSubtrees) {
    const Tree before = packAll(Tree::space(Size{100, 100}), {Tile("A", 60, 40)});
    const auto after = before.traverseAndPlace(Tile("B", 50, 50));
    ASSERT_TRUE(after.has_value());

    // The receiver still holds only A, with its free spaces as they were.
    EXPECT_EQ(names(before.allChildren()), std::vector<std::string>{"A"});
    EXPECT_TRUE(before.itemNode()->down.isSpace());
    // B went down: the right subtree is the very same node, only the path to B is new.
    EXPECT_TRUE(after->itemNode()->right.sharesNodeWith(before.itemNode()->right));
    EXPECT_FALSE(after->itemNode()->down.sharesNodeWith(before.itemNode()->down));
}

TEST(ZudoredSection, OriginOfAMissingItemIsAbsentAndDistancesAdd) {
    const Tree tree = packAll(Tree::space(Size{100, 100}), {Tile("A", 60, 40), Tile("B", 50, 50)});
    EXPECT_FALSE(tree.origin(Tile("never placed", 1, 1), 0, 0).has_value());
    EXPECT_FALSE(Tree::space(Size{10, 10}).origin(Tile("A", 1, 1), 0, 0).has_value());
    // Started elsewhere, every corner moves by the start.
    EXPECT_EQ(tree.origin(Tile("A", 0, 0), 5, 7), (Point{5, 7}));
    EXPECT_EQ(tree.origin(Tile("B", 0, 0), 5, 7), (Point{5, 47}));
}

TEST(ZudoredSection, ChildrenInPreOrderAndAreaUsed) {
    const Tree tree =
        packAll(Tree::space(Size{100, 100}), {Tile("A", 60, 40), Tile("B", 50, 50), Tile("C", 40, 40)});
    // A, then what is right of A (C), then what is below A (B).
    EXPECT_EQ(names(tree.allChildren()), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_DOUBLE_EQ(tree.areaUsed(), 60 * 40 + 50 * 50 + 40 * 40);

    const Tree two = packAll(Tree::space(Size{100, 100}), {Tile("A", 60, 40), Tile("B", 50, 50)});
    EXPECT_DOUBLE_EQ(two.areaUsed(), 4900);
    EXPECT_DOUBLE_EQ(Tree::space(Size{100, 100}).areaUsed(), 0);
    EXPECT_TRUE(Tree::space(Size{100, 100}).allChildren().empty());
}

// Items may be shared objects, found by identity: two streams of equal size stay apart.
TEST(ZudoredSection, PointerItemsAreFoundByIdentity) {
    using SharedTree = ZudoredSection<std::shared_ptr<const Tile>>;
    const auto first = std::make_shared<const Tile>("same", 40, 40);
    const auto second = std::make_shared<const Tile>("same", 40, 40);
    SharedTree tree = SharedTree::space(Size{80, 40});
    tree = *tree.traverseAndPlace(first);
    tree = *tree.traverseAndPlace(second);
    EXPECT_EQ(tree.origin(first, 0, 0), (Point{0, 0}));
    EXPECT_EQ(tree.origin(second, 0, 0), (Point{40, 0}));
    EXPECT_FALSE(tree.traverseAndPlace(std::make_shared<const Tile>("third", 1, 1)).has_value());
}

// A type with a packing size packs without deriving from Sized, by value or through a pointer; the size may be
// a plain field.
struct FieldTile {
    int id;
    QSizeF packingSize{100, 50};
    friend bool operator==(const FieldTile&, const FieldTile&) = default;
};

TEST(ZudoredSection, APackingSizeFieldPacks) {
    const auto tree = ZudoredSection<FieldTile>::space(Size{100, 100}).traverseAndPlace(FieldTile{1});
    ASSERT_TRUE(tree.has_value());
    const auto second = tree->traverseAndPlace(FieldTile{2});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->origin(FieldTile{2}, 0, 0), (Point{0, 50}));
}

struct DeskTile {
    int id;
    QSizeF packingSize() const { return QSizeF(300, 185); }
    friend bool operator==(const DeskTile&, const DeskTile&) = default;
};

TEST(ZudoredSection, AnythingWithAPackingSizePacks) {
    ZudoredSection<DeskTile> tree = ZudoredSection<DeskTile>::space(Size{600, 185});
    tree = *tree.traverseAndPlace(DeskTile{1});
    tree = *tree.traverseAndPlace(DeskTile{2});
    EXPECT_EQ(tree.origin(DeskTile{2}, 0, 0), (Point{300, 0}));
    EXPECT_FALSE(tree.traverseAndPlace(DeskTile{3}).has_value());
    EXPECT_DOUBLE_EQ(tree.areaUsed(), 2 * 300 * 185);

    const auto shared = std::make_shared<const DeskTile>(DeskTile{4});
    using SharedTree = ZudoredSection<std::shared_ptr<const DeskTile>>;
    const auto placed = SharedTree::space(Size{300, 185}).traverseAndPlace(shared);
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->origin(shared, 0, 0), (Point{0, 0}));
}

} // namespace
} // namespace mbw
