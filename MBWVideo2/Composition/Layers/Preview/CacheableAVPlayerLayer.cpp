#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/Scheduler.h"
#include "Platform/Movie/MoviePlayer.h"

namespace mbw {

CacheableAVPlayerLayer::CacheableAVPlayerLayer() {
    // A player layer shows the whole picture, letterboxed.
    setContentsGravity(platform::ContentsGravity::ResizeAspect);
}

CacheableAVPlayerLayer::CacheableAVPlayerLayer(std::shared_ptr<platform::MoviePlayer> player)
    : CacheableAVPlayerLayer() {
    player_ = std::move(player);
}

CacheableAVPlayerLayer::~CacheableAVPlayerLayer() {
    V2Logging::layerSync()->verbose("CacheableAVPlayerLayer deinit");
}

void CacheableAVPlayerLayer::setPlayer(std::shared_ptr<platform::MoviePlayer> player) {
    player_ = std::move(player);
    lastFrame_ = platform::VideoFrame();
}

void CacheableAVPlayerLayer::layerReused(const std::shared_ptr<AbstractCapturer>&,
                                         const std::shared_ptr<BaseStreamImpl>&) {}

void CacheableAVPlayerLayer::layerPutIntoPool() {}

void CacheableAVPlayerLayer::cleanUp() {}

platform::MediaTime CacheableAVPlayerLayer::hostTimeNow() {
    const auto nanoseconds = platform::Scheduler::defaultScheduler()->now().time_since_epoch().count();
    return platform::MediaTime::make(nanoseconds, 1'000'000'000);
}

std::shared_ptr<const platform::PixelBuffer> CacheableAVPlayerLayer::currentContents() const {
    return contentsForHostTime(hostTimeNow());
}

std::shared_ptr<const platform::PixelBuffer>
CacheableAVPlayerLayer::contentsForHostTime(platform::MediaTime hostTime) const {
    if (player_) {
        platform::VideoFrame frame = player_->frameForHostTime(hostTime);
        if (frame.buffer())
            lastFrame_ = std::move(frame);
    }
    if (lastFrame_.buffer())
        return lastFrame_.buffer();
    return Layer::currentContents();
}

} // namespace mbw
