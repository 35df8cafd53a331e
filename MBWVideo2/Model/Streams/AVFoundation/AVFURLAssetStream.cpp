/*
 * Plays a movie file as a video stream, where the stream owns only the asset and the playback
 * state lives in an object looked up by URL. File values take one path: probeMedia reads them from
 * an asset without touching a stream, then applyMedia stores size and rate in the stream and the
 * duration in the shared state. A stream built from a URL does both at once through resolveMedia,
 * while readJSON defers them until observableState or the base first needs them. Transport methods
 * only set fields of the shared state, so they act on every stream of that file.
 */
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"

#include "MBWVideo2/Buffers/MediaTimeExtensions.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace mbw {

using platform::MediaTime;

AVFURLAssetStream::AVFURLAssetStream(QString name, const QUrl& url) : BaseVideoImpl(std::move(name)) {
    avfMedia_ = URLAsset::assetWithURL(url);
    if (!avfMedia_)
        V2Logging::video()->error("Not opening movie {}: {}", loggableURL(url), URLAsset::refusalFor(url));
    resolveMedia();
}

AVFURLAssetStream::AVFURLAssetStream(QString name) : BaseVideoImpl(std::move(name)) {}

AVFURLAssetStream::AVFURLAssetStream(FromJSONTag tag) : BaseVideoImpl(tag) {}

std::optional<QUrl> AVFURLAssetStream::url() const {
    if (!avfMedia_)
        return std::nullopt;
    return avfMedia_->url();
}

void AVFURLAssetStream::setAvfMedia(std::shared_ptr<const URLAsset> asset) {
    // Must come before the assignment: applyMedia finds the playback state through url(), so a
    // pending read applied afterwards would put the old file's duration into the new file's state.
    settleSourceValuesBeforeSet();
    avfMedia_ = std::move(asset);
}

std::shared_ptr<ObservableSeekableVideo> AVFURLAssetStream::observableState() const {
    // While a deferred read is being applied, applyMedia calls back into this method, so
    // readDeferredSourceValues has to tolerate being re-entered.
    readDeferredSourceValues();
    return ObservablesForURLCache::shared().observableFor(url(), true);
}

// Size and rate are chosen independently and may come from different tracks: with 1920x1080 at 24
// and 1280x720 at 60 the result is 1920x1080 at 60. Without video tracks the size stays 0x0 and
// the rate 0, and the duration is still taken from the asset.
AVFURLAssetStream::MediaValues AVFURLAssetStream::probeMedia(const URLAsset& asset) {
    MediaValues values;
    for (const URLAsset::VideoTrack& track : asset.videoTracks()) {
        // Equal areas go to the later track.
        if (values.size.width() * values.size.height() <= track.naturalSize.width() * track.naturalSize.height())
            values.size = track.naturalSize;
        if (double(track.nominalFrameRate) > values.fps)
            values.fps = double(track.nominalFrameRate);
    }
    values.duration = asset.duration();
    return values;
}

void AVFURLAssetStream::resolveMedia() {
    if (avfMedia_)
        applyMedia(probeMedia(*avfMedia_));
}

void AVFURLAssetStream::applyMedia(const MediaValues& values) {
    setSize(values.size);
    // The playback state is shared with views, whose observers run on the main thread; a copy or a deferred read
    // may resolve on a worker, so the new duration travels there (and an unchanged one tells nobody).
    const MediaTime duration = values.duration;
    const std::shared_ptr<ObservableSeekableVideo> state = observableState();
    if (!(state->duration.get() == duration)) {
        if (platform::DispatchQueue::isMainThread())
            state->duration.set(duration);
        else
            platform::DispatchQueue::main()->async([weak = std::weak_ptr(state), duration] {
                if (const auto alive = weak.lock())
                    alive->duration.set(duration);
            });
    }
    // Through the setter: the rate comes from outside data and reaches the capturer.
    setWantedFps(values.fps);
}

void AVFURLAssetStream::play() {
    observableState()->isPlaying.set(true);
}

void AVFURLAssetStream::pause() {
    observableState()->isPlaying.set(false);
}

void AVFURLAssetStream::rewind() {
    // Only a seek target is set; the playhead position is not changed here.
    observableState()->nextSeekPosition.set(MediaTime::zero());
}

void AVFURLAssetStream::gotoEnd() {
    // An infinite target means the end without needing the duration, so whatever consumes
    // nextSeekPosition must accept a non-finite time.
    observableState()->nextSeekPosition.set(MediaTime::positiveInfinity());
}

