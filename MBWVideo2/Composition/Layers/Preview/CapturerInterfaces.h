#pragma once
// The capturer and pooled-layer interfaces the display layers meet: what a capturer offers (frames, images, a
// still picture or pages) and what a pooled layer answers. Only the members the display layers call are here;
// the capturers that implement them build on these.

#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "Platform/Reactive/Publisher.h"

#include <QImage>
#include <QVariant>

#include <memory>

namespace mbw {

class BaseStreamImpl;

// The root of every capturer.
class AbstractCapturer {
public:
    virtual ~AbstractCapturer() = default;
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

// The page to show, none while there is none.
using PDFPageSubject = platform::CurrentValueSubject<std::shared_ptr<PDFPage>>;

// A still picture or a document's pages.
class StillImageCapable {
public:
    virtual ~StillImageCapable() = default;
    // True for a document: show pagePublisher()'s pages; false for a picture: show image().
    virtual bool usePagePublisher() const = 0;
    virtual QImage image() const = 0;
    virtual std::shared_ptr<PDFPageSubject> pagePublisher() = 0;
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
