#pragma once
// The rectangle packer: places items of known size into a bounded area without overlap, tallest first, in a
// ZudoredSection tree of free spaces, and says which items found no room. The desk lays its scene tiles out with
// it, off the main thread.
//
// Coordinates: the area's origin is (0, 0), x grows to the right and y downward; an item's origin is its corner
// nearest to (0, 0).
//
// Threads: a packer keeps no state, so runs may overlap freely. Items that are values are copied into the run;
// items that point to shared objects get their origins written on the packing thread (the given queue in the
// asynchronous form), and the caller reads them only after the completion ran.

#include "MBWVideo2/BinPacking/ZudoredSection.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QPointF>
#include <QSizeF>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mbw {

struct Zudored {
    Zudored() = delete;

    template <Packable T>
    class Packer;
};

template <Packable T>
class Zudored::Packer {
public:
    // Either every item was placed, or some found no room.
    struct Result {
        // The placed items, with their new origins, each distinct item once, in no promised order.
        std::vector<T> placed;
        // The items that found no room, in packing order (tallest first). Empty means success.
        std::vector<T> overFlow;

        bool isSuccess() const { return overFlow.empty(); }
    };

    // Writes an item's new origin into it (the desk passes the setter of its layout item's origin).
    using OriginSetter = std::function<void(T&, QPointF)>;

    Packer() = default;

    // Packs on the calling thread.
    Result pack(std::vector<T> items, const OriginSetter& origin, QSizeF area) const {
        ZudoredSection<T> tree = ZudoredSection<T>::space(Size{area.width(), area.height()});
        std::vector<T> placedInOrder;
        std::vector<T> overFlow;

        // Tallest first; items of equal height keep their input order.
        std::vector<T> sorted = items;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const T& a, const T& b) { return packedSize(a).height > packedSize(b).height; });

        const double wholeArea = area.width() * area.height();
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (auto next = tree.traverseAndPlace(sorted[i])) {
                tree = std::move(*next);
                placedInOrder.push_back(sorted[i]);
                continue;
            }
            overFlow.push_back(sorted[i]);
            // Only after a miss: a full area ends the run, so a long tail is not tried against it.
            if (tree.areaUsed() >= wholeArea) {
                overFlow.insert(overFlow.end(), sorted.begin() + std::ptrdiff_t(i) + 1, sorted.end());
                break;
            }
        }

        std::vector<std::pair<T, Point>> origins;
        for (const T& item : placedInOrder) {
            if (auto at = tree.origin(item, 0, 0))
                origins.emplace_back(item, *at);
        }

        // Each distinct input item once, unless an equal one went to the overflow list.
        std::vector<T> placed;
        for (T& item : items) {
            const auto same = [&item](const T& other) { return other == item; };
            if (std::none_of(placed.begin(), placed.end(), same) &&
                std::none_of(overFlow.begin(), overFlow.end(), same))
                placed.push_back(std::move(item));
        }
        for (T& item : placed) {
            const auto found = std::find_if(origins.begin(), origins.end(),
                                            [&item](const auto& entry) { return entry.first == item; });
            if (found != origins.end() && origin)
                origin(item, QPointF(found->second.x, found->second.y));
        }
        return Result{std::move(placed), std::move(overFlow)};
    }

    // Packs as one item on `queue` (the shared background queue when null) and calls `completion` with the
    // result there; returns at once. A completion that changes the user interface hops to the main queue itself.
    void pack(std::vector<T> items, OriginSetter origin, QSizeF area, std::shared_ptr<platform::DispatchQueue> queue,
              std::function<void(Result)> completion) const {
        if (!queue)
            queue = platform::DispatchQueue::global();
        queue->async([items = std::move(items), origin = std::move(origin), area,
                      completion = std::move(completion)]() mutable {
            Result result = Packer().pack(std::move(items), origin, area);
            if (completion)
                completion(std::move(result));
        });
    }
};

} // namespace mbw
