#pragma once
// The application store on a virtual clock, the main queue drained by hand, user defaults in a temporary file, a
// data folder of its own (where the document is saved), and a few scenes of real streams to act on.

#include "app/Model/Store/OveltaVidmixStore.h"
#include "testing/QtPrinters.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Foundation/UserDefaults.h"

#include "testing/ScopedEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>


namespace mbw {
inline void PrintTo(const WorldState& state, std::ostream* os) { *os << state.description().toStdString(); }
} // namespace mbw

namespace store_tests {

using namespace mbw;

inline StreamRef windowStream(const QString& name) { return std::make_shared<WindowStream>(name); }

// A scene of the given streams; its first stream is selected.
inline Scene sceneOf(const QString& name, std::vector<StreamRef> streams) { return Scene(name, std::move(streams)); }

inline WorldActions sceneListAction(SceneListActions action) { return WorldActions::Scenes{std::move(action)}; }

class AppStoreFixture : public ::testing::Test {
protected:
    // Log channels stay silent and write no file (a test may capture some).
    AppStoreFixture() { Logging::setShared(std::make_shared<Logging>(std::nullopt)); }
    ~AppStoreFixture() override { Logging::setShared(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The analytics middleware reads the consent setting: never the user's own.
        defaults = std::make_shared<platform::UserDefaults>(folder.filePath(QStringLiteral("defaults.conf")));
        platform::UserDefaults::setStandard(defaults);
        platform::DispatchQueue::drainMain();
    }

    void TearDown() override {
        clock.settle();
        // Undo steps hold their store.
        for (const auto& made : stores)
            made->undoManager()->removeAllActions();
        stores.clear();
        OveltaVidmixStore::setShared(nullptr);
        clock.settle();
        platform::UserDefaults::setStandard(nullptr);
    }

    // A store over `state`, kept until the test ends.
    std::shared_ptr<OveltaVidmixStore> makeStore(WorldState state = WorldState()) {
        auto store = OveltaVidmixStore::makeStore(std::move(state));
        stores.push_back(store);
        clock.settle(); // the start report of the analytics middleware
        return store;
    }

    // Two scenes: "One" (streams a, b; a selected) selected, and "Two" (stream c).
    WorldState twoScenes() {
        a = windowStream(QStringLiteral("a"));
        b = windowStream(QStringLiteral("b"));
        c = windowStream(QStringLiteral("c"));
        one = sceneOf(QStringLiteral("One"), {a, b});
        two = sceneOf(QStringLiteral("Two"), {c});
        SceneList list;
        list.addScene(one, true);
        list.addScene(two, false);
        return WorldState(list);
    }

    QTemporaryDir folder;
    // Tests of one run share a home: a document another test saved must not be found here, nor one saved here
    // elsewhere.
    const testing_support::ScopedEnvironment dataHome{"XDG_DATA_HOME",
                                                      QFile::encodeName(folder.filePath(QStringLiteral("data")))};
    platform::VirtualClock clock;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::vector<std::shared_ptr<OveltaVidmixStore>> stores;
    StreamRef a, b, c;
    Scene one, two;
};

} // namespace store_tests
