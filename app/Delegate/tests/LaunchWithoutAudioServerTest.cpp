// The launch with no audio server running, on each kind of server: a private one of the test's own that the address
// names, started only after the launch. The microphone rule is the real one against that address; the camera and the
// screen are granted. No permission window opens for the missing server; the microphone saved in the document is
// taken when the server comes, and its capturer starts and delivers sound, with no undo step and nothing saved
// changed; the server going away and coming back leaves that capturer to find it again. And the launch with an
// address where something takes the connection and never answers: the launch never calls it.
#include "LaunchFixture.h"

#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/Recording/RecordingSessions.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "Platform/Capture/PulseSources.h"
#include "Platform/Permissions/LinuxPermissionAuthority.h"
#include "Platform/Reactive/AnyCancellable.h"
#include "testing/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace launch_tests {
namespace {

using testing_support::AudioServerProgram;

// The stand-in's camera and screen, the real rule's microphone.
class RealMicrophoneRule final : public platform::PermissionAuthority {
public:
    explicit RealMicrophoneRule(std::shared_ptr<platform::FakePermissionAuthority> others,
                                platform::LinuxPermissionAuthority::Options options = {})
        : others_(std::move(others)), microphone_(std::move(options)) {}

    int captureAuthorizationStatus(platform::CaptureMediaType mediaType) override {
        return mediaType == platform::CaptureMediaType::audio ? microphone_.captureAuthorizationStatus(mediaType)
                                                              : others_->captureAuthorizationStatus(mediaType);
    }
    void requestCaptureAccess(platform::CaptureMediaType mediaType, AccessCompletion completion) override {
        if (mediaType == platform::CaptureMediaType::audio)
            microphone_.requestCaptureAccess(mediaType, std::move(completion));
        else
            others_->requestCaptureAccess(mediaType, std::move(completion));
    }
    bool canRecordScreen() override { return others_->canRecordScreen(); }
    platform::AutomationAnswer probeAutomation(const QString& name) override { return others_->probeAutomation(name); }

private:
    std::shared_ptr<platform::FakePermissionAuthority> others_;
    platform::LinuxPermissionAuthority microphone_;
};

class LaunchWithoutAudioServer : public LaunchFixture, public ::testing::WithParamInterface<AudioServerProgram> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LaunchFixture::SetUp());
        ASSERT_TRUE(testing_support::audioServerProgramInstalled(GetParam()))
            << "needs " << testing_support::audioServerProgramName(GetParam()).toStdString();
        // The server's folder is named after the application, whose name (set by the home) has a space, which the
        // servers do not take in their addresses.
        const QString name = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("launch-without-audio-server"));
        server.emplace(QStringList{QStringLiteral("private_out")}, QStringList{}, GetParam());
        QCoreApplication::setApplicationName(name);
        address.emplace("PULSE_SERVER", server->address().toUtf8());
        platform::PermissionAuthority::setCurrent(std::make_shared<RealMicrophoneRule>(permissions));
        platform::CaptureDeviceRegistry::setCurrent(registry);
        ASSERT_TRUE(registry->startMonitoring());
        ASSERT_TRUE(pumpUntil([&] { return status == platform::AudioServerStatus::missing; }))
            << "the registry never said the server is missing";
    }
    void TearDown() override {
        buffers.cancel();
        LaunchFixture::TearDown();
        registry->stopMonitoring();
        QCoreApplication::processEvents();
    }

    // Turns the main queue and the event loop until `done` holds: a minute at most, far above the usual, for a
    // loaded machine.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            clock.settle();
            QCoreApplication::processEvents();
            clock.settle();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The server started, and found on the registry's next try (its retries wait on the virtual clock).
    bool startServer() {
        if (!server->start())
            return false;
        clock.advance(platform::LinuxCaptureDeviceRegistry::kReconnectDelay);
        return pumpUntil([&] { return status == platform::AudioServerStatus::running; });
    }
    std::shared_ptr<AudioDeviceCapturer> capturer() const {
        const auto renderer = delegate ? delegate->offscreenRenderer : nullptr;
        return renderer && renderer->sessions() ? renderer->sessions()->microphoneCapturer() : nullptr;
    }
    // Counts the capturer's buffers that carry sound, from now on.
    void countSound(const std::shared_ptr<AudioDeviceCapturer>& of) {
        heard = 0;
        buffers = of->audioPublisherForStream().sink([this](const platform::AudioBuffer& buffer) {
            for (float sample : buffer.toFloat())
                if (std::abs(sample) > 0.01f) {
                    ++heard;
                    return;
                }
        });
    }

    std::optional<testing_support::PrivatePulseServer> server;
    std::optional<testing_support::ScopedEnvironment> address;
    const std::shared_ptr<platform::LinuxCaptureDeviceRegistry> registry =
        std::make_shared<platform::LinuxCaptureDeviceRegistry>();
    platform::AudioServerStatus status = platform::AudioServerStatus::unknown;
    const platform::AnyCancellable watching =
        registry->audioServerStatus().sink([this](platform::AudioServerStatus now) { status = now; });
    std::atomic<int> heard{0};
    platform::AnyCancellable buffers;
};

