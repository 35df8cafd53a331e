// Stands in for the video render settings until their own source is in the tree.

#include "app/Views/Properties/VideoRenderProperties.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mbw {

struct VideoRenderProperties::Impl {};

VideoRenderProperties::VideoRenderProperties(std::shared_ptr<VideoSettingsSlice>, std::shared_ptr<GeneralUIState>,
                                             QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    auto* label = new QLabel(QStringLiteral("video settings"), this);
    label->setObjectName(QStringLiteral("standInVideoRender"));
    (new QVBoxLayout(this))->addWidget(label);
}

VideoRenderProperties::~VideoRenderProperties() = default;

} // namespace mbw
