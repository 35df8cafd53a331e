#include "Platform/WindowCapture/XcbImages.h"

#include <QStringDecoder>

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace platform::xcb {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootWindow(xcb_connection_t* c, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber)
            return it.data->root;
    }
    return XCB_WINDOW_NONE;
}

xcb_connection_t* connect(const QByteArray& display, xcb_window_t* root) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    *root = rootWindow(c, screenNumber);
    return c;
}

std::optional<Property> readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_ATOM_NONE)
        return std::nullopt;
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, name, type, 0, kPropertyByteLimit / 4), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || (type != XCB_ATOM_ANY && reply->type != type))
        return std::nullopt;
    if (reply->format != 8 && reply->format != 16 && reply->format != 32)
        return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    Property property;
    property.type = reply->type;
    property.format = reply->format;
    property.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                std::min<int>(length, int(kPropertyByteLimit)));
    property.cut = reply->bytes_after > 0 || length > int(kPropertyByteLimit);
    return property;
}

std::vector<std::uint32_t> items32(const Property& property) {
    if (property.format != 32)
        return {};
    std::vector<std::uint32_t> items(std::size_t(property.bytes.size()) / 4);
    if (!items.empty())
        std::memcpy(items.data(), property.bytes.constData(), items.size() * 4);
    return items;
}

QString decodeText(const QByteArray& bytes, bool cut) {
    const qsizetype end = bytes.indexOf('\0');
    const QByteArray text = end < 0 ? bytes : bytes.left(end);
    // A decoder that keeps state holds an unfinished last character back instead of reporting it.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        cut && end < 0 ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(text);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(text);
}

// --- pixels

// The AVX2 copy is chosen at load time where the processor has it. Not under ThreadSanitizer: the choice runs while
// the library is relocated, before the sanitizer's runtime is set up.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define MBW_GRAB_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MBW_GRAB_CLONES
#endif

namespace {

// Written as 32-bit words without branches, so that the compiler vectorises it.
MBW_GRAB_CLONES void copyRow(const std::uint32_t* __restrict source, std::uint32_t* __restrict target, int width,
                             std::uint32_t alphaMask) {
    for (int x = 0; x < width; ++x)
        target[x] = source[x] | alphaMask;
}

MBW_GRAB_CLONES void opaqueRow(std::uint32_t* __restrict row, int width) {
    for (int x = 0; x < width; ++x)
        row[x] |= 0xff000000u;
}

} // namespace

void makeOpaque(std::uint8_t* pixels, std::size_t stride, int width, int rows) {
    for (int y = 0; y < rows; ++y)
        opaqueRow(reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * stride), width);
}

void copyPixels(const std::uint8_t* source, std::size_t sourceStride, PixelBuffer& target, int width, int firstRow,
                int rows, bool opaque) {
    const std::uint32_t alphaMask = opaque ? 0xff000000u : 0u;
    for (int y = 0; y < rows; ++y) {
        copyRow(reinterpret_cast<const std::uint32_t*>(source + std::size_t(y) * sourceStride),
                reinterpret_cast<std::uint32_t*>(target.scanLine(firstRow + y)), width, alphaMask);
    }
}

// --- images

struct ImageReader::Shared {
    std::mutex mutex;
    // Null once the reader is gone: a segment let go after that is only taken out of our memory.
    xcb_connection_t* c = nullptr;
    std::vector<std::shared_ptr<Segment>> idle;
};

struct ImageReader::Segment {
    std::weak_ptr<Shared> shared;
    xcb_shm_seg_t id = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // A 32-bit pixmap over the memory, and its picture, for readPicture(); made for one size at a time.
    xcb_pixmap_t pixmap = XCB_NONE;
    xcb_render_picture_t picture = XCB_NONE;
    QSize pixmapSize;

