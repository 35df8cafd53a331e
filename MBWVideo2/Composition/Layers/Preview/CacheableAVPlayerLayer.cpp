#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Movie/MoviePlayer.h"

#include <mutex>

namespace mbw {

// The player's frame for a host time, else the last one it gave. Thread-safe: the render thread asks it while
// the main thread may read the layer's current contents.
class CacheableAVPlayerLayer::PlayerContents final : public platform::LiveContentsSource {
public:
    explicit PlayerContents(std::shared_ptr<platform::MoviePlayer> player) : player_(std::move(player)) {}

    std::shared_ptr<const platform::PixelBuffer> contentsAt(platform::Instant at) override {
        return forHostTime(hostTimeAt(at));
    }

    std::shared_ptr<const platform::PixelBuffer> forHostTime(platform::MediaTime hostTime) {
        {
            // A movie about to play shows nothing until it runs: its first picture taken while the clock waits
            // for the decoder would stand still on screen, and a scene switch keeps showing the scene before
            // until every new input has a picture.
            std::lock_guard lock(mutex_);
            if (!lastFrame_.buffer() && player_ && player_->isWaitingToPlay())
                return nullptr;
        }
        platform::VideoFrame frame = player_ ? player_->frameForHostTime(hostTime) : platform::VideoFrame();
        platform::VideoFrame replaced;
        std::lock_guard lock(mutex_);
        if (frame.buffer())
            replaced = std::exchange(lastFrame_, std::move(frame));
        return lastFrame_.buffer();
    }

    bool isBehindAt(platform::Instant at) override { return player_ && player_->isBehind(hostTimeAt(at)); }

private:
    const std::shared_ptr<platform::MoviePlayer> player_;
    std::mutex mutex_;
    platform::VideoFrame lastFrame_;
};

CacheableAVPlayerLayer::CacheableAVPlayerLayer() : source_(std::make_shared<PlayerContents>(nullptr)) {
    // A player layer shows the whole picture, letterboxed.
    setContentsGravity(platform::ContentsGravity::ResizeAspect);
}

CacheableAVPlayerLayer::CacheableAVPlayerLayer(std::shared_ptr<platform::MoviePlayer> player)
    : CacheableAVPlayerLayer() {
    player_ = std::move(player);
    source_ = std::make_shared<PlayerContents>(player_);
}

CacheableAVPlayerLayer::~CacheableAVPlayerLayer() {
    V2Logging::layerSync()->verbose("CacheableAVPlayerLayer deinit");
}

void CacheableAVPlayerLayer::setPlayer(std::shared_ptr<platform::MoviePlayer> player) {
    player_ = std::move(player);
    source_ = std::make_shared<PlayerContents>(player_);
    markChanged();
}

void CacheableAVPlayerLayer::layerReused(const std::shared_ptr<AbstractCapturer>&,
                                         const std::shared_ptr<BaseStreamImpl>&) {}

void CacheableAVPlayerLayer::layerPutIntoPool() {}

void CacheableAVPlayerLayer::cleanUp() {}

platform::MediaTime CacheableAVPlayerLayer::hostTimeNow() {
    return hostTimeAt(platform::Scheduler::defaultScheduler()->now());
}

platform::MediaTime CacheableAVPlayerLayer::hostTimeAt(platform::Instant at) {
    return platform::MediaTime::make(at.time_since_epoch().count(), 1'000'000'000);
}

std::shared_ptr<const platform::PixelBuffer> CacheableAVPlayerLayer::currentContents() const {
    return contentsForHostTime(hostTimeNow());
}

std::shared_ptr<const platform::PixelBuffer>
CacheableAVPlayerLayer::contentsForHostTime(platform::MediaTime hostTime) const {
    if (auto pixels = source_->forHostTime(hostTime))
        return pixels;
    return Layer::currentContents();
}

std::shared_ptr<platform::LiveContentsSource> CacheableAVPlayerLayer::liveContents() const { return source_; }

} // namespace mbw
