#pragma once
// A view-model slice that names undo steps: a named dispatch sets the action name on its undo manager before the
// action goes to the store, so the undo-aware store records the change under that name ("Move Item").
//
//   auto scenes = asUndoableObservableViewModel(projection<SceneListAction, SceneList>(store, wrap, pick),
//                                               SceneList::empty(), store->undoManager());
//   scenes->dispatch(RemoveScene{id}, QStringLiteral("Delete Scene"));
//
// Main thread. A dispatch from another thread is queued to the main queue, the action name together with its
// action, and returns at once.

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Store/ObservableViewModel.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Reactive/ObservableObject.h"

#include <QString>

#include <concepts>
#include <memory>
#include <optional>
#include <source_location>
#include <utility>

namespace mbw {

template <typename Action, typename State>
class UndoableObservableViewModel : public ObservableViewModel<Action, State> {
    using Base = ObservableViewModel<Action, State>;

public:
    UndoableObservableViewModel(State initialState, std::shared_ptr<StoreType<Action, State>> store,
                                std::shared_ptr<platform::UndoManager> undoManager, ShouldEmitValue<State> emitsValue)
        : Base(std::move(initialState), std::move(store), std::move(emitsValue)),
          undoManager_(std::move(undoManager)) {}

    ~UndoableObservableViewModel() override {
        V2Logging::state()->debug("Bye bye UndoableObservableViewModel: {}", description());
    }

    // Main thread.
    const std::shared_ptr<platform::UndoManager>& undoManager() const { return undoManager_; }
    void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager) { undoManager_ = std::move(undoManager); }

    // A label set by the named factory; the slice only keeps it.
    const std::optional<QString>& name() const { return name_; }
    void setName(std::optional<QString> name) { name_ = std::move(name); }

    using Base::dispatch;
    void dispatch(const Action& action, const QString& undoActionName,
                  std::source_location where = std::source_location::current()) {
        dispatch(action, undoActionName, ActionSource::here(std::nullopt, where));
    }
    void dispatch(const Action& action, const QString& undoActionName, const ActionSource& source) {
        if (!platform::DispatchQueue::isMainThread()) {
            auto self = std::static_pointer_cast<UndoableObservableViewModel>(this->shared_from_this());
            platform::DispatchQueue::main()->async([self = std::move(self), action, undoActionName, source] {
                self->dispatch(action, undoActionName, source);
            });
            return;
        }
        undoManager_->setActionName(undoActionName);
        Base::dispatch(action, source);
    }

    QString description() const {
        return QStringLiteral("UndoableObservableViewModel(%1, name: %2)")
            .arg(QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(this), 16),
                 name_ ? QStringLiteral("\"%1\"").arg(*name_) : QStringLiteral("none"));
    }

private:
    std::shared_ptr<platform::UndoManager> undoManager_;
    std::optional<QString> name_;
};

// Slices of any store whose state has ==. The store may be the undo-aware store, a projection of it, or another
// view model.
template <typename Store>
    requires std::equality_comparable<typename Store::StateType>
std::shared_ptr<UndoableObservableViewModel<typename Store::ActionType, typename Store::StateType>>
asUndoableObservableViewModel(const std::shared_ptr<Store>& store, const std::optional<QString>& named,
                              typename Store::StateType initialState, std::shared_ptr<platform::UndoManager> undoManager,
                              ShouldEmitValue<typename Store::StateType> emitsValue) {
    using Action = typename Store::ActionType;
    using State = typename Store::StateType;
    auto viewModel = std::make_shared<UndoableObservableViewModel<Action, State>>(
        std::move(initialState), std::shared_ptr<StoreType<Action, State>>(store), std::move(undoManager),
        std::move(emitsValue));
    // A slice starts without a name: only a given one is set. (Passing an empty optional on by value made GCC warn,
    // under some sanitizers, that the string it does not hold is read uninitialised.)
    if (named)
        viewModel->setName(*named);
    return viewModel;
}

template <typename Store>
    requires std::equality_comparable<typename Store::StateType>
auto asUndoableObservableViewModel(const std::shared_ptr<Store>& store, typename Store::StateType initialState,
                                   std::shared_ptr<platform::UndoManager> undoManager,
                                   ShouldEmitValue<typename Store::StateType> emitsValue) {
    return asUndoableObservableViewModel(store, std::optional<QString>(), std::move(initialState),
                                         std::move(undoManager), std::move(emitsValue));
}

// Publishing only states that differ from the last one.
template <typename Store>
    requires std::equality_comparable<typename Store::StateType>
auto asUndoableObservableViewModel(const std::shared_ptr<Store>& store, typename Store::StateType initialState,
                                   std::shared_ptr<platform::UndoManager> undoManager) {
    return asUndoableObservableViewModel(store, std::optional<QString>(), std::move(initialState),
                                         std::move(undoManager),
                                         ShouldEmitValue<typename Store::StateType>::whenDifferent());
}

// Holds one undo manager for views that want it as an observable object. It announces nothing by itself.
class UndoManagerWrapper : public platform::ObservableObject {
public:
    explicit UndoManagerWrapper(std::shared_ptr<platform::UndoManager> undo) : undo_(std::move(undo)) {}
    const std::shared_ptr<platform::UndoManager>& undo() const { return undo_; }
    void setUndo(std::shared_ptr<platform::UndoManager> undo) { undo_ = std::move(undo); }

private:
    std::shared_ptr<platform::UndoManager> undo_;
};

} // namespace mbw
