// Opening a URL with an application named by its desktop-entry id.
#include "MBWVideo2/Window/OpenApp/NSWorkspaceExtensions.h"

#include "Platform/Workspace/FakeLauncher.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using mbw::NSWorkspaceExtensions;
using mbw::OpenAppError;
using mbw::RunningApplication;
using platform::FakeLauncher;
using platform::ManualQueue;
using testing_support::XdgSandbox;

namespace {

//   viewer.desktop    a file viewer
//   web.desktop       a browser
//   terminal.desktop  meant for a terminal: the real launcher refuses it
//   console.desktop   a terminal emulator by its categories: the real launcher refuses it a file
const XdgSandbox& sandbox() {
    return XdgSandbox::instance([](const XdgSandbox& s) {
        XdgSandbox::write(s.applications() + "/viewer.desktop",
                          "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\n");
        XdgSandbox::write(s.applications() + "/web.desktop",
                          "[Desktop Entry]\nType=Application\nName=Web\nExec=/bin/true %u\n");
        XdgSandbox::write(s.applications() + "/terminal.desktop",
                          "[Desktop Entry]\nType=Application\nName=Term\nExec=/bin/true %f\nTerminal=true\n");
        XdgSandbox::write(s.applications() + "/console.desktop",
                          "[Desktop Entry]\nType=Application\nName=Console\nExec=/bin/true %f\n"
                          "Categories=System;TerminalEmulator;\n");
    });
}

class SandboxEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { sandbox(); }
};
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

struct Outcome {
    int calls = 0;
    std::optional<RunningApplication> application;
    std::optional<OpenAppError> error;
};

// Runs openApp with the stand-in launcher on a queue drained by hand.
class OpenApp : public ::testing::Test {
protected:
    void SetUp() override { platform::ApplicationLauncher::setCurrent(launcher); }
    void TearDown() override { platform::ApplicationLauncher::setCurrent(nullptr); }

    void open(const QUrl& url, const QString& id, bool withCompletion = true) {
        NSWorkspaceExtensions::Completion completion;
        if (withCompletion) {
            completion = [this](std::optional<RunningApplication> application, std::optional<OpenAppError> error) {
                ++outcome.calls;
                outcome.application = std::move(application);
                outcome.error = std::move(error);
            };
        }
        NSWorkspaceExtensions::openApp(url, id, completion, queue);
        queue->drain();
    }

    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    Outcome outcome;
};

QString viewerPath() {
    return sandbox().applications() + "/viewer.desktop";
}

} // namespace

TEST_F(OpenApp, OpensTheFileWithTheNamedApplicationAndReportsIt) {
    const QUrl file = QUrl::fromLocalFile("/tmp/some file.txt");
    open(file, "viewer.desktop");
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_EQ(launcher->requests()[0], (FakeLauncher::Request{viewerPath(), {file}}));
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.application.has_value());
    EXPECT_EQ(*outcome.application, (RunningApplication{"viewer.desktop", viewerPath(), 1000, {1000}}));
    EXPECT_FALSE(outcome.error.has_value());
}

TEST_F(OpenApp, UnknownOrMalformedIdsOpenNothingAndNeverAnswer) {
    const QUrl file = QUrl::fromLocalFile("/tmp/a.txt");
    for (const QString id : {"nothing.desktop", "viewer", "", ".desktop", "../applications/viewer.desktop",
                             "sub/viewer.desktop", "..viewer.desktop", "/bin/sh", "viewer.desktop "}) {
        SCOPED_TRACE(id.toStdString());
        open(file, id);
        EXPECT_TRUE(launcher->requests().empty());
        EXPECT_EQ(outcome.calls, 0);
        EXPECT_EQ(queue->pendingCount(), 0u) << "nothing left to run later either";
    }
}

TEST_F(OpenApp, WithoutACompletionTheFileStillOpens) {
    open(QUrl::fromLocalFile("/tmp/b.txt"), "viewer.desktop", false);
    EXPECT_EQ(launcher->requests().size(), 1u);
}

