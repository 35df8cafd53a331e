#include "app/Views/ViewBasedRendering/ViewWithLayerWrapper.h"

#include "app/Logging/AppLogging.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Dispatch/TimerSource.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/Transaction.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <vector>

namespace mbw {

namespace {

// What one layer of a tree shows, from its model values: an animation running makes the tree unsettled instead.
struct Look {
    // Held so that a pooled buffer cannot come back as "the same" one; a frame-fed layer gives its latest frame's
    // pixels, so a frame sent again (an output that did not change) is no change.
    std::shared_ptr<const platform::PixelBuffer> contents;
    QRectF bounds;
    QPointF position;
    QPointF anchorPoint;
    platform::LayerTransform transform;
    double zPosition = 0;
    double opacity = 1;
    QColor backgroundColor;
    double cornerRadius = 0;
    platform::ContentsGravity gravity = platform::ContentsGravity::Resize;
    bool hidden = false;
    bool masksToBounds = false;
    bool opaque = false;
    std::size_t sublayers = 0;

    bool operator==(const Look&) const = default;
};

// What the picture of a layer tree depends on besides its size, layer by layer in a depth-first walk. Two equal
// signatures draw the same picture.
struct Signature {
    std::vector<Look> layers;
    // Something in the tree must be laid out, displayed or is moving: draw again.
    bool unsettled = false;
};

Look lookOf(const platform::Layer& layer) {
    return Look{layer.currentContents(), layer.bounds(),         layer.position(),        layer.anchorPoint(),
                layer.transform(),       layer.zPosition(),      layer.opacity(),         layer.backgroundColor(),
                layer.cornerRadius(),    layer.contentsGravity(), layer.isHidden(),       layer.masksToBounds(),
                layer.isOpaque(),        layer.sublayers().size()};
}

bool unsettled(const platform::Layer& layer, platform::Instant now) {
    return layer.needsDisplay() || layer.needsLayout() || layer.isAnimating(now);
}

void collect(const platform::Layer& layer, platform::Instant now, Signature& into) {
    into.layers.push_back(lookOf(layer));
    if (unsettled(layer, now))
        into.unsettled = true;
    for (const auto& sublayer : layer.sublayers())
        collect(*sublayer, now, into);
}

Signature signatureOf(const platform::Layer& layer) {
    Signature signature;
    collect(layer, platform::Scheduler::defaultScheduler()->now(), signature);
    return signature;
}

// Whether the tree still draws what `shown` says, compared in place: the check every wrapper on screen makes at
// every tick, so it copies nothing and stops at the first difference.
bool stillShows(const platform::Layer& layer, platform::Instant now, const Signature& shown, std::size_t& next) {
    if (next >= shown.layers.size() || unsettled(layer, now) || !(lookOf(layer) == shown.layers[next]))
        return false;
    ++next;
    for (const auto& sublayer : layer.sublayers())
        if (!stillShows(*sublayer, now, shown, next))
            return false;
    return true;
}

bool stillShows(const platform::Layer& layer, const Signature& shown) {
    if (shown.unsettled)
        return false;
    std::size_t next = 0;
    return stillShows(layer, platform::Scheduler::defaultScheduler()->now(), shown, next) &&
           next == shown.layers.size();
}

// Turns of the refresh ticker so far: what a view's visibility was found to be holds for one turn.
std::uint64_t refreshTurn = 0;

// Whether some view of the item's scene could show it: a hidden or minimised window, or a view hidden behind
// another pane, shows nothing. A scene without views is drawn by its owner: it counts as shown. Asked once per
// scene and turn: the tiles of a storyboard share their scene.
bool anyViewShown(const QGraphicsItem& item) {
    const QGraphicsScene* scene = item.scene();
    if (!scene)
        return false;
    static const QGraphicsScene* askedFor = nullptr;
    static std::uint64_t askedAt = 0;
    static bool answer = false;
    if (scene == askedFor && askedAt == refreshTurn)
        return answer;
    const QList<QGraphicsView*> views = scene->views();
    askedFor = scene;
    askedAt = refreshTurn;
    answer = views.isEmpty() || std::any_of(views.begin(), views.end(), [](const QGraphicsView* view) {
                 return view->isVisible() && !view->window()->isMinimized();
             });
    return answer;
}

// Whether some shown view shows part of the item now (not scrolled away from it).
bool exposed(const QGraphicsItem& item) {
    const QGraphicsScene* scene = item.scene();
    if (!scene)
        return false;
    const QRectF place = item.sceneBoundingRect();
    const QList<QGraphicsView*> views = scene->views();
    return std::any_of(views.begin(), views.end(), [&](const QGraphicsView* view) {
        return view->isVisible() && !view->window()->isMinimized() &&
               view->mapToScene(view->viewport()->rect()).boundingRect().intersects(place);
    });
}

// Whether the layer's picture covers its whole bounds without transparency (a camera's or a screen's frames):
// such a picture is drawn as a plain copy instead of being blended.
bool fillsOpaquely(const platform::Layer& layer) {
    const auto gravity = layer.contentsGravity();
    return layer.isOpaque() && layer.opacity() >= 1.0 && layer.currentContents() &&
           (gravity == platform::ContentsGravity::Resize || gravity == platform::ContentsGravity::ResizeAspectFill) &&
           !(layer.masksToBounds() && layer.cornerRadius() > 0);
}

void releaseShare(void* share) {
    delete static_cast<std::shared_ptr<const platform::PixelBuffer>*>(share);
}

// An image over the buffer's memory, no copy, that keeps the buffer alive; its alpha is ignored when `opaque`.
QImage imageOver(std::shared_ptr<const platform::PixelBuffer> buffer, bool opaque) {
    if (!opaque)
        return platform::PixelBuffer::readOnlyImage(std::move(buffer));
    const platform::PixelBuffer& pixels = *buffer;
    auto* share = new std::shared_ptr<const platform::PixelBuffer>(std::move(buffer));
    QImage image(static_cast<const uchar*>(pixels.data()), pixels.width(), pixels.height(), pixels.bytesPerRow(),
                 QImage::Format_RGB32, releaseShare, share);
    if (image.isNull())
        releaseShare(share);
    return image;
}

// One timer per rate for all the wrappers of that rate: the wrappers with something new update in one turn of
// the main queue, so a desk repaints once per output frame however many streams it shows. A rate's timer is made
// for its first wrapper (on the default scheduler of that moment) and cancelled with its last. A turn in which no
// wrapper of the rate was in a shown view suspends the timer (a hidden or minimised window wakes nothing); the
// next paint of one of them, which comes when it is shown again, resumes it. Main thread.
class RefreshTicker {
public:
    static RefreshTicker& shared() {
        static RefreshTicker* ticker = new RefreshTicker; // never destroyed: wrappers may outlive static teardown
        return *ticker;
    }

