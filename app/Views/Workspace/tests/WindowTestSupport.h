#pragma once
// Windows on the X server over a real store: frames saved in a temporary settings folder, user defaults in a
// temporary file, the audio hardware scripted, and every window, controller and slot put back after each test.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "testing/QtPrinters.h"
#include "app/Model/Store/Slices.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QRect& rect, std::ostream* os) {
    *os << "(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height() << ")";
}
inline void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << " x " << size.height(); }

namespace window_tests {

using namespace mbw;

// How long the window manager may take to map, move or activate a window: far above the usual tenth of a second, as
// a loaded machine may hold the server and the window manager back for seconds. A wait ends as soon as it is met.
constexpr int kWindowManagerWait = 30000;

inline WorldActions scenesAction(SceneListActions action) { return WorldActions::Scenes{std::move(action)}; }
inline WorldActions uiAction(UIActions action) { return WorldActions::Ui{std::move(action)}; }

// Lets deferred deletions and the window manager's answers arrive.
inline void settleEvents() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(20);
}

class WindowTest : public ::testing::Test {
protected:
    WindowTest() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~WindowTest() override { Logging::setShared(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("frames")));
        QSettings().clear();
        defaults = std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf")));
        platform::UserDefaults::setStandard(defaults);
        clock.settle();
    }

    void TearDown() override {
        PresentationWindowController::hidePresentation();
        WorkspaceController::setShared(nullptr);
        WorkspaceSlots::shared() = WorkspaceSlots::defaults();
        WorkspaceSlots::programOutput() = nullptr;
        clock.settle();
        if (store)
            store->undoManager()->removeAllActions();
        store = nullptr;
        OveltaVidmixStore::setShared(nullptr);
        clock.settle();
        settleEvents();
        platform::UserDefaults::setStandard(nullptr);
    }

    // The application's store over `state`: only named actions are undoable, as at launch.
    std::shared_ptr<OveltaVidmixStore> makeStore(WorldState state) {
        store = OveltaVidmixStore::makeShared(std::move(state), false);
        store->setOnlyNamedActions(true);
        clock.settle();
        return store;
    }

    // "One" (inputs a and b; a selected) selected, and "Two" (input c).
    WorldState twoScenes() {
        one = Scene(QStringLiteral("One"), {std::make_shared<WindowStream>(QStringLiteral("a")),
                                            std::make_shared<WindowStream>(QStringLiteral("b"))});
        two = Scene(QStringLiteral("Two"), {std::make_shared<WindowStream>(QStringLiteral("c"))});
        SceneList list;
        list.addScene(one, true);
        list.addScene(two, false);
        return WorldState(list);
    }

    void dispatch(const WorldActions& action) {
        store->dispatch(action);
        clock.settle();
    }

    QTemporaryDir folder;
    platform::VirtualClock clock;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<OveltaVidmixStore> store;
    Scene one, two;
};

} // namespace window_tests
