#include "Platform/Layers/LayerRenderer.h"

#include "Platform/Layers/Transaction.h"

#include <pixman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace platform {

void LayerTreeRenderer::renderInto(const LayerSnapshot& snapshot, Instant at, PixelBuffer& target) {
    renderInto(snapshot, snapshot.sample(at), at, target);
}

std::shared_ptr<PixelBuffer> LayerTreeRenderer::render(const LayerSnapshot& snapshot, Instant at) {
    auto buffer = makeTarget();
    renderInto(snapshot, at, *buffer);
    return buffer;
}

std::shared_ptr<PixelBuffer> LayerTreeRenderer::render(Layer& root, Instant at) {
    auto buffer = makeTarget();
    renderInto(root, at, *buffer);
    return buffer;
}

std::shared_ptr<PixelBuffer> LayerTreeRenderer::render(Layer& root) {
    return render(root, Scheduler::defaultScheduler()->now());
}

std::optional<std::vector<QRect>> LayerTreeRenderer::renderChangesInto(const LayerSnapshot& snapshot,
                                                                       const LiveSample& live, Instant at,
                                                                       const PixelBuffer&, PixelBuffer& target) {
    renderInto(snapshot, live, at, target);
    target.setChanges({});
    return std::nullopt;
}

void LayerTreeRenderer::renderInto(Layer& root, Instant at, PixelBuffer& target) {
    if (target.size() != size())
        throw std::invalid_argument("LayerTreeRenderer: target buffer size differs from the renderer's");
    renderInto(*LayerSnapshot::take(root), at, target);
}

namespace {

// Device rectangles in whole pixels: [x0, x1) x [y0, y1), top-left origin.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    PixelRect intersected(const PixelRect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    PixelRect united(const PixelRect& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    // Overlapping or side by side.
    bool touches(const PixelRect& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
    std::int64_t area() const { return isEmpty() ? 0 : std::int64_t(x1 - x0) * std::int64_t(y1 - y0); }
    bool operator==(const PixelRect&) const = default;
};

// Pixel edges of a rectangle in device space; an edge goes to the nearest pixel boundary. Far-off values are
// clamped before the conversion, so that nothing overflows.
PixelRect toPixels(const QRectF& r) {
    auto edge = [](double v) { return int(std::floor(std::clamp(v, -1.0e6, 1.0e6) + 0.5)); };
    return {edge(r.left()), edge(r.top()), edge(r.right()), edge(r.bottom())};
}

// A rounded rectangle that cuts what is drawn (radii in device pixels).
struct Rounding {
    PixelRect rect;
    double rx = 0, ry = 0;
    bool isSet() const { return rx >= 0.5 && ry >= 0.5; }
    bool operator==(const Rounding& o) const {
        // Unset roundings cut nothing, whatever their rectangle.
        return isSet() == o.isSet() && (!isSet() || (rect == o.rect && rx == o.rx && ry == o.ry));
    }
};

std::uint32_t premultiplied(const QColor& color, double opacity) {
    if (!color.isValid())
        return 0;
    const QColor rgb = color.toRgb();
    const double a = std::clamp(rgb.alphaF() * opacity, 0.0, 1.0);
    auto channel = [a](double c) { return std::uint32_t(std::lround(std::clamp(c, 0.0, 1.0) * a * 255.0)); };
    return (std::uint32_t(std::lround(a * 255.0)) << 24) | (channel(rgb.redF()) << 16) |
           (channel(rgb.greenF()) << 8) | channel(rgb.blueF());
}

struct Op {
    enum class Kind { Fill, Image } kind = Kind::Fill;
    PixelRect area;     // where it draws, already cut to the clip and the frame
    Rounding rounding;  // corners cut off, when set
    std::uint32_t color = 0; // Fill: premultiplied ARGB, opacity included
    // Image:
    const PixelBuffer* source = nullptr;
    const void* layer = nullptr;
    bool opaque = false;
    std::uint8_t alpha = 255;
    QRectF deviceRect;  // where the whole picture lands
    bool mirrorX = false, mirrorY = false;
    // Which picture: `source` may be gone once the frame is drawn, its serial names it still.
    std::uint64_t sourceSerial = 0;
    QSize sourceSize;
    // Resolved before drawing: the scaled copy drawn in place of the picture, and where it lands; none when the
    // picture is drawn itself.
    const PixelBuffer* prescaled = nullptr;
    std::uint64_t prescaledSerial = 0;
    PixelRect prescaledAt;

    // Whether it draws the same pixels as `o` where both draw, the pictures' contents aside.
    bool looksAs(const Op& o) const {
        return kind == o.kind && area == o.area && rounding == o.rounding && color == o.color && layer == o.layer &&
               opaque == o.opaque && alpha == o.alpha && deviceRect == o.deviceRect && mirrorX == o.mirrorX &&
               mirrorY == o.mirrorY && sourceSize == o.sourceSize;
    }
    // A picture at its own size on whole pixels: copied, not sampled.
    bool isUnscaled() const {
        return sourceSize.width() == deviceRect.width() && sourceSize.height() == deviceRect.height() && !mirrorX &&
               !mirrorY && deviceRect.left() == std::floor(deviceRect.left()) &&
               deviceRect.top() == std::floor(deviceRect.top());
    }
    // The frame pixels that `changed` (pixels of the picture) reaches as drawn: where it lands, widened by the
    // sampling's reach (each frame pixel reads the two nearest picture pixels on each axis).
    PixelRect landing(const QRect& changed) const {
        const double kx = sourceSize.width() / deviceRect.width();
        const double ky = sourceSize.height() / deviceRect.height();
        const double s0 = changed.x(), s1 = double(changed.x()) + changed.width();
        const double t0 = changed.y(), t1 = double(changed.y()) + changed.height();
        const double x0 = mirrorX ? deviceRect.right() - s1 / kx : deviceRect.left() + s0 / kx;
        const double x1 = mirrorX ? deviceRect.right() - s0 / kx : deviceRect.left() + s1 / kx;
        const double y0 = mirrorY ? deviceRect.bottom() - t1 / ky : deviceRect.top() + t0 / ky;
        const double y1 = mirrorY ? deviceRect.bottom() - t0 / ky : deviceRect.top() + t1 / ky;
        const double reachX = std::ceil(1.0 / kx) + 1, reachY = std::ceil(1.0 / ky) + 1;
        auto edge = [](double v) { return int(std::clamp(v, -1.0e6, 1.0e6)); };
        return {edge(std::floor(x0 - reachX)), edge(std::floor(y0 - reachY)), edge(std::ceil(x1 + reachX)),
                edge(std::ceil(y1 + reachY))};
    }
};

// Merges areas that overlap or touch, so no pixel is drawn twice; many small ones become their bounding box.
void mergeAreas(std::vector<PixelRect>& areas) {
    constexpr std::size_t kMostAreas = 16;
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < areas.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < areas.size(); ++j) {
                if (areas[i].touches(areas[j])) {
                    areas[i] = areas[i].united(areas[j]);
                    areas.erase(areas.begin() + std::ptrdiff_t(j));
                    merged = true;
                    break;
                }
            }
        }
    }
    if (areas.size() > kMostAreas) {
        PixelRect all = areas.front();
        for (const PixelRect& area : areas)
            all = all.united(area);
        areas.assign(1, all);
    }
}

