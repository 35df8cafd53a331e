/*
 * Keeps layers by key together with the time each was last stored, and drops the old ones in a
 * sweep that runs behind a throttle. considerEviction only publishes a request; the subscription
 * made in the constructor turns it into a call of evictUnused, and an update goes out when that
 * call dropped something. Storing and sweeping read the same main-queue clock, so ages can be
 * compared.
 */
#include "MBWVideo2/Composition/Layers/Tree/LayerCache.h"

#include "MBWVideo2/Composition/Layers/Tree/LayerTypeName.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <vector>

namespace mbw {

LayerCache::LayerCache(double expirationTime) : expirationTime_(expirationTime) {
    // The latest request is the one served; the sweep runs on the main queue, beside nothing else of the tree.
    subscriptions_.insert(evictionPublisher_.throttle(expirationTime, platform::DispatchQueue::main(), true)
                              .sink([this](const platform::Unit&) {
                                  // The sweep stands first in the condition, so entries are
                                  // dropped even when the subject has been set to null.
                                  if (evictUnused() > 0 && layerCacheUpdated_)
                                      layerCacheUpdated_->send(platform::Unit{});
                              }));
}

LayerCache::~LayerCache() {
    subscriptions_.clear();
}

platform::Instant LayerCache::now() const {
    return platform::DispatchQueue::main()->scheduler()->now();
}

std::shared_ptr<platform::Layer> LayerCache::layerForID(const Key& id) const {
    const auto found = cache_.find(id);
    return found == cache_.end() ? nullptr : found->second.layer;
}

void LayerCache::storeOrMarkUsedForID(const Key& id, std::shared_ptr<platform::Layer> layer) {
    cache_[id] = LayerEntry{std::move(layer), now()};
}

void LayerCache::considerEviction() {
    V2Logging::layerCache()->info("Considering eviction...");
    evictionPublisher_.send(platform::Unit{});
}

std::size_t LayerCache::evictUnused() {
    const platform::Instant at = now();
    const platform::Duration limit = platform::secondsToDuration(expirationTime_);
    // Keys are gathered first: erasing inside the range-for would invalidate the iterator it
    // stands on.
    std::vector<Key> old;
    for (const auto& [key, entry] : cache_) {
        // Strictly greater: with a limit of 5 s, an entry touched exactly 5 s ago stays.
        if (platform::saturatingSub(at, entry.lastTouched) > limit)
            old.push_back(key);
    }
    for (const Key& key : old) {
        const auto found = cache_.find(key);
        // A reference into the map, so the erase has to come after the log lines.
        const LayerEntry& entry = found->second;
        if (entry.layer) {
            V2Logging::layerCache()->info("Evicting layer: {}, name: {} from cache", layerTypeName(*entry.layer),
                                          entry.layer->name());
        } else {
            V2Logging::layerCache()->info("Evicting {} from layer cache", key.description());
        }
        cache_.erase(found);
    }
    return old.size();
}

} // namespace mbw
