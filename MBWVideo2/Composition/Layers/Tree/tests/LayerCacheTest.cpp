// The layer cache: entries untouched for longer than the expiry go at the next sweep, sweeps come at most once
// per expiry on the main queue, and only a sweep that forgot something is announced.

#include "MBWVideo2/Composition/Layers/Tree/LayerCache.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"

#include "TreeTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using namespace tree_test;
using platform::Layer;

ContextBasedSemanticID keyOf(const char* source) {
    return contextBasedSemanticID(SemanticIdentity(QString::fromLatin1(source)), LayerContexts::forRendering());
}

class LayerCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        updates_ = cache_->layerCacheUpdated()->sink([this](const platform::Unit&) { ++updated_; });
    }
    bool holds(const char* source) const { return cache_->layerForID(keyOf(source)) != nullptr; }

    platform::VirtualClock clock_;
    LogCapture log_{{{V2Logging::layerCache, V2Logging::setLayerCache}}};
    std::unique_ptr<LayerCache> cache_ = std::make_unique<LayerCache>(5.0);
    int updated_ = 0;
    platform::AnyCancellable updates_;
};

TEST_F(LayerCacheTest, SweepsComeAtMostOncePerExpiryAndTakeOnlyOlderEntries) {
    cache_->storeOrMarkUsedForID(keyOf("camera"), Layer::make(QStringLiteral("A")));

    cache_->considerEviction(); // the first request is served at once
    clock_.settle();
    EXPECT_TRUE(holds("camera"));
    clock_.advance(500ms);
    cache_->considerEviction(); // waits for the end of the first interval, at 5 s
    clock_.advance(4500ms);
    EXPECT_TRUE(holds("camera")); // exactly 5 s old: not older than the expiry
    EXPECT_EQ(updated_, 0);

    clock_.advance(200ms);
    cache_->considerEviction();
    cache_->considerEviction();
    // Older than 5 s since 5.0 s, but the next sweep may only come at 10 s.
    clock_.advance(4700ms);
    EXPECT_TRUE(holds("camera"));
    clock_.advance(100ms);
    EXPECT_FALSE(holds("camera"));
    EXPECT_EQ(updated_, 1);
    EXPECT_EQ(log_.startingWith("Considering eviction...").size(), 4u);
    EXPECT_EQ(log_.startingWith("Evicting layer: Layer, name: A from cache").size(), 1u);
}

TEST_F(LayerCacheTest, ASweepThatForgetsNothingIsNotAnnounced) {
    cache_->considerEviction();
    clock_.settle();
    EXPECT_EQ(updated_, 0);

    cache_->storeOrMarkUsedForID(keyOf("camera"), Layer::make());
    clock_.advance(6s);
    cache_->storeOrMarkUsedForID(keyOf("camera"), cache_->layerForID(keyOf("camera"))); // a use: young again
    cache_->considerEviction();
    clock_.settle();
    EXPECT_TRUE(holds("camera"));
    EXPECT_EQ(updated_, 0);
}

TEST_F(LayerCacheTest, OneAnnouncementForManyAndReadsAreNoUse) {
    auto kept = Layer::make(QStringLiteral("kept"));
    cache_->storeOrMarkUsedForID(keyOf("screen"), Layer::make(QStringLiteral("screen")));
    cache_->storeOrMarkUsedForID(keyOf("window"), Layer::make(QStringLiteral("window")));
    clock_.advance(3s);
    cache_->storeOrMarkUsedForID(keyOf("camera"), kept);
    clock_.advance(3s);
    EXPECT_EQ(cache_->layerForID(keyOf("screen"))->name(), QStringLiteral("screen")); // looked at, not used
    cache_->considerEviction();
    clock_.settle();
    EXPECT_FALSE(holds("screen"));
    EXPECT_FALSE(holds("window"));
    EXPECT_EQ(cache_->layerForID(keyOf("camera")), kept);
    EXPECT_EQ(updated_, 1);
}

TEST_F(LayerCacheTest, ForgettingLeavesTheLayerInItsTree) {
    auto root = Layer::make();
    auto layer = Layer::make(QStringLiteral("stream"));
    root->addSublayer(layer);
    cache_->storeOrMarkUsedForID(keyOf("camera"), layer);
    clock_.advance(6s);
    cache_->considerEviction();
    clock_.settle();
    EXPECT_FALSE(holds("camera"));
    EXPECT_EQ(layer->superlayer(), root);
}

TEST_F(LayerCacheTest, AReplacedSubjectHearsTheNextSweep) {
    auto replacement = std::make_shared<LayerCache::Signal>();
    int heard = 0;
    auto token = replacement->sink([&](const platform::Unit&) { ++heard; });
    cache_->setLayerCacheUpdated(replacement);
    cache_->storeOrMarkUsedForID(keyOf("camera"), Layer::make());
    clock_.advance(6s);
    cache_->considerEviction();
    clock_.settle();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(updated_, 0);
}

TEST_F(LayerCacheTest, AnEntryWithoutALayerIsLoggedByItsKey) {
    cache_->storeOrMarkUsedForID(keyOf("camera"), nullptr);
    clock_.advance(6s);
    cache_->considerEviction();
    clock_.settle();
    EXPECT_TRUE(cache_->cache().empty());
    EXPECT_EQ(log_.startingWith("Evicting " + keyOf("camera").description().toStdString() + " from layer cache")
                  .size(),
              1u);
}

TEST_F(LayerCacheTest, ACacheGoneBeforeItsSweepLeavesNothingBehind) {
    cache_->storeOrMarkUsedForID(keyOf("camera"), Layer::make());
    cache_->considerEviction();
    cache_->considerEviction(); // held for 5 s
    clock_.settle();
    cache_.reset();
    clock_.advance(10s); // the held request finds no cache and no timer
    EXPECT_EQ(updated_, 0);
}

} // namespace
} // namespace mbw
