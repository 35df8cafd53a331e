#pragma once
// The capturer and pooled-layer interfaces the display layers meet: what a capturer offers (frames, images, a
// still picture or pages) and what a pooled layer answers. Only the members the display layers call are here;
// the capturers that implement them build on these.

#include "MBWVideo2/Capture/Core/StreamDebugger.h"
#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"

#include <QImage>
#include <QVariant>

#include <QSizeF>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class MoviePlayer;
}

namespace mbw {

class BaseStreamImpl;
class BaseVisibleImpl;
class LifecycleEvent;

// What the capturer factory tells every capturer it keeps.
class CapturerLifecycle {
public:
    virtual ~CapturerLifecycle() = default;
    // A cached capturer is handed out again, for `stream` (a newer value or another stream of the same source).
    virtual void capturerBeingReused(const std::shared_ptr<BaseStreamImpl>& stream) = 0;
    // The factory dropped the capturer: it stops everything it started; its frame publishers finish.
    virtual void capturerBeingDestroyed() = 0;
};

// The root of every capturer: the subscriptions it keeps alive and the debugger it writes its lines to. The
// defaults keep no stream; being destroyed ends the subscriptions. Header-only, so the display layers need not
// link the capture parts.
class AbstractCapturer : public CapturerLifecycle {
public:
    AbstractCapturer() : debugging_(SimpleStreamDebugger::create()) {}
    AbstractCapturer(const AbstractCapturer&) = delete;
    AbstractCapturer& operator=(const AbstractCapturer&) = delete;

    // Does nothing: only capturers that keep a stream rebind.
    void capturerBeingReused(const std::shared_ptr<BaseStreamImpl>&) override {}
    // Cancels every subscription in subscriptions(). Overrides stop their own work first, then call this.
    void capturerBeingDestroyed() override { subscriptions_.clear(); }

    // What the capturer keeps alive; a subscription ends when the set is cleared. Thread-safe.
    platform::CancellableSet& subscriptions() { return subscriptions_; }

    // Never null: a SimpleStreamDebugger named "Not Set" until another is put in place. Any thread.
    std::shared_ptr<StreamDebugger> debugging() const {
        std::lock_guard lock(debuggingMutex_);
        return debugging_;
    }
    // The new debugger first takes over the current one's state, then replaces it; later lines go to the new one
    // only. Null is ignored. Any thread.
    void setDebugging(std::shared_ptr<StreamDebugger> debugger) {
        if (!debugger)
            return;
        debugger->takeStateFrom(*debugging());
        std::lock_guard lock(debuggingMutex_);
        debugging_ = std::move(debugger);
    }

private:
    platform::CancellableSet subscriptions_;
    mutable std::mutex debuggingMutex_;
    std::shared_ptr<StreamDebugger> debugging_; // guarded by debuggingMutex_
};

// Publishes frames (cameras, screens) on its delivery queue.
class AVFSampleBufferPublishableCapturer {
public:
    virtual ~AVFSampleBufferPublishableCapturer() = default;
    virtual platform::Publisher<platform::VideoFrame> publisherForStream() = 0;
};

// Publishes window images (window, application and web-page capture), on any thread.
class AVFCGImagePublishableCapturer {
public:
    virtual ~AVFCGImagePublishableCapturer() = default;
    virtual platform::Publisher<platform::VideoFrame> publisherForStream() = 0;
};

// Size of the last video frame delivered; none before the first.
class AVFLastSampleBufferSize {
public:
    virtual ~AVFLastSampleBufferSize() = default;
    virtual std::optional<QSizeF> lastSeenSampleBufferSize() const = 0;
};

// A movie: the composition shows the player's frames.
class MovieCapable {
public:
    virtual ~MovieCapable() = default;
    // Never null.
    virtual std::shared_ptr<platform::MoviePlayer> player() const = 0;
};

// A device capturer that can take its device again as its session's input.
class ReconnectableCapturer {
public:
    virtual ~ReconnectableCapturer() = default;
    virtual void tryReconnectingSourceDevice() = 0;
};

// Where capturer cache changes (and scene changes) are announced, on the main queue.
class StreamLifecycle {
public:
    virtual ~StreamLifecycle() = default;
    virtual std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> lifecycleEvents() const = 0;
};

// Gives the shared capturer of a visible stream's source. Main thread.
class CapturerFactory : public StreamLifecycle {
public:
    // The cached capturer for the stream's semantic identity, or a new one; null when none can be made.
    virtual std::shared_ptr<AbstractCapturer> capturerForStream(const std::shared_ptr<BaseVisibleImpl>& stream) = 0;
    // Runs `work` at once as one work cycle: at its end, capturers not asked for during it are dropped.
    virtual void syncCachedCompositors(const std::function<void()>& work) = 0;
};

// The page to show, none while there is none.
using PDFPageSubject = platform::CurrentValueSubject<std::shared_ptr<PDFPage>>;
// The picture to show, a null one while there is none.
using PictureSubject = platform::CurrentValueSubject<QImage>;

// A still picture or a document's pages.
class StillImageCapable {
public:
    virtual ~StillImageCapable() = default;
    // True for a document: show pagePublisher()'s pages; false for a picture: show image().
    virtual bool usePagePublisher() const = 0;
    virtual QImage image() const = 0;
    virtual std::shared_ptr<PDFPageSubject> pagePublisher() = 0;
    // For a capturer that makes its picture later: image() as it becomes known, which a picture's layer follows.
    // Null (the default) when image() is final from the start.
    virtual std::shared_ptr<PictureSubject> picturePublisher() { return nullptr; }
};

// A layer the layer pool parks and hands out again.
class CacheableLayer {
public:
    virtual ~CacheableLayer() = default;
    virtual void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                             const std::shared_ptr<BaseStreamImpl>& stream) = 0;
    virtual void layerPutIntoPool() = 0;
    virtual void cleanUp() = 0;
};

// A layer matched with a layer of the next scene by a value of any type.
class InterSceneAnimatable {
public:
    virtual ~InterSceneAnimatable() = default;
    virtual QVariant contextualSemanticID() const = 0;
    virtual void setContextualSemanticID(const QVariant& id) = 0;
};

} // namespace mbw
