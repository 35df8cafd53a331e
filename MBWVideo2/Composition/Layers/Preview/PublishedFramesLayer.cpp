#include "MBWVideo2/Composition/Layers/Preview/PublishedFramesLayer.h"

namespace mbw {

PublishedFramesLayer::PublishedFramesLayer(platform::Publisher<platform::VideoFrame> publisher,
                                           LastPicture lastPicture)
    : publisher_(std::move(publisher)), lastPicture_(lastPicture) {}

void PublishedFramesLayer::follow(platform::Publisher<platform::VideoFrame> publisher) {
    publisher_ = std::move(publisher);
    recreateSubscription();
}

void PublishedFramesLayer::recreateSubscription() {
    cancellable_.reset();
    if (!publisher_)
        return;
    std::weak_ptr<PublishedFramesLayer> weak = std::static_pointer_cast<PublishedFramesLayer>(shared_from_this());
    // On the delivering thread: enqueue takes the mailbox's own lock for a moment, no lock of ours is held, and a
    // picture that finds the layer gone is dropped.
    cancellable_ = publisher_->sink([weak](const platform::VideoFrame& frame) {
        if (const auto self = weak.lock())
            self->enqueue(frame);
    });
}

void PublishedFramesLayer::stopFollowing() {
    cancellable_.reset();
    publisher_.reset();
    if (lastPicture_ == LastPicture::Emptied) {
        setContents(nullptr);
        replaceMailbox();
    }
}

} // namespace mbw
