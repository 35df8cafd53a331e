#pragma once
// The layout manager of a composition's layer tree. The root layer ("base2", or "base") gets the frame of the
// render canvas, (0, 0, target frame size); each stream layer, named with its stream's upper-case UUID, gets the
// stream's size as bounds and a transform (scale, then translation to the picture's centre) from its offset and
// scale, both animated over 1.0 s. Geometry is in canvas units with the origin at the bottom left.
//
// The state comes from the store's publisher: each emission only replaces the latest state, layout happens when
// the layer tree or the composition asks. What the layout needs of a State is one function found by
// argument-dependent lookup:
//     std::optional<StreamPlacement> visibleStreamPlacement(const State&, const QUuid&);
// giving the latest size, offset and scale of the stream with that identifier when it has a picture (none for an
// unknown or audio-only stream). Settings are any value (or pointer to one) with a targetFrameSize.
//
// Threads: layout, settings and records belong to the thread that drives the layer tree (the main thread). States
// may be published on any thread; a layout works on the state current when it starts.

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Composition/GenericLayout.h"
#include "MBWVideo2/Composition/Layers/StreamLayerGeometry.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/Transaction.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/Publisher.h"

#include <QDebug>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <cmath>
#include <concepts>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

template <typename State>
concept StreamPlacementSource = requires(const State& state, const QUuid& id) {
    { visibleStreamPlacement(state, id) } -> std::same_as<std::optional<StreamPlacement>>;
};

template <typename Settings>
QSizeF targetFrameSizeOf(const Settings& settings) {
    if constexpr (requires { settings.targetFrameSize(); })
        return settings.targetFrameSize();
    else if constexpr (requires { settings->targetFrameSize(); })
        return settings->targetFrameSize();
    else
        return settings.targetFrameSize;
}

namespace layout_detail {

inline const QString kBaseName = QStringLiteral("base");
inline const QString kBase2Name = QStringLiteral("base2");
// How long a stream layer takes to move to a new place.
inline constexpr double kStreamLayoutSeconds = 1.0;

// Plain text, never a format.
void systemLog(const QString& line);
// The "layers" channel of the video library (V2Logging::layers).
std::shared_ptr<Logger> layersLog();
// A UUID string without braces, any case; nothing else parses.
std::optional<QUuid> parseLayerName(const QString& name);
// Upper-case, without braces: how identifiers are written in layer names and log lines.
QString uuidDescription(const QUuid& id);
QString layerDescription(const platform::Layer& layer);
// True when the two sizes are within `tolerance` on both sides; never for a 0 x 0 `other`.
bool sizeEqualWithin(const QSizeF& size, const QSizeF& other, double tolerance);

} // namespace layout_detail