// How far a corner row of a rounding is narrowed on each side: the ellipse at the row's centre line.
int cornerInset(const Rounding& rounding, int rowFromEdge) {
    const double dy = (rounding.ry - (rowFromEdge + 0.5)) / rounding.ry;
    if (dy <= 0)
        return 0;
    return int(std::lround(rounding.rx - rounding.rx * std::sqrt(std::max(0.0, 1.0 - dy * dy))));
}

// Where the bilinear sampling of one axis reads for each frame pixel: the two neighbouring picture pixels (edges
// repeat outward) and the weight of the second, in 1/128.
struct Taps {
    std::vector<std::int32_t> first, second;
    std::vector<std::uint16_t> weight;
};

constexpr int kWeightBits = 7;
constexpr std::uint32_t kWeightOne = 1u << kWeightBits;

// Frame pixel p (its centre p + 0.5) samples the picture at (p + 0.5) * scale + offset, between pixel centres.
void makeTaps(Taps& taps, int from, int to, double scale, double offset, int sourceSize) {
    const auto count = std::size_t(to - from);
    taps.first.resize(count);
    taps.second.resize(count);
    taps.weight.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double at = (double(from) + double(i) + 0.5) * scale + offset - 0.5;
        const double whole = std::floor(at);
        const auto index = std::int64_t(whole);
        taps.first[i] = std::int32_t(std::clamp<std::int64_t>(index, 0, sourceSize - 1));
        taps.second[i] = std::int32_t(std::clamp<std::int64_t>(index + 1, 0, sourceSize - 1));
        taps.weight[i] = std::uint16_t(std::min<long>(std::lround((at - whole) * kWeightOne), long(kWeightOne)));
    }
}

// One thread for the whole process makes the scaled copies of every renderer, at a lower priority (nice + 10) than
// everything else of ours: on a busy machine a copy waits, not a frame of the output. A thread of its own, so that
// the lower priority (which an ordinary user cannot take back) stays with this work alone.
constexpr int kScalingNiceIncrement = 10;

std::shared_ptr<DispatchQueue> sharedScalingQueue() {
    // Never destroyed, as the global queue: a copy may still be under way while the process exits.
    static const auto* queue = new std::shared_ptr<DispatchQueue>([] {
        auto made = DispatchQueue::makeDedicatedThread("platform.layers.scaling");
        made->async([] {
            const auto thread = id_t(::syscall(SYS_gettid));
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, thread);
            if (errno == 0)
                ::setpriority(PRIO_PROCESS, thread, std::min(nice + kScalingNiceIncrement, 19));
        });
        return made;
    }());
    return *queue;
}

} // namespace

struct SoftwareLayerRenderer::Impl {
    struct CachedImage {
        const std::uint8_t* data = nullptr;
        int width = 0, height = 0, stride = 0;
        pixman_format_code_t format{};
        pixman_image_t* image = nullptr;
        std::uint64_t lastUse = 0;
    };
    static constexpr std::size_t kImageCacheSize = 48;

    QSize size;
    PixelBufferPool pool;
    std::vector<CachedImage> images;
    std::uint64_t useCounter = 0;

    // 1 x 1 repeating images, which pixman treats as solid: a colour and an opacity mask.
    alignas(16) std::uint32_t solidPixel = 0;
    alignas(16) std::uint32_t maskPixel = 0;
    pixman_image_t* solid = nullptr;
    pixman_image_t* mask = nullptr;

    // A scaled copy being made on the scaling queue: the job owns what it reads and makes, so an entry (or the
    // renderer) may go while it runs; `done` hands the buffer over.
    struct ScaleJob {
        std::atomic<bool> done{false};
        std::shared_ptr<PixelBuffer> buffer; // null when the copy could not be made
    };

    // Pictures scaled once to where they land, for contents that stay the same from frame to frame (a still, a
    // page): drawing them is then a copy at their own size instead of a filtered scale every frame. An entry is
    // made the first time a layer's picture is drawn scaled, and its copy is started the second time in a row
    // with the same picture and placement, so a moving or live layer (new placement or new frame every time)
    // never pays for it. The copy (a box-filtered reduction: for a large picture it takes longer than a frame) is
    // made on the scaling queue, never on the rendering thread: a scene switch that brings large
    // pictures costs that thread no more than a direct draw of them. Entries of layers not drawn in a frame are
    // dropped after it.
    struct Scaled {
        const void* layer = nullptr;
        std::shared_ptr<const PixelBuffer> source;
        QRectF deviceRect;
        bool mirrorX = false, mirrorY = false, opaque = false;
        PixelRect pixels;                    // the buffer's place in the frame
        std::shared_ptr<PixelBuffer> buffer; // null until made
        std::shared_ptr<ScaleJob> job;       // the copy under way
        bool failed = false;                 // no copy can be made: drawn directly
        std::uint64_t frame = 0;
    };
    std::shared_ptr<DispatchQueue> scalingQueue;
    std::vector<Scaled> scaled;
    std::uint64_t frameCounter = 0;

