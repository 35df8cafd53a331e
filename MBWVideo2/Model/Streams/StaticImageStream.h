#pragma once
// The input that shows a picture file: a still image, or a PDF document one page at a time. The stream holds the
// file's URL, the picture's size and the page state; the still-image capturer loads the file and shows the
// current page.
//
// A PDF document's size is that of the page shown (in points), and the stream sets the page state's page count
// when it reads the file. A stream read from JSON reads its file on the first use of a value the file gives (see
// BaseVisibleImpl::readDeferredSourceValues), not while the document is read.
//
// The page state (ObservablePageable) is shared by a stream and its deep copies: the application changes a stream
// by replacing it with a changed copy, and the capturer and views that watch the page state must see the change.
//
// Created and changed on the main thread like every stream (see BaseStreamImpl.h).

#include "MBWVideo2/Model/Streams/BaseVisibleImpl.h"
#include "MBWVideo2/Model/Streams/PlaybackState.h"
#include "MBWVideo2/Model/Streams/Transport.h"

#include <atomic>

namespace mbw {

class StaticImageStream final : public BaseVisibleImpl,
                                public StreamFromURL,
                                public PageableStream,
                                public Transportable {
public:
    // Named after the file; the picture's size when the file can be read. Transport controls for a PDF file.
    explicit StaticImageStream(const QUrl& url);
    // No file, no transport.
    explicit StaticImageStream(QString name);
    explicit StaticImageStream(FromJSONTag);

    // Whether the URL's file name extension names a PDF document (the contents are not looked at).
    static bool representsAPDF(const QUrl& url);

    std::optional<QUrl> url() const override { return url_; }
    // Changes neither the size nor the transport: they follow at the next read or write of the JSON form. (A
    // read of the earlier file still pending runs first; an awaited one is given up.)
    void setURL(std::optional<QUrl> url) {
        settleSourceValuesBeforeSet();
        url_ = std::move(url);
    }

    // After a pending read of the file, which sets the page count of a document.
    std::shared_ptr<ObservablePageable> observableState() const override;

    // ---- Transport: previous and next for a document, nothing for a picture.
    std::vector<TransportAction> transportParts() const override;
    QString positionLabel() const override;
    // next and previous step the page within the document (see ObservablePageable); every action writes the page
    // number, so observers hear of each press. A step to another page takes that page's size.
    void handleAction(TransportAction action) override;

    // The URL: streams of one file share a capturer; streams without a file share one identity too.
    SemanticIdentity semanticIdentity() const override;
    // The base's copy, then the page state of this stream handed to the copy.
    std::shared_ptr<BaseStreamImpl> deepCopy() const override;
    QString defaultImageName() const override;

    QString serializerTypeName() const override;
    // Adds "url" (URL text). Reading then takes the size (and a document's page count) from the file when it can
    // be read; in both directions a present URL sets the transport again from its extension.
    void readJSON(const Json& object) override;
    void writeJSON(Json& object) const override;

private:
    // The picture's size, or a document's page count and shown page's size, when the file can be read; otherwise
    // nothing changes.
    void readParamsFromAsset();
    // What the file gives (nothing when it cannot be read): any thread.
    struct AssetValues {
        std::optional<int> pageCount;
        std::optional<QSizeF> size;
    };
    static AssetValues probeAsset(const QUrl& url, std::int64_t pageIndex);
    void applyAsset(const AssetValues& values);
    void updateTransportControls() const;

    std::shared_ptr<ObservablePageable> observableState_ = std::make_shared<ObservablePageable>();
    std::optional<QUrl> url_;
    // Recomputed by writeJSON too, which is why it is mutable; atomic because a save writes on its own queue while
    // the main thread reads it.
    mutable std::atomic<bool> hasTransportControls_{false};
};

void registerStaticImageStreamType();

} // namespace mbw