TEST_P(LaunchWithoutAudioServer, NoPermissionWindowAndTheSavedMicrophoneIsTakenWhenTheServerComes) {
    const QString id = platform::PulseSources::uniqueID("private_sine");
    WorldState saved;
    saved.recording.setSelectedMicrophoneID(id);
    ASSERT_EQ(saved.recording.selectedMicrophone(), nullptr) << "no server: no device";
    writeDocument(QByteArray::fromStdString(saved.toJSON().dump()));

    launch(/*withRenderer*/ true);
    EXPECT_EQ(delegate->permissionsWindow, nullptr) << "a missing audio server is no permission to ask for";
    ASSERT_NE(delegate->store, nullptr) << "the main start ran";
    ASSERT_NE(delegate->offscreenRenderer, nullptr);
    EXPECT_EQ(delegate->store->state().recording.selectedMicrophoneID(), id);
    EXPECT_EQ(delegate->store->state().recording.selectedMicrophone(), nullptr);
    EXPECT_EQ(capturer(), nullptr);
    const auto savedRecording = savedState().value_or(WorldState()).recording.toJSON();

    ASSERT_TRUE(startServer()) << server->log().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return capturer() != nullptr; })) << "no capturer once the server came";
    const auto started = capturer();
    countSound(started);
    EXPECT_TRUE(pumpUntil([&] { return heard > 2; })) << "the microphone's capturer delivered no sound";
    ASSERT_NE(delegate->store->state().recording.selectedMicrophone(), nullptr);
    EXPECT_EQ(delegate->store->state().recording.selectedMicrophone()->uniqueID(), id);
    EXPECT_FALSE(delegate->undoManager->canUndo()) << "taking the microphone is no step to undo";
    EXPECT_EQ(delegate->store->state().recording.toJSON(), savedRecording) << "nothing saved changes";
    clock.advance(std::chrono::seconds(2)); // the autosave, if any, writes the same
    EXPECT_EQ(savedState().value_or(WorldState()).recording.toJSON(), savedRecording);

    // The server goes and comes back: the same capturer finds it again; the choice and its device stay.
    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return status == platform::AudioServerStatus::missing; }));
    ASSERT_TRUE(startServer()) << server->log().toStdString();
    heard = 0;
    EXPECT_TRUE(pumpUntil([&] { return heard > 2; })) << "no sound after the server came back";
    EXPECT_EQ(capturer(), started);
    EXPECT_NE(delegate->store->state().recording.selectedMicrophone(), nullptr);
    EXPECT_EQ(alerts->shownCount(), 0u) << "nothing asked or told in an alert";
}

// A socket that takes connections (the system queues them) and never says a word: a hung audio server, or what a
// TCP address a firewall swallows does for the reading's whole timeout.
class SilentServer {
public:
    explicit SilentServer(const QString& path) : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (listener_ < 0 || std::size_t(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        listening_ = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(listener_, 8) == 0;
    }
    ~SilentServer() {
        if (listener_ >= 0)
            ::close(listener_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool listening() const { return listening_; }
    // Whether a caller waits to be taken, now.
    bool callerPending() const {
        pollfd waiting{listener_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
    }

private:
    int listener_;
    bool listening_ = false;
};

class LaunchWithASilentAudioServer : public LaunchFixture {};

// The launch does not ask an audio server at all before its main start (the permission window has no row for the
// microphone): one that takes the connection and never answers holds nothing up and is never called.
TEST_F(LaunchWithASilentAudioServer, TheLaunchDoesNotWaitOnTheMicrophone) {
    // Not named after the application: its name has a space, which ends an address for libpulse.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/launch-silent-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("silent"));
    SilentServer silent(path);
    ASSERT_TRUE(silent.listening());
    platform::PermissionAuthority::setCurrent(std::make_shared<RealMicrophoneRule>(
        permissions, platform::LinuxPermissionAuthority::Options{.audioServer = "unix:" + QFile::encodeName(path),
                                                                 .audioServerTimeout = std::chrono::minutes(2)}));

    launch();
    EXPECT_NE(delegate->store, nullptr) << "the main start ran";
    EXPECT_EQ(delegate->permissionsWindow, nullptr);
    EXPECT_FALSE(silent.callerPending()) << "the launch read the microphone";
}

INSTANTIATE_TEST_SUITE_P(Servers, LaunchWithoutAudioServer, ::testing::ValuesIn(testing_support::kAudioServerPrograms),
                         [](const ::testing::TestParamInfo<AudioServerProgram>& info) {
                             return testing_support::audioServerParameterName(info.param);
                         });

} // namespace
} // namespace launch_tests
