#pragma once
// Picture files for tests of what reads users' pictures: hostile SVG documents, formats in disguise, headers that
// claim more than any file holds. Header-only, shared by the tests of the readers.

#include "MBWVideo2/Utils/MediaFiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mbw::still_samples {

inline std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= std::uint8_t(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putBigEndian(QByteArray& bytes, qsizetype at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

inline QByteArray png(QSize size, QColor colour = Qt::blue) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A well-formed PNG file of one pixel whose header claims `claimed` (its checksum made good).
inline QByteArray pngClaiming(QSize claimed) {
    QByteArray bytes = png(QSize(1, 1));
    // Signature (8), chunk length (4), "IHDR" (4), then width and height; the checksum follows the 13 data bytes.
    putBigEndian(bytes, 16, std::uint32_t(claimed.width()));
    putBigEndian(bytes, 20, std::uint32_t(claimed.height()));
    putBigEndian(bytes, 29, crc32(bytes.mid(12, 17)));
    return bytes;
}

// An SVG document of 40 x 30, blue, with `more` inside it.
inline QByteArray svg(const QByteArray& more = {}) {
    return "<?xml version=\"1.0\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"40\" height=\"30\">\n"
           "<rect id=\"r\" width=\"40\" height=\"30\" fill=\"blue\"/>\n" +
           more + "</svg>\n";
}

// An SVG document that shows the file at `path` in an image element: the SVG reader opens it by name.
inline QByteArray svgShowing(const QString& path) {
    return svg("<image x=\"0\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"" + path.toUtf8() + "\"/>\n");
}

// `bytes` in a gzip member (stored, not compressed): what an .svgz file is.
inline QByteArray gzip(const QByteArray& bytes) {
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    const auto length = std::uint16_t(bytes.size());
    out += char(1); // the last block, stored
    out += char(length & 0xFF);
    out += char(length >> 8);
    out += char(~length & 0xFF);
    out += char((~length >> 8) & 0xFF);
    out += bytes;
    const std::uint32_t crc = crc32(bytes);
    const auto size = std::uint32_t(bytes.size());
    for (const std::uint32_t value : {crc, size})
        for (int i = 0; i < 4; ++i)
            out += char(value >> (8 * i));
    return out;
}

// While it lives, the opening of the file at `path` by the model's readers is held, as a slow disk or a decode that
// takes long would hold it, until release() (or, so that a reader that waited for it ends, for at most `cap`). Sets
// the read limits to `limit` meanwhile.
class HeldOpening {
public:
    HeldOpening(QString path, std::chrono::milliseconds limit, std::chrono::seconds cap = std::chrono::seconds(60))
        : saved_(mediaReadLimits()) {
        setMediaReadLimits({limit, limit});
        setMediaFileOpenObserver([state = state_, path = std::move(path), cap](const QString& opened) {
            if (opened != path)
                return;
            std::unique_lock lock(state->mutex);
            state->released.wait_for(lock, cap, [&] { return state->open; });
            ++state->ended;
        });
    }
    ~HeldOpening() {
        release();
        setMediaFileOpenObserver(nullptr);
        setMediaReadLimits(saved_);
    }

    // How many openings of the file have been let go (released, or held for the whole cap).
    int ended() const { return state_->ended; }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        std::atomic<int> ended{0};
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    const MediaReadLimits saved_;
};

} // namespace mbw::still_samples