    // Never runs under the shared lock: it takes it to let go of the server's side.
    ~Segment() {
        if (id) {
            if (const auto link = shared.lock()) {
                std::lock_guard lock(link->mutex);
                if (link->c) {
                    if (picture != XCB_NONE)
                        xcb_render_free_picture(link->c, picture);
                    if (pixmap != XCB_NONE)
                        xcb_free_pixmap(link->c, pixmap);
                    xcb_shm_detach(link->c, id);
                }
            }
        }
        if (data)
            shmdt(data);
    }
};

class ImageReader::Pending {
public:
    // One band of rows, read by its own request into its place in the segment.
    struct Band {
        int firstRow = 0;
        int rows = 0;
        std::optional<xcb_shm_get_image_cookie_t> cookie;
    };

    xcb_connection_t* c = nullptr;
    QSize size;
    std::shared_ptr<Segment> segment;
    // The segment's rows are laid out as a frame's: the frame is the segment itself.
    bool inPlace = false;
    std::vector<Band> bands;
    std::optional<xcb_get_image_cookie_t> plainCookie;

    ~Pending() {
        // Dropped unanswered: the replies are thrown away when they come.
        for (const Band& band : bands) {
            if (band.cookie)
                xcb_discard_reply(c, band.cookie->sequence);
        }
        if (plainCookie)
            xcb_discard_reply(c, plainCookie->sequence);
    }
};

namespace {

constexpr std::size_t kIdleSegments = 4;
constexpr std::size_t kPools = 8;
// A large picture is asked for in bands, all sent at once: while we copy one band out of the segment, the server
// is already filling the next, so the copy mostly hides behind the server's own work.
constexpr std::size_t kBandBytes = 2 * 1024 * 1024;
constexpr int kMostBands = 8;

} // namespace

namespace {

// The direct format of `depth` with 8-bit red, green and blue at 16, 8 and 0, and alpha at 24 when `alpha`.
xcb_render_pictformat_t findFormat(const xcb_render_query_pict_formats_reply_t* formats, std::uint8_t depth,
                                   bool alpha) {
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem > 0;
         xcb_render_pictforminfo_next(&it)) {
        const xcb_render_pictforminfo_t& f = *it.data;
        const xcb_render_directformat_t& d = f.direct;
        if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == depth && d.red_shift == 16 && d.red_mask == 0xff &&
            d.green_shift == 8 && d.green_mask == 0xff && d.blue_shift == 0 && d.blue_mask == 0xff &&
            (alpha ? d.alpha_shift == 24 && d.alpha_mask == 0xff : d.alpha_mask == 0))
            return f.id;
    }
    return XCB_NONE;
}

} // namespace

ImageReader::ImageReader(xcb_connection_t* c, xcb_window_t root)
    : c_(c), root_(root), shared_(std::make_shared<Shared>()) {
    shared_->c = c;
    const xcb_setup_t* setup = xcb_get_setup(c);
    littleEndian_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->bits_per_pixel == 32)
            depthsAt32Bits_.push_back(it.data->depth);
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (extension && extension->present) {
        const ReplyPtr<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        shm_ = version != nullptr;
        const bool sharedPixmaps =
            version && version->shared_pixmaps && version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
        const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
        if (sharedPixmaps && root != XCB_WINDOW_NONE && readable(24) && readable(32) && render && render->present) {
            // Every RENDER request needs the version asked first.
            const ReplyPtr<xcb_render_query_version_reply_t> renderVersion(xcb_render_query_version_reply(
                c, xcb_render_query_version(c, XCB_RENDER_MAJOR_VERSION, XCB_RENDER_MINOR_VERSION), nullptr));
            const ReplyPtr<xcb_render_query_pict_formats_reply_t> formats(
                xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
            if (renderVersion && formats) {
                rgb24_ = findFormat(formats.get(), 24, false);
                argb32_ = findFormat(formats.get(), 32, true);
                render_ = rgb24_ != XCB_NONE && argb32_ != XCB_NONE;
            }
        }
    }
}

