#pragma once
// The application's state store with whole-state undo. Views dispatch actions; middleware observes them; the
// reducer makes the next state; the subject publishes it when the emit rule allows. Every published state is
// offered to the undo manager as a step back to the state published before it, so Undo and Redo walk through
// complete states.
//
//   auto store = UndoManagerReduxStore<Action, State>::create(undoManager, subject, reduce);
//   store->setOnlyNamedActions(true);
//   store->dispatch(AddScene{scene}, QStringLiteral("Add Scene")); // one undo step named "Add Scene"
//
// Threads: the store, its reducer, middleware, publication and undo manager run on the main thread; a dispatch
// there runs synchronously (when it returns, the new state is published and its undo step registered). Called from
// another thread, dispatch, undo, redo and removeAllActions are queued to the main queue in call order (a named
// dispatch with its name) and return at once. setActionName there names the calling thread's next dispatch: the
// name travels in that dispatch's block, since a name queued on its own would be dropped at the end of whichever
// main-queue turn ran it, often before the dispatch arrives. After each undo or redo that restored a state, the
// notification UndoManagerReduxNames::undoNotificationName() is posted on the default centre from a block queued on
// the main queue, so it comes after every subscriber has the restored state.
//
// Owned by std::shared_ptr (create()): undo steps hold the store, so it lives as long as they do.

#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Model/Store/Middleware.h"
#include "MBWVideo2/Model/Store/ReduxPipeline.h"
#include "MBWVideo2/Model/Store/StateDescription.h"
#include "MBWVideo2/Model/Store/StoreType.h"
#include "MBWVideo2/Model/Store/UndoableObservableViewModel.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Reactive/CancellableSet.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <QString>

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <utility>
#include <vector>

namespace mbw {

class BasicUndoableStore {
public:
    virtual ~BasicUndoableStore() = default;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

class UndoManagerBasedStore : public BasicUndoableStore {
public:
    virtual void removeAllActions() = 0;
    virtual void setActionName(const QString& name) = 0;
};

struct UndoManagerReduxNames {
    // "undo": a state came from undo or redo. Posted with no sender and no user info.
    static const QString& undoNotificationName();
};

template <typename Action, typename State>
    requires std::equality_comparable<State>
class UndoManagerReduxStore : public StoreType<Action, State>,
                              public UndoManagerBasedStore,
                              public std::enable_shared_from_this<UndoManagerReduxStore<Action, State>> {
public:
    static std::shared_ptr<UndoManagerReduxStore>
    create(std::shared_ptr<platform::UndoManager> undoManager,
           std::shared_ptr<platform::CurrentValueSubject<State>> subject, Reducer<Action, State> reducer,
           AnyMiddleware<Action, Action, State> middleware = {},
           ShouldEmitValue<State> emitsValue = ShouldEmitValue<State>::whenDifferent()) {
        return std::shared_ptr<UndoManagerReduxStore>(new UndoManagerReduxStore(
            std::move(undoManager), std::move(subject), std::move(reducer), std::move(middleware),
            std::move(emitsValue)));
    }

    platform::Publisher<State> statePublisher() const override { return *subject_; }

    // Main thread. A new undo manager takes the steps and names from now on; steps already registered stay
    // with the old one.
    const std::shared_ptr<platform::UndoManager>& undoManager() const { return undoManager_; }
    void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager) { undoManager_ = std::move(undoManager); }

    // When set, a new state becomes an undo step only while the undo manager reports an action name; an unnamed
    // change is then undone together with the named change before it. Main thread.
    bool onlyNamedActions() const { return onlyNamedActions_; }
    void setOnlyNamedActions(bool only) { onlyNamedActions_ = only; }

    // A slice of the whole state on this store's undo manager, publishing only changed states.
    auto asUndoableObservableViewModel(State initialState) {
        return ::mbw::asUndoableObservableViewModel(this->shared_from_this(), std::move(initialState), undoManager_);
    }

