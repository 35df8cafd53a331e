#pragma once
// The preview of the program output: a view that shows the latest frame of a RenderingPreviewObservable,
// fitted and centred as SimpleMetalRenderer draws it (black bands on the other axis, black while there is
// nothing to show).
//
// LayerPreviewThing is the view; LayerPreviewView makes it for a host window, as a declarative wrapper would.
// Threads: made, shown and destroyed on the main thread. Frames may be published on any thread: the view takes
// them on the main thread (at once when published there, else on the main queue's next turn, the latest one
// only). Destroying the view ends its subscription; frames published afterwards reach nothing and keep nothing
// alive.

#include "MBWVideo2/Metal/SimpleMetalRenderer.h"
#include "MBWVideo2/Model/Scene/RenderingPreview.h"
#include "Platform/Reactive/Publisher.h"

#include <QWidget>

#include <memory>

namespace mbw {

class LayerPreviewThing final : public SimpleMetalRenderer {
public:
    // The size before a host lays the view out.
    static constexpr QSize kInitialSize{720, 540};

    // Shows `previewer`'s frames (it is kept for the view's life); its current frame at once.
    explicit LayerPreviewThing(std::shared_ptr<RenderingPreviewObservable> previewer, QWidget* parent = nullptr);
    ~LayerPreviewThing() override;

    const std::shared_ptr<RenderingPreviewObservable>& previewer() const { return previewer_; }

private:
    struct Mailbox;
    void showFrame(const platform::VideoFrame& frame);

    std::shared_ptr<RenderingPreviewObservable> previewer_;
    std::shared_ptr<Mailbox> mailbox_;
    platform::AnyCancellable subscription_;
};

class LayerPreviewView {
public:
    explicit LayerPreviewView(std::shared_ptr<RenderingPreviewObservable> previewer)
        : previewer_(std::move(previewer)) {}

    // A new view on the previewer, owned by `parent` when given.
    LayerPreviewThing* makeNSView(QWidget* parent = nullptr) const { return new LayerPreviewThing(previewer_, parent); }
    // Updates reach the view through its own subscription.
    void updateNSView(LayerPreviewThing*) const {}

    const std::shared_ptr<RenderingPreviewObservable>& previewer() const { return previewer_; }

private:
    std::shared_ptr<RenderingPreviewObservable> previewer_;
};

} // namespace mbw
