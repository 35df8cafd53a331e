// The driver installer against the helper tool's service hosted in-process on a private system-like bus (asking a
// scripted polkit authority, writing into a temporary root), a private audio server it loads the sink into, and
// the daemon installer over a temporary home.
#include "MBWAudioCaptureAPI/DriverInstaller/HALDriverInstaller.h"

#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWAudioCaptureAPI/DaemonInstaller/MBWAudioDaemonInstaller.h"
#include "MBWAudioHelperTool/HelperTool/CaptureSinkSnippets.h"
#include "MBWAudioHelperTool/HelperTool/HelperTool.h"
#include "MBWAudioHelperTool/HelperTool/tests/PrivateSystemBus.h"
#include "MBWAudioHelperTool/HelperTool/tests/ScriptedAuthority.h"
#include "testing/FolderContents.h"
#include "MBWStash/Audio/AudioDevice/AudioNotifications.h"
#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

using testing_support::ScriptedAuthority;
using Answer = ScriptedAuthority::Answer;

const QString kPulseTarget = "/etc/pulse/default.pa.d/mbw-audio-capture.pa";

using testing_support::readFile;
using testing_support::writeFile;

// systemctl that always succeeds: the daemon installer's own tests cover its calls.
class SucceedingSystemctl final : public mbw::SystemctlLauncher {
public:
    Outcome run(const QString&, const QStringList&) override { return {true, 0, {}}; }
};

struct Outcome {
    bool done = false;
    bool success = false;
    QString errorDomain;
    QString errorText;
};

class DriverInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(bus_.start(&error)) << error.toStdString();
        authority_ = std::make_unique<ScriptedAuthority>();
        ASSERT_TRUE(authority_->attach(connection("authority")));
        // The installer asks polkit with a blocking call on this thread: the authority answers from its own.
        authority_->moveToThread(&authorityThread_);
        // The thread's last step, seen by TearDown through this lock: Qt's wait for a thread is invisible to
        // ThreadSanitizer.
        QObject::connect(&authorityThread_, &QThread::finished, [this] { std::lock_guard lock(threadEnd_); });
        authorityThread_.start();
        for (const char* name : {mbw::kPulseAudioSnippetName, mbw::kPipeWirePulseSnippetName}) {
            const QByteArray shipped = readFile(QString(MBW_SNIPPET_BUILD_FOLDER "/") + name);
            ASSERT_FALSE(shipped.isEmpty()) << name;
            writeFile(package_.path() + "/" + name, shipped);
        }
        // The machine has PulseAudio: the helper writes its snippet.
        writeFile(root_.path() + "/usr/bin/pulseaudio", "");
        tool_ = std::make_unique<mbw::HelperTool>(connection("helper"), root_.path(), package_.path(),
                                                  std::chrono::minutes(1));
        ASSERT_TRUE(tool_->run(&error)) << error.toStdString();
        ASSERT_TRUE(server_.start()) << server_.log().toStdString();

        const QString daemon = home_.filePath("bin/MBWAudioDaemon");
        writeFile(daemon, "#!/bin/sh\n");
        QFile::setPermissions(daemon, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        daemonInstaller_ = std::make_unique<mbw::MBWAudioDaemonInstaller>(
            mbw::MBWAudioDaemonInstaller::Locations{MBW_DAEMON_TEMPLATES_DIR, daemon, home_.filePath("config"),
                                                     home_.filePath("data")},
            std::make_shared<SucceedingSystemctl>(), [](QString*) { return true; });
        helper_ = std::make_unique<mbw::HelperToolInstaller>(connection("client"));

        auto& center = platform::NotificationCenter::defaultCenter();
        tokens_.push_back(center.addObserver(mbw::stash::kNewHALDriverInstalled, nullptr, nullptr,
                                             [this](const platform::Notification&) { ++installedPosts_; }));
        tokens_.push_back(center.addObserver(mbw::stash::kNewHALDriverUnInstalled, nullptr, nullptr,
                                             [this](const platform::Notification&) { ++uninstalledPosts_; }));
    }

    void TearDown() override {
        tokens_.clear();
        installer_.reset();
        helper_.reset();
        tool_.reset();
        authorityThread_.quit();
        authorityThread_.wait();
        { std::lock_guard lock(threadEnd_); }
        authority_.reset();
        bus_.disconnectAll();
    }

    QDBusConnection connection(const QString& role) { return bus_.connect(role); }

    // The sink as this test's audio server lists it.
    bool sinkPresent() const {
        const auto sinks = testing_support::pactl(server_.address(), {"list", "short", "sinks"});
        return sinks && sinks->contains(mbw::kCaptureSinkName);
    }

    // The capture sinks in the test's server: ours, and the copies the server renames ("<name>.2").
    int captureSinks() const {
        const auto sinks = testing_support::pactl(server_.address(), {"list", "short", "sinks"});
        if (!sinks)
            return -1;
        int count = 0;
        for (const QString& line : sinks->split('\n', Qt::SkipEmptyParts)) {
            const QString name = line.section('\t', 1, 1);
            count += name == mbw::kCaptureSinkName || name.startsWith(QString(mbw::kCaptureSinkName) + ".");
        }
        return count;
    }

    mbw::HALDriverInstaller& installer() {
        if (!installer_) {
            installer_ = std::make_unique<mbw::HALDriverInstaller>(mbw::HALDriverInstaller::Dependencies{
                helper_.get(), std::make_shared<mbw::PactlCaptureSinkServer>(server_.address()),
                daemonInstaller_.get(), presence_ ? presence_ : [this] { return sinkPresent(); },
                std::chrono::milliseconds(200)});
        }
        return *installer_;
    }

    // Runs the request and the event loop until its completion (the hosted helper answers on this thread).
    template <typename Request>
    Outcome run(Request request) {
        // Shared with the completion, which may come after the guard gave up on it.
        struct Wait {
            Outcome outcome;
            QEventLoop* loop = nullptr;
        };
        auto wait = std::make_shared<Wait>();
        QEventLoop loop;
        wait->loop = &loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(60000);
        // The completion may run on the global queue: it hands over through the main queue, as callers do (a hop
        // through Qt's own event queue would be invisible to ThreadSanitizer).
        request([wait](bool success, const std::optional<mbw::MBWError>& error) {
            platform::DispatchQueue::main()->async([wait, success, error] {
                wait->outcome.done = true;
                wait->outcome.success = success;
                if (error) {
                    wait->outcome.errorDomain = error->domain();
                    wait->outcome.errorText = error->localizedDescription();
                }
                if (wait->loop)
                    wait->loop->quit();
            });
        });
        loop.exec();
        wait->loop = nullptr;
        return wait->outcome;
    }
    Outcome install() {
        return run([this](auto completion) { installer().installHALDriver(completion); });
    }
    Outcome uninstall() {
        return run([this](auto completion) { installer().unInstallHALDriver(completion); });
    }

    testing_support::PrivateSystemBus bus_{testing_support::currentUserName()};
    QTemporaryDir root_;
    QTemporaryDir package_;
    QTemporaryDir home_;
    testing_support::PrivatePulseServer server_;
    QThread authorityThread_;
    std::mutex threadEnd_;
    std::unique_ptr<ScriptedAuthority> authority_;
    std::unique_ptr<mbw::HelperTool> tool_;
    std::unique_ptr<mbw::MBWAudioDaemonInstaller> daemonInstaller_;
    std::unique_ptr<mbw::HelperToolInstaller> helper_;
    std::unique_ptr<mbw::HALDriverInstaller> installer_;
    std::vector<platform::AnyCancellable> tokens_;
    // What the installer polls; the sink in the test's server unless a test says otherwise.
    mbw::HALDriverInstaller::PresenceProbe presence_;
    std::atomic<int> installedPosts_{0};
    std::atomic<int> uninstalledPosts_{0};
};

TEST_F(DriverInstallerTest, GrantedInstallLoadsTheSinkInstallsTheDaemonAndAnnouncesOnce) {
    ASSERT_FALSE(sinkPresent());
    const Outcome outcome = install();
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.success) << outcome.errorText.toStdString();
    EXPECT_TRUE(sinkPresent());
    EXPECT_TRUE(installer().isMBWAudioDriverInstalled());
    EXPECT_FALSE(readFile(root_.path() + kPulseTarget).isEmpty());
    EXPECT_TRUE(daemonInstaller_->isMBWAudioDaemonOnDisk());
    EXPECT_EQ(installedPosts_, 1);
    EXPECT_EQ(uninstalledPosts_, 0);
    // The helper asked polkit once, for the install's right.
    ASSERT_EQ(authority_->questions().size(), 1u);
    EXPECT_EQ(authority_->questions()[0].subjectKind, "system-bus-name");
}

TEST_F(DriverInstallerTest, GrantedUninstallUnloadsTheSinkAndAnnounces) {
    ASSERT_TRUE(install().success);
    const Outcome outcome = uninstall();
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.success) << outcome.errorText.toStdString();
    EXPECT_FALSE(sinkPresent());
    EXPECT_FALSE(QFileInfo::exists(root_.path() + kPulseTarget));
    EXPECT_EQ(uninstalledPosts_, 1);
    EXPECT_EQ(installedPosts_, 1);
    // Only the capture sink's own module went: the server's other null sinks stay.
    const auto sinks = testing_support::pactl(server_.address(), {"list", "short", "sinks"});
    ASSERT_TRUE(sinks);
    EXPECT_TRUE(sinks->contains("private_a") && sinks->contains("private_b")) << sinks->toStdString();
}

