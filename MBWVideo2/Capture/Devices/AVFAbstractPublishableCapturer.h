#pragma once
// A session-based capturer that publishes what its output captures: video frames through publisherForStream(),
// audio buffers through audioPublisherForStream(), and the size of the last video frame. Both publishers finish
// when the capturer is destroyed (capturerBeingDestroyed(), or its release).
//
// Threads: samples are published on sampleBufferQueue(), one at a time, in capture order; subscribers that touch
// layers or the store hop to the main queue themselves. lastSeenSampleBufferSize() may be read from any thread.
// The output's handler holds the publishing state, not the capturer, so a capturer is never released on its
// sample queue by a delivery.

#include "MBWVideo2/Capture/Devices/AbstractAVSessionBasedCapturer.h"

#include "Platform/Media/AudioBuffer.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Reactive/Publisher.h"

#include <QSizeF>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace mbw {

class AVFAbstractPublishableCapturer : public AbstractAVSessionBasedCapturer,
                                       public AVFSampleBufferPublishableCapturer,
                                       public AVFLastSampleBufferSize {
public:
    // Finishes both publishers.
    ~AVFAbstractPublishableCapturer() override;

    // Frames as captured, from the moment of subscription (no replay). A new view of one subject on every call.
    platform::Publisher<platform::VideoFrame> publisherForStream() override;
    // Audio buffers as captured; the same rules.
    platform::Publisher<platform::AudioBuffer> audioPublisherForStream();

    // The audio buffers published that end after the host clock's now, oldest first: a source that hands over its
    // sound ahead of the clock (seconds at a time) has given them already, and a subscriber that comes now would
    // not get them. At most kMaxAudioAhead of sound, in however many buffers. Any thread.
    std::vector<platform::AudioBuffer> audioAheadOfClock() const;
    // Far above what a source renders ahead (a server's tone source: 2 s).
    static constexpr std::chrono::milliseconds kMaxAudioAhead{10000};

    // The size of the last video frame published; absent before the first. Audio leaves it as it is.
    std::optional<QSizeF> lastSeenSampleBufferSize() const override;

    // One captured sample (the output's handler calls it on sampleBufferQueue()): a video frame sets the size
    // (a null frame, which carries no picture, does not) and is published, an audio buffer is published.
    void captureOutput(const platform::CaptureSample& sample);

    // Makes this capturer the handler of output() on sampleBufferQueue(); nothing without an output. Overrides
    // make their output, add it to the session, keep it with setOutput(), then call this.
    void addApplicableOutputToSession() override;

    // Finishes the publishers, then tears the session down.
    void capturerBeingDestroyed() override;

protected:
    // `dumpFirstFrameInfo`: log the first frame's format with the capturer's description (captureDescription()
    // at its latest set-up), once in the whole process, for whichever such capturer gets there first.
    AVFAbstractPublishableCapturer(std::string queueName, bool dumpFirstFrameInfo,
                                   std::shared_ptr<platform::DispatchQueue> queue = nullptr);

    // What a video capturer's addApplicableOutputToSession() does: a video output in the native format that drops
    // late frames, made and added when the session has none yet, then addApplicableOutputToSession() of this
    // class. Without a session it logs and does nothing.
    void addVideoOutputDroppingLateFrames();

private:
    struct Delivery;
    std::shared_ptr<Delivery> delivery_;
};

} // namespace mbw
