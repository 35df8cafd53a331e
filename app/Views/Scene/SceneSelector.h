#pragma once
// The strip of scene buttons used while presenting: one push button per scene, titled with its name, in the
// scenes' order; a click selects that scene (no undo step). A green bar under the selected scene's button marks the
// selection and glides (0.75 s, ease-in-out, on the main queue's timers) to another button when the selection
// changes, wherever it was changed. The bar is placed from where the buttons were actually laid out.
//
//   auto* selector = new SceneSelector(sceneListSlice(store), strip);
//
// Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Views/ViewBasedRendering/SelectionBorder.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <vector>

class QPushButton;

namespace mbw {

// Where one scene's button was laid out, in the selector's own coordinates.
struct ButtonData {
    QUuid sceneID;
    QRectF rect;
    bool operator==(const ButtonData&) const = default;
};

// The frames of all buttons, left to right.
struct AllButtonData {
    std::vector<ButtonData> buttons;
    bool operator==(const AllButtonData&) const = default;
};

class SceneSelector final : public QWidget {
    Q_OBJECT
public:
    static constexpr platform::Duration kBarAnimation = std::chrono::milliseconds(750);
    static constexpr double kBarHeight = 6.0;
    // The bar's top edge lies this far below the middle of its button.
    static constexpr double kBarBelowCentre = 20.0;
    static constexpr int kPaddingAbove = 12;
    static constexpr int kPaddingBelow = 28;
    static QColor barColour();

    explicit SceneSelector(std::shared_ptr<SceneListSlice> sceneList, QWidget* parent = nullptr);
    ~SceneSelector() override;

    // The buttons in the scenes' order.
    const std::vector<QPushButton*>& sceneButtons() const { return buttons_; }
    // The frames last collected.
    const AllButtonData& buttonFrames() const { return frames_; }
    // Where the bar is drawn now (mid-glide included); none while no scene is selected.
    std::optional<QRectF> barRect() const;
    // Where the bar is going.
    std::optional<QRectF> barTarget() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // One scene's button: titled `label`, the default button when `selected`, selecting `id` when clicked.
    QPushButton* emitButton(QPushButton* button, bool selected, const QUuid& id, const QString& label);
    void showScenes(const SceneList& list);
    void collectFrames();
    // collectFrames() on the main queue's next turn, once however many buttons moved meanwhile.
    void collectFramesSoon();
    void placeBar();
    QRectF barFor(const std::optional<ButtonData>& button) const;

    std::shared_ptr<SceneListSlice> sceneList_;
    std::vector<QPushButton*> buttons_;
    AllButtonData frames_;
    std::optional<QUuid> selected_;
    // The glide: from where the bar was to where it goes, `glide_` running from 0 to 1.
    bool barShown_ = false;
    QRectF barFrom_;
    QRectF barTo_;
    OpacityFade glide_;
    bool collectPending_ = false;
    platform::CancellableSet subscriptions_;
};

QWidget* makeSceneSelector(std::shared_ptr<SceneListSlice> sceneList, QWidget* parent);

} // namespace mbw