    void dispatch(const Action& action, std::source_location where = std::source_location::current()) {
        dispatch(action, ActionSource::here(std::nullopt, where));
    }
    void dispatch(const Action& action, const ActionSource& source) override {
        if (!platform::DispatchQueue::isMainThread()) {
            if (auto name = takeThreadActionName()) {
                hopToMain([action, name = std::move(*name), source](UndoManagerReduxStore& store) {
                    store.dispatch(action, name, source);
                });
            } else {
                hopToMain([action, source](UndoManagerReduxStore& store) { store.dispatch(action, source); });
            }
            return;
        }
        // One action, one step: what this dispatch registers is grouped, under the name set for it (if any).
        asOneStep([&] { pipeline_->dispatch(action, source); });
    }
    // The actions in order as one change: one state published (when it differs), one undo step, however many
    // actions. Off the main thread, queued there as dispatch() is.
    void dispatchAll(std::vector<Action> actions, const ActionSource& source) {
        if (!platform::DispatchQueue::isMainThread()) {
            std::optional<QString> name = takeThreadActionName();
            hopToMain([actions = std::move(actions), name = std::move(name), source](
                          UndoManagerReduxStore& store) mutable {
                if (name)
                    store.undoManager_->setActionName(*name);
                store.dispatchAll(std::move(actions), source);
            });
            return;
        }
        asOneStep([&] { pipeline_->dispatchAll(std::move(actions), source); });
    }
    void dispatch(const Action& action, const QString& undoAction,
                  std::source_location where = std::source_location::current()) {
        dispatch(action, undoAction, ActionSource::here(std::nullopt, where));
    }
    void dispatch(const Action& action, const QString& undoAction, const ActionSource& source) {
        if (!platform::DispatchQueue::isMainThread()) {
            takeThreadActionName(); // replaced by this one, as on the main thread
            hopToMain([action, undoAction, source](UndoManagerReduxStore& store) {
                store.dispatch(action, undoAction, source);
            });
            return;
        }
        undoManager_->setActionName(undoAction);
        dispatch(action, source);
    }

    void undo() override {
        if (!hopToMain([](UndoManagerReduxStore& store) { store.undo(); }))
            keptManager()->undo();
    }
    void redo() override {
        if (!hopToMain([](UndoManagerReduxStore& store) { store.redo(); }))
            keptManager()->redo();
    }
    void removeAllActions() override {
        if (platform::DispatchQueue::isMainThread()) {
            keptManager()->removeAllActions();
            return;
        }
        takeThreadActionName(); // a waiting name goes with the steps
        hopToMain([](UndoManagerReduxStore& store) { store.removeAllActions(); });
    }
    void setActionName(const QString& name) override {
        if (platform::DispatchQueue::isMainThread()) {
            keptManager()->setActionName(name);
            return;
        }
        const std::lock_guard lock(threadNamesMutex_);
        // Names of threads that ended without dispatching go now.
        std::erase_if(threadNames_, [](const auto& entry) { return entry.first.expired(); });
        if (name.isEmpty())
            threadNames_.erase(threadToken());
        else
            threadNames_[threadToken()] = name;
    }

protected:
    UndoManagerReduxStore(std::shared_ptr<platform::UndoManager> undoManager,
                          std::shared_ptr<platform::CurrentValueSubject<State>> subject, Reducer<Action, State> reducer,
                          AnyMiddleware<Action, Action, State> middleware, ShouldEmitValue<State> emitsValue)
        : subject_(std::move(subject)),
          pipeline_(ReduxPipeline<Action, State>::create(subject_, std::move(reducer), std::move(middleware),
                                                         std::move(emitsValue))),
          undoManager_(std::move(undoManager)) {
        // The subject hands over its current state at once: the first state to return to. `this` is safe: the
        // subscription ends before the members go.
        subject_->sink([this](const State& state) { acceptFurtherState(state); }).store(subscriptions_);
    }

private:
    // What `apply` dispatches is one undo step. A subscriber may let go of the store (or swap its undo manager)
    // while the state goes out: both stay until the dispatch is over.
    template <class Apply>
    void asOneStep(Apply&& apply) {
        const auto self = this->shared_from_this();
        const auto manager = undoManager_;
        manager->beginUndoGrouping();
        struct EndGroup {
            platform::UndoManager& manager;
            ~EndGroup() { manager.endUndoGrouping(); }
        } endGroup{*manager};
        std::forward<Apply>(apply)();
    }

    // The undo manager held for the length of a call on it: a subscriber of the state an undo restores may replace
    // it, which would otherwise destroy it inside its own undo.
    std::shared_ptr<platform::UndoManager> keptManager() const { return undoManager_; }

    // Tells the calling thread from every other, ended ones included: thread ids are reused, this never is (a
    // waiting name keeps its thread's token block allocated).
    static std::shared_ptr<void> threadToken() {
        thread_local const std::shared_ptr<void> token = std::make_shared<char>();
        return token;
    }

    // The name this (non-main) thread set for its next dispatch, taken.
    std::optional<QString> takeThreadActionName() {
        const std::lock_guard lock(threadNamesMutex_);
        const auto found = threadNames_.find(threadToken());
        if (found == threadNames_.end())
            return std::nullopt;
        QString name = std::move(found->second);
        threadNames_.erase(found);
        return name;
    }

    // Off the main thread: queues `work` there with the store held, and returns true.
    template <typename Work>
    bool hopToMain(Work work) {
        if (platform::DispatchQueue::isMainThread())
            return false;
        platform::DispatchQueue::main()->async(
            [self = this->shared_from_this(), work = std::move(work)]() mutable { work(*self); });
        return true;
    }

    void acceptFurtherState(const State& state) {
        const auto log = V2Logging::undo();
        const auto manager = undoManager_;
        const QString actionName = manager->undoActionName();
        log->info("Current Undo action name: {}", actionName);
        if (onlyNamedActions_ && actionName.isEmpty()) {
            whereToUndoTo_ = state;
            return;
        }
        // The first state has nothing before it: no step, so Undo is not offered at launch.
        if (whereToUndoTo_) {
            manager->registerUndo<UndoManagerReduxStore>(
                this->shared_from_this(),
                [saved = *whereToUndoTo_, by = std::weak_ptr<platform::UndoManager>(manager)](
                    UndoManagerReduxStore& store) { store.restore(saved, by.lock().get()); });
        }
        if (log->wouldWrite(LogLevel::debug))
            log->debug("Setting state to: {}", stateDescription(state));
        whereToUndoTo_ = state;
    }

    // Runs inside the undo manager's undo or redo: the publication registers the inverse step there.
    // `by` is the manager running the undo or redo.
    void restore(const State& saved, const platform::UndoManager* by) {
        const auto log = V2Logging::undo();
        if (log->wouldWrite(LogLevel::debug))
            log->debug("Performing undo to set state to {}", stateDescription(saved));
        subject_->send(saved);
        // A step that holds several states (a follow-up action joined it) still makes one notification.
        const std::pair<const void*, std::uint64_t> run{by, by ? by->runCount() : 0};
        if (by && noticedRun_ == run)
            return;
        noticedRun_ = run;
        platform::DispatchQueue::main()->async([] {
            platform::NotificationCenter::defaultCenter().post(UndoManagerReduxNames::undoNotificationName());
        });
    }

    const std::shared_ptr<platform::CurrentValueSubject<State>> subject_;
    const std::shared_ptr<ReduxPipeline<Action, State>> pipeline_;
    std::shared_ptr<platform::UndoManager> undoManager_;
    bool onlyNamedActions_ = false;
    // The last state accepted from the subject; the next undo step returns to it.
    std::optional<State> whereToUndoTo_;
    // The undo or redo run that has queued its notification (manager, run count).
    std::pair<const void*, std::uint64_t> noticedRun_{nullptr, 0};
    // Names set off the main thread, each waiting for its thread's next dispatch.
    std::mutex threadNamesMutex_;
    std::map<std::weak_ptr<void>, QString, std::owner_less<>> threadNames_;
    platform::CancellableSet subscriptions_; // last: ends first
};

} // namespace mbw
