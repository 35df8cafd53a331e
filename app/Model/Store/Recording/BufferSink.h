#pragma once
// Where the recording's buffers go: rendered frames, microphone buffers and application-audio buffers, each
// through its own operation. The recording writer is the one sink; the microphone side holds it weakly.
//
// Threads: video comes from the main thread, the microphone from its capturer's sample queue, application audio
// from the playthrough's sample queue; a sink takes all three at once.

#include "Platform/Media/AudioBuffer.h"
#include "Platform/Media/VideoFrame.h"

namespace mbw {

class BufferSink {
public:
    virtual ~BufferSink() = default;
    virtual void saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer) = 0;
    virtual void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) = 0;
    virtual void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer& buffer) = 0;
};

} // namespace mbw