ImageReader::~ImageReader() {
    std::vector<std::shared_ptr<Segment>> idle; // detached outside the lock, while the connection is still ours
    {
        std::lock_guard lock(shared_->mutex);
        idle.swap(shared_->idle);
    }
    idle.clear();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->c = nullptr;
    }
    std::lock_guard lock(mutex_);
    pools_.clear();
}

bool ImageReader::readable(std::uint8_t depth) const {
    return littleEndian_ && (depth == 24 || depth == 32) &&
           std::find(depthsAt32Bits_.begin(), depthsAt32Bits_.end(), depth) != depthsAt32Bits_.end();
}

std::shared_ptr<ImageReader::Segment> ImageReader::takeSegment(std::size_t bytes) {
    {
        std::lock_guard lock(shared_->mutex);
        auto& idle = shared_->idle;
        const auto fits =
            std::find_if(idle.begin(), idle.end(), [&](const auto& segment) { return segment->size >= bytes; });
        if (fits != idle.end()) {
            std::shared_ptr<Segment> segment = std::move(*fits);
            idle.erase(fits);
            return segment;
        }
    }
    auto segment = std::make_shared<Segment>();
    segment->shared = shared_;
    // Private to us and the server; removed at once after the server attached it, so it goes when both let go.
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0)
        return nullptr;
    void* address = shmat(shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    segment->data = static_cast<std::uint8_t*>(address);
    segment->size = bytes;
    const xcb_shm_seg_t id = xcb_generate_id(c_);
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, id, std::uint32_t(shmid), 0));
    shmctl(shmid, IPC_RMID, nullptr);
    if (error) {
        // A server that cannot reach our memory (it runs elsewhere): plain reads from now on.
        std::free(error);
        shm_ = false;
        return nullptr;
    }
    segment->id = id;
    return segment;
}

std::size_t ImageReader::idleSegmentBytes() const {
    std::lock_guard lock(shared_->mutex);
    std::size_t bytes = 0;
    for (const auto& segment : shared_->idle)
        bytes += segment->size;
    return bytes;
}

void ImageReader::giveBack(const std::shared_ptr<Shared>& shared, std::shared_ptr<Segment> segment) {
    std::shared_ptr<Segment> dropped = std::move(segment); // detached outside the lock, unless kept
    if (dropped->size > kLargestIdleSegment)
        return;
    std::lock_guard lock(shared->mutex);
    if (!shared->c)
        return; // the reader is gone
    auto& idle = shared->idle;
    idle.push_back(std::move(dropped));
    if (idle.size() > kIdleSegments) {
        const auto smallest = std::min_element(idle.begin(), idle.end(),
                                               [](const auto& a, const auto& b) { return a->size < b->size; });
        dropped = std::move(*smallest);
        idle.erase(smallest);
    }
}

std::shared_ptr<PixelBuffer> ImageReader::frameInSegment(std::shared_ptr<Segment> segment, int width, int height) {
    std::uint8_t* data = segment->data;
    return PixelBuffer::wrap(width, height, data, [shared = shared_, segment = std::move(segment)]() mutable {
        giveBack(shared, std::move(segment));
    });
}

xcb_render_picture_t ImageReader::makePicture(xcb_drawable_t drawable, std::uint8_t depth, bool includeChildren) {
    if (!render_ || (depth != 24 && depth != 32))
        return XCB_NONE;
    const xcb_render_picture_t picture = xcb_generate_id(c_);
    const std::uint32_t mode = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    // Refused for a drawable that is gone, or whose visual has another layout: the caller reads it otherwise.
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_render_create_picture_checked(c_, picture, drawable, depth == 32 ? argb32_ : rgb24_,
                                              includeChildren ? XCB_RENDER_CP_SUBWINDOW_MODE : 0,
                                              includeChildren ? &mode : nullptr));
    if (error) {
        std::free(error);
        return XCB_NONE;
    }
    return picture;
}

void ImageReader::freePicture(xcb_render_picture_t picture) {
    if (picture != XCB_NONE)
        xcb_render_free_picture(c_, picture);
}