    // The bilinear scaler's work space, kept for its capacity: the taps of both axes and two rows of the picture
    // scaled across (16 bits a channel), with the picture rows they hold.
    Taps columns, rows;
    std::vector<std::uint16_t> across[2];
    int acrossRow[2] = {-1, -1};
    std::vector<std::uint32_t> blended; // one output row's pixels, written a byte (channel) at a time
    std::vector<std::uint16_t> channelWeights;
    PixelBuffer* target = nullptr;

    // Per frame, kept for their capacity.
    std::vector<Op> ops;
    std::vector<std::shared_ptr<const PixelBuffer>> held;
    const LiveSample* live = nullptr;
    // The first op drawn (those before lie under one that covers the whole frame), and where that op's rounding
    // leaves the ones beneath showing.
    std::size_t start = 0;
    bool covered = false;
    std::vector<PixelRect> corners;

    // The last frame drawn: its ops (their pictures named by serial only: the buffers may be gone) and the
    // serial of the buffer it went into; 0 while none is known.
    std::vector<Op> lastOps;
    std::uint64_t lastTarget = 0;

    Impl(QSize frameSize, PixelBufferPool::Options options)
        : size(frameSize), pool(frameSize.width(), frameSize.height(), std::move(options)) {
        solid = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &solidPixel, 4);
        mask = pixman_image_create_bits(PIXMAN_a8, 1, 1, &maskPixel, 4);
        if (!solid || !mask)
            throw std::bad_alloc();
        pixman_image_set_repeat(solid, PIXMAN_REPEAT_NORMAL);
        pixman_image_set_repeat(mask, PIXMAN_REPEAT_NORMAL);
        images.reserve(kImageCacheSize);
        ops.reserve(64);
        held.reserve(64);
    }

    ~Impl() {
        for (auto& cached : images)
            pixman_image_unref(cached.image);
        pixman_image_unref(solid);
        pixman_image_unref(mask);
    }

    // A pixman image over the buffer's memory. Images are kept by address, size and format: a buffer released
    // and another made at the same address with the same size is the same memory, so the image is still right.
    pixman_image_t* imageFor(const PixelBuffer& buffer, pixman_format_code_t format) {
        ++useCounter;
        for (auto& cached : images) {
            if (cached.data == buffer.data() && cached.width == buffer.width() && cached.height == buffer.height() &&
                cached.stride == buffer.bytesPerRow() && cached.format == format) {
                cached.lastUse = useCounter;
                return cached.image;
            }
        }
        auto* image = pixman_image_create_bits_no_clear(format, buffer.width(), buffer.height(),
                                                         reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(buffer.data())),
                                                         buffer.bytesPerRow());
        if (!image)
            throw std::bad_alloc();
        CachedImage entry{buffer.data(), buffer.width(), buffer.height(), buffer.bytesPerRow(), format, image,
                          useCounter};
        if (images.size() < kImageCacheSize) {
            images.push_back(entry);
        } else {
            auto oldest = std::min_element(images.begin(), images.end(),
                                           [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
            pixman_image_unref(oldest->image);
            *oldest = entry;
        }
        return image;
    }

    void collect(const LayerSnapshotNode& layer, const LayerTransform& toDevice, const PixelRect& clip, const Rounding& inherited,
                 double opacity, Instant at, bool isRoot);
    // The ops of a frame, ready to draw.
    void prepare(const LayerSnapshot& snapshot, const LiveSample& sample, Instant at);
    void findStart();
    void resolveScaled();
    // Draws everything inside `clip` afresh, whatever the target held there.
    void drawArea(PixelBuffer& target, const PixelRect& clip);
    // Where this frame's ops draw other pixels than the last frame's; false when everything may differ.
    bool changedAreas(std::vector<PixelRect>& areas) const;
    // Remembers the frame as drawn into `target` (null: the last frame's buffer still shows it).
    void finish(PixelBuffer* target);
    void drawOp(const Op& op, pixman_image_t* target);
    static bool setScaling(pixman_image_t* image, const Op& op, int shiftX, int shiftY, bool fine);
    const PixelBuffer* scaledFor(const Op& op);
    // The picture scaled to `at` (its place in the frame) with the box-filtered reduction; null when it cannot be
    // made. Any thread: it touches nothing of the renderer.
    static std::shared_ptr<PixelBuffer> scaledCopy(const PixelBuffer& source, const Op& op, const PixelRect& at);
    void drawBilinear(const Op& op);
    // The picture's `row` scaled across the columns' taps; `keep`, when held, is not the one replaced.
    const std::uint16_t* scaledAcross(const PixelBuffer& source, int row, int keep, std::size_t width);
    const PixelRect& scaledPlace(const Op& op) const;
    std::shared_ptr<const PixelBuffer> findHeld(const PixelBuffer* source) const;
    void dropUnusedScaled();
    // Calls `composite` for each band of `area` inside the rounding (or once for the whole area).
    template <typename Composite>
    static void forEachBand(const PixelRect& area, const Rounding& rounding, Composite&& composite);
};

