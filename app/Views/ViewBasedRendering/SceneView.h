#pragma once
// The desk of one scene: one StreamView per visible input, stacked in list order (the last input in front),
// each showing its stream's live layer. Delete and Backspace remove the selected input ("Remove input"), a click
// on the canvas clears the input selection, Esc leaves the desk, and local files dropped on the canvas become
// inputs of the scene (every stream is outlined while they hover). A camera whose device comes, goes or is
// replaced gets its layer again, and so does a stream whose capturer the factory dropped (the next one's frames
// show). Without inputs it shows "No Inputs in the Scene" and answers no key, click or drop.
//
// A QGraphicsView with a raster viewport. Main thread only; needs the application store.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Slices.h"

#include "MBWVideo2/Composition/Layers/Preview/CapturerInterfaces.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerContext.h"

#include <QGraphicsView>

#include <memory>
#include <vector>

namespace mbw {

class StreamView;

class SceneView : public QGraphicsView {
    Q_OBJECT
public:
    SceneView(std::shared_ptr<SceneSlice> scene, std::shared_ptr<VideoSettingsSlice> settings, LayerContext context,
              std::shared_ptr<CapturerFactory> factory, std::shared_ptr<WindowEventData> editorData,
              QWidget* parent = nullptr);
    ~SceneView() override;

    const std::shared_ptr<SceneSlice>& scene() const { return scene_; }
    // The stream views in stacking order (back to front).
    std::vector<StreamView*> streamViews() const;
    // Times the desk was built again because a camera's device changed.
    std::int64_t kickSwiftUIInTeeth() const { return kick_; }
    // Whether files are dragged over the canvas.
    bool dropActive() const { return active_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Impl;
    std::shared_ptr<SceneSlice> scene_;
    std::int64_t kick_ = 0;
    bool active_ = false;
    std::unique_ptr<Impl> impl_;
};

} // namespace mbw
