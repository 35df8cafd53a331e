#pragma once
// What the window grabber and the screen source share on one xcb connection: replies owned by unique_ptr,
// atoms, bounded property reads with safe text decoding, and image reads into BGRA buffers.
//
// The frame lives in a shared-memory segment that the server writes, so we copy nothing; the segment goes back
// to the reader when the frame's last owner lets go. Where the server has RENDER and shared pixmaps, the server
// composites the picture into a 32-bit pixmap over the segment (readPicture): its one pass also makes a depth-24
// picture opaque, and any width fits, since the pixmap is as wide as a frame's padded row. Otherwise MIT-SHM
// GetImage writes the segment, where the rows are laid out as a frame's (width a multiple of 16 pixels: the usual
// screen and window sizes), and the alpha byte is set in place. Other widths, and servers without MIT-SHM (plain
// GetImage), are copied in one pass into pooled BGRA buffers.
//
// Thread-safe: xcb is, and the segment and pool lists are guarded. Many threads may read images at once; each
// read takes a segment of its own. Frames may outlive the reader: their segments then only leave our memory (the
// server lets go of its side when the connection closes).

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::xcb {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name);

// The root window of screen `screenNumber`; XCB_WINDOW_NONE when there is no such screen.
xcb_window_t rootWindow(xcb_connection_t* c, int screenNumber);

// A connection to `display` (the DISPLAY variable when empty) and its screen's root; null when it cannot connect.
xcb_connection_t* connect(const QByteArray& display, xcb_window_t* root);

// Property values are read up to this many bytes: titles, classes and window lists are far shorter, and the bound
// keeps what another client writes from costing us more.
constexpr std::uint32_t kPropertyByteLimit = 64 * 1024;

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    QByteArray bytes;
    // The value went on past the bound.
    bool cut = false;
};
// The value of a property of any type (or of `type`), at most kPropertyByteLimit bytes; absent when the window
// has none or it has another type.
std::optional<Property> readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                     xcb_atom_t type = XCB_ATOM_ANY);
// The 32-bit items of a property of format 32 (atoms, windows, cardinals).
std::vector<std::uint32_t> items32(const Property& property);

// Text another client wrote: UTF-8 where the bytes are valid UTF-8, else Latin-1 (which every byte string is).
// Cut at the first NUL. `cut`: the bytes are the start of a longer value, so a character they end inside is left
// out rather than taken for an error.
QString decodeText(const QByteArray& bytes, bool cut = false);

// Reads rectangles of drawables (windows, pixmaps, the root) into pooled BGRA buffers.
class ImageReader {
public:
    // `root`: the screen whose pictures readPicture() reads; none for no readPicture().
    explicit ImageReader(xcb_connection_t* c, xcb_window_t root = XCB_WINDOW_NONE);
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    bool usesShm() const { return shm_.load(); }
    // Whether readPicture() can work: RENDER, shared pixmaps over memory the server can reach, and the 24- and
    // 32-bit formats we read.
    bool usesRender() const { return render_.load() && shm_.load(); }

    // A picture of `drawable` (a window or pixmap of depth 24 or 32, its visual's usual layout) for readPicture();
    // a window's includes what its children show. XCB_NONE when RENDER cannot read it. Free it with
    // freePicture() before the drawable goes.
    xcb_render_picture_t makePicture(xcb_drawable_t drawable, std::uint8_t depth, bool includeChildren);
    void freePicture(xcb_render_picture_t picture);
    // `rect` of a picture from makePicture(), composited by the server straight into the frame's memory (opaque
    // for a depth-24 drawable, premultiplied as kept for a depth-32 one). One round trip. Null when the server
    // refused (the drawable is gone) or memory could not be shared.
    std::shared_ptr<PixelBuffer> readPicture(xcb_render_picture_t picture, const QRect& rect);

    // A request sent and not yet answered. Finish it with finish() (or drop it: the reply is then discarded).
    class Pending;
    // Sends the request for `rect` of `drawable`. Nothing waits yet, so callers may send more requests before
    // they read any reply.
    std::shared_ptr<Pending> request(xcb_drawable_t drawable, const QRect& rect);
    // The picture as BGRA: a depth-24 picture made opaque, a depth-32 one as it is (premultiplied, as the server
    // keeps it). Null when the server refused (a drawable gone), or for a format we cannot read.
    std::shared_ptr<PixelBuffer> finish(const std::shared_ptr<Pending>& pending);

    // The same, at once.
    std::shared_ptr<PixelBuffer> read(xcb_drawable_t drawable, const QRect& rect);

    // Shared memory kept for later reads, in bytes.
    std::size_t idleSegmentBytes() const;
    // A segment larger than this is let go after its read rather than kept: one grab of a huge window must not
    // pin its memory for the life of the grabber. Enough for a whole 5K screen.
    static constexpr std::size_t kLargestIdleSegment = std::size_t(64) << 20;

private:
    struct Segment;
    // The idle segments and the connection they are attached on; shared with the frames that live in segments.
    struct Shared;
    std::shared_ptr<Segment> takeSegment(std::size_t bytes);
    static void giveBack(const std::shared_ptr<Shared>& shared, std::shared_ptr<Segment> segment);
    // A frame over the segment's memory; the segment goes back when the frame's last owner lets go.
    std::shared_ptr<PixelBuffer> frameInSegment(std::shared_ptr<Segment> segment, int width, int height);
    std::shared_ptr<PixelBuffer> newBuffer(int width, int height);
    // Gives the segment a 32-bit pixmap and picture `width` x `height` over its memory, unless it has one.
    bool pictureOver(Segment& segment, int width, int height);
    bool readable(std::uint8_t depth) const;

    xcb_connection_t* c_;
    // Off when the server has no MIT-SHM or cannot attach our segments (it runs elsewhere).
    std::atomic<bool> shm_{false};
    bool littleEndian_ = false;
    std::vector<std::uint8_t> depthsAt32Bits_;
    // Off also when the server refused a pixmap over our memory.
    std::atomic<bool> render_{false};
    xcb_render_pictformat_t rgb24_ = XCB_NONE;
    xcb_render_pictformat_t argb32_ = XCB_NONE;
    xcb_window_t root_ = XCB_WINDOW_NONE;

    std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_;
    // Pools by size, the most recently used first.
    std::list<std::shared_ptr<PixelBufferPool>> pools_;
};

// Copies `rows` rows of `width` 32-bit pixels into the target's rows from `firstRow` on; `opaque` sets every
// alpha byte to 255 on the way.
void copyPixels(const std::uint8_t* source, std::size_t sourceStride, PixelBuffer& target, int width, int firstRow,
                int rows, bool opaque);
// Sets the alpha byte of `rows` rows of `width` 32-bit pixels, `stride` bytes apart, to 255 in place.
void makeOpaque(std::uint8_t* pixels, std::size_t stride, int width, int rows);

} // namespace platform::xcb
