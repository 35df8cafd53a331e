/*
 * Keeps undoable actions as steps on two stacks, and undoes or redoes by running the top step of
 * one while collecting its inverse for the other. mode_ and groupingLevel_ decide where a
 * registration or name goes: to inverse_ during a run, to open_ inside a group, otherwise to a
 * step of its own or to pending_. Removed registrations are held in locals until the stacks are
 * consistent, since releasing a target may run outside code. Notifications are posted after the
 * stacks have changed.
 */
#include "Platform/Foundation/UndoManager.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <algorithm>
#include <utility>

namespace platform {

QString UndoManager::didUndoChangeNotification() { return QStringLiteral("UndoManagerDidUndoChangeNotification"); }
QString UndoManager::didRedoChangeNotification() { return QStringLiteral("UndoManagerDidRedoChangeNotification"); }
QString UndoManager::didCloseUndoGroupNotification() {
    return QStringLiteral("UndoManagerDidCloseUndoGroupNotification");
}
QString UndoManager::didRemoveAllActionsNotification() {
    return QStringLiteral("UndoManagerDidRemoveAllActionsNotification");
}

UndoManager::UndoManager(NotificationCenter& center) : center_(center) {}

// Targets are released after the stacks are gone, so a target's destructor never sees the manager half-cleared.
UndoManager::~UndoManager() {
    auto undo = std::move(undoStack_);
    auto redo = std::move(redoStack_);
    auto open = std::move(open_);
    auto inverse = std::move(inverse_);
}

QString UndoManager::undoMenuTitleForUndoActionName(const QString& actionName) {
    return actionName.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + actionName;
}

QString UndoManager::redoMenuTitleForUndoActionName(const QString& actionName) {
    return actionName.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + actionName;
}

void UndoManager::registerUndo(std::shared_ptr<void> target, std::function<void()> action) {
    MBW_ASSERT_MAIN_QUEUE();
    Registration registration{std::move(target), std::move(action)};
    // Registered by an action that is being undone or redone. It belongs to the inverse step, and
    // the redo stack must survive it.
    if (mode_ != Mode::Recording) {
        inverse_.registrations.push_back(std::move(registration));
        return;
    }
    // A new change makes the redo steps meaningless. They are released when this call is done.
    const auto droppedRedo = std::exchange(redoStack_, {});
    if (groupingLevel_ > 0) {
        open_.registrations.push_back(std::move(registration));
        return;
    }
    // Outside a group, one registration is a whole step and is announced like a closed group.
    Step step;
    takePendingName(step);
    step.registrations.push_back(std::move(registration));
    push(undoStack_, std::move(step));
    post(didCloseUndoGroupNotification());
}

void UndoManager::setActionName(const QString& name) {
    MBW_ASSERT_MAIN_QUEUE();
    if (mode_ != Mode::Recording) {
        inverse_.name = name;
        return;
    }
    if (groupingLevel_ > 0) {
        open_.name = name;
        return;
    }
    // Raised for an empty name too, so a block queued earlier no longer matches. If "A" is queued
    // with 1 and "B" with 2, A's block finds 2 and leaves "B" alone.
    const std::uint64_t generation = ++pending_->generation;
    if (name.isEmpty()) {
        pending_->name.reset();
        return;
    }
    pending_->name = name;
    // The name is meant for an action handled in this turn; once the turn is over it names nothing.
    DispatchQueue::main()->async([weak = std::weak_ptr<Pending>(pending_), generation] {
        // The block holds no strong reference, so it does nothing once the manager is gone.
        if (const auto pending = weak.lock(); pending && pending->generation == generation)
            pending->name.reset();
    });
}

QString UndoManager::undoActionName() const {
    if (mode_ != Mode::Recording)
        return inverse_.name;
    if (groupingLevel_ > 0)
        return open_.name;
    // A waiting name comes before the top step's, so this can differ for a while from
    // undoMenuItemTitle(), which reads only the stack.
    if (pending_->name)
        return *pending_->name;
    return stepName(undoStack_);
}

QString UndoManager::redoActionName() const { return stepName(redoStack_); }

void UndoManager::takePendingName(Step& step) {
    if (!pending_->name)
        return;
    step.name = *std::exchange(pending_->name, std::nullopt);
    // Outdates the block still queued for the name just taken.
    ++pending_->generation;
}

bool UndoManager::undo() { return run(undoStack_, redoStack_, Mode::Undoing, didUndoChangeNotification()); }

bool UndoManager::redo() { return run(redoStack_, undoStack_, Mode::Redoing, didRedoChangeNotification()); }

bool UndoManager::run(std::deque<Step>& from, std::deque<Step>& to, Mode mode, const QString& notification) {
    MBW_ASSERT_MAIN_QUEUE();
    if (from.empty() || groupingLevel_ > 0 || mode_ != Mode::Recording)
        return false;
    // Moved off the stack before any action runs, so actions that change the stacks cannot disturb
    // this loop. The step's targets live until run() returns.
    const Step step = std::move(from.back());
    from.pop_back();
    ++runCount_;
    mode_ = mode;
    // The inverse starts with the same name; an action may replace it through setActionName().
    inverse_ = Step{step.name, {}};
    // Needed on both ways out: if mode_ stayed at Undoing or Redoing, each later run would be
    // refused. An inverse without registrations is not pushed, so the step then leaves both
    // stacks.
    const auto finish = [&] {
        mode_ = Mode::Recording;
        Step inverse = std::exchange(inverse_, Step{});
        if (!inverse.registrations.empty())
            push(to, std::move(inverse));
    };
    try {
        // Actions registered as A, B are undone as B, A. Their inverses are thus registered as B',
        // A', and redo runs A' before B', the original order.
        for (auto it = step.registrations.rbegin(); it != step.registrations.rend(); ++it)
            it->action();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    post(notification);
    return true;
}

void UndoManager::beginUndoGrouping() {
    MBW_ASSERT_MAIN_QUEUE();
    // During a run the level is only counted; registrations still go to inverse_.
    if (groupingLevel_++ == 0 && mode_ == Mode::Recording) {
        open_ = Step{};
        takePendingName(open_);
    }
}

void UndoManager::endUndoGrouping() {
    MBW_ASSERT_MAIN_QUEUE();
    if (groupingLevel_ == 0)
        return;
    if (--groupingLevel_ > 0 || mode_ != Mode::Recording)
        return;
    Step step = std::exchange(open_, Step{});
    if (step.registrations.empty())
        return; // its name, if any, goes with it
    // The redo stack needs no clearing here: the group's registrations already emptied it.
    push(undoStack_, std::move(step));
    post(didCloseUndoGroupNotification());
}

void UndoManager::removeAllActions() {
    MBW_ASSERT_MAIN_QUEUE();
    const auto undo = std::exchange(undoStack_, {});
    const auto redo = std::exchange(redoStack_, {});
    pending_->name.reset();
    // Makes any block queued for the dropped name stale.
    ++pending_->generation;
    post(didRemoveAllActionsNotification());
}

void UndoManager::removeAllActions(const void* target) {
    MBW_ASSERT_MAIN_QUEUE();
    std::vector<Registration> removed; // released once the stacks are consistent again
    const auto strip = [&](Step& step) {
        auto& list = step.registrations;
        // The partition must be stable, because undo relies on the order of the registrations that
        // stay.
        const auto firstRemoved = std::stable_partition(list.begin(), list.end(), [target](const Registration& r) {
            return r.target.get() != target;
        });
        std::move(firstRemoved, list.end(), std::back_inserter(removed));
        list.erase(firstRemoved, list.end());
    };
    for (auto* stack : {&undoStack_, &redoStack_}) {
        for (auto& step : *stack)
            strip(step);
        // An empty step would be an undo that does nothing.
        std::erase_if(*stack, [](const Step& step) { return step.registrations.empty(); });
    }
    // These two may end up empty: endUndoGrouping() and run() discard them then.
    strip(open_);
    strip(inverse_);
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    MBW_ASSERT_MAIN_QUEUE();
    levelsOfUndo_ = levels;
    std::vector<Step> dropped;
    for (auto* stack : {&undoStack_, &redoStack_}) {
        // With five steps and a limit of three, the two at the front, the oldest, go.
        while (levelsOfUndo_ > 0 && stack->size() > levelsOfUndo_) {
            dropped.push_back(std::move(stack->front()));
            stack->pop_front();
        }
    }
}

void UndoManager::push(std::deque<Step>& stack, Step step) {
    stack.push_back(std::move(step));
    // One removal is enough, since setLevelsOfUndo() has already trimmed the stacks to the limit.
    // The step is moved out first, so its targets are released after pop_front().
    if (levelsOfUndo_ > 0 && stack.size() > levelsOfUndo_) {
        const Step oldest = std::move(stack.front());
        stack.pop_front();
    }
}

void UndoManager::post(const QString& name) { center_.post(name, this); }

} // namespace platform
