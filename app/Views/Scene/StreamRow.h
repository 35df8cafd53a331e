#pragma once
// One row of the scene editor's input list: the input's icon, its name on one line (cut short when long), and the
// whole row at half opacity while the input's source is unavailable (a camera unplugged, a window closed). Whether
// it is available is read from each published state of the scene, so the row dims and recovers by itself.
// Selection, moves, deletion and drops belong to the list around it.
//
// The name is the user's: plain text. Main thread only.

#include "app/Model/Store/OveltaVidmixStore.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QWidget>

#include <memory>

class QGraphicsOpacityEffect;
class QLabel;

namespace mbw {

class StreamRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSide = 32;

    StreamRow(std::shared_ptr<SceneSlice> scene, StreamRef stream, QWidget* parent = nullptr);
    ~StreamRow() override;

    const StreamRef& stream() const { return stream_; }
    // 0.5 while the scene's copy of the input is disconnected, 1.0 otherwise (also once it left the scene).
    double opacity() const;
    QLabel* icon() const { return icon_; }
    QLabel* name() const { return name_; }

private:
    void refresh(const Scene& scene);

    std::shared_ptr<SceneSlice> scene_;
    StreamRef stream_;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QGraphicsOpacityEffect* dimming_ = nullptr;
    platform::CancellableSet subscriptions_;
};

} // namespace mbw
