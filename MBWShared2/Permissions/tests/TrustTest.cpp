// Settings pages: which address each operation opens, through whichever workspace is current, and what the Linux
// workspace shows for them.
#include "MBWShared2/Permissions/tests/PermissionsFixture.h"

#include "Platform/Permissions/PrivacyHelp.h"

#include <functional>

using namespace mbw;
using mbw::testing::RecordingWorkspace;

namespace {

// The part shared by the privacy pages; a pane name is appended to it. The sound page has an
// address of its own and does not use it.
const char* const kPrefix = "x-apple.systempreferences:com.apple.preference.security?";

// Needs nothing beyond the fixture, mainly its `presenter`.
class TrustTest : public mbw::testing::PermissionsFixture {};

// One way to open a settings page, with the address a workspace should receive and the pane whose
// help the Linux workspace should show. Both tests that walk through the pages use the same rows.
struct PaneCase {
    const char* what;
    std::function<void()> open;
    QUrl url;
    platform::PrivacyPane pane;
};

// The order of the rows matters: the Linux test picks alerts by index, 1 for the camera target and
// 2 for the screen target. Put new rows at the end, or adjust those indexes.
std::vector<PaneCase> paneCases() {
    const auto pane = [](const char* name) { return QUrl(QString::fromLatin1(kPrefix) + QString::fromLatin1(name)); };
    return {
        {"microphone target", [] { openPreferences(PermissionTarget::microphone); }, pane("Privacy_Microphone"),
         platform::PrivacyPane::microphone},
        {"camera target", [] { openPreferences(PermissionTarget::camera); }, pane("Privacy_Camera"),
         platform::PrivacyPane::camera},
        {"screen target", [] { openPreferences(PermissionTarget::screen); }, pane("Privacy_ScreenCapture"),
         platform::PrivacyPane::screenCapture},
        {"automation target", [] { openPreferences(PermissionTarget::applescript); }, pane("Privacy_Automation"),
         platform::PrivacyPane::automation},
        {"microphone settings", &Trust::openMicrophonePrivacySettings, pane("Privacy_Microphone"),
         platform::PrivacyPane::microphone},
        {"camera settings", &Trust::openCameraPrivacySettings, pane("Privacy_Camera"), platform::PrivacyPane::camera},
        {"screen settings", &Trust::openScreenPrivacySettings, pane("Privacy_ScreenCapture"),
         platform::PrivacyPane::screenCapture},
        {"automation settings", &Trust::openApplescriptSettings, pane("Privacy_Automation"),
         platform::PrivacyPane::automation},
        {"sound settings", &Trust::openSoundSettings,
         QUrl(QStringLiteral("file:///System/Library/PreferencePanes/Sound.prefPane")), platform::PrivacyPane::sound},
    };
}

} // namespace

TEST_F(TrustTest, EachOperationOpensItsPageOnceThroughTheCurrentWorkspace) {
    for (const PaneCase& c : paneCases()) {
        SCOPED_TRACE(c.what);
        auto first = std::make_shared<RecordingWorkspace>();
        Trust::setWorkspace(first);
        c.open();
        // Comparing the whole list checks the address and the count together: a second opening
        // would make the list longer and fail.
        EXPECT_EQ(first->opened(), std::vector<QUrl>{c.url});

        // After replacing it, only the new one is used.
        auto second = std::make_shared<RecordingWorkspace>();
        // The same operation runs again after the switch, so a workspace remembered from the first
        // call would be noticed.
        Trust::setWorkspace(second);
        c.open();
        EXPECT_EQ(second->opened(), std::vector<QUrl>{c.url});
        EXPECT_EQ(first->opened().size(), 1u);
    }
    EXPECT_EQ(presenter->shownCount(), 0u) << "a replaced workspace shows nothing of its own";
}

TEST_F(TrustTest, OnLinuxEachPageShowsHowToGrantInstead) {
    Trust::setWorkspace(nullptr); // the Linux workspace, made on first use
    // Checked before the loop, as the alerts expected below come from this kind of workspace; a
    // recorder would show none.
    ASSERT_NE(dynamic_cast<LinuxWorkspace*>(Trust::workspace().get()), nullptr);
    for (const PaneCase& c : paneCases()) {
        SCOPED_TRACE(c.what);
        // Alerts pile up in the presenter over the rows, so each row is judged by the difference.
        const std::size_t before = presenter->shownCount();
        c.open();
        ASSERT_EQ(presenter->shownCount(), before + 1);
        const ScriptedAlertPresenter::Shown shown = presenter->shown().back();
        // The expected texts come from the same source as the alert, so rewording the help does
        // not break this loop. The checks for empty texts are needed because two empty strings
        // would also compare equal.
        const platform::PrivacyHelp help = platform::privacyHelp(c.pane);
        EXPECT_FALSE(help.title.isEmpty());
        EXPECT_FALSE(help.text.isEmpty());
        EXPECT_EQ(shown.alert.messageText, help.title);
        EXPECT_EQ(shown.alert.informativeText, help.text);
        EXPECT_EQ(shown.alert.style, AlertStyle::informational);
        EXPECT_EQ(shown.alert.effectiveButtons(), std::vector<QString>{QStringLiteral("OK")});
    }
    // Each page has its own help.
    EXPECT_EQ(presenter->shown()[1].alert.messageText, QStringLiteral("Camera access on Linux"));
    // Index 2 is the third row, the screen target. The title is spelled out here, so two panes
    // mixed up inside privacyHelp() would be noticed, which the loop above can't do.
    EXPECT_EQ(presenter->shown()[2].alert.messageText, QStringLiteral("Screen recording on Linux"));

    // Other addresses show nothing.
    const std::size_t before = presenter->shownCount();
    Trust::workspace()->open(QUrl(QStringLiteral("https://example.org/")));
    // The prefix is right but the pane is not one of ours, so recognising the prefix alone is not
    // enough to show help.
    Trust::workspace()->open(QUrl(QString::fromLatin1(kPrefix) + QStringLiteral("Privacy_Contacts")));
    EXPECT_EQ(presenter->shownCount(), before);
}

TEST_F(TrustTest, TheDefaultWorkspaceIsMadeOnceEvenWhenFirstUsedFromManyThreads) {
    // Drops the current workspace, so that the first use really happens inside the threads.
    Trust::setWorkspace(nullptr);
    // One slot for each thread, all made before the first thread starts. Each thread writes only
    // its own element and the vector never grows, so the references stay valid and no lock is
    // needed.
    std::vector<std::shared_ptr<Workspace>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = Trust::workspace(); });
    // The slots may be read only after every thread has been joined; before that, reading them
    // would race with the writes.
    for (auto& thread : threads)
        thread.join();
    for (const auto& workspace : seen)
        EXPECT_EQ(workspace, seen.front());
}
