#pragma once
// The recording and render settings panels over the application's store on a virtual clock (only named actions
// are undoable, as at launch), or over a stand-in store that records what is dispatched. Menus are opened as the
// button would open them (the menu's aboutToShow) and their entries chosen by title. A recording runs, for the
// panels' locks, through a recording controller whose movies complete when the test says.

#include "app/Model/Store/GeneralUIState.h"
#include "app/Model/Store/Recording/testing/HeldMovies.h"
#include "testing/QtPrinters.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/Slices.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Model/Store/StoreType.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Reactive/CurrentValueSubject.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>


namespace settings_panel_tests {

using namespace mbw;

// A store that publishes the state it is given and keeps every action dispatched to it, with the function of
// its source and the undo name it was dispatched under (empty: none).
template <typename Action, typename State>
class DispatchRecorder final : public StoreType<Action, State>,
                               public std::enable_shared_from_this<DispatchRecorder<Action, State>> {
public:
    struct Dispatched {
        Action action;
        std::string function;
        QString undoName;
    };

    explicit DispatchRecorder(State state) : subject_(std::make_shared<platform::CurrentValueSubject<State>>(state)) {}

    platform::Publisher<State> statePublisher() const override { return *subject_; }
    void dispatch(const Action& action, const ActionSource& source) override {
        // A registration takes the name that waits for the next step, if any.
        const std::size_t before = undo->undoCount();
        undo->registerUndo(std::shared_ptr<void>(this->shared_from_this()), [] {});
        dispatched.push_back({action, source.function, undo->undoCount() > before ? undo->undoActionName() : QString()});
        undo->removeAllActions();
    }
    void publish(const State& state) { subject_->send(state); }

    // A slice over this store, as the panels get one from the application's store.
    std::shared_ptr<UndoableObservableViewModel<Action, State>> slice() {
        return asUndoableObservableViewModel(this->shared_from_this(), subject_->value(), undo);
    }

    const std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
    std::vector<Dispatched> dispatched;

private:
    std::shared_ptr<platform::CurrentValueSubject<State>> subject_;
};

class SettingsPanelFixture : public ::testing::Test {
protected:
    SettingsPanelFixture() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~SettingsPanelFixture() override { Logging::setShared(nullptr); }

    void TearDown() override {
        panel.reset();
        endRecording();
        settle();
        if (store)
            store->undoManager()->removeAllActions();
        store = nullptr;
        OveltaVidmixStore::setShared(nullptr);
        settle();
    }

    // A recording starts, as the interface sees it: the controller records until endRecording().
    void startRecording() { recordingController->start(); }
    // The movie is stopped and complete.
    void endRecording() {
        recordingController->stop();
        while (heldMovies->complete()) {
        }
    }

    // The application's store over `state`.
    void makeStore(WorldState state = WorldState()) {
        store = OveltaVidmixStore::makeShared(std::move(state), false);
        store->setOnlyNamedActions(true);
        settle();
    }

    // `made` becomes the panel under test, shown.
    template <typename Panel>
    Panel* show(std::unique_ptr<Panel> made) {
        Panel* raw = made.get();
        panel = std::move(made);
        panel->resize(480, 240);
        panel->show();
        settle();
        return raw;
    }

    void settle() {
        clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        clock.settle();
    }

    QToolButton* menuButton(const char* name) const {
        auto* button = panel->findChild<QToolButton*>(QString::fromLatin1(name));
        EXPECT_NE(button, nullptr) << name;
        return button;
    }

    // The entries the menu lists when it opens now, as shown (an "&" of a name is doubled in the entry's text).
    static QStringList items(QToolButton* button) {
        QMenu* menu = button->menu();
        Q_EMIT menu->aboutToShow();
        QStringList titles;
        for (QAction* action : menu->actions())
            titles << shown(action->text());
        return titles;
    }
    // Opens the menu and chooses the `index`th entry titled `title`.
    void choose(QToolButton* button, const QString& title, int index = 0) {
        QMenu* menu = button->menu();
        Q_EMIT menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            if (shown(action->text()) == title && index-- == 0) {
                action->trigger();
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << title.toStdString() << " in " << items(button).join(", ").toStdString();
    }
    // What a menu text shows.
    static QString shown(QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); }

    platform::VirtualClock clock;
    std::shared_ptr<OveltaVidmixStore> store;
    std::unique_ptr<QWidget> panel;
    std::shared_ptr<HeldMovies> heldMovies = std::make_shared<HeldMovies>();
    std::shared_ptr<RecordingController> recordingController = heldRecording(heldMovies);
};

} // namespace settings_panel_tests