std::vector<TransportAction> AVFURLAssetStream::transportParts() const {
    const bool playing = observableState()->isPlaying.get();
    return {TransportAction::beginning, playing ? TransportAction::pause : TransportAction::play,
            TransportAction::end};
}

QString AVFURLAssetStream::positionLabel() const {
    return observableState()->hhmmssLabel();
}

void AVFURLAssetStream::handleAction(TransportAction action) {
    switch (action) {
    case TransportAction::beginning:
        rewind();
        break;
    case TransportAction::end:
        gotoEnd();
        break;
    default:
        BaseVideoImpl::handleAction(action);
        break;
    }
}

namespace {
// The identity every movie stream without a file shares.
struct NoMovieFile {
    // With no members, any two values compare equal, which is what gives all streams without an
    // asset the same identity.
    bool operator==(const NoMovieFile&) const = default;
};
// Equal values must hash alike, so the result depends on the seed alone.
[[maybe_unused]] std::size_t qHash(NoMovieFile, std::size_t seed) {
    return seed;
}
} // namespace

SemanticIdentity AVFURLAssetStream::semanticIdentity() const {
    if (const auto file = url())
        return SemanticIdentity(*file);
    return SemanticIdentity(NoMovieFile{});
}

void AVFURLAssetStream::hashInto(StreamHasher& hasher) const {
    BaseVideoImpl::hashInto(hasher);
    const auto file = url();
    // Presence is hashed before the URL, and both follow url(), the same value equalToStream
    // compares, so this part of the hash agrees for equal streams.
    hasher.combine(file.has_value());
    if (file)
        hasher.combine(*file);
}

bool AVFURLAssetStream::equalToStream(const BaseStreamImpl& other) const {
    if (!BaseVideoImpl::equalToStream(other))
        return false;
    if (this == &other)
        return true;
    return url() == static_cast<const AVFURLAssetStream&>(other).url();
}

BaseStreamImpl::PrintedFields AVFURLAssetStream::fieldsToPrint() const {
    auto fields = BaseVideoImpl::fieldsToPrint();
    const auto file = url();
    fields.emplace_back(QStringLiteral("url"), file ? loggableURL(*file) : QStringLiteral("<no url>"));
    // Going through observableState means that printing a stream can trigger its pending read of
    // the file.
    fields.emplace_back(QStringLiteral("playhead"), MediaTimeExtensions::hhmmssLabel(observableState()->playheadPosition.get()));
    return fields;
}

QString AVFURLAssetStream::defaultImageName() const {
    // A movie, whatever sound it carries: the microphone's picture would have it taken for one.
    return QStringLiteral("Stream/Movie");
}

QString AVFURLAssetStream::serializerTypeName() const {
    return rawValue(StreamTypeMapping::AVFURLAssetStream);
}

void AVFURLAssetStream::readJSON(const Json& object) {
    BaseVideoImpl::readJSON(object);
    const Json* value = json::member(object, "url");
    const std::optional<QUrl> read = MBWCodableTransform<QUrl>::fromJSON(value);
    if (!read) {
        // Both failure paths return before avfMedia_ is assigned and before a read is deferred, so
        // the values the base has just read stay in place.
        V2Logging::mapping()->emergency("Could not get URL from mapping: {}",
                                        value ? "\"url\" is not the JSON text of a URL" : "no \"url\" key");
        return;
    }
    auto asset = URLAsset::assetWithURL(*read, true);
    if (!asset) {
        V2Logging::mapping()->emergency("Could not get URL from mapping: {} ({})", URLAsset::refusalFor(*read),
                                        loggableURL(*read));
        return;
    }
    avfMedia_ = std::move(asset);
    // The file is opened when its values are first wanted, not while a document is read; the probe holds the
    // asset, not the stream.
    deferSourceValues([asset = avfMedia_]() -> SourceApply {
        return [values = probeMedia(*asset)](BaseVisibleImpl& stream) {
            static_cast<AVFURLAssetStream&>(stream).applyMedia(values);
        };
    }, QStringLiteral("movie ") + avfMedia_->url().toString());
}

void AVFURLAssetStream::writeJSON(Json& object) const {
    BaseVideoImpl::writeJSON(object);
    // Without an asset no "url" is added here, so a URL that readJSON refused is not carried over
    // by this class.
    if (const auto file = url())
        if (auto text = MBWCodableTransform<QUrl>::toJSON(*file))
            object["url"] = std::move(*text);
}

void registerAVFURLAssetStreamType() {
    registerStreamType<AVFURLAssetStream>(StreamTypeMapping::AVFURLAssetStream);
}

} // namespace mbw
