// The recording's controls against one another, phase by phase, with the real delegate, its menu in a window, the
// toolbar's record button and a real renderer writing real movies: the menu's Start and Stop items, their shortcuts
// and the record button offer and do what the recording controller says, a start that waits for the movie before
// included. A movie's completion arrives on the main queue, which no step here runs until the phase has been looked
// at: each phase holds for as long as the test needs it. With MBW_SCREENSHOT_DIR set, the window in each phase is
// saved there ("recording-controls-Finishing.png"...).
#include "app/Delegate/tests/ActionsFixture.h"

#include "app/Delegate/MainMenu.h"
#include "app/Views/Transport/RecordButton.h"
#include "app/Views/Transport/WorkspaceToolbar.h"

#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace actions_tests {
namespace {

using Phase = RecordingController::Phase;

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::idle: return "idle";
    case Phase::starting: return "starting";
    case Phase::running: return "running";
    case Phase::finishing: return "finishing";
    }
    return "?";
}

// The controls a person has for a recording.
enum class Control { menuStop, stopShortcut, button, menuStart, startShortcut };

const char* controlName(Control control) {
    switch (control) {
    case Control::menuStop: return "the menu's Stop";
    case Control::stopShortcut: return "Ctrl+Shift+R";
    case Control::button: return "the record button";
    case Control::menuStart: return "the menu's Start";
    case Control::startShortcut: return "Ctrl+R";
    }
    return "?";
}

class RecordingControlsTest : public ActionsFixture {
protected:
    void SetUp() override {
        ActionsFixture::SetUp();
        WorldState state = scenesAt({{0, 0}});
        state.renderSettings = VideoRecordingState(QSizeF(0, 0), 30, QSizeF(160, 90));
        startStore(state);
        makeRenderer();
        // The menu as the launch makes it, on a window of its own, and the workspace toolbar with its record button.
        menu = makeMainMenu(*delegate);
        delegate->setMainMenu(menu);
        followMenuState(menu, *delegate);
        window = std::make_unique<QMainWindow>();
        window->setMenuBar(menu);
        delete workspaceToolbar(); // made again with this delegate
        QToolBar* toolbar = workspaceToolbar();
        window->addToolBar(toolbar);
        button = toolbar->findChild<RecordButton*>();
        ASSERT_NE(button, nullptr);
        window->show();
        window->activateWindow();
        // The shortcuts reach the application's active window only.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        startItem = findMenuItemNamed(menu, MainMenuItem::startRecording);
        stopItem = findMenuItemNamed(menu, MainMenuItem::stopRecording);
        ASSERT_NE(startItem, nullptr);
        ASSERT_NE(stopItem, nullptr);
    }

    void TearDown() override {
        waitUntilIdle();
        window.reset(); // with the menu and the toolbar
        ActionsFixture::TearDown();
    }

    // A movie for a while of the virtual clock (which runs the main queue: never once a movie is being completed
    // whose phase is still to be looked at).
    void startAndRecord() {
        delegate->startRecording();
        clock.advance(300ms);
    }

    // Until every movie is complete, a running one stopped (once any start that waited has opened it); false when
    // that took more than a minute.
    bool waitUntilIdle() {
        return waitUntil([this] {
            if (phase() == Phase::running) {
                clock.advance(300ms);
                delegate->stopRecording();
            }
            return phase() == Phase::idle;
        });
    }

    void use(Control control) {
        switch (control) {
        case Control::menuStop:
            stopItem->trigger(); // as a click on the item: nothing while it is disabled
            return;
        case Control::menuStart:
            startItem->trigger();
            return;
        case Control::stopShortcut:
            QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
            return;
        case Control::startShortcut:
            QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
            return;
        case Control::button:
            button->button()->click(); // as a click: nothing while it is disabled
            return;
        }
    }

    static QStringList moviesInFolder() {
        return QDir(AppDelegate::recordingsFolder()).entryList({QStringLiteral("*.mov")}, QDir::Files, QDir::Name);
    }

    std::unique_ptr<QMainWindow> window;
    QMenuBar* menu = nullptr;
    RecordButton* button = nullptr;
    QAction* startItem = nullptr;
    QAction* stopItem = nullptr;
};

struct PhaseRow {
    const char* name;
    std::function<void(AppDelegate&)> arrange; // from idle, as a user gets there
    Phase phase;
    bool startOffered, stopOffered;            // the menu's items, and so their shortcuts
    bool buttonOffered;
    const char* buttonTip;
    // The phase after each control was used once; then the movies there are once all is complete.
    Phase afterStop, afterButton, afterStart;
    int movies, moviesAfterButton, moviesAfterStart;
};

TEST_F(RecordingControlsTest, TheMenuItsShortcutsAndTheButtonOfferAndDoWhatTheControllerSaysInEveryPhase) {
    const auto start = [this](AppDelegate&) { startAndRecord(); };
    const auto stop = [](AppDelegate& d) { d.stopRecording(); };
    const PhaseRow rows[] = {
        {"Idle", [](AppDelegate&) {}, Phase::idle, true, false, true, "Record",
         Phase::idle, Phase::running, Phase::running, 0, 1, 1},
        {"Running", start, Phase::running, true, true, true, "Stop",
         Phase::finishing, Phase::finishing, Phase::starting, 1, 1, 2},
        // Stopped, the movie still being completed: nothing to stop, and the next start waits for it.
        {"Finishing",
         [=](AppDelegate& d) {
             start(d);
             stop(d);
         },
         Phase::finishing, true, false, false, "Finishing the recording",
         Phase::finishing, Phase::finishing, Phase::starting, 1, 1, 2},
        // A start that waits for the movie before: any Stop calls it off, and no second movie is made.
        {"AStartWaitsForTheMovieBefore",
         [=](AppDelegate& d) {
             start(d);
             stop(d);
             d.startRecording();
         },
         Phase::starting, false, true, true, "Stop",
         Phase::finishing, Phase::finishing, Phase::starting, 1, 1, 2},
        // A start while running: the movie it replaces completes first; a Stop calls the next one off.
        {"AStartWaitsForTheMovieItReplaces",
         [=](AppDelegate& d) {
             start(d);
             d.startRecording();
         },
         Phase::starting, false, true, true, "Stop",
         Phase::finishing, Phase::finishing, Phase::starting, 1, 1, 2},
    };
    for (const PhaseRow& row : rows) {
        for (const Control control : {Control::menuStop, Control::stopShortcut, Control::button, Control::menuStart,
                                      Control::startShortcut}) {
            SCOPED_TRACE(testing::Message() << row.name << ", then " << controlName(control));
            ASSERT_TRUE(waitUntilIdle());
            QDir(AppDelegate::recordingsFolder()).removeRecursively();
            row.arrange(*delegate);
            ASSERT_STREQ(phaseName(phase()), phaseName(row.phase));

            EXPECT_EQ(startItem->isEnabled(), row.startOffered);
            EXPECT_EQ(stopItem->isEnabled(), row.stopOffered);
            EXPECT_EQ(button->button()->isEnabled(), row.buttonOffered);
            EXPECT_EQ(button->button()->toolTip(), QString::fromLatin1(row.buttonTip));
            // A Stop is offered by all of them or by none.
            EXPECT_EQ(row.buttonOffered && row.phase != Phase::idle, row.stopOffered);
            // With MBW_SCREENSHOT_DIR set, each phase's window for a person to look at.
            if (const QByteArray folder = qgetenv("MBW_SCREENSHOT_DIR");
                !folder.isEmpty() && control == Control::menuStop) {
                QDir().mkpath(QString::fromLocal8Bit(folder));
                window->grab().save(QDir(QString::fromLocal8Bit(folder))
                                        .filePath(QStringLiteral("recording-controls-%1.png")
                                                      .arg(QLatin1String(row.name))));
            }

            use(control);
            const bool startsOne = control == Control::menuStart || control == Control::startShortcut;
            const Phase expected = control == Control::button ? row.afterButton
                                   : startsOne                ? row.afterStart
                                                              : row.afterStop;
            EXPECT_STREQ(phaseName(phase()), phaseName(expected));
            // The controls follow at once: a Stop now offered or not by all of them alike.
            EXPECT_EQ(stopItem->isEnabled(), delegate->recordingController()->canStop());
            EXPECT_EQ(button->button()->isEnabled() && phase() != Phase::idle, stopItem->isEnabled());

            ASSERT_TRUE(waitUntilIdle());
            const int movies = control == Control::button ? row.moviesAfterButton
                               : startsOne                ? row.moviesAfterStart
                                                          : row.movies;
            EXPECT_EQ(moviesInFolder().size(), movies) << moviesInFolder().join(", ").toStdString();
        }
    }
}

} // namespace
} // namespace actions_tests