bool ImageReader::pictureOver(Segment& segment, int width, int height) {
    if (segment.picture != XCB_NONE && segment.pixmapSize == QSize(width, height))
        return true;
    if (segment.picture != XCB_NONE)
        xcb_render_free_picture(c_, segment.picture);
    if (segment.pixmap != XCB_NONE)
        xcb_free_pixmap(c_, segment.pixmap);
    segment.picture = XCB_NONE;
    segment.pixmap = XCB_NONE;
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    const xcb_render_picture_t picture = xcb_generate_id(c_);
    xcb_shm_create_pixmap(c_, pixmap, root_, std::uint16_t(width), std::uint16_t(height), 32, segment.id, 0);
    // Checks the pixmap too: a picture of a pixmap that was refused is refused.
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_render_create_picture_checked(c_, picture, pixmap, argb32_, 0, nullptr));
    if (error) {
        std::free(error);
        xcb_free_pixmap(c_, pixmap); // an error of its own when it was never made, dropped with the others
        render_ = false;             // pixmaps over our memory do not work here: GetImage from now on
        return false;
    }
    segment.pixmap = pixmap;
    segment.picture = picture;
    segment.pixmapSize = QSize(width, height);
    return true;
}

std::shared_ptr<PixelBuffer> ImageReader::readPicture(xcb_render_picture_t picture, const QRect& rect) {
    if (!usesRender() || picture == XCB_NONE || !PixelBuffer::isValidSize(rect.width(), rect.height()) ||
        rect.x() < INT16_MIN || rect.x() > INT16_MAX || rect.y() < INT16_MIN || rect.y() > INT16_MAX ||
        rect.width() > UINT16_MAX || rect.height() > UINT16_MAX)
        return nullptr;
    const int rowBytes = PixelBuffer::bytesPerRowFor(rect.width());
    std::shared_ptr<Segment> segment = takeSegment(std::size_t(rowBytes) * std::size_t(rect.height()));
    if (!segment)
        return nullptr;
    // The pixmap is as wide as the frame's padded rows; the columns past the picture are left as they are.
    if (rowBytes / 4 > UINT16_MAX || !pictureOver(*segment, rowBytes / 4, rect.height())) {
        giveBack(shared_, std::move(segment));
        return nullptr;
    }
    // Checked: the round trip is also the wait for the server to have written the memory.
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_render_composite_checked(c_, XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, segment->picture,
                                         std::int16_t(rect.x()), std::int16_t(rect.y()), 0, 0, 0, 0,
                                         std::uint16_t(rect.width()), std::uint16_t(rect.height())));
    // A lost connection checks nothing: the memory then holds whatever it held before, not this picture.
    if (error || xcb_connection_has_error(c_)) {
        std::free(error);
        giveBack(shared_, std::move(segment));
        return nullptr;
    }
    return frameInSegment(std::move(segment), rect.width(), rect.height());
}

std::shared_ptr<PixelBuffer> ImageReader::newBuffer(int width, int height) {
    // A huge picture gets a buffer of its own, freed with its last frame, not a pool that keeps it.
    if (std::size_t(width) * std::size_t(height) * 4 > kLargestIdleSegment)
        return PixelBuffer::make(width, height);
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(pools_.begin(), pools_.end(), [&](const auto& p) {
            return p->width() == width && p->height() == height;
        });
        if (found != pools_.end()) {
            pools_.splice(pools_.begin(), pools_, found);
        } else {
            pools_.push_front(std::make_shared<PixelBufferPool>(width, height));
            if (pools_.size() > kPools)
                pools_.pop_back();
        }
        pool = pools_.front();
    }
    return pool->create();
}

