#pragma once
// The one display layer for inputs that publish pictures: camera and screen frames (MBWAVSampleBufferDisplayLayer)
// and window, application and web-page images (MBWCGImageDisplayLayer) alike. Pictures are handed to the layer on
// the thread that delivers them, with no hop: they go into its frame mailbox, and the renderer draws the newest.
// The two kinds differ in how they keep their last picture once they stop following their publisher (a sample-
// buffer layer keeps showing it; an image layer empties), in how they fit it (stretched or fitted with its aspect
// kept) and in what the layer pool does with them; each kind is this layer with its own settings. Creation,
// reuse, clean-up and removal run on the main thread with the rest of the tree.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "Platform/Layers/LatestFrameLayer.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "Platform/Reactive/Publisher.h"

#include <QVariant>

#include <optional>

namespace mbw {

class PublishedFramesLayer : public platform::LatestFrameLayer, public CacheableLayer, public InterSceneAnimatable {
public:
    // What becomes of the last picture when the layer stops following its publisher.
    enum class LastPicture {
        Kept,    // stays shown (and in snapshots) until the layer goes
        Emptied, // the contents and the mailbox are emptied at once; snapshots taken before keep showing it
    };

    QVariant contextualSemanticID() const override { return contextualSemanticID_; }
    void setContextualSemanticID(const QVariant& id) override { contextualSemanticID_ = id; }

    bool isSubscribed() const { return cancellable_.has_value(); }
    LastPicture lastPicture() const { return lastPicture_; }

protected:
    PublishedFramesLayer(platform::Publisher<platform::VideoFrame> publisher, LastPicture lastPicture);

    // Follows `publisher` from now on, or the one given at creation (after make_shared: the subscription holds the
    // layer weakly).
    void follow(platform::Publisher<platform::VideoFrame> publisher);
    void recreateSubscription();
    // Ends the subscription and drops the publisher; the last picture stays or goes as lastPicture() says.
    void stopFollowing();

private:
    QVariant contextualSemanticID_ = 0;
    std::optional<platform::Publisher<platform::VideoFrame>> publisher_;
    std::optional<platform::AnyCancellable> cancellable_;
    LastPicture lastPicture_;
};

} // namespace mbw
