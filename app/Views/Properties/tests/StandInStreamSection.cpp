// Stands in for the stream section until its own source is in the tree: a label naming the input it was made for.

#include "app/Views/Properties/StreamSection.h"

#include <QLabel>
#include <QVBoxLayout>

namespace mbw {

struct StreamSection::Impl {};

StreamSection::StreamSection(std::shared_ptr<SceneSlice>, std::shared_ptr<StreamSlice> stream, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>()) {
    auto* label = new QLabel(QStringLiteral("stream section of ") + (stream->state() ? stream->state()->name() : QString()),
                             this);
    label->setObjectName(QStringLiteral("standInStreamSection"));
    (new QVBoxLayout(this))->addWidget(label);
}

StreamSection::~StreamSection() = default;

} // namespace mbw
