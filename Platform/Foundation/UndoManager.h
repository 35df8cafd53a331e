#pragma once
// Undo and redo stacks of steps, each step a named list of registered actions.
//
// A step is what one user action registered: everything registered between the outermost beginUndoGrouping() and
// endUndoGrouping(), or one registration made outside any group. Undo runs the top step's actions, last
// registered first; what they register meanwhile becomes the redo step (and what a redo registers becomes an undo
// step again), under the same name. A new registration outside undo and redo empties the redo stack.
//
// Action names: setActionName() names the step being recorded (the open group, or the inverse step while undoing
// or redoing). Set while nothing is being recorded, the name waits for the next step: the next outermost group
// takes it when it opens, and a registration outside any group takes it. It names that one step or nothing: a group
// that ends without registrations drops it, and a name still waiting when the current main-queue turn ends is
// dropped then, so it never names a later, unnamed action.
//
// Used on the main thread only (debug builds check it), like the menus it serves.

#include "Platform/Foundation/NotificationCenter.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class UndoManager {
public:
    // Posted on the manager's notification centre, with the manager as sender, after the change they name.
    static QString didUndoChangeNotification();       // "UndoManagerDidUndoChangeNotification"
    static QString didRedoChangeNotification();       // "UndoManagerDidRedoChangeNotification"
    static QString didCloseUndoGroupNotification();   // "UndoManagerDidCloseUndoGroupNotification": a new undo step
    static QString didRemoveAllActionsNotification(); // "UndoManagerDidRemoveAllActionsNotification"

    explicit UndoManager(NotificationCenter& center = NotificationCenter::defaultCenter());
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Registers `handler`, to be called with `target` when the step is undone (or redone). The step holds the
    // target strongly: it lives at least as long as the step.
    template <typename Target>
    void registerUndo(const std::shared_ptr<Target>& target, std::function<void(Target&)> handler) {
        Target* raw = target.get();
        registerUndo(std::shared_ptr<void>(target), [raw, handler = std::move(handler)] { handler(*raw); });
    }
    // Type-erased form: `action` runs on undo; `target` is kept alive and names the registration for
    // removeAllActions(target).
    void registerUndo(std::shared_ptr<void> target, std::function<void()> action);

    // Names the step being recorded, or the next one (see above). An empty name is no name.
    void setActionName(const QString& name);

    // While undoing or redoing: the name of the step being undone or redone. While recording: the name of the step
    // being recorded ("" when it has none). Otherwise: the name of the step Undo would undo ("" when none).
    QString undoActionName() const;
    // The name of the step Redo would redo ("" when none).
    QString redoActionName() const;

    // "Undo <name>", or "Undo" when the step has no name; likewise for Redo.
    QString undoMenuItemTitle() const { return undoMenuTitleForUndoActionName(stepName(undoStack_)); }
    QString redoMenuItemTitle() const { return redoMenuTitleForUndoActionName(stepName(redoStack_)); }
    static QString undoMenuTitleForUndoActionName(const QString& actionName);
    static QString redoMenuTitleForUndoActionName(const QString& actionName);

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    std::size_t undoCount() const { return undoStack_.size(); }
    std::size_t redoCount() const { return redoStack_.size(); }

    // Undoes (redoes) the top step. Does nothing and returns false when there is none, while a group is open, or
    // from inside another undo or redo. If an action throws, the actions after it do not run, the inverse step
    // keeps what was registered so far, and the exception reaches the caller.
    bool undo();
    bool redo();
    bool isUndoing() const { return mode_ == Mode::Undoing; }
    bool isRedoing() const { return mode_ == Mode::Redoing; }
    // How many undos and redos have started: tells the actions of one run from those of the next.
    std::uint64_t runCount() const { return runCount_; }

    // Groups nest; only the outermost pair makes a step, kept only when something was registered in it.
    void beginUndoGrouping();
    // Without a matching begin it does nothing.
    void endUndoGrouping();
    int groupingLevel() const { return groupingLevel_; }

    // Empties both stacks and drops a waiting name. A group being recorded goes on.
    void removeAllActions();
    // Removes the registrations made with this target from both stacks, and steps left empty.
    void removeAllActions(const void* target);

    // The most steps each stack keeps (0: no limit, the default); the oldest go first.
    std::size_t levelsOfUndo() const { return levelsOfUndo_; }
    void setLevelsOfUndo(std::size_t levels);

private:
    struct Registration {
        std::shared_ptr<void> target;
        std::function<void()> action;
    };
    struct Step {
        QString name;
        std::vector<Registration> registrations;
    };
    enum class Mode { Recording, Undoing, Redoing };

    static QString stepName(const std::deque<Step>& stack) { return stack.empty() ? QString() : stack.back().name; }
    bool run(std::deque<Step>& from, std::deque<Step>& to, Mode mode, const QString& notification);
    void push(std::deque<Step>& stack, Step step);
    void takePendingName(Step& step);
    void post(const QString& name);

    NotificationCenter& center_;
    std::deque<Step> undoStack_; // top at the back
    std::deque<Step> redoStack_;
    Mode mode_ = Mode::Recording;
    Step inverse_; // while undoing or redoing
    int groupingLevel_ = 0;
    Step open_; // while groupingLevel_ > 0
    // The name waiting for the next step. Shared with the main-queue block that drops it at the end of the turn;
    // the generation lets that block drop only the name it was queued for.
    struct Pending {
        std::optional<QString> name;
        std::uint64_t generation = 0;
    };
    const std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    std::size_t levelsOfUndo_ = 0;
    std::uint64_t runCount_ = 0;
};

} // namespace platform