void SoftwareLayerRenderer::Impl::collect(const LayerSnapshotNode& layer, const LayerTransform& toDevice,
                                          const PixelRect& clip, const Rounding& inherited, double opacity, Instant at,
                                          bool isRoot) {
    if (layer.hidden)
        return;
    const LayerPresentation shown = layer.presentation(at);
    const double alpha = opacity * shown.opacity;
    if (alpha <= 0.0 || clip.isEmpty())
        return;
    // The root's bounds are the frame; any other layer is placed in its superlayer.
    const LayerTransform toFrame = isRoot ? toDevice : shown.toSuperlayer().concat(toDevice);
    const QRectF deviceBounds = toFrame.mapRect(shown.bounds);
    const PixelRect boundsPixels = toPixels(deviceBounds);
    Rounding own;
    if (shown.cornerRadius > 0) {
        own.rect = boundsPixels;
        own.rx = std::min(shown.cornerRadius * std::abs(toFrame.sx), (boundsPixels.x1 - boundsPixels.x0) / 2.0);
        own.ry = std::min(shown.cornerRadius * std::abs(toFrame.sy), (boundsPixels.y1 - boundsPixels.y0) / 2.0);
    }

    const std::uint32_t color = premultiplied(shown.backgroundColor, alpha);
    if (color >> 24) {
        Op op;
        op.kind = Op::Kind::Fill;
        op.layer = layer.identity;
        op.area = boundsPixels.intersected(clip);
        op.rounding = own.isSet() ? own : inherited;
        op.color = color;
        if (!op.area.isEmpty())
            ops.push_back(op);
    }

    const PixelRect inner = layer.masksToBounds ? clip.intersected(boundsPixels) : clip;
    const Rounding innerRounding = layer.masksToBounds && own.isSet() ? own : inherited;

    std::shared_ptr<const PixelBuffer> contents = layer.contents;
    if (layer.liveIndex >= 0) {
        if (const auto& pixels = (*live)[std::size_t(layer.liveIndex)])
            contents = pixels;
    }
    if (contents && !shown.bounds.isEmpty()) {
        const QRectF placed = contentsRectForGravity(layer.gravity,
                                                     QSizeF(contents->width(), contents->height()), shown.bounds);
        Op op;
        op.kind = Op::Kind::Image;
        op.deviceRect = toFrame.mapRect(placed);
        op.area = toPixels(op.deviceRect).intersected(inner);
        op.rounding = innerRounding;
        op.source = contents.get();
        op.sourceSerial = contents->serial();
        op.sourceSize = contents->size();
        op.layer = layer.identity;
        op.opaque = layer.opaque;
        op.alpha = std::uint8_t(std::lround(alpha * 255.0));
        // The picture's top row belongs at the layer's maximum y, which the flip puts at the top of the frame.
        op.mirrorX = toFrame.sx < 0;
        op.mirrorY = toFrame.sy > 0;
        if (!op.area.isEmpty() && op.alpha > 0 && op.deviceRect.width() > 0 && op.deviceRect.height() > 0) {
            ops.push_back(op);
            held.push_back(std::move(contents));
        }
    }

    // Sublayers are in drawing order already.
    for (const LayerSnapshotNode& sublayer : layer.sublayers)
        collect(sublayer, toFrame, inner, innerRounding, alpha, at, false);
}

template <typename Composite>
void SoftwareLayerRenderer::Impl::forEachBand(const PixelRect& area, const Rounding& rounding,
                                              Composite&& composite) {
    if (!rounding.isSet()) {
        composite(area);
        return;
    }
    const PixelRect& r = rounding.rect;
    const int cornerRows = int(std::ceil(rounding.ry));
    // Corner rows: each row of pixels narrowed to the ellipse at its centre line.
    for (int i = 0; i < cornerRows; ++i) {
        const int d = cornerInset(rounding, i);
        for (const int y : {r.y0 + i, r.y1 - 1 - i}) {
            const PixelRect row = PixelRect{r.x0 + d, y, r.x1 - d, y + 1}.intersected(area);
            if (!row.isEmpty())
                composite(row);
            if (r.y1 - 1 - i == r.y0 + i)
                break;
        }
    }
    const PixelRect middle = PixelRect{r.x0, r.y0 + cornerRows, r.x1, r.y1 - cornerRows}.intersected(area);
    if (!middle.isEmpty())
        composite(middle);
}

