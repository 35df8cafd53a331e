#pragma once
// What the partial-redraw tests share: changes made without animation, and where a frame drawn in part first
// differs from a whole redraw.
#include "Platform/Layers/Transaction.h"
#include "Platform/Media/PixelBuffer.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace partial_redraw {

inline void withoutAnimation(const std::function<void()>& change) {
    platform::ScopedTransaction transaction;
    platform::Transaction::setDisableActions(true);
    change();
}

// The first pixel where two frames differ, as text; empty when they are the same.
inline std::string firstDifference(const platform::PixelBuffer& a, const platform::PixelBuffer& b) {
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(a.scanLine(y));
        const auto* q = reinterpret_cast<const std::uint32_t*>(b.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (p[x] != q[x]) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): %08x, whole redraw %08x", x, y, p[x], q[x]);
                return text;
            }
        }
    }
    return {};
}

} // namespace partial_redraw