    // `tick` tells whether its wrapper is in a shown view.
    void add(const void* key, double framesPerSecond, std::function<bool()> tick) {
        Rate* rate = find(framesPerSecond);
        if (!rate) {
            rates_.push_back(Rate{framesPerSecond, start(framesPerSecond), false, {}});
            rate = &rates_.back();
        }
        wake(*rate);
        rate->wrappers.emplace_back(key, std::move(tick));
    }

    void remove(const void* key) {
        for (auto rate = rates_.begin(); rate != rates_.end(); ++rate) {
            auto& wrappers = rate->wrappers;
            const auto found = std::find_if(wrappers.begin(), wrappers.end(),
                                            [&](const auto& wrapper) { return wrapper.first == key; });
            if (found == wrappers.end())
                continue;
            wrappers.erase(found);
            if (wrappers.empty()) {
                rate->timer->cancel();
                rates_.erase(rate);
            }
            return;
        }
    }

    // A wrapper of the rate is shown: its timer runs.
    void wake(double framesPerSecond) {
        if (Rate* rate = find(framesPerSecond))
            wake(*rate);
    }

private:
    struct Rate {
        double framesPerSecond = 0;
        std::shared_ptr<platform::TimerSource> timer;
        bool resting = false;
        std::vector<std::pair<const void*, std::function<bool()>>> wrappers;
    };

    static void wake(Rate& rate) {
        if (!rate.resting)
            return;
        rate.resting = false;
        rate.timer->resume();
    }

    Rate* find(double framesPerSecond) {
        for (Rate& rate : rates_)
            if (rate.framesPerSecond == framesPerSecond)
                return &rate;
        return nullptr;
    }

    std::shared_ptr<platform::TimerSource> start(double framesPerSecond) {
        const auto period = std::chrono::duration_cast<platform::Duration>(
            std::chrono::duration<double>(1.0 / framesPerSecond));
        auto timer = platform::TimerSource::create(platform::DispatchQueue::main());
        timer->setEventHandler([this, framesPerSecond] { fire(framesPerSecond); });
        // On whole multiples of the period, whenever the timer was made; near the clock's end, at its end.
        const platform::Duration now = platform::Scheduler::defaultScheduler()->now().time_since_epoch();
        timer->schedule(platform::Instant(platform::saturatingAdd(now - now % period, period)), period);
        timer->resume();
        return timer;
    }

