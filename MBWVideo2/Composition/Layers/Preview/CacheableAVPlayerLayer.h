#pragma once
// Shows a movie player's picture: at every draw the layer asks the player for the frame of that moment on the
// host clock, fitted into its bounds with its aspect kept.
//
// Pulled, not fed by a timer: the renderer's tick already is the clock of the output, so asking the player
// there gives the picture of exactly the drawn instant, decodes nothing that is never shown, and needs no timer
// or hop of its own. While the player has no new frame, the last one stays. The asking is the layer's live
// source (liveContents()), which a snapshot of the tree holds: the render thread asks the player directly, for
// the host time of the frame it draws.
//
// Its pooled-layer operations do nothing: the player is given once, at creation, and stays with the layer.
// Used with the rest of its tree on one thread at a time (the main thread in the program); its source on any.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/VideoFrame.h"

#include <memory>

namespace platform {
class MoviePlayer;
}

namespace mbw {

class CacheableAVPlayerLayer : public platform::Layer, public CacheableLayer {
public:
    // A layer without a player shows its own contents (none).
    CacheableAVPlayerLayer();
    explicit CacheableAVPlayerLayer(std::shared_ptr<platform::MoviePlayer> player);
    ~CacheableAVPlayerLayer() override;

    const std::shared_ptr<platform::MoviePlayer>& player() const { return player_; }
    void setPlayer(std::shared_ptr<platform::MoviePlayer> player);

    void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                     const std::shared_ptr<BaseStreamImpl>& stream) override;
    void layerPutIntoPool() override;
    void cleanUp() override;

    // The player's frame for the default scheduler's now (the host clock in the program), else the last frame
    // it gave, else the layer's own contents.
    std::shared_ptr<const platform::PixelBuffer> currentContents() const override;
    // The same for a given host time.
    std::shared_ptr<const platform::PixelBuffer> contentsForHostTime(platform::MediaTime hostTime) const;

    std::shared_ptr<platform::LiveContentsSource> liveContents() const override;

    // The host time now, as a player reads it: the default scheduler's instant, in nanoseconds.
    static platform::MediaTime hostTimeNow();
    // The host time of a scheduler instant.
    static platform::MediaTime hostTimeAt(platform::Instant at);

private:
    class PlayerContents;
    std::shared_ptr<platform::MoviePlayer> player_;
    // Asks the player and keeps the last picture it gave; made again with each player.
    std::shared_ptr<PlayerContents> source_;
};

} // namespace mbw