bool SoftwareLayerRenderer::Impl::setScaling(pixman_image_t* image, const Op& op, int shiftX, int shiftY,
                                             bool fine) {
    const double kx = op.source->width() / op.deviceRect.width();
    const double ky = op.source->height() / op.deviceRect.height();
    // Frame pixel -> picture pixel: u = (x - left) * kx, mirrored u = (right - x) * kx; the same for y. A shift
    // moves the frame's origin (for drawing into a buffer that starts at (shiftX, shiftY) of the frame).
    const double ax = op.mirrorX ? -kx : kx;
    const double cx = (op.mirrorX ? op.deviceRect.right() * kx : -op.deviceRect.left() * kx) + ax * shiftX;
    const double ay = op.mirrorY ? -ky : ky;
    const double cy = (op.mirrorY ? op.deviceRect.bottom() * ky : -op.deviceRect.top() * ky) + ay * shiftY;
    constexpr double kFixedLimit = 32000.0;
    if (std::abs(ax) > kFixedLimit || std::abs(ay) > kFixedLimit || std::abs(cx) > kFixedLimit ||
        std::abs(cy) > kFixedLimit)
        return false; // too far off for pixman's 16.16 transforms, and far from anything visible
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    transform.matrix[0][0] = pixman_double_to_fixed(ax);
    transform.matrix[0][2] = pixman_double_to_fixed(cx);
    transform.matrix[1][1] = pixman_double_to_fixed(ay);
    transform.matrix[1][2] = pixman_double_to_fixed(cy);
    pixman_image_set_transform(image, &transform);
    if (fine && (kx > 1.0 || ky > 1.0)) {
        // Made once: a box-filtered reduction, which keeps fine lines and text that bilinear sampling would skip.
        int count = 0;
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(
            &count, pixman_double_to_fixed(std::max(kx, 1.0)), pixman_double_to_fixed(std::max(ky, 1.0)),
            PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
        if (params) {
            pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
            std::free(params);
        } else {
            pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        }
    } else {
        pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    // Edge pixels repeat outward, so scaled edges do not fade into transparent.
    pixman_image_set_repeat(image, PIXMAN_REPEAT_PAD);
    return true;
}

const PixelBuffer* SoftwareLayerRenderer::Impl::scaledFor(const Op& op) {
    auto entry = std::find_if(scaled.begin(), scaled.end(), [&](const Scaled& e) { return e.layer == op.layer; });
    const bool same = entry != scaled.end() && entry->source.get() == op.source &&
                      entry->deviceRect == op.deviceRect && entry->mirrorX == op.mirrorX &&
                      entry->mirrorY == op.mirrorY && entry->opaque == op.opaque;
    if (entry == scaled.end()) {
        scaled.push_back({});
        entry = scaled.end() - 1;
    }
    entry->frame = frameCounter;
    if (!same) {
        // First sight, or the picture or its place changed: draw it directly this time.
        // Only the part inside the frame is copied: a picture enlarged far beyond it would take gigabytes whole.
        *entry = Scaled{op.layer, nullptr, op.deviceRect, op.mirrorX, op.mirrorY, op.opaque,
                        toPixels(op.deviceRect).intersected(PixelRect{0, 0, size.width(), size.height()}), nullptr,
                        nullptr, false, frameCounter};
        entry->source = findHeld(op.source);
        return nullptr;
    }
    if (!entry->buffer) {
        if (entry->failed)
            return nullptr;
        if (!entry->job) {
            const PixelRect at = entry->pixels;
            if (!PixelBuffer::isValidSize(at.x1 - at.x0, at.y1 - at.y0) || !entry->source) {
                entry->failed = true;
                return nullptr;
            }
            auto job = std::make_shared<ScaleJob>();
            entry->job = job;
            if (!scalingQueue)
                scalingQueue = sharedScalingQueue();
            // The job's own copy of the op: the entry's source keeps the picture alive, not the frame's ops.
            Op scaling = op;
            scalingQueue->async([job, source = entry->source, scaling, at]() mutable {
                scaling.source = source.get();
                job->buffer = scaledCopy(*source, scaling, at);
                job->done.store(true, std::memory_order_release);
            });
            return nullptr;
        }
        if (!entry->job->done.load(std::memory_order_acquire))
            return nullptr;
        entry->buffer = std::move(entry->job->buffer);
        entry->job.reset();
        if (!entry->buffer) {
            entry->failed = true;
            return nullptr;
        }
    }
    return entry->buffer.get();
}

std::shared_ptr<PixelBuffer> SoftwareLayerRenderer::Impl::scaledCopy(const PixelBuffer& source, const Op& op,
                                                                     const PixelRect& at) {
    try {
        auto buffer = PixelBuffer::make(at.x1 - at.x0, at.y1 - at.y0);
        pixman_image_t* image = pixman_image_create_bits_no_clear(
            op.opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, source.width(), source.height(),
            reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(source.data())), source.bytesPerRow());
        pixman_image_t* destination = pixman_image_create_bits_no_clear(
            PIXMAN_a8r8g8b8, buffer->width(), buffer->height(), reinterpret_cast<std::uint32_t*>(buffer->data()),
            buffer->bytesPerRow());
        const bool placed = image && destination && setScaling(image, op, at.x0, at.y0, true);
        if (placed)
            pixman_image_composite32(PIXMAN_OP_SRC, image, nullptr, destination, 0, 0, 0, 0, 0, 0, buffer->width(),
                                     buffer->height());
        if (image)
            pixman_image_unref(image);
        if (destination)
            pixman_image_unref(destination);
        return placed ? buffer : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr; // drawn directly instead
    }
}

const PixelRect& SoftwareLayerRenderer::Impl::scaledPlace(const Op& op) const {
    return std::find_if(scaled.begin(), scaled.end(), [&](const Scaled& e) { return e.layer == op.layer; })->pixels;
}

std::shared_ptr<const PixelBuffer> SoftwareLayerRenderer::Impl::findHeld(const PixelBuffer* source) const {
    for (const auto& share : held) {
        if (share.get() == source)
            return share;
    }
    return nullptr;
}

void SoftwareLayerRenderer::Impl::dropUnusedScaled() {
    scaled.erase(std::remove_if(scaled.begin(), scaled.end(), [&](const Scaled& e) { return e.frame != frameCounter; }),
                 scaled.end());
}

void SoftwareLayerRenderer::Impl::drawOp(const Op& op, pixman_image_t* target) {
    if (op.kind == Op::Kind::Fill) {
        solidPixel = op.color;
        const pixman_op_t how = (op.color >> 24) == 255 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
        forEachBand(op.area, op.rounding, [&](const PixelRect& band) {
            pixman_image_composite32(how, solid, nullptr, target, 0, 0, 0, 0, band.x0, band.y0, band.x1 - band.x0,
                                     band.y1 - band.y0);
        });
        return;
    }

    const PixelBuffer& source = *op.source;
    const double kx = source.width() / op.deviceRect.width();
    const double ky = source.height() / op.deviceRect.height();
    const bool unscaled = kx == 1.0 && ky == 1.0 && !op.mirrorX && !op.mirrorY &&
                          op.deviceRect.left() == std::floor(op.deviceRect.left()) &&
                          op.deviceRect.top() == std::floor(op.deviceRect.top());
    if (!unscaled) {
        if (const PixelBuffer* prescaled = op.prescaled) {
            const PixelRect& at = op.prescaledAt;
            pixman_image_t* image = imageFor(*prescaled, op.opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8);
            pixman_image_set_transform(image, nullptr);
            pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
            pixman_image_set_repeat(image, PIXMAN_REPEAT_NONE);
            pixman_image_t* alphaMask = nullptr;
            if (op.alpha < 255) {
                maskPixel = op.alpha;
                alphaMask = mask;
            }
            forEachBand(op.area, op.rounding, [&](const PixelRect& band) {
                pixman_image_composite32(PIXMAN_OP_OVER, image, alphaMask, target, band.x0 - at.x0, band.y0 - at.y0,
                                         0, 0, band.x0, band.y0, band.x1 - band.x0, band.y1 - band.y0);
            });
            return;
        }
    }
    pixman_image_t* image = imageFor(source, op.opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8);
    int offsetX = 0, offsetY = 0;
    if (unscaled) {
        // A plain copy (or blend) at the picture's own size: no transform, no filtering.
        pixman_image_set_transform(image, nullptr);
        pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
        pixman_image_set_repeat(image, PIXMAN_REPEAT_NONE);
        offsetX = -int(op.deviceRect.left());
        offsetY = -int(op.deviceRect.top());
    } else {
        drawBilinear(op);
        return;
    }
    pixman_image_t* alphaMask = nullptr;
    if (op.alpha < 255) {
        maskPixel = op.alpha;
        alphaMask = mask;
    }
    forEachBand(op.area, op.rounding, [&](const PixelRect& band) {
        pixman_image_composite32(PIXMAN_OP_OVER, image, alphaMask, target, band.x0 + offsetX, band.y0 + offsetY, 0,
                                 0, band.x0, band.y0, band.x1 - band.x0, band.y1 - band.y0);
    });
}

const std::uint16_t* SoftwareLayerRenderer::Impl::scaledAcross(const PixelBuffer& source, int row, int keep,
                                                               std::size_t width) {
    for (int i = 0; i < 2; ++i) {
        if (acrossRow[i] == row)
            return across[i].data();
    }
    // The other row this output row reads stays.
    const int slot = acrossRow[0] == keep ? 1 : 0;
    std::vector<std::uint16_t>& out = across[slot];
    out.resize(width * 4);
    const auto* line = reinterpret_cast<const std::uint32_t*>(source.scanLine(row));
    const std::int32_t* first = columns.first.data();
    const std::int32_t* second = columns.second.data();
    const std::uint16_t* weight = channelWeights.data();
    std::uint16_t* o = out.data();
    std::size_t x = 0;
#if defined(__SSE2__)
    // Two columns at a time: left * 128 + (right - left) * weight, per channel in 16 bits.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 2 <= width; x += 2) {
        const __m128i left = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(std::int32_t(line[first[x]])),
                               _mm_cvtsi32_si128(std::int32_t(line[first[x + 1]]))),
            zero);
        const __m128i right = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(std::int32_t(line[second[x]])),
                               _mm_cvtsi32_si128(std::int32_t(line[second[x + 1]]))),
            zero);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + x * 4));
        const __m128i mixed =
            _mm_add_epi16(_mm_slli_epi16(left, kWeightBits), _mm_mullo_epi16(_mm_sub_epi16(right, left), w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x * 4), mixed);
    }
