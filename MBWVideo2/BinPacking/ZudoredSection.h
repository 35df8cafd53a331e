#pragma once
// The packer's tree: an immutable binary tree of placed items and free spaces. Each placed item splits the space
// it lands in into the space to its right (as tall as the item) and the space below it (the full width). Trees
// are values: every operation returns a new tree that shares all untouched nodes with the old one, so a tree may
// be read from any thread once made.
//
// Coordinates grow to the right (x) and downward (y) from the area's top-left corner.

#include "MBWVideo2/BinPacking/Sized.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace mbw {

template <Packable T>
class ZudoredSection {
public:
    struct ItemNode;

    // Free space of that size, nothing placed yet.
    static ZudoredSection space(Size size) { return ZudoredSection(std::make_shared<const Node>(size)); }
    // `item` at this node's top-left corner, with the trees of the space to its right and below it.
    static ZudoredSection item(T item, ZudoredSection right, ZudoredSection down) {
        return ZudoredSection(
            std::make_shared<const Node>(ItemNode{std::move(item), std::move(right), std::move(down)}));
    }

    bool isSpace() const { return std::holds_alternative<Size>(*node_); }
    // The free space's size; null on an item node.
    const Size* spaceSize() const { return std::get_if<Size>(node_.get()); }
    // The placed item with its subtrees; null on a space node.
    const ItemNode* itemNode() const { return std::get_if<ItemNode>(node_.get()); }

    // Puts `item` at this free space's corner. Only defined for a space node: on an item node it throws
    // std::logic_error (the traversal never does that).
    ZudoredSection place(const T& item) const {
        const Size* free = spaceSize();
        if (!free)
            throw std::logic_error("place: a placed item's node has no free space of its own");
        const Size wanted = packedSize(item);
        return ZudoredSection::item(item, space(Size{free->width - wanted.width, wanted.height}),
                                    space(Size{free->width, free->height - wanted.height}));
    }

    // The tree with `item` in the first free space that holds it, searching each right subtree completely before
    // its down subtree; absent when none holds it. An exact fit is accepted; a NaN or negative size never fits
    // (placing it would widen the spaces beside it past the area's edge).
    std::optional<ZudoredSection> traverseAndPlace(const T& item) const {
        if (const Size* free = spaceSize()) {
            const Size wanted = packedSize(item);
            if (!(wanted.width >= 0 && wanted.height >= 0 && wanted.height <= free->height &&
                  wanted.width <= free->width))
                return std::nullopt;
            return place(item);
        }
        const ItemNode& here = *itemNode();
        if (auto right = here.right.traverseAndPlace(item))
            return ZudoredSection::item(here.item, std::move(*right), here.down);
        if (auto down = here.down.traverseAndPlace(item))
            return ZudoredSection::item(here.item, here.right, std::move(*down));
        return std::nullopt;
    }

    // The top-left corner of `target` when this node's corner is at (rightDistance, downDistance); absent when
    // the item is not in the tree.
    std::optional<Point> origin(const T& target, double rightDistance, double downDistance) const {
        const ItemNode* here = itemNode();
        if (!here)
            return std::nullopt;
        if (here->item == target)
            return Point{rightDistance, downDistance};
        const Size placed = packedSize(here->item);
        if (auto found = here->right.origin(target, rightDistance + placed.width, downDistance))
            return found;
        return here->down.origin(target, rightDistance, downDistance + placed.height);
    }

    // Every placed item in pre-order: an item, then those to its right, then those below it.
    std::vector<T> allChildren() const {
        std::vector<T> items;
        collect(items);
        return items;
    }

    // The total area of the placed items.
    double areaUsed() const {
        double area = 0.0;
        for (const T& placed : allChildren()) {
            const Size size = packedSize(placed);
            area += size.width * size.height;
        }
        return area;
    }

    // True when both are the very same node (subtrees a new tree shares with the old one).
    bool sharesNodeWith(const ZudoredSection& other) const { return node_ == other.node_; }

private:
    using Node = std::variant<Size, ItemNode>;

    explicit ZudoredSection(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

    void collect(std::vector<T>& items) const {
        if (const ItemNode* here = itemNode()) {
            items.push_back(here->item);
            here->right.collect(items);
            here->down.collect(items);
        }
    }

    std::shared_ptr<const Node> node_; // never null
};

template <Packable T>
struct ZudoredSection<T>::ItemNode {
    T item;
    ZudoredSection right;
    ZudoredSection down;
};

} // namespace mbw
