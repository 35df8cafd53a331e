#pragma once
// The capturer of a still-image input: a picture file, or a PDF document shown one page at a time. It draws
// nothing itself: the layer tree shows image() in an image layer, or, for a document, the pages that
// pagePublisher() sends in a PDF page layer.
//
//   auto capturer = AVFAssetStillCapturer<WorldState>::make(store, imageStream);   // throws NoURL without a URL
//
// Page turning never comes as commands: the capturer follows the input's page state (ObservablePageable), and
// on every page number it sends that page. The page number is held within 0 ... count-1; one outside is
// written back held, so the state, its label and the page shown agree. A page already sent is not sent again.
// The capturer writes the document's page count into the page state once it has opened it.
//
// The file is read and decoded on a worker queue, never on the thread that makes the capturer (the output makes
// one for every picture of a scene it shows, at the start and at each scene switch), and within the media read
// limit (readWithinLimit): a read that overruns it is given up and gives nothing. The results are taken up on the
// main queue, and picturePublisher() sends image() then. Until then image() is null and no page is sent.
//
// What a file gives, once read:
//   picture (PNG, JPEG ...)           image() the picture as read (alpha kept), in the format its bytes are in
//                                     (decodeStillPicture); no pages; no store subscription
//   PDF document                      image() the first page; pages sent; follows newer values of its input
//   nothing readable, not a local     no image, no pages (a PDF that does not open also writes a page count of 0)
//   regular file, a picture refused,
//   or a read given up
// A file is a document when its contents say so, whatever its name. Until they are read, usePagePublisher() goes by
// the name, as the input's transport does: a layer made before then is made for what the name says.
//
// Destroyed: the document is closed (usePagePublisher() false), subscriptions end; the page subject stays open
// with the page sent last.
//
// Threads: the main thread, like the store and the page state. Callbacks hold the capturer weakly. The input
// itself is guarded, since newer values of it arrive on the store's thread; destruction asked for on another
// thread is carried to the main queue.

#include "MBWVideo2/Capture/Core/AVFAssetCapturerErrors.h"
#include "MBWVideo2/Capture/StreamStateAndActions.h"
#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Poppler {
class Document;
}

namespace mbw {

// The work of the capturer, whatever the application's state type.
class AssetStillCapturerCore : public AbstractCapturer, public StillImageCapable {
public:
    ~AssetStillCapturerCore() override;

    // Null when no picture could be made of the file, and until it is read.
    QImage image() const override { return image_; }
    bool usePagePublisher() const override {
        return loaded_ || destroyed_ ? pdfDoc_ != nullptr : namedAsDocument_;
    }
    // The same subject every time; it starts with no page.
    std::shared_ptr<PDFPageSubject> pagePublisher() override { return pagePublisher_; }
    // The same subject every time; it starts with a null picture and gets image() once the file is read.
    std::shared_ptr<PictureSubject> picturePublisher() override { return picturePublisher_; }
    // Whether what the file gives has been taken up (see above). Main thread.
    bool loaded() const { return loaded_; }

    // Closes the document, forgets the page and ends every subscription. Off the main thread it happens later, on
    // the main queue (which holds the capturer until then).
    void capturerBeingDestroyed() override;

    // Any thread.
    std::shared_ptr<StaticImageStream> stream() const;
    // The page index last asked for, held within the document.
    std::int64_t currentPage() const { return currentPage_; }
    std::size_t subscriptionCount() { return subscriptions().size(); }

protected:
    // Throws AVFAssetCapturerErrors::NoURL for a null input or one without a URL. The file is read on `reader`,
    // DispatchQueue::global() when null.
    AssetStillCapturerCore(std::shared_ptr<StaticImageStream> stream, std::shared_ptr<platform::DispatchQueue> reader);

    // Called once, by make(), with the owner of this capturer: keeps it weakly, follows the page number, loads
    // the file and, for a document, follows the store.
    void start(const std::shared_ptr<AssetStillCapturerCore>& self);

    // Subscribes to the store's states, handing each one's value of stream() to adoptLatest().
    virtual platform::AnyCancellable subscribeToStore() = 0;
    // A newer value of the input from the store, on any thread; anything but a still-image input is ignored.
    void adoptLatest(const std::shared_ptr<BaseStreamImpl>& latest);

    const std::weak_ptr<AssetStillCapturerCore>& weakSelf() const { return self_; }

private:
    // What the worker makes of the file.
    struct Loaded;
    // Reads and decodes the file on the worker queue; the results come back to takeUp() on the main queue.
    void loadFile();
    static Loaded readFile(const QUrl& url);
    void takeUp(Loaded loaded);
    void pageNumberChanged(std::int64_t page);
    // Sends the current page (held within the document) unless it is the one sent last.
    void vendCurrentPagesImage();

    std::weak_ptr<AssetStillCapturerCore> self_;
    std::shared_ptr<platform::DispatchQueue> reader_;
    mutable std::mutex streamMutex_;
    std::shared_ptr<StaticImageStream> stream_; // under streamMutex_
    // The page state of the input given at creation; the page subscription stays with it.
    std::shared_ptr<ObservablePageable> pageState_;
    std::shared_ptr<Poppler::Document> pdfDoc_;
    QByteArray pdfContents_;
    std::int64_t currentPage_ = 0;
    const std::shared_ptr<PDFPageSubject> pagePublisher_ = std::make_shared<PDFPageSubject>(std::shared_ptr<PDFPage>());
    const std::shared_ptr<PictureSubject> picturePublisher_ = std::make_shared<PictureSubject>(QImage());
    QImage image_;
    bool namedAsDocument_ = false;
    bool loaded_ = false;
    bool destroyed_ = false;
};

template <StreamStateTruth State>
class AVFAssetStillCapturer final : public AssetStillCapturerCore {
public:
    // Throws AVFAssetCapturerErrors::NoURL when the input has no URL. `reader` is for tests (a queue they run by
    // hand); the program takes the global queue.
    static std::shared_ptr<AVFAssetStillCapturer> make(StreamStateAndActions<State> store,
                                                       std::shared_ptr<StaticImageStream> stream,
                                                       std::shared_ptr<platform::DispatchQueue> reader = nullptr) {
        std::shared_ptr<AVFAssetStillCapturer> capturer(
            new AVFAssetStillCapturer(std::move(store), std::move(stream), std::move(reader)));
        capturer->start(capturer);
        return capturer;
    }

private:
    AVFAssetStillCapturer(StreamStateAndActions<State> store, std::shared_ptr<StaticImageStream> stream,
                          std::shared_ptr<platform::DispatchQueue> reader)
        : AssetStillCapturerCore(std::move(stream), std::move(reader)), store_(std::move(store)) {}

    platform::AnyCancellable subscribeToStore() override {
        return store_.provider.sink([weak = weakSelf()](const State& state) {
            const auto self = std::static_pointer_cast<AVFAssetStillCapturer>(weak.lock());
            if (!self)
                return;
            self->adoptLatest(state.latestOf(*self->stream()));
        });
    }

    StreamStateAndActions<State> store_;
};

} // namespace mbw
