#pragma once
// Shows the current page of a still-image capturer's document on white, fitted into the layer's bounds and
// centred. The page comes from the capturer's page subject on the main queue; every new page (or none) redraws.
// Main thread, with the rest of the layer tree.

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Reactive/CancellableSet.h"

#include <memory>

namespace mbw {

class PDFDisplayLayer : public platform::Layer, public CacheableLayer {
public:
    // A white layer that redraws when its bounds change, connected to `capturer`'s pages.
    static std::shared_ptr<PDFDisplayLayer> create(const std::shared_ptr<StillImageCapable>& capturer);
    // A plain layer: no background, no capturer, no page.
    PDFDisplayLayer();

    // Reconnects when the capturer is still-image capable; otherwise nothing changes.
    void layerReused(const std::shared_ptr<AbstractCapturer>& capturer,
                     const std::shared_ptr<BaseStreamImpl>& stream) override;
    // Ends the page subscription; the last page stays.
    void layerPutIntoPool() override;
    // Nothing to do.
    void cleanUp() override;

    const std::shared_ptr<PDFPage>& currentPage() const { return currentPage_; }

    // Draws the page fitted and centred; without a page, logs and draws nothing (the white background shows).
    void drawInContext(QPainter& painter) override;

private:
    void reconnectToCapturer(const std::shared_ptr<StillImageCapable>& capturer);

    std::unique_ptr<platform::CancellableSet> subscriptions_ = std::make_unique<platform::CancellableSet>();
    std::shared_ptr<PDFPage> currentPage_;
};

} // namespace mbw
