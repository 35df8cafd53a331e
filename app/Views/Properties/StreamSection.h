#pragma once
// The stream subsection of the properties pane: the selected input's name and the rows its kind has (frame rate,
// autoplay, the application and file of an application input, the window matching of a window input). Every change
// is one stream action for the input shown.
//
// Main thread only.

#include "app/Model/Store/Slices.h"

#include <QWidget>

#include <memory>

namespace mbw {

class StreamSection : public QWidget {
    Q_OBJECT
public:
    StreamSection(std::shared_ptr<SceneSlice> scene, std::shared_ptr<StreamSlice> stream, QWidget* parent = nullptr);
    ~StreamSection() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw
