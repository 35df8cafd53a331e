#pragma once
// A layer tree with nothing to draw, for tests of the renderer and what hangs on it: frames cost nothing but their
// encoding.

#include "app/Model/Store/Rendering/OffscreenRenderer.h"

#include "Platform/Layers/Layer.h"

#include <QString>

#include <memory>

namespace mbw {

class BareComposition final : public RenderComposition {
public:
    void syncWithScene(const Scene&) override {}
    void updateSettings(const VideoRenderSettings&) override {}
    void naiveForcedLayout() override {}
    std::shared_ptr<platform::Layer> rootLayer() const override { return root; }
    std::shared_ptr<platform::Layer> root = platform::Layer::make(QStringLiteral("base2"));
};

} // namespace mbw
