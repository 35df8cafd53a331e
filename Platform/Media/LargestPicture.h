#pragma once
// The largest picture made of a movie frame, a page or a picture file: a 4K frame, the largest output there is.
// Anything larger costs memory and time and shows nothing more.

#include <QSize>

namespace platform {

inline constexpr QSize kLargestPicture{3840, 2160};

// `size` when it fits within kLargestPicture, else the largest size of its shape that does (at least 1 x 1).
inline QSize fittedToLargestPicture(QSize size) {
    if (size.width() <= kLargestPicture.width() && size.height() <= kLargestPicture.height())
        return size;
    return size.scaled(kLargestPicture, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace platform