// The sink may be there before the install: loaded by the server's start from an earlier install's snippet, by an
// install run again, or by hand with its name quoted. Either way the user's server ends with one capture sink, not a
// renamed second one, and an uninstall takes it away; a sink whose name merely starts like ours stays.
TEST_F(DriverInstallerTest, InstallKeepsOneSinkWhenItIsAlreadyLoaded) {
    const QString arguments = QString::fromStdString(mbw::captureSinkModuleArguments());
    const QString bareName = QString("sink_name=") + mbw::kCaptureSinkName;
    const QString preloads[] = {
        arguments,
        QString(arguments).replace(bareName, QString("sink_name=\"%1\"").arg(mbw::kCaptureSinkName)),
        QString(arguments).replace(bareName, QString("sink_name='%1'").arg(mbw::kCaptureSinkName)),
    };
    const QString nearMiss = QString("sink_name=%1x").arg(mbw::kCaptureSinkName);
    ASSERT_TRUE(testing_support::pactl(server_.address(), {"load-module", mbw::kCaptureSinkModule, nearMiss}));
    for (const QString& preload : preloads) {
        SCOPED_TRACE(preload.toStdString());
        ASSERT_TRUE(testing_support::pactl(server_.address(), {"load-module", mbw::kCaptureSinkModule, preload}));
        ASSERT_EQ(captureSinks(), 1);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Outcome outcome = install();
            ASSERT_TRUE(outcome.done);
            EXPECT_TRUE(outcome.success) << outcome.errorText.toStdString();
            EXPECT_EQ(captureSinks(), 1) << "install " << attempt + 1;
        }
        ASSERT_TRUE(uninstall().success);
        EXPECT_EQ(captureSinks(), 0);
    }
    const auto sinks = testing_support::pactl(server_.address(), {"list", "short", "sinks"});
    EXPECT_TRUE(sinks && sinks->contains(QString(mbw::kCaptureSinkName) + "x"));
}

// Two installs at once (a second click before the first finished): the helper takes one command per caller, so the
// second is refused at once and changes nothing, and the server ends with one sink.
TEST_F(DriverInstallerTest, TwoInstallsAtOnceLoadOneSink) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        struct Both {
            std::mutex mutex;
            int successes = 0;
            QStringList refusals;
        };
        auto both = std::make_shared<Both>();
        const Outcome done = run([this, both](auto completion) {
            auto each = [both, completion](bool success, const std::optional<mbw::MBWError>& error) {
                std::unique_lock lock(both->mutex);
                if (success)
                    ++both->successes;
                else
                    both->refusals << (error ? error->domain() : QString());
                const bool last = both->successes + both->refusals.size() == 2;
                lock.unlock();
                if (last)
                    completion(true, std::nullopt);
            };
            installer().installHALDriver(each);
            installer().installHALDriver(each);
        });
        ASSERT_TRUE(done.done);
        std::lock_guard lock(both->mutex);
        EXPECT_EQ(both->successes, 1);
        EXPECT_EQ(both->refusals, QStringList{mbw::kHelperToolErrorBusy});
        EXPECT_EQ(captureSinks(), 1);
        ASSERT_TRUE(uninstall().success);
    }
}

TEST_F(DriverInstallerTest, RightsAreCheckedOnceAndEachRequestAsksPolkitAgain) {
    ASSERT_TRUE(install().success);
    ASSERT_TRUE(uninstall().success);
    ASSERT_TRUE(install().success);
    EXPECT_EQ(authority_->enumerateCount(), 1);
    EXPECT_EQ(authority_->questions().size(), 3u);
    EXPECT_EQ(installedPosts_, 2);
}

// Every refusal of polkit reaches the caller with the helper's error and changes nothing: no snippet, no sink, no
// daemon, no install announcement; an uninstall is announced even so.
struct RefusalCase {
    const char* name;
    Answer answer;
    const char* errorName;
};

class DriverInstallerRefusalTest : public DriverInstallerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DriverInstallerRefusalTest, RefusedInstallTouchesNothing) {
    authority_->setAnswer(GetParam().answer);
    const Outcome outcome = install();
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.errorDomain, GetParam().errorName);
    EXPECT_FALSE(sinkPresent());
    EXPECT_FALSE(QFileInfo::exists(root_.path() + kPulseTarget));
    EXPECT_FALSE(daemonInstaller_->isMBWAudioDaemonOnDisk());
    EXPECT_EQ(installedPosts_, 0);
    EXPECT_EQ(uninstalledPosts_, 0);
}

