#pragma once
// What the packer places: anything with a packing size. Scenes (their desk tile) and visible streams are packed.

#include <QSizeF>

#include <concepts>
#include <memory>
#include <type_traits>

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

class Sized {
public:
    virtual ~Sized() = default;
    // The rectangle the item occupies when packed.
    virtual QSizeF packingSize() const = 0;
    Size size() const;
};

namespace detail {
template <typename T>
concept DerefSized = requires(const T& item) {
    { *item } -> std::convertible_to<const Sized&>;
};
} // namespace detail

// An item may be a Sized value (a Scene) or a pointer to one (a shared stream); either way equality finds it.
template <typename T>
concept Packable = std::equality_comparable<T> && (std::derived_from<T, Sized> || detail::DerefSized<T>);

template <Packable T>
Size packedSize(const T& item) {
    if constexpr (std::derived_from<T, Sized>)
        return item.size();
    else
        return static_cast<const Sized&>(*item).size();
}

} // namespace mbw