template <StreamPlacementSource State, typename Settings>
class ResponsiveLayerLayout2 final : public platform::LayoutManager,
                                     public std::enable_shared_from_this<ResponsiveLayerLayout2<State, Settings>> {
public:
    // Subscribes to `provider` for the layout's lifetime; the subscription holds the layout weakly.
    static std::shared_ptr<ResponsiveLayerLayout2> make(Settings settings, platform::Publisher<State> provider) {
        auto layout = std::shared_ptr<ResponsiveLayerLayout2>(
            new ResponsiveLayerLayout2(std::move(settings), provider));
        std::weak_ptr<ResponsiveLayerLayout2> weak = layout;
        layout->subscriptions_.insert(provider.sink([weak](const State& state) {
            if (auto self = weak.lock())
                self->receive(state);
        }));
        return layout;
    }

    ResponsiveLayerLayout2(const ResponsiveLayerLayout2&) = delete;
    ResponsiveLayerLayout2& operator=(const ResponsiveLayerLayout2&) = delete;

    // Replaces the settings; lays nothing out (the caller triggers layout afterwards).
    void updateSettings(Settings settings) { settings_ = std::move(settings); }
    const Settings& settings() const { return settings_; }
    // Reads the current settings' frame size at every call; null-safe once the layout is gone.
    TargetFrameSizeBinding renderSettingsBinding() const {
        std::weak_ptr<const ResponsiveLayerLayout2> weak = this->shared_from_this();
        return [weak] {
            const auto self = weak.lock();
            return self ? targetFrameSizeOf(self->settings_) : QSizeF(0, 0);
        };
    }

    std::optional<QSizeF> preferredSize(const platform::Layer&) const override {
        return targetFrameSizeOf(settings_);
    }

    // Lays out `layer` itself: the base layer by the base rule, a stream layer by the stream rule. A step that
    // fails leaves the layer as it was; the next call tries again.
    void layoutSublayers(platform::Layer& layer) override {
        namespace d = layout_detail;
        const std::shared_ptr<const State> state = latestProvider();
        if (!state) {
            d::systemLog(QStringLiteral("DEFER _ TRY AGAIN. NO PROVIDER"));
            return;
        }
        if (layer.name().isEmpty()) {
            d::systemLog(QStringLiteral("Layer ") + d::layerDescription(layer) + QStringLiteral(" has no name"));
            return;
        }
        if (layer.name() == d::kBaseName || layer.name() == d::kBase2Name) {
            layoutBaseLayer(layer);
            return;
        }
        const std::optional<QUuid> id = d::parseLayerName(layer.name());
        if (!id) {
            d::layersLog()->emergency("CANNOT layout Optional(\"{}\"), it doesn't parse as a UUID", layer.name());
            return;
        }
        const std::optional<StreamPlacement> stream = visibleStreamPlacement(*state, *id);
        if (!stream) {
            d::layersLog()->emergency("CANNOT layout {} - cannot find the stream for it", d::uuidDescription(*id));
            return;
        }
        const GenericLayout& record = viewStateFor(*id);
        const QSizeF target = record.settings();
        const StreamLayerGeometry geometry =
            streamLayerGeometry(*stream, target, lastSeenFrameRect_.size(), record.viewSize);

        platform::ScopedTransaction transaction(d::kStreamLayoutSeconds);
        const QRectF bounds = layer.bounds();
        if (!d::sizeEqualWithin(bounds.size(), geometry.boundsSize, 1.0))
            layer.setBounds(QRectF(bounds.topLeft(), geometry.boundsSize));
        layer.setTransform(platform::LayerTransform::scale(geometry.scale.width(), geometry.scale.height())
                               .concat(platform::LayerTransform::translation(geometry.centre.x(),
                                                                             geometry.centre.y())));
        d::layersLog()->debug("Reposition layer {}", d::uuidDescription(*id));
    }

    // The layout record of a stream, made on first use. Its view size is the canvas: the render size now, so a
    // stream layer's bounds are the stream's own size in canvas pixels at every render size.
    const GenericLayout& viewStateFor(const QUuid& id) {
        auto found = viewStates_.find(id);
        if (found == viewStates_.end())
            found = viewStates_.emplace(id, GenericLayout(renderSettingsBinding())).first;
        found->second.viewSize = found->second.settings();
        return found->second;
    }

    // The base layer gets the canvas frame; on a change its sublayers are marked for layout, in order.
    void layoutBaseLayer(platform::Layer& layer) {
        const QSizeF target = targetFrameSizeOf(settings_);
        const QRectF canvas(0, 0, target.width(), target.height());
        if (layer.frame() == canvas || lastSeenFrameRect_ == canvas)
            return;
        layer.setFrame(canvas);
        lastSeenFrameRect_ = canvas;
        for (const auto& sublayer : layer.sublayers())
            sublayer->setNeedsLayout();
    }

    QRectF lastSeenFrameRect() const { return lastSeenFrameRect_; }
    std::size_t viewStateCount() const { return viewStates_.size(); }
    // The latest state received; null until the first emission.
    std::shared_ptr<const State> latestProvider() const {
        std::lock_guard lock(latestMutex_);
        return latest_;
    }

private:
    ResponsiveLayerLayout2(Settings settings, platform::Publisher<State> provider)
        : settings_(std::move(settings)), provider_(std::move(provider)) {}

    void receive(const State& state) {
        auto copy = std::make_shared<const State>(state);
        std::lock_guard lock(latestMutex_);
        latest_.swap(copy); // the old state is released outside the lock, with `copy`
    }

    Settings settings_;
    platform::Publisher<State> provider_;
    QRectF lastSeenFrameRect_;
    platform::CancellableSet subscriptions_;
    std::map<QUuid, GenericLayout> viewStates_;
    mutable std::mutex latestMutex_;
    std::shared_ptr<const State> latest_; // guarded by latestMutex_
};

} // namespace mbw