#endif
    for (; x < width; ++x) {
        const auto* a = reinterpret_cast<const std::uint8_t*>(line + first[x]);
        const auto* b = reinterpret_cast<const std::uint8_t*>(line + second[x]);
        for (std::size_t c = 0; c < 4; ++c)
            o[x * 4 + c] = std::uint16_t(a[c] * (kWeightOne - weight[x * 4 + c]) + b[c] * weight[x * 4 + c]);
    }
    acrossRow[slot] = row;
    return o;
}

// A live picture scaled with bilinear sampling and composited over the frame, one output row at a time: each
// picture row is scaled across once for the (one or two) output rows that read it, where sampling the four
// neighbours of every output pixel reads and weighs each picture row about twice as often when enlarging. The
// rounding narrows each row; edge pixels repeat outward.
void SoftwareLayerRenderer::Impl::drawBilinear(const Op& op) {
    const PixelBuffer& source = *op.source;
    const double kx = source.width() / op.deviceRect.width();
    const double ky = source.height() / op.deviceRect.height();
    // Frame pixel centre -> picture position, mirrored where the picture is.
    const double ax = op.mirrorX ? -kx : kx;
    const double bx = op.mirrorX ? op.deviceRect.right() * kx : -op.deviceRect.left() * kx;
    const double ay = op.mirrorY ? -ky : ky;
    const double by = op.mirrorY ? op.deviceRect.bottom() * ky : -op.deviceRect.top() * ky;
    const PixelRect& area = op.area;
    const auto width = std::size_t(area.x1 - area.x0);
    makeTaps(columns, area.x0, area.x1, ax, bx, source.width());
    makeTaps(rows, area.y0, area.y1, ay, by, source.height());
    acrossRow[0] = acrossRow[1] = -1;
    blended.resize(width);
    channelWeights.resize(width * 4);
    for (std::size_t k = 0; k < width * 4; ++k)
        channelWeights[k] = columns.weight[k / 4];

    const std::uint32_t alpha = op.alpha;
    const Rounding& rounding = op.rounding;
    const int cornerRows = rounding.isSet() ? int(std::ceil(rounding.ry)) : 0;
    for (int y = area.y0; y < area.y1; ++y) {
        int from = area.x0, to = area.x1;
        if (rounding.isSet()) {
            const PixelRect& r = rounding.rect;
            if (y < r.y0 || y >= r.y1)
                continue;
            const int fromEdge = std::min(y - r.y0, r.y1 - 1 - y);
            const int inset = fromEdge < cornerRows ? cornerInset(rounding, fromEdge) : 0;
            from = std::max(from, r.x0 + inset);
            to = std::min(to, r.x1 - inset);
            if (to <= from)
                continue;
        }
        const auto i = std::size_t(y - area.y0);
        const std::uint16_t* top = scaledAcross(source, rows.first[i], rows.second[i], width);
        const std::uint16_t* bottom = scaledAcross(source, rows.second[i], rows.first[i], width);
        // Weights in 1/256 of 1/128 steps, for high-half 16-bit multiplies (which vector units do in one step):
        // each term comes out as the value times 64.
        const auto wb = std::uint16_t(rows.weight[i] << 8);
        const auto wa = std::uint16_t((kWeightOne - rows.weight[i]) << 8);
        const auto skip = std::size_t(from - area.x0) * 4;
        const auto count = std::size_t(to - from) * 4;
        std::uint8_t* mixed = reinterpret_cast<std::uint8_t*>(blended.data()) + skip;
        const std::uint16_t* t = top + skip;
        const std::uint16_t* b = bottom + skip;
        std::size_t k = 0;
#if defined(__SSE2__)
        const __m128i top16 = _mm_set1_epi16(std::int16_t(wa));
        const __m128i bottom16 = _mm_set1_epi16(std::int16_t(wb));
        const __m128i half = _mm_set1_epi16(32);
        auto mix8 = [&](std::size_t at) {
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
            const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
            const __m128i sum = _mm_add_epi16(_mm_mulhi_epu16(up, top16), _mm_mulhi_epu16(down, bottom16));
            return _mm_srli_epi16(_mm_add_epi16(sum, half), 6);
        };
        for (; k + 16 <= count; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(mixed + k), _mm_packus_epi16(mix8(k), mix8(k + 8)));
#endif
        for (; k < count; ++k) {
            const auto sum = std::uint32_t(((std::uint32_t(t[k]) * wa) >> 16) + ((std::uint32_t(b[k]) * wb) >> 16));
            mixed[k] = std::uint8_t(std::min<std::uint32_t>((sum + 32u) >> 6, 255u));
        }

        auto* out = reinterpret_cast<std::uint32_t*>(target->scanLine(y)) + from;
        const std::uint32_t* in = blended.data() + (from - area.x0);
        const std::size_t pixels = std::size_t(to - from);
        if (alpha == 255) {
            // A row of opaque pixels (the usual window or screen) is a copy.
            std::uint32_t all = op.opaque ? 0xff000000u : 0xffffffffu;
            if (!op.opaque) {
                for (std::size_t p = 0; p < pixels; ++p)
                    all &= in[p];
            }
            if ((all >> 24) == 255) {
                if (op.opaque) {
                    for (std::size_t p = 0; p < pixels; ++p)
                        out[p] = in[p] | 0xff000000u;
                } else {
                    std::memcpy(out, in, pixels * 4);
                }
                continue;
            }
        }
        for (std::size_t p = 0; p < pixels; ++p) {
            std::uint32_t s = in[p];
            if (op.opaque)
                s |= 0xff000000u;
            if (alpha < 255) {
                // Every channel times the opacity (premultiplied), rounded as x / 255.
                std::uint32_t rb = (s & 0x00ff00ffu) * alpha + 0x00800080u;
                rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
                std::uint32_t ag = ((s >> 8) & 0x00ff00ffu) * alpha + 0x00800080u;
                ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
                s = rb | ag;
            }
            const std::uint32_t sa = s >> 24;
            if (sa == 255) {
                out[p] = s;
            } else if (s != 0) {
                // Over: destination times (255 - source alpha) / 255, plus the source, saturated.
                const std::uint32_t d = out[p];
                const std::uint32_t inverse = 255 - sa;
                std::uint32_t rb = (d & 0x00ff00ffu) * inverse + 0x00800080u;
                rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
                std::uint32_t ag = ((d >> 8) & 0x00ff00ffu) * inverse + 0x00800080u;
                ag = ((ag + ((ag >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
                rb += s & 0x00ff00ffu;
                ag += (s >> 8) & 0x00ff00ffu;
                // Saturated per channel, for pixels whose colour exceeds their alpha.
                rb |= 0x01000100u - ((rb >> 8) & 0x00ff00ffu);
                ag |= 0x01000100u - ((ag >> 8) & 0x00ff00ffu);
                out[p] = (rb & 0x00ff00ffu) | ((ag & 0x00ff00ffu) << 8);
            }
        }
    }
}

void SoftwareLayerRenderer::Impl::prepare(const LayerSnapshot& snapshot, const LiveSample& sample, Instant at) {
    if (sample.size() != snapshot.liveSources().size())
        throw std::invalid_argument("SoftwareLayerRenderer: the live sample is not of this snapshot");
    const LayerSnapshotNode& root = snapshot.root();
    // Root bounds -> frame: stretched over the frame, y flipped (bottom-left origin to top-left).
    const QRectF bounds = root.presentation(at).bounds;
    const double w = size.width();
    const double h = size.height();
    const double sx = bounds.width() > 0 ? w / bounds.width() : 1.0;
    const double sy = bounds.height() > 0 ? h / bounds.height() : 1.0;
    const LayerTransform toDevice{sx, -sy, -bounds.x() * sx, h + bounds.y() * sy};

    ops.clear();
    held.clear();
    live = &sample;
    collect(root, toDevice, PixelRect{0, 0, size.width(), size.height()}, Rounding{}, 1.0, at, true);
    live = nullptr;
    ++frameCounter;
    findStart();
    resolveScaled();
}

void SoftwareLayerRenderer::Impl::findStart() {
    const PixelRect frame{0, 0, size.width(), size.height()};
    // Everything under the last op that covers the whole frame with opaque pixels is hidden: start there. One cut
    // by a rounding that holds the whole frame (a full-screen input) hides all but its four corners: what lies
    // beneath is drawn into those alone.
    start = 0;
    covered = false;
    corners.clear();
    for (std::size_t i = ops.size(); i-- > 0;) {
        const Op& op = ops[i];
        if (op.area != frame)
            continue;
        if (op.rounding.isSet() && op.rounding.rect.intersected(frame) != frame)
            continue;
        const bool opaque = op.kind == Op::Kind::Fill ? (op.color >> 24) == 255 : (op.opaque && op.alpha == 255);
        if (opaque) {
            start = i;
            covered = true;
            break;
        }
    }
    if (covered && ops[start].rounding.isSet()) {
        const Rounding& rounding = ops[start].rounding;
        const PixelRect& r = rounding.rect;
        const int w = int(std::ceil(rounding.rx)), h = int(std::ceil(rounding.ry));
        for (const PixelRect& corner : {PixelRect{r.x0, r.y0, r.x0 + w, r.y0 + h}, PixelRect{r.x1 - w, r.y0, r.x1, r.y0 + h},
                                        PixelRect{r.x0, r.y1 - h, r.x0 + w, r.y1}, PixelRect{r.x1 - w, r.y1 - h, r.x1, r.y1}}) {
            const PixelRect box = corner.intersected(frame);
            if (!box.isEmpty())
                corners.push_back(box);
        }
    }
}

void SoftwareLayerRenderer::Impl::resolveScaled() {
    // Once a frame, for the ops that show: a copy is started the second frame in a row a picture shows the same.
    for (std::size_t i = 0; i < ops.size(); ++i) {
        Op& op = ops[i];
        if (op.kind != Op::Kind::Image || op.isUnscaled())
            continue;
        if (i < start && std::none_of(corners.begin(), corners.end(), [&](const PixelRect& corner) {
                return !corner.intersected(op.area).isEmpty();
            }))
            continue;
        if (const PixelBuffer* prescaled = scaledFor(op)) {
            op.prescaled = prescaled;
            op.prescaledSerial = prescaled->serial();
            op.prescaledAt = scaledPlace(op);
        }
    }
}

void SoftwareLayerRenderer::Impl::drawArea(PixelBuffer& target, const PixelRect& clip) {
    pixman_image_t* image = imageFor(target, PIXMAN_a8r8g8b8);
    // The same buffer may have been a source before (a frame shown again as contents): no transform here.
    pixman_image_set_transform(image, nullptr);
    this->target = &target;
    auto* pixels = reinterpret_cast<std::uint32_t*>(target.data());
    const int stride = target.bytesPerRow() / 4;
    if (!covered) {
        pixman_fill(pixels, stride, 32, clip.x0, clip.y0, clip.x1 - clip.x0, clip.y1 - clip.y0, 0);
    } else {
        for (const PixelRect& corner : corners) {
            const PixelRect box = corner.intersected(clip);
            if (box.isEmpty())
                continue;
            pixman_fill(pixels, stride, 32, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0, 0);
            for (std::size_t i = 0; i < start; ++i) {
                Op beneath = ops[i];
                beneath.area = beneath.area.intersected(box);
                if (!beneath.area.isEmpty())
                    drawOp(beneath, image);
            }
        }
    }
    for (std::size_t i = start; i < ops.size(); ++i) {
        Op op = ops[i];
        op.area = op.area.intersected(clip);
        if (!op.area.isEmpty())
            drawOp(op, image);
    }
    this->target = nullptr;
}

bool SoftwareLayerRenderer::Impl::changedAreas(std::vector<PixelRect>& areas) const {
    std::vector<bool> matched(lastOps.size(), false);
    std::size_t previousIndex = 0;
    bool first = true;
    auto add = [&](const PixelRect& area) {
        if (!area.isEmpty())
            areas.push_back(area);
    };
    for (const Op& op : ops) {
        // A layer draws at most one fill and one picture.
        const auto was = std::find_if(lastOps.begin(), lastOps.end(), [&](const Op& old) {
            return old.layer == op.layer && old.kind == op.kind;
        });
        if (was == lastOps.end()) {
            add(op.area);
            continue;
        }
        const auto index = std::size_t(was - lastOps.begin());
        // Drawn in another order: what overlaps comes out otherwise, anywhere.
        if (matched[index] || (!first && index < previousIndex))
            return false;
        matched[index] = true;
        previousIndex = index;
        first = false;
        if (!op.looksAs(*was)) {
            add(was->area);
            add(op.area);
        } else if (op.prescaledSerial != was->prescaledSerial) {
            add(op.area);
        } else if (op.kind == Op::Kind::Image && op.sourceSerial != was->sourceSerial) {
            const std::optional<std::vector<QRect>> changed = op.source->changedSince(was->sourceSerial);
            if (!changed) {
                add(op.area);
                continue;
            }
            for (const QRect& area : *changed) {
                if (!area.isEmpty())
                    add(op.landing(area).intersected(op.area));
            }
        }
    }
    for (std::size_t i = 0; i < lastOps.size(); ++i) {
        if (!matched[i])
            add(lastOps[i].area);
    }
    return true;
}

void SoftwareLayerRenderer::Impl::finish(PixelBuffer* drawnInto) {
    dropUnusedScaled();
    lastOps = ops;
    for (Op& op : lastOps) {
        op.source = nullptr;
        op.prescaled = nullptr;
    }
    if (drawnInto) {
        lastTarget = drawnInto->serial();
        // Drawn whole: it says nothing of earlier pictures (a copy it was made from may have said so).
        drawnInto->setChanges({});
    }
    held.clear();
}

SoftwareLayerRenderer::SoftwareLayerRenderer(QSize size, PixelBufferPool::Options poolOptions)
    : impl_(std::make_unique<Impl>(size, std::move(poolOptions))) {}

SoftwareLayerRenderer::~SoftwareLayerRenderer() = default;

QSize SoftwareLayerRenderer::size() const { return impl_->size; }

PixelBufferPool& SoftwareLayerRenderer::pool() { return impl_->pool; }

void SoftwareLayerRenderer::setScalingQueue(std::shared_ptr<DispatchQueue> queue) {
    impl_->scalingQueue = std::move(queue);
}

std::shared_ptr<PixelBuffer> SoftwareLayerRenderer::makeTarget() { return impl_->pool.create(); }

void SoftwareLayerRenderer::renderInto(const LayerSnapshot& snapshot, const LiveSample& live, Instant at,
                                       PixelBuffer& target) {
    if (target.size() != impl_->size)
        throw std::invalid_argument("SoftwareLayerRenderer: target buffer size differs from the renderer's");
    // Nothing is known of the target until the frame is whole in it.
    impl_->lastTarget = 0;
    impl_->prepare(snapshot, live, at);
    impl_->drawArea(target, PixelRect{0, 0, impl_->size.width(), impl_->size.height()});
    impl_->finish(&target);
}

std::optional<std::vector<QRect>> SoftwareLayerRenderer::renderChangesInto(const LayerSnapshot& snapshot,
                                                                           const LiveSample& live, Instant at,
                                                                           const PixelBuffer& previous,
                                                                           PixelBuffer& target) {
    if (target.size() != impl_->size)
        throw std::invalid_argument("SoftwareLayerRenderer: target buffer size differs from the renderer's");
    Impl& k = *impl_;
    const bool known = k.lastTarget != 0 && previous.serial() == k.lastTarget && previous.size() == k.size;
    k.lastTarget = 0;
    k.prepare(snapshot, live, at);
    const PixelRect frame{0, 0, k.size.width(), k.size.height()};
    std::vector<PixelRect> areas;
    if (known && k.changedAreas(areas)) {
        for (PixelRect& area : areas)
            area = area.intersected(frame);
        areas.erase(std::remove_if(areas.begin(), areas.end(), [](const PixelRect& a) { return a.isEmpty(); }),
                    areas.end());
        mergeAreas(areas);
        std::int64_t drawn = 0;
        for (const PixelRect& area : areas)
            drawn += area.area();
        // Past half the frame, the copy of the rest costs more than drawing it.
        if (drawn * 2 <= frame.area()) {
            if (areas.empty()) {
                k.finish(nullptr);
                k.lastTarget = previous.serial();
                return std::vector<QRect>();
            }
            // A target that holds the picture already (PixelBufferPool::createCopy) is drawn over as it is.
            const auto holds = target.changedSince(previous.serial());
            if (&previous != &target && !(holds && holds->empty()))
                std::memcpy(target.data(), previous.data(), target.sizeInBytes());
            std::vector<QRect> result;
            result.reserve(areas.size());
            for (const PixelRect& area : areas) {
                k.drawArea(target, area);
                result.emplace_back(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
            }
            k.finish(&target);
            // What shows it (a preview, the next copy made over an earlier frame) can take the areas alone.
            target.setChanges(PixelBuffer::changesFrom(previous, result));
            return result;
        }
    }
    k.drawArea(target, frame);
    k.finish(&target);
    return std::nullopt;
}

} // namespace platform
