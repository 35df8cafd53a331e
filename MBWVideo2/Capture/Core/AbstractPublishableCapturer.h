#pragma once
// A capturer that publishes values of one type (window images, for the window capturer and the capturers built on
// it). Subclasses send each value into bufferSubject() on the thread they choose and keep their subscriptions in
// subscriptions(); an override of capturerBeingDestroyed() stops its sources first, then calls this class's.
//
// `Capabilities` are the capability interfaces whose publisherForStream() this class answers, e.g.
//   class WindowCapturer : public AbstractPublishableCapturer<platform::VideoFrame, AVFCGImagePublishableCapturer>

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "Platform/Reactive/Publisher.h"

#include <memory>

namespace mbw {

template <typename T, typename... Capabilities>
class AbstractPublishableCapturer : public AbstractCapturer, public Capabilities... {
public:
    AbstractPublishableCapturer() : bufferSubject_(std::make_shared<platform::PassthroughSubject<T>>()) {}

    // Values sent while nobody subscribes are lost; after capturerBeingDestroyed() sends are ignored.
    platform::PassthroughSubject<T>& bufferSubject() const { return *bufferSubject_; }

    // A new view on the one subject at every call: every subscriber gets the values sent after it subscribed.
    // Once the capturer is destroyed a new subscriber completes at once.
    // It overrides where the base declares it (the preview's capturer interfaces) and starts it elsewhere, so it
    // cannot say `override`; Clang asks for the word wherever other members of the class have it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
    virtual platform::Publisher<T> publisherForStream() { return *bufferSubject_; }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

    // Finishes the publishers, then ends the subscriptions.
    void capturerBeingDestroyed() override {
        bufferSubject_->complete();
        AbstractCapturer::capturerBeingDestroyed();
    }

private:
    const std::shared_ptr<platform::PassthroughSubject<T>> bufferSubject_;
};

} // namespace mbw
