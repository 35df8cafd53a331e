#pragma once
// Moving a set of list positions as one block, the way list views reorder by dragging.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <vector>

namespace mbw {

// Takes the elements at `offsets` out together (keeping their relative order) and puts them back just before the
// element that stood at `destination` before the move, or at the end when `destination` is the count. Offsets
// outside the list are ignored and the destination is brought into 0 ... count, so a stale request from a view
// cannot corrupt the list.
template <typename T>
void moveOffsets(std::vector<T>& items, const std::set<int>& offsets, int destination) {
    const int count = static_cast<int>(items.size());
    destination = std::clamp(destination, 0, count);
    std::vector<T> moved;
    std::vector<T> kept;
    int keptBeforeDestination = 0;
    for (int i = 0; i < count; ++i) {
        if (offsets.count(i)) {
            moved.push_back(std::move(items[static_cast<std::size_t>(i)]));
        } else {
            if (i < destination)
                ++keptBeforeDestination;
            kept.push_back(std::move(items[static_cast<std::size_t>(i)]));
        }
    }
    kept.insert(kept.begin() + keptBeforeDestination, std::make_move_iterator(moved.begin()),
                std::make_move_iterator(moved.end()));
    items = std::move(kept);
}

// Applies `change` to every element in place, in index order.
template <typename Container, typename Change>
void updateEach(Container& items, Change&& change) {
    for (auto& item : items)
        change(item);
}

} // namespace mbw
