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

} // namespace

void copyPixels(const std::uint8_t* source, std::size_t sourceStride, PixelBuffer& target, int width, int firstRow,
                int rows, bool opaque) {
    const std::uint32_t alphaMask = opaque ? 0xff000000u : 0u;
    for (int y = 0; y < rows; ++y) {
        copyRow(reinterpret_cast<const std::uint32_t*>(source + std::size_t(y) * sourceStride),
                reinterpret_cast<std::uint32_t*>(target.scanLine(firstRow + y)), width, alphaMask);
    }
}

// --- images

struct ImageReader::Segment {
    xcb_connection_t* c = nullptr;
    xcb_shm_seg_t id = 0;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;

    ~Segment() {
        if (id)
            xcb_shm_detach(c, id);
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

ImageReader::ImageReader(xcb_connection_t* c) : c_(c) {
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
    }
}

ImageReader::~ImageReader() {
    std::lock_guard lock(mutex_);
    idleSegments_.clear();
    pools_.clear();
}

bool ImageReader::readable(std::uint8_t depth) const {
    return littleEndian_ && (depth == 24 || depth == 32) &&
           std::find(depthsAt32Bits_.begin(), depthsAt32Bits_.end(), depth) != depthsAt32Bits_.end();
}

std::shared_ptr<ImageReader::Segment> ImageReader::takeSegment(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        const auto fits = std::find_if(idleSegments_.begin(), idleSegments_.end(),
                                       [&](const auto& segment) { return segment->size >= bytes; });
        if (fits != idleSegments_.end()) {
            std::shared_ptr<Segment> segment = std::move(*fits);
            idleSegments_.erase(fits);
            return segment;
        }
    }
    auto segment = std::make_shared<Segment>();
    segment->c = c_;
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
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    for (const auto& segment : idleSegments_)
        bytes += segment->size;
    return bytes;
}

void ImageReader::giveBack(std::shared_ptr<Segment> segment) {
    if (segment->size > kLargestIdleSegment)
        return; // detached here, outside the lock
    std::shared_ptr<Segment> dropped; // detached outside the lock
    std::lock_guard lock(mutex_);
    idleSegments_.push_back(std::move(segment));
    if (idleSegments_.size() > kIdleSegments) {
        const auto smallest = std::min_element(idleSegments_.begin(), idleSegments_.end(),
                                               [](const auto& a, const auto& b) { return a->size < b->size; });
        dropped = std::move(*smallest);
        idleSegments_.erase(smallest);
    }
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
            if (!buffer)
                buffer = newBuffer(width, height);
            copyPixels(pending->segment->data + rowBytes * std::size_t(band.firstRow), rowBytes, *buffer, width,
                       band.firstRow, band.rows, reply->depth != 32);
        }
        giveBack(std::move(pending->segment));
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
