#pragma once
// Shows the current page of a still-image capturer's document on white, fitted into the layer's bounds and
// centred. The page comes from the capturer's page subject on the main queue; every new page (or none) redraws.
//
// A page is never drawn on the main thread: a page may take any time to draw, or never end. Drawing the layer shows
// the picture of the page at the layer's size once there is one; until then it asks for it and shows the last
// picture made of the input's pages (of the page before, or at the size before). The page is drawn on the page queue (concurrent,
// shared by every layer), apart from its document (PDFPage::renderAlone), within the media read limit
// (readWithinLimit); the picture comes back on the main queue and the layer redraws. Of the pictures asked for, only
// the newest is drawn and shown. A page that overran the limit is not drawn again.
//
// Main thread, with the rest of the layer tree, but for the drawing of pages.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Reactive/CancellableSet.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>

namespace mbw {

class PDFDisplayLayer : public platform::Layer, public CacheableLayer {
public:
    // A white layer that redraws when its bounds change, connected to `capturer`'s pages. Pages are drawn on
    // `renderQueue`, the shared page queue when null.
    static std::shared_ptr<PDFDisplayLayer> create(const std::shared_ptr<StillImageCapable>& capturer,
                                                   std::shared_ptr<platform::DispatchQueue> renderQueue = nullptr);
    // A plain layer: no background, no capturer, no page.
    PDFDisplayLayer();
    ~PDFDisplayLayer() override;

    // Reconnects when the capturer is still-image capable; otherwise nothing changes.
    void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                     const std::shared_ptr<BaseStreamImpl>& stream) override;
    // Ends the page subscription; the last page stays.
    void layerPutIntoPool() override;
    // Nothing to do.
    void cleanUp() override;

    const std::shared_ptr<PDFPage>& currentPage() const { return currentPage_; }

    // The page whose picture is shown, and that picture's size; null and empty before the first one came.
    const std::shared_ptr<PDFPage>& shownPage() const { return picturePage_; }
    QSize shownPictureSize() const { return picture_.size(); }

    // Draws the picture of the page fitted and centred, or the last picture while that one is drawn; without a
    // page, logs and draws nothing (the white background shows).
    void drawInContext(QPainter& painter) override;

private:
    void reconnectToCapturer(const std::shared_ptr<StillImageCapable>& capturer);
    // Asks for the page's picture at `pixels` unless it is asked for already.
    void requestPicture(const std::shared_ptr<PDFPage>& page, QSize pixels);
    void pictureDrawn(const std::shared_ptr<PDFPage>& page, QSize pixels, QImage picture);

    std::unique_ptr<platform::CancellableSet> subscriptions_ = std::make_unique<platform::CancellableSet>();
    std::shared_ptr<platform::DispatchQueue> renderQueue_;
    std::weak_ptr<StillImageCapable> capturer_;
    std::shared_ptr<PDFPage> currentPage_;
    // The last picture drawn, of which page at which size.
    QImage picture_;
    std::shared_ptr<PDFPage> picturePage_;
    // The picture asked for last and not come yet.
    std::shared_ptr<PDFPage> pendingPage_;
    QSize pendingPixels_;
    // Counts the requests; shared with the render queue, which draws only the newest.
    std::shared_ptr<std::atomic<std::uint64_t>> latestRequest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace mbw