TEST_P(DriverInstallerRefusalTest, RefusedUninstallKeepsTheSinkAndStillAnnounces) {
    ASSERT_TRUE(install().success);
    authority_->setAnswer(GetParam().answer);
    const Outcome outcome = uninstall();
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.errorDomain, GetParam().errorName);
    EXPECT_TRUE(sinkPresent());
    EXPECT_TRUE(QFileInfo::exists(root_.path() + kPulseTarget));
    EXPECT_EQ(uninstalledPosts_, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, DriverInstallerRefusalTest,
                         ::testing::Values(RefusalCase{"Denied", Answer::Deny, mbw::kHelperToolErrorNotAuthorized},
                                           RefusalCase{"Dismissed", Answer::Dismiss, mbw::kHelperToolErrorCancelled},
                                           RefusalCase{"PolkitFailed", Answer::Fail,
                                                       mbw::kHelperToolErrorAuthorizationFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverInstallerTest, ADeviceThatNeverComesAliveStillLeadsToTheDaemonAndTheAnnouncement) {
    std::atomic<int> polls{0};
    // The poll's reads, on the global queue; the presence watch reads on the main thread.
    presence_ = [&polls] {
        if (!platform::DispatchQueue::main()->isCurrent())
            ++polls;
        return false;
    };
    const Outcome outcome = install();
    EXPECT_TRUE(outcome.success) << outcome.errorText.toStdString();
    EXPECT_EQ(polls, mbw::HALDriverInstaller::kPollAttempts);
    EXPECT_TRUE(daemonInstaller_->isMBWAudioDaemonOnDisk());
    EXPECT_EQ(installedPosts_, 1);
}

TEST_F(DriverInstallerTest, AServerFailingTheModuleLoadFailsTheInstallWithItsError) {
    server_.stop();
    const Outcome outcome = install();
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.errorText.contains("Connection refused")) << outcome.errorText.toStdString();
    EXPECT_FALSE(daemonInstaller_->isMBWAudioDaemonOnDisk());
    EXPECT_EQ(installedPosts_, 0);
}

TEST_F(DriverInstallerTest, AHelperThatIsNeitherActivatableNorRunningFailsBeforeAnyCommand) {
    tool_.reset(); // releases the name
    const Outcome outcome = install();
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(authority_->questions().empty());
    EXPECT_FALSE(sinkPresent());
    EXPECT_EQ(installedPosts_, 0);
}

// The presence watch, over a scripted presence: observers hear each flip once, on the main queue, and nothing for
// device-list changes that leave the presence as it was; an observer that ended hears nothing more.
TEST(DriverInstallerPresence, ObserversHearOnlyRealFlipsOfTheLivePresence) {
    bool present = false;
    mbw::HALDriverInstaller::Dependencies deps;
    deps.isDriverPresent = [&present] { return present; };
    mbw::HALDriverInstaller installer(deps);
    EXPECT_FALSE(installer.lastInstalledState());
    std::vector<bool> heard;
    auto token = installer.observeInstalledState([&heard](bool installed) {
        EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
        heard.push_back(installed);
    });
    const auto devicesChange = [] {
        platform::NotificationCenter::defaultCenter().post(mbw::stash::kAudioDevicesChanged);
        platform::DispatchQueue::drainMain();
    };
    struct Step {
        bool present;
        std::vector<bool> heard;
    };
    const Step steps[] = {{false, {}}, {true, {true}}, {true, {true}}, {false, {true, false}}, {false, {true, false}}};
    for (const Step& step : steps) {
        present = step.present;
        devicesChange();
        EXPECT_EQ(heard, step.heard);
        EXPECT_EQ(installer.lastInstalledState(), step.present);
    }
    token.cancel();
    present = true;
    devicesChange();
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    EXPECT_TRUE(installer.lastInstalledState());
}

} // namespace

TEST(HelperToolInstallerWithoutBus, SaysInLinuxWordsThatTheSystemBusIsMissing) {
    const QDBusConnection absent = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/vidmixer-no-bus"), QStringLiteral("no-system-bus"));
    ASSERT_FALSE(absent.isConnected());
    mbw::HelperToolInstaller helper(absent);
    std::optional<mbw::MBWError> error;
    EXPECT_FALSE(helper.initializeAuth(&error));
    EXPECT_FALSE(helper.initialized());
    ASSERT_TRUE(error);
    const QString text = error->localizedDescription();
    EXPECT_TRUE(text.contains(QStringLiteral("system bus (D-Bus) cannot be reached"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Authorization"))) << text.toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("no-system-bus"));
}
