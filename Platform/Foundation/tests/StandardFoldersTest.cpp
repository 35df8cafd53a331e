#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StandardFolders.h"
#include "testing/ScopedEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

using platform::StandardFolders;

using ScopedEnv = testing_support::ScopedEnvironment;

TEST(StandardFoldersTest, XdgVariablesCountOnlyWhenAbsolute) {
    const QString home = QDir::homePath();
    struct Row {
        const char* variable;
        const char* value;
        QString (*folder)();
        QString expected;
    };
    const Row rows[] = {
        {"XDG_DATA_HOME", "/tmp/data", &StandardFolders::applicationSupport, QStringLiteral("/tmp/data")},
        {"XDG_DATA_HOME", nullptr, &StandardFolders::applicationSupport, home + QStringLiteral("/.local/share")},
        {"XDG_DATA_HOME", "", &StandardFolders::applicationSupport, home + QStringLiteral("/.local/share")},
        {"XDG_DATA_HOME", "relative/data", &StandardFolders::applicationSupport, home + QStringLiteral("/.local/share")},
        {"XDG_CACHE_HOME", "/tmp/cache/", &StandardFolders::caches, QStringLiteral("/tmp/cache")},
        {"XDG_CACHE_HOME", nullptr, &StandardFolders::caches, home + QStringLiteral("/.cache")},
        {"XDG_CONFIG_HOME", "/tmp/config", &StandardFolders::config, QStringLiteral("/tmp/config")},
        {"XDG_CONFIG_HOME", nullptr, &StandardFolders::config, home + QStringLiteral("/.config")},
        {"XDG_STATE_HOME", "/tmp/state", &StandardFolders::state, QStringLiteral("/tmp/state")},
        {"XDG_STATE_HOME", "./state", &StandardFolders::state, home + QStringLiteral("/.local/state")},
    };
    for (const auto& row : rows) {
        ScopedEnv env(row.variable, row.value);
        EXPECT_EQ(row.folder(), row.expected) << row.variable << "=" << (row.value ? row.value : "(unset)");
    }
}

TEST(StandardFoldersTest, LogsFolderIsNamedAfterTheDisplayName) {
    ScopedEnv env("XDG_STATE_HOME", "/tmp/state");
    const platform::Bundle previous = platform::Bundle::main();
    EXPECT_EQ(StandardFolders::logs(), QStringLiteral("/tmp/state/Ovelta Vidmixer"));
    platform::Bundle::setMain(platform::Bundle(QStringLiteral("MBWAudioDaemon"), QStringLiteral("d"),
                                               QStringLiteral("1"), QString()));
    EXPECT_EQ(StandardFolders::logs(), QStringLiteral("/tmp/state/MBWAudioDaemon"));
    platform::Bundle::setMain(previous);
}

TEST(BundleTest, ApplicationFacts) {
    const auto app = platform::Bundle::application();
    EXPECT_EQ(app.displayName(), QStringLiteral("Ovelta Vidmixer"));
    EXPECT_FALSE(app.version().isEmpty());
    EXPECT_FALSE(app.resourceFolder().isEmpty());
}
