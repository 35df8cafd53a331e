#pragma once
// The "Scene" subsection of the properties pane: the selected scene's name and colour, each change sent to the
// store as it is made, without an undo step.
//
// Main thread only.

#include "app/Model/Store/Slices.h"

#include <QWidget>

#include <memory>

namespace mbw {

class SceneSection : public QWidget {
    Q_OBJECT
public:
    explicit SceneSection(std::shared_ptr<SceneSlice> scene, QWidget* parent = nullptr);
    ~SceneSection() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw
