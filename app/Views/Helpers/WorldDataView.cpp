#include "app/Views/Helpers/WorldDataView.h"

#include "app/Views/Helpers/DataView.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QPointer>
#include <QVBoxLayout>

namespace mbw {
namespace {

// Keeps the view model and the subscription for as long as the view lives (a child object ends with it).
class StateFollower final : public QObject {
public:
    StateFollower(std::shared_ptr<WorldSlice> state, DataView* tree, QObject* parent)
        : QObject(parent), state_(std::move(state)) {
        // Every published state rebuilds the tree from the state's document form; the current one comes at once.
        state_->statePublisher()
            .sink([tree = QPointer<DataView>(tree)](const WorldState& world) {
                if (tree)
                    tree->setRoot(world.toJSON());
            })
            .store(subscriptions_);
    }

private:
    std::shared_ptr<WorldSlice> state_;
    platform::CancellableSet subscriptions_;
};

} // namespace

WorldDataView::WorldDataView(std::shared_ptr<WorldSlice> state, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tree = new DataView(this);
    tree->setObjectName(QStringLiteral("DataView"));
    layout->addWidget(tree);
    if (state)
        new StateFollower(std::move(state), tree, this);
}

WorldDataView::~WorldDataView() = default;

} // namespace mbw