std::shared_ptr<ImageReader::Pending> ImageReader::request(xcb_drawable_t drawable, const QRect& rect) {
    if (!PixelBuffer::isValidSize(rect.width(), rect.height()) || rect.x() < INT16_MIN || rect.x() > INT16_MAX ||
        rect.y() < INT16_MIN || rect.y() > INT16_MAX || rect.width() > UINT16_MAX || rect.height() > UINT16_MAX)
        return nullptr;
    auto pending = std::make_shared<Pending>();
    pending->c = c_;
    pending->size = rect.size();
    if (shm_) {
        const std::size_t rowBytes = std::size_t(rect.width()) * 4;
        pending->segment = takeSegment(rowBytes * std::size_t(rect.height()));
        if (pending->segment) {
            pending->inPlace = int(rowBytes) == PixelBuffer::bytesPerRowFor(rect.width());
            const std::size_t bytes = rowBytes * std::size_t(rect.height());
            const int bands = int(std::clamp<std::size_t>(bytes / kBandBytes, 1, kMostBands));
            for (int band = 0; band < bands; ++band) {
                const int first = rect.height() * band / bands;
                const int rows = rect.height() * (band + 1) / bands - first;
                pending->bands.push_back(Pending::Band{
                    first, rows,
                    xcb_shm_get_image(c_, drawable, std::int16_t(rect.x()), std::int16_t(rect.y() + first),
                                      std::uint16_t(rect.width()), std::uint16_t(rows), ~0u,
                                      XCB_IMAGE_FORMAT_Z_PIXMAP, pending->segment->id,
                                      std::uint32_t(rowBytes * std::size_t(first)))});
            }
            return pending;
        }
    }
    pending->plainCookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(rect.x()),
                                         std::int16_t(rect.y()), std::uint16_t(rect.width()),
                                         std::uint16_t(rect.height()), ~0u);
    return pending;
}

std::shared_ptr<PixelBuffer> ImageReader::read(xcb_drawable_t drawable, const QRect& rect) {
    return finish(request(drawable, rect));
}

std::shared_ptr<PixelBuffer> ImageReader::finish(const std::shared_ptr<Pending>& pending) {
    if (!pending)
        return nullptr;
    const int width = pending->size.width();
    const int height = pending->size.height();
    xcb_generic_error_t* error = nullptr;
    if (!pending->bands.empty()) {
        // Every band's reply is read, also after a failed one, so that none is left waiting.
        std::shared_ptr<PixelBuffer> buffer;
        bool failed = false;
        const std::size_t rowBytes = std::size_t(width) * 4;
        for (Pending::Band& band : pending->bands) {
            const ReplyPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c_, *band.cookie, &error));
            band.cookie.reset();
            std::free(error);
            error = nullptr;
            if (failed || !reply || !readable(reply->depth) ||
                reply->size < std::uint32_t(rowBytes * std::size_t(band.rows))) {
                failed = true;
                continue;
            }
            std::uint8_t* rows = pending->segment->data + rowBytes * std::size_t(band.firstRow);
            if (pending->inPlace) {
                // While the server fills the next band.
                if (reply->depth != 32)
                    makeOpaque(rows, rowBytes, width, band.rows);
                continue;
            }
            if (!buffer)
                buffer = newBuffer(width, height);
            copyPixels(rows, rowBytes, *buffer, width, band.firstRow, band.rows, reply->depth != 32);
        }
        if (!failed && pending->inPlace)
            return frameInSegment(std::move(pending->segment), width, height);
        giveBack(shared_, std::move(pending->segment));
        return failed ? nullptr : buffer;
    }
    const ReplyPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(c_, *pending->plainCookie, &error));
    pending->plainCookie.reset();
    std::free(error);
    if (!reply || !readable(reply->depth))
        return nullptr;
    const int length = xcb_get_image_data_length(reply.get());
    const std::size_t rowBytes = std::size_t(width) * 4;
    if (length < 0 || std::size_t(length) < rowBytes * std::size_t(height))
        return nullptr;
    std::shared_ptr<PixelBuffer> buffer = newBuffer(width, height);
    copyPixels(xcb_get_image_data(reply.get()), std::size_t(length) / std::size_t(height), *buffer, width, 0, height,
               reply->depth != 32);
    return buffer;
}

} // namespace platform::xcb
