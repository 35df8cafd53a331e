#include "app/Model/Store/Recording/OffscreenRendererWriter.h"

#include "app/Logging/AppLogging.h"

namespace mbw {

std::shared_ptr<OffscreenRendererWriter>
OffscreenRendererWriter::create(const std::shared_ptr<SceneListSlice>& sceneList,
                                const std::shared_ptr<CapturerFactory>& factory,
                                const std::shared_ptr<VideoSettingsSlice>& renderSlice,
                                const StreamStateAndActions<WorldState>& owner) {
    Sources sources{sceneList->statePublisher(), renderSlice->statePublisher(), factory->lifecycleEvents()};
    return create(std::move(sources), makeRenderingComposition(renderSlice->state().forOutput(), factory, owner));
}

std::shared_ptr<OffscreenRendererWriter> OffscreenRendererWriter::create(Sources sources,
                                                                         std::shared_ptr<RenderComposition> composition,
                                                                         std::shared_ptr<RecordingWriter> recorder) {
    if (!recorder)
        recorder = std::make_shared<RecordingWriter>();
    auto renderer = std::make_shared<OffscreenRendererWriter>(Key{}, std::move(sources), std::move(composition),
                                                              std::move(recorder));
    renderer->start();
    return renderer;
}

OffscreenRendererWriter::OffscreenRendererWriter(Key key, Sources sources,
                                                 std::shared_ptr<RenderComposition> composition,
                                                 std::shared_ptr<RecordingWriter> recorder)
    : OffscreenRenderer(key, std::move(sources), std::move(composition)), recorder_(std::move(recorder)) {}

OffscreenRendererWriter::~OffscreenRendererWriter() {
    AppLogging::deinit()->debug("OffscreenRendererWriter - bye");
    frameSubscriptions_.clear();
}

void OffscreenRendererWriter::listenForRenderedFrames() {
    MBW_ASSERT_MAIN_QUEUE();
    // Straight from the render thread, with no hop: the recording writer takes appends from any thread, and a
    // busy main thread must not cost the movie a frame. The delivery holds the recorder only while it appends,
    // and the destructor's cancel waits for a delivery under way, so the recorder always ends on the main thread.
    std::weak_ptr<RecordingWriter> recorder = recorder_;
    // The output counts a frame in which a playing movie stood still before it publishes it, on this same
    // queue: a count grown since the frame before is this frame's.
    std::weak_ptr<PeriodicLayerRenderer> output = treeRenderer();
    auto repeatedSeen = std::make_shared<std::uint64_t>(treeRenderer()->statistics().repeated);
    frameSubscriptions_.insert(treeRenderer()->previewFrameTexturePublisher().sink(
        [recorder, output, repeatedSeen](const platform::VideoFrame& frame) {
            if (frame.isNull())
                return;
            bool repeats = false;
            if (const auto renderer = output.lock()) {
                const std::uint64_t repeated = renderer->statistics().repeated;
                repeats = repeated != *repeatedSeen;
                *repeatedSeen = repeated;
            }
            if (const auto writer = recorder.lock())
                writer->saveVideoSampleBufferToWriter(frame, repeats);
        }));
}

void OffscreenRendererWriter::createWriter(const QUrl& url, const AudioRecordingState& audioSettings,
                                           const VideoRecordingState& videoSettings) {
    recorder_->createWriter(url, audioSettings, videoSettings.forOutput());
}

void OffscreenRendererWriter::finishWriting(std::function<void()> handler) {
    MBW_ASSERT_MAIN_QUEUE();
    if (sessions_)
        sessions_->stopListeningForMicrophoneBuffers();
    recorder_->finishWriting(std::move(handler));
}

void OffscreenRendererWriter::saveVideoSampleBufferToWriter(const platform::VideoFrame& buffer) {
    recorder_->saveVideoSampleBufferToWriter(buffer);
}

void OffscreenRendererWriter::saveMicrophoneSampleBufferToWriter(const platform::AudioBuffer& buffer) {
    recorder_->saveMicrophoneSampleBufferToWriter(buffer);
}

void OffscreenRendererWriter::saveAppAudioSampleBufferToWriter(const platform::AudioBuffer& buffer) {
    recorder_->saveAppAudioSampleBufferToWriter(buffer);
}

} // namespace mbw