TEST_F(OpenApp, WebAddressesOpenOtherSchemesAreRefused) {
    struct Case {
        const char* url;
        bool opened;
    };
    const std::vector<Case> cases{
        {"https://example.org/page?q=1", true},
        {"HTTP://example.org/", true},
        {"file:///tmp/c.txt", true},
        {"ftp://example.org/file", false},
        {"javascript:alert(1)", false},
        {"data:text/plain,hello", false},
        {"file://otherhost/tmp/c.txt", false}, // a remote file is no local file
        {"https:///no-host", false},
        {"-rf", false},                        // bare text is no URL to hand on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::size_t before = launcher->requests().size();
        outcome = {};
        open(QUrl(QString::fromUtf8(c.url)), "web.desktop");
        EXPECT_EQ(launcher->requests().size() - before, c.opened ? 1u : 0u);
        EXPECT_EQ(outcome.calls, 1) << "a known application always answers";
        EXPECT_EQ(outcome.application.has_value(), c.opened);
        if (!c.opened) {
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_EQ(outcome.error->kind, OpenAppError::Kind::refusedURL);
        }
    }
}

TEST_F(OpenApp, TheRefusalDoesNotRepeatTheAddress) {
    open(QUrl("ftp://user:secret@example.org/f?token=abc"), "web.desktop");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_FALSE(outcome.error->message.contains("secret"));
    EXPECT_FALSE(outcome.error->message.contains("token"));
    EXPECT_FALSE(outcome.error->message.contains("user"));
}

TEST_F(OpenApp, ALaunchFailureReachesTheCompletionUnchanged) {
    launcher->setFailure(QString("the program would not start"));
    open(QUrl::fromLocalFile("/tmp/d.txt"), "viewer.desktop");
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.application.has_value());
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, (OpenAppError{OpenAppError::Kind::launchFailed, "the program would not start"}));
}

TEST_F(OpenApp, ReturnsAtOnceAndAnswersOnTheQueue) {
    bool answered = false;
    NSWorkspaceExtensions::openApp(QUrl::fromLocalFile("/tmp/e.txt"), "viewer.desktop",
                                   [&](auto, auto) { answered = true; }, queue);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(launcher->requests().empty()) << "the launch itself waits for the queue";
    EXPECT_EQ(queue->drain(), 1u);
    EXPECT_TRUE(answered);
}

// A real launch starts a process and hears back from it: on a loaded machine that can take many seconds.
constexpr auto kLaunchLimit = std::chrono::seconds(60);

// The desktop-entry launcher itself, on programs that do nothing.
TEST(OpenAppForReal, StartsTheProgramOnTheGlobalQueue) {
    platform::ApplicationLauncher::setCurrent(nullptr);
    std::promise<std::pair<std::optional<RunningApplication>, std::optional<OpenAppError>>> answer;
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id answeredOn;
    NSWorkspaceExtensions::openApp(QUrl::fromLocalFile("/tmp/f.txt"), "viewer.desktop",
                                   [&](std::optional<RunningApplication> application, std::optional<OpenAppError> error) {
                                       answeredOn = std::this_thread::get_id();
                                       answer.set_value({std::move(application), std::move(error)});
                                   });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(kLaunchLimit), std::future_status::ready) << "the launch's answer";
    const auto [application, error] = future.get();
    EXPECT_NE(answeredOn, caller);
    ASSERT_TRUE(application.has_value()) << (error ? error->message.toStdString() : "");
    EXPECT_GT(application->processIdentifier, 0);
    EXPECT_FALSE(error.has_value());
}

TEST(OpenAppForReal, EntriesTheLauncherRefusesAreErrorsTable) {
    platform::ApplicationLauncher::setCurrent(nullptr);
    // One that runs in a terminal, and a terminal emulator, whose command the file would become.
    for (const QString id : {"terminal.desktop", "console.desktop"}) {
        SCOPED_TRACE(id.toStdString());
        std::promise<std::optional<OpenAppError>> answer;
        NSWorkspaceExtensions::openApp(QUrl::fromLocalFile("/tmp/g.txt"), id,
                                       [&](auto application, std::optional<OpenAppError> error) {
                                           EXPECT_FALSE(application.has_value());
                                           answer.set_value(std::move(error));
                                       });
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(kLaunchLimit), std::future_status::ready) << "the refusal's answer";
        const std::optional<OpenAppError> error = future.get();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, OpenAppError::Kind::launchFailed);
    }
}
