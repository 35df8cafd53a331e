#pragma once
// Frames of one colour, and reading one pixel back, for pixel checks.

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"

#include <QColor>
#include <QPainter>

#include <cstdint>
#include <cstring>

namespace testing_support {

inline platform::VideoFrame solidFrame(QColor color, int width, int height) {
    auto writable = platform::PixelBuffer::writableImage(platform::PixelBuffer::make(width, height));
    writable.image().fill(color);
    return platform::VideoFrame(writable.finish(), platform::MediaTime(), platform::MediaTime());
}

// Left half red, right half blue: shows which way a picture was scaled, cropped or flipped.
inline platform::VideoFrame redBlueFrame(int width, int height) {
    auto writable = platform::PixelBuffer::writableImage(platform::PixelBuffer::make(width, height));
    writable.image().fill(Qt::blue);
    {
        QPainter painter(&writable.image());
        painter.fillRect(0, 0, width / 2, height, Qt::red);
    }
    return platform::VideoFrame(writable.finish(), platform::MediaTime(), platform::MediaTime());
}

// Premultiplied ARGB of one pixel.
inline std::uint32_t pixel(const platform::PixelBuffer& buffer, int x, int y) {
    std::uint32_t value;
    std::memcpy(&value, buffer.scanLine(y) + x * 4, 4);
    return value;
}

} // namespace testing_support
