/*
 * Supplies the pieces a layer tree test plugs together: streams go to a factory, the factory hands
 * out capturers, and the test keeps hold of both to drive or inspect them. What joins them is the
 * semantic identity of a stream, since the factory files capturers under it, while the state and
 * the name lookup go by stream id instead. The capturers are passive: a frame, image or page
 * appears only when the test sends one through the public subject.
 */
#pragma once
// Stand-ins for the layer tree tests: streams whose source can be named, capturers of every capability, a
// capturer factory that keeps one capturer per source, the store's state and its names, and a log capture.

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Lifecycle/LifecycleEvent.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/BaseAudioImpl.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/VideoFrame.h"
#include "Platform/Movie/MoviePlayer.h"
#include "Platform/Reactive/PassthroughSubject.h"
#include "testing/ChannelLogCapture.h"
#include "testing/SolidFrames.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tree_test {

using namespace mbw;

// A stream with a picture and a frame rate whose source can be named (and renamed: another target).
class VideoStream final : public BaseVideoImpl {
public:
    // The parameter hides the member of the same name, so the move takes from the argument into
    // the field.
    explicit VideoStream(QString name, QString source = {}) : BaseVideoImpl(std::move(name)), source(std::move(source)) {}
    QString serializerTypeName() const override { return QStringLiteral("TreeTestVideoStream"); }
    // An empty source falls back to the identity of the base class. With a source set, two streams
    // of the same source have equal identities and so share one capturer in FakeFactory, whatever
    // their ids are.
    SemanticIdentity semanticIdentity() const override {
        return source.isEmpty() ? BaseVideoImpl::semanticIdentity() : SemanticIdentity(source);
    }
    // Read anew at each semanticIdentity() call. Changing it from "a" to "b" makes the next
    // factory request miss the entry for "a" and make a second capturer; the first one stays filed
    // under "a".
    QString source;
};

// A still picture or a document: a picture without a frame rate.
class PictureStream final : public BaseVisibleImpl {
public:
    explicit PictureStream(QString name, QString source = {})
        : BaseVisibleImpl(std::move(name)), source(std::move(source)) {}
    QString serializerTypeName() const override { return QStringLiteral("TreeTestPictureStream"); }
    // Same rule as for VideoStream: the source when there is one, otherwise the identity of the
    // base class.
    SemanticIdentity semanticIdentity() const override {
        return source.isEmpty() ? BaseVisibleImpl::semanticIdentity() : SemanticIdentity(source);
    }
    QString source;
};

// A stream without a picture. It is no BaseVisibleImpl, so it cannot be passed to
// FakeFactory::capturerForStream.
class SoundStream final : public BaseAudioImpl {
public:
    using BaseAudioImpl::BaseAudioImpl;
    QString serializerTypeName() const override { return QStringLiteral("TreeTestSoundStream"); }
};

struct FrameCapturer : AbstractCapturer, AVFSampleBufferPublishableCapturer {
    platform::Publisher<platform::VideoFrame> publisherForStream() override { return frames; }
    // A passthrough subject keeps no value, so a frame sent before anyone subscribes is lost.
    // Tests have to send after the layer under test has subscribed.
    platform::PassthroughSubject<platform::VideoFrame> frames;
};

// Carries the same payload type as FrameCapturer. The interface alone tells the two apart, which
// is why they are separate types.
struct ImageCapturer : AbstractCapturer, AVFCGImagePublishableCapturer {
    platform::Publisher<platform::VideoFrame> publisherForStream() override { return images; }
    platform::PassthroughSubject<platform::VideoFrame> images;
};

// A player of a file that does not exist: a real player that never decodes anything.
inline std::shared_ptr<platform::MoviePlayer> idlePlayer() {
    platform::MoviePlayer::Options options;
    options.playAudio = false;
    return platform::MoviePlayer::create(QStringLiteral("/nonexistent/tree-test.mov"), options);
}

// Returns the player it was given, unchanged, so passing null gives a movie capturer without a
// player.
struct MovieCapturer : AbstractCapturer, MovieCapable {
    explicit MovieCapturer(std::shared_ptr<platform::MoviePlayer> player) : moviePlayer(std::move(player)) {}
    std::shared_ptr<platform::MoviePlayer> player() const override { return moviePlayer; }
    std::shared_ptr<platform::MoviePlayer> moviePlayer;
};

