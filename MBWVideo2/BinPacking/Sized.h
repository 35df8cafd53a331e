#pragma once
// What the packer places: anything with a packing size. Scenes (their desk tile) and visible streams are packed.

#include <QSizeF>

#include <concepts>

namespace mbw {

// A width and a height in the packing area's units, as plain doubles.
struct Size {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The corner of a placed item, measured from the area's top-left, y growing downward.
struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

// The interface of packable items; any type with a packingSize() packs as well.
class Sized {
public:
    virtual ~Sized() = default;
    // The rectangle the item occupies when packed.
    virtual QSizeF packingSize() const = 0;
    Size size() const;
};

namespace detail {
template <typename T>
concept HasPackingSize = requires(const T& item) {
    { item.packingSize() } -> std::convertible_to<QSizeF>;
};
template <typename T>
concept HasPackingSizeField = requires(const T& item) {
    { item.packingSize } -> std::convertible_to<QSizeF>;
};
template <typename T>
concept PointsToPackingSize = requires(const T& item) {
    { item->packingSize() } -> std::convertible_to<QSizeF>;
};
} // namespace detail

// An item is a value with a packing size (a Scene's field, any Sized's function) or a pointer to one (a shared stream); equality
// finds it again, so a pointer item is found by identity.
template <typename T>
concept Packable = std::equality_comparable<T> && (detail::HasPackingSize<T> || detail::HasPackingSizeField<T> ||
                                                   detail::PointsToPackingSize<T>);

// The item's packing size as a Size.
template <Packable T>
Size packedSize(const T& item) {
    QSizeF packing;
    if constexpr (detail::HasPackingSize<T>)
        packing = item.packingSize();
    else if constexpr (detail::HasPackingSizeField<T>)
        packing = item.packingSize;
    else
        packing = item->packingSize();
    return Size{packing.width(), packing.height()};
}

} // namespace mbw
