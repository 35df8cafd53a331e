#pragma once
// The stream of a movie file. It holds the file as an asset, takes the picture size and frame rate from the
// file's video tracks, and keeps its playback state in the one ObservableSeekableVideo of its file
// (ObservablesForURLCache), so every stream of one file, in any scene and across deep copies, shows and controls
// one playback.
//
// Movie URLs are local files only: the URL comes from the workspace document, and a document must not be able to
// make the program fetch from the network or open devices or pipes. A URL of another kind is refused when the
// stream is made and when it is read: the stream then has no asset (see URLAsset.h, which also opens the file
// with FFmpeg's protocol whitelist set to "file").
//
// Created and changed on the main thread like every stream (see BaseStreamImpl.h). A stream made from a URL reads
// its file at once; one read from JSON reads it on the first use of a value the file gives.

#include "MBWVideo2/Model/Streams/AVFoundation/URLAsset.h"
#include "MBWVideo2/Model/Streams/BaseVideoImpl.h"
#include "MBWVideo2/Model/Streams/PlaybackState.h"

namespace mbw {

class AVFURLAssetStream final : public BaseVideoImpl, public StreamFromURL, public SeekableVideo {
public:
    // The asset of the file at `url` (none for a URL that is no local file, with an error line), then its size,
    // frame rate and duration.
    AVFURLAssetStream(QString name, const QUrl& url);
    // No asset.
    explicit AVFURLAssetStream(QString name);
    explicit AVFURLAssetStream(FromJSONTag);

    const std::shared_ptr<const URLAsset>& avfMedia() const { return avfMedia_; }
    // Plain storage: the file is not read again (a read still pending from the JSON form runs first; an awaited one
    // is given up).
    void setAvfMedia(std::shared_ptr<const URLAsset> asset);

    // The asset's URL; absent without an asset.
    std::optional<QUrl> url() const override;
    // The shared playback state of url(), looked up on every call (after a pending read of the file, which sets
    // its duration).
    std::shared_ptr<ObservableSeekableVideo> observableState() const override;

    // ---- Transport
    void play() override;
    void pause() override;
    void rewind();
    void gotoEnd();
    // beginning, pause or play (as the movie plays or not), end.
    std::vector<TransportAction> transportParts() const override;
    // "<playhead> / <duration>".
    QString positionLabel() const override;
    // beginning and end set the seek target, play and pause the playing state; previous and next do nothing.
    void handleAction(TransportAction action) override;

    // The URL: one capturer per file. Streams without an asset share one identity.
    SemanticIdentity semanticIdentity() const override;
    void hashInto(StreamHasher& hasher) const override;
    // The video base's equality and equal URLs (two absent ones equal).
    bool equalToStream(const BaseStreamImpl& other) const override;
    PrintedFields fieldsToPrint() const override;
    QString defaultImageName() const override;

    QString serializerTypeName() const override;
    // Adds "url" (URL text). Reading a usable URL makes a new asset and takes size, rate and duration from the
    // file, when they are first asked for (see BaseVisibleImpl::readDeferredSourceValues); a missing, unreadable
    // or refused URL logs an emergency line and leaves the stream without an asset.
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    // What the file gives: the largest video track's size, the fastest rate, the duration. Any thread.
    struct MediaValues {
        QSizeF size{0, 0};
        double fps = 0;
        platform::MediaTime duration = platform::MediaTime::zero();
    };
    static MediaValues probeMedia(const URLAsset& asset);
    void applyMedia(const MediaValues& values);
    void resolveMedia();

    std::shared_ptr<const URLAsset> avfMedia_;
};

void registerAVFURLAssetStreamType();

} // namespace mbw