// The image and the page subject are both available whatever the flag says; `pages` only sets the
// answer of usePagePublisher().
struct StillCapturer : AbstractCapturer, StillImageCapable {
    StillCapturer(bool pages, QImage picture) : pages(pages), picture(std::move(picture)) {}
    bool usePagePublisher() const override { return pages; }
    QImage image() const override { return picture; }
    std::shared_ptr<PDFPageSubject> pagePublisher() override { return subject; }
    bool pages;
    QImage picture;
    // Built from a null page pointer, so there is no page until the test sends one.
    std::shared_ptr<PDFPageSubject> subject = std::make_shared<PDFPageSubject>(std::shared_ptr<PDFPage>());
};

// Offers nothing a layer could show.
struct BareCapturer : AbstractCapturer {};

// Frames and a movie at once: the frames come first.
struct FramesAndMovieCapturer : AbstractCapturer, AVFSampleBufferPublishableCapturer, MovieCapable {
    platform::Publisher<platform::VideoFrame> publisherForStream() override { return frames; }
    std::shared_ptr<platform::MoviePlayer> player() const override { return moviePlayer; }
    platform::PassthroughSubject<platform::VideoFrame> frames;
    std::shared_ptr<platform::MoviePlayer> moviePlayer = idlePlayer();
};

// One capturer per source, made by `make` on first request (null: the factory has none for that stream).
class FakeFactory final : public CapturerFactory {
public:
    using Maker = std::function<std::shared_ptr<AbstractCapturer>(const std::shared_ptr<BaseVisibleImpl>&)>;
    explicit FakeFactory(Maker make) : make_(std::move(make)) {}

    // Needs a non-null stream. The key is the identity at the time of the call, not one remembered
    // from an earlier request.
    std::shared_ptr<AbstractCapturer> capturerForStream(const std::shared_ptr<BaseVisibleImpl>& stream) override {
        // Counts each request, including those served from the map and those that end in null.
        ++requests;
        const SemanticIdentity source = stream->semanticIdentity();
        const auto found = capturers_.find(source);
        if (found != capturers_.end())
            return found->second;
        auto capturer = make_(stream);
        // Null is not stored, so a later request for the same source runs `make_` again and can
        // then succeed.
        if (capturer)
            capturers_.emplace(source, capturer);
        return capturer;
    }
    // Runs the work at once on the calling thread, without taking a lock.
    void syncCachedCompositors(const std::function<void()>& work) override { work(); }
    // The same subject on each call, so a test can fetch it here and send events to whoever
    // subscribed earlier.
    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> lifecycleEvents() const override { return events_; }

    // Looks up without making a capturer or raising `requests`. Null means either that none was
    // made for the stream's present identity or that the one made is not a T.
    template <typename T>
    std::shared_ptr<T> capturerFor(const BaseStreamImpl& stream) const {
        const auto found = capturers_.find(stream.semanticIdentity());
        return found == capturers_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
    }

    int requests = 0;

private:
    Maker make_;
    std::unordered_map<SemanticIdentity, std::shared_ptr<AbstractCapturer>> capturers_;
    std::shared_ptr<platform::PassthroughSubject<LifecycleEvent>> events_ =
        std::make_shared<platform::PassthroughSubject<LifecycleEvent>>();
};

// The store's state as capturers and compositions see it.
struct TestState {
    std::vector<StreamRef> streams;

    // Goes by id, so an outdated instance of a stream leads to the instance now held in `streams`.
    std::shared_ptr<BaseStreamImpl> latestOf(const BaseStreamImpl& stream) const { return latestOf(stream.id()); }
    // No id and an unknown id both give null; with duplicate ids the first in the list wins.
    std::shared_ptr<BaseStreamImpl> latestOf(std::optional<QUuid> id) const {
        if (!id)
            return nullptr;
        for (const auto& stream : streams)
            if (stream->id() == *id)
                return stream;
        return nullptr;
    }
    std::optional<Scene> selectedScene() const { return std::nullopt; }
};

// Names streams it knows; "<unknown>" for others.
class Names final : public MovieCapableActions {
public:
    QString nameForObjectWithID(const QUuid& id) const override {
        for (const auto& stream : streams)
            if (stream->id() == id)
                return stream->name();
        return QStringLiteral("<unknown>");
    }
    // Separate from TestState::streams: a test that wants real names has to fill this list as
    // well.
    std::vector<StreamRef> streams;
};

using Channel = testing_support::LogChannel;
using LogCapture = testing_support::ChannelLogCapture;

inline platform::VideoFrame frameOf(QColor color, int width = 8, int height = 8) {
    return testing_support::solidFrame(color, width, height);
}
using testing_support::pixel;

// QUuid prints in lower case with braces by default; stream layers are named in upper case without
// them.
inline QString layerName(const BaseStreamImpl& stream) {
    return stream.id().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace tree_test