    void fire(double framesPerSecond) {
        const Rate* rate = find(framesPerSecond);
        if (!rate)
            return;
        ++refreshTurn;
        // A copy: the list is not changed by a tick, but a tick must not see it move under it either.
        const auto wrappers = rate->wrappers;
        bool anyShown = false;
        for (const auto& wrapper : wrappers)
            anyShown = wrapper.second() || anyShown;
        // Found again: the list may have changed under the ticks.
        if (Rate* after = find(framesPerSecond); after && !anyShown && !after->resting) {
            after->resting = true;
            after->timer->suspend();
        }
    }

    std::vector<Rate> rates_;
};

} // namespace

struct ViewWithLayerWrapper::Refresh {
    double framesPerSecond = kDefaultFramesPerSecond;
    // The last picture drawn, at `pictureSize` device pixels, and what it showed.
    std::unique_ptr<platform::SoftwareLayerRenderer> renderer;
    QImage picture;
    // The buffer the picture shows: the next picture is drawn over it where it differs.
    std::shared_ptr<const platform::PixelBuffer> drawn;
    std::optional<Signature> shown;
    bool stale = true;
    // update() was called and no paint has come since.
    bool repaintAsked = false;
    // Ticks passed it by while no view showed it: its tree may have changed unseen.
    bool unwatched = false;
    std::uint64_t renders = 0;
};

ViewWithLayerWrapper::ViewWithLayerWrapper(std::shared_ptr<platform::Layer> layer, QGraphicsItem* parent)
    : QGraphicsObject(parent), layer_(std::move(layer)), refresh_(std::make_unique<Refresh>()) {
    startRefresh();
}

ViewWithLayerWrapper::~ViewWithLayerWrapper() {
    RefreshTicker::shared().remove(this);
    AppLogging::deinit()->debug("BYE OurLayerView");
}

void ViewWithLayerWrapper::setLayer(std::shared_ptr<platform::Layer> layer) {
    if (layer == layer_)
        return;
    layer_ = std::move(layer);
    refresh_->shown.reset();
    refresh_->picture = QImage();
    refresh_->drawn.reset();
    refresh_->stale = true;
    update();
}

void ViewWithLayerWrapper::setRect(const QRectF& rect) {
    if (rect == rect_)
        return;
    prepareGeometryChange();
    rect_ = rect;
    refresh_->stale = true;
    // Drawn whole at the new size, not over the picture of the old one.
    refresh_->drawn.reset();
    update();
}

void ViewWithLayerWrapper::setFramesPerSecond(double framesPerSecond) {
    // A document's rate is any number: far outside this range the timer's period is no whole number of ticks
    // (0 ns, or too many to count), so such a rate is not one to follow.
    if (!std::isfinite(framesPerSecond) || framesPerSecond < kMinimumFramesPerSecond ||
        framesPerSecond > kMaximumFramesPerSecond)
        framesPerSecond = kDefaultFramesPerSecond;
    if (framesPerSecond == refresh_->framesPerSecond)
        return;
    refresh_->framesPerSecond = framesPerSecond;
    startRefresh();
}

double ViewWithLayerWrapper::framesPerSecond() const {
    return refresh_->framesPerSecond;
}

void ViewWithLayerWrapper::startRefresh() {
    RefreshTicker::shared().remove(this);
    RefreshTicker::shared().add(this, refresh_->framesPerSecond, [this] { return tick(); });
}

bool ViewWithLayerWrapper::tick() {
    // Nothing to draw counts as not shown, and the paint that comes with a layer or a rect wakes the timer.
    if (!layer_ || rect_.isEmpty()) {
        refresh_->unwatched = true;
        return false;
    }
    // A wrapper no one sees costs nothing: it is brought up to date when it is painted again, and one that did not
    // change meanwhile is not drawn again (a storyboard of many tiles comes back at once).
    if (!isVisible() || !anyViewShown(*this)) {
        refresh_->unwatched = true;
        return false;
    }
    // One whose repaint was asked for and has not come (a tile scrolled away) waits for it: asking again changes
    // nothing. The check every other wrapper makes at every tick: nothing changed, nothing to do.
    if (refresh_->repaintAsked || (!refresh_->stale && refresh_->shown && stillShows(*layer_, *refresh_->shown)))
        return true;
    refresh_->stale = true;
    // At the size it was last painted at, the new picture is drawn now over the last one, so that only what
    // changed is painted again (a pointer or a level meter on a captured screen: a few pixels of the desk).
    // One scrolled away is drawn when it is painted again.
    const QSize pixels = refresh_->picture.size();
    std::optional<std::vector<QRect>> changed;
    const bool drawn = refresh_->drawn && exposed(*this) && redraw(pixels, changed);
    if (drawn && changed && changed->empty())
        return true;
    refresh_->repaintAsked = true;
    if (!changed) {
        update();
        return true;
    }
    const double sx = rect_.width() / pixels.width(), sy = rect_.height() / pixels.height();
    for (const QRect& area : *changed) {
        // Widened by a pixel of the view each way: the painter scales the picture to the item's rect.
        update(QRectF(rect_.x() + (area.x() - 1) * sx, rect_.y() + (area.y() - 1) * sy, (area.width() + 2) * sx,
                      (area.height() + 2) * sy));
    }
    return true;
}

bool ViewWithLayerWrapper::redraw(QSize pixels, std::optional<std::vector<QRect>>& changed) {
    if (!layer_ || pixels.isEmpty() || !refresh_->renderer || refresh_->renderer->size() != pixels ||
        !refresh_->drawn || refresh_->drawn->size() != pixels)
        return false;
    sizeLayerTo(pixels);
    const auto snapshot = platform::LayerSnapshot::take(*layer_);
    const platform::Instant now = platform::Scheduler::defaultScheduler()->now();
    auto target = refresh_->renderer->pool().createCopy(*refresh_->drawn);
    changed = refresh_->renderer->renderChangesInto(*snapshot, snapshot->sample(now), now, *refresh_->drawn, *target);
    if (!changed || !changed->empty())
        showPicture(std::move(target));
    refresh_->shown = signatureOf(*layer_);
    refresh_->stale = false;
    return true;
}

void ViewWithLayerWrapper::sizeLayerTo(QSize pixels) {
    // The layer takes the item's size, at once; its origin stays where its owner put it.
    platform::Transaction::begin();
    platform::Transaction::setAnimationDuration(0.0);
    layer_->setFrame(QRectF(layer_->frame().topLeft(), QSizeF(pixels)));
    platform::Transaction::commit();
}

void ViewWithLayerWrapper::showPicture(std::shared_ptr<platform::PixelBuffer> drawn) {
    // The image keeps the rendered buffer out of the pool until the next picture replaces it.
    refresh_->picture = imageOver(drawn, fillsOpaquely(*layer_));
    refresh_->drawn = std::move(drawn);
    ++refresh_->renders;
}

std::uint64_t ViewWithLayerWrapper::renders() const {
    return refresh_->renders;
}

QRectF ViewWithLayerWrapper::boundingRect() const {
    return rect_;
}

QImage ViewWithLayerWrapper::picture(QSize pixels) {
    if (!layer_ || pixels.isEmpty() || !platform::PixelBuffer::isValidSize(pixels.width(), pixels.height()))
        return {};
    if (!refresh_->stale && refresh_->picture.size() == pixels)
        return refresh_->picture;
    if (std::optional<std::vector<QRect>> changed; redraw(pixels, changed))
        return refresh_->picture;
    if (!refresh_->renderer || refresh_->renderer->size() != pixels)
        refresh_->renderer = std::make_unique<platform::SoftwareLayerRenderer>(pixels);
    sizeLayerTo(pixels);
    showPicture(refresh_->renderer->render(*layer_));
    refresh_->shown = signatureOf(*layer_);
    refresh_->stale = false;
    return refresh_->picture;
}

void ViewWithLayerWrapper::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    refresh_->repaintAsked = false;
    // Painted: shown again, if it was not. What changed while it was away shows now, not a tick later.
    if (refresh_->unwatched) {
        refresh_->unwatched = false;
        if (layer_ && refresh_->shown && !stillShows(*layer_, *refresh_->shown))
            refresh_->stale = true;
        RefreshTicker::shared().wake(refresh_->framesPerSecond);
    }
    if (!layer_ || rect_.isEmpty())
        return;
    const QRectF device = painter->deviceTransform().mapRect(rect_);
    const QSize pixels(std::max(1, int(std::lround(device.width()))), std::max(1, int(std::lround(device.height()))));
    const QImage image = picture(pixels);
    if (!image.isNull())
        painter->drawImage(rect_, image);
}

} // namespace mbw
