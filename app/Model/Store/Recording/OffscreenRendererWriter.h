#pragma once
// The offscreen renderer with the recording: while a movie is open, every frame the renderer publishes, every
// microphone buffer of the recording sessions and every application-audio buffer of the audio tap go into it.
//
//   auto renderer = OffscreenRendererWriter::create(sceneList, factory, renderSlice, owner);
//   renderer->setSessions(RecordingSessions::create(owner, recordingSlice(store), renderer));
//   renderer->listenForRenderedFrames();
//   renderer->createWriter(url, audioSettings, renderSlice->state());   // throws; see RecordingWriter
//   renderer->finishWriting([] { /* main queue: the movie is complete */ });
//
// The movie is written at what the renderer renders: the render settings as corrected for output.
//
// Threads: see RecordingWriter. Frames are appended on the render thread, where the renderer publishes them.

#include "app/Model/Store/Recording/BufferSink.h"
#include "app/Model/Store/Recording/RecordingSessions.h"
#include "app/Model/Store/Recording/RecordingWriter.h"
#include "app/Model/Store/Rendering/OffscreenRenderer.h"

#include <functional>
#include <memory>

namespace mbw {

class OffscreenRendererWriter final : public OffscreenRenderer, public BufferSink {
public:
    static std::shared_ptr<OffscreenRendererWriter> create(const std::shared_ptr<SceneListSlice>& sceneList,
                                                           const std::shared_ptr<CapturerFactory>& factory,
                                                           const std::shared_ptr<VideoSettingsSlice>& renderSlice,
                                                           const StreamStateAndActions<WorldState>& owner);
    static std::shared_ptr<OffscreenRendererWriter> create(Sources sources,
                                                           std::shared_ptr<RenderComposition> composition,
                                                           std::shared_ptr<RecordingWriter> recorder = nullptr);

    OffscreenRendererWriter(Key, Sources sources, std::shared_ptr<RenderComposition> composition,
                            std::shared_ptr<RecordingWriter> recorder);
    ~OffscreenRendererWriter() override;

    // The microphone side; set once, right after creation. Main thread.
    const std::shared_ptr<RecordingSessions>& sessions() const { return sessions_; }
    void setSessions(std::shared_ptr<RecordingSessions> sessions) { sessions_ = std::move(sessions); }

    // Every published frame goes to the recording writer from now on, on the render thread. Once. Main thread.
    void listenForRenderedFrames();

    // Opens the movie at the settings' output size and rate; throws as RecordingWriter::createWriter. Main thread.
    void createWriter(const QUrl& url, const AudioRecordingState& audioSettings,
                      const VideoRecordingState& videoSettings);
    // Stops the microphone buffers and finishes the movie; `handler` runs on the main queue once it is complete
    // (never when nothing was recording). Main thread.
    void finishWriting(std::function<void()> handler);

    const std::shared_ptr<RecordingWriter>& recorder() const { return recorder_; }
    std::shared_ptr<VideoWriter> writer() const { return recorder_->writer(); }

    void saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer) override;
    void saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) override;
    void saveAppAudioSampleBufferToWriter(const platform::AudioBuffer& buffer) override;

private:
    std::shared_ptr<RecordingWriter> recorder_;
    platform::CancellableSet frameSubscriptions_;
    std::shared_ptr<RecordingSessions> sessions_;
};

} // namespace mbw
