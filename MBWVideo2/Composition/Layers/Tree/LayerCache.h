#pragma once
// A keyed store of layers that forgets entries not touched for `expirationTime`. Forgetting is a sweep that runs
// on the main queue when asked for (considerEviction), at most once per expirationTime however often it is
// asked: a request during that time is served when it ends. A sweep that forgot anything signals
// layerCacheUpdated once.
//
// A sweep only lets go of the cache's share of a layer: it neither takes the layer out of its tree nor cleans it
// up. Entry ages are read on the main queue's scheduler (a virtual clock in tests).
//
// Main thread only; no locks.

#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Unit.h"

#include <cstddef>
#include <memory>
#include <unordered_map>

namespace mbw {

class LayerCache {
public:
    struct LayerEntry {
        std::shared_ptr<platform::Layer> layer;
        platform::Instant lastTouched;
    };
    using Key = ContextBasedSemanticID;
    using Signal = platform::PassthroughSubject<platform::Unit>;

    // Subscribes the sweep for the cache's lifetime.
    explicit LayerCache(double expirationTime);
    ~LayerCache();
    LayerCache(const LayerCache&) = delete;
    LayerCache& operator=(const LayerCache&) = delete;

    // Signalled after each sweep that forgot at least one entry. Replaceable: the next sweep signals the new one.
    const std::shared_ptr<Signal>& layerCacheUpdated() const { return layerCacheUpdated_; }
    void setLayerCacheUpdated(std::shared_ptr<Signal> subject) { layerCacheUpdated_ = std::move(subject); }

    // Seconds. The sweep's pace is fixed when the cache is made; a change here changes only which entries are old.
    double expirationTime() const { return expirationTime_; }
    void setExpirationTime(double seconds) { expirationTime_ = seconds; }

    // The layer stored under `id`; null for none. Does not count as a use.
    std::shared_ptr<platform::Layer> layerForID(const Key& id) const;
    // Stores `layer` under `id` (replacing what was there), touched now; the same layer again only counts as a use.
    void storeOrMarkUsedForID(const Key& id, std::shared_ptr<platform::Layer> layer);
    // Logs, and asks for a sweep.
    void considerEviction();

    const std::unordered_map<Key, LayerEntry>& cache() const { return cache_; }

private:
    // Forgets every entry older than expirationTime; returns how many went.
    std::size_t evictUnused();
    platform::Instant now() const;

    std::shared_ptr<Signal> layerCacheUpdated_ = std::make_shared<Signal>();
    double expirationTime_;
    Signal evictionPublisher_;
    std::unordered_map<Key, LayerEntry> cache_;
    // Last, so that it is cancelled first: no sweep runs on a cache being destroyed.
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
