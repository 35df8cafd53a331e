#pragma once
// Feeding several values into one hash, in order.

#include <QHash>
#include <QUuid>

#include <cstddef>
#include <optional>

namespace mbw {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

// A 0 when absent; a 1 followed by the identifier when present.
inline void hashOptionalUuid(std::size_t& seed, const std::optional<QUuid>& id) {
    hashCombine(seed, id ? 1u : 0u);
    if (id)
        hashCombine(seed, std::size_t(qHash(*id, std::size_t(0))));
}

} // namespace mbw
