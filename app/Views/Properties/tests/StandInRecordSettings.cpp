// Stands in for the audio recording settings until their own source is in the tree.

#include "app/Views/Properties/RecordSettingsProperties.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mbw {

struct RecordSettingsProperties::Impl {};

RecordSettingsProperties::RecordSettingsProperties(std::shared_ptr<RecordingSlice>, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    auto* label = new QLabel(QStringLiteral("audio settings"), this);
    label->setObjectName(QStringLiteral("standInRecordSettings"));
    (new QVBoxLayout(this))->addWidget(label);
}

RecordSettingsProperties::~RecordSettingsProperties() = default;

} // namespace mbw
