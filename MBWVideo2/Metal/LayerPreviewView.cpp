#include "MBWVideo2/Metal/LayerPreviewView.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <mutex>

namespace mbw {

// Frames published off the main thread wait here for the main queue: the latest only.
struct LayerPreviewThing::Mailbox {
    std::mutex mutex;
    platform::VideoFrame latest;
    bool posted = false;
    // Read and cleared on the main thread only.
    LayerPreviewThing* view = nullptr;
};

LayerPreviewThing::LayerPreviewThing(std::shared_ptr<RenderingPreviewObservable> previewer, QWidget* parent)
    : SimpleMetalRenderer(parent), previewer_(std::move(previewer)), mailbox_(std::make_shared<Mailbox>()) {
    MBW_ASSERT_MAIN_QUEUE();
    resize(kInitialSize);
    mailbox_->view = this;
    std::weak_ptr<Mailbox> weak = mailbox_;
    subscription_ = previewer_->lastSampleBufferPublisher().sink([weak](const platform::VideoFrame& frame) {
        const auto mailbox = weak.lock();
        if (!mailbox)
            return;
        if (platform::DispatchQueue::isMainThread()) {
            if (mailbox->view)
                mailbox->view->showFrame(frame);
            return;
        }
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->latest = frame;
            if (mailbox->posted)
                return;
            mailbox->posted = true;
        }
        platform::DispatchQueue::main()->async([mailbox] {
            platform::VideoFrame latest;
            {
                std::lock_guard lock(mailbox->mutex);
                latest = std::move(mailbox->latest);
                mailbox->latest = platform::VideoFrame();
                mailbox->posted = false;
            }
            if (mailbox->view)
                mailbox->view->showFrame(latest);
        });
    });
}

LayerPreviewThing::~LayerPreviewThing() {
    // After cancel() no delivery runs or starts; a hop already queued finds no view.
    subscription_.cancel();
    mailbox_->view = nullptr;
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->latest = platform::VideoFrame();
}

void LayerPreviewThing::showFrame(const platform::VideoFrame& frame) {
    // The null frame is "nothing to show".
    if (frame.isNull())
        flushAndRemoveImage();
    else
        acceptSample(frame);
}

} // namespace mbw
