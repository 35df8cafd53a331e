// Which audio-server sources are microphones, and a server address with nothing behind it.
#include "Platform/Capture/PulseSources.h"

#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"
#include "testing/ScopedEnvironment.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace platform;
using testing_support::ScopedEnvironment;

TEST(PulseSources, MonitorsAreNoMicrophonesAndTheBusDecidesTheKind) {
    struct Case {
        const char* what;
        PulseSourceInfo source;
        std::optional<CaptureDeviceType> type; // absent: not a microphone
    };
    const std::vector<Case> cases{
        {"monitor of a sink", {"out.monitor", "Monitor of Out", true, "pci", "internal", ""}, std::nullopt},
        {"on-board input", {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", false, "pci", "", ""},
         CaptureDeviceType::BuiltInMicrophone},
        {"laptop microphone", {"alsa_input.platform-x", "Mic", false, "", "internal", ""},
         CaptureDeviceType::BuiltInMicrophone},
        {"USB microphone", {"alsa_input.usb-Maker_Mic-00.mono", "USB Mic", false, "usb", "microphone", "1234:5678"},
         CaptureDeviceType::ExternalUnknown},
        {"webcam microphone", {"alsa_input.usb-cam", "Webcam", false, "usb", "webcam", ""},
         CaptureDeviceType::ExternalUnknown},
        {"virtual source", {"test_sine", "Sine source", false, "", "", ""}, CaptureDeviceType::ExternalUnknown},
        {"no name", {"", "Nameless", false, "", "", ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CaptureDeviceDescription> description = PulseSources::describe(c.source);
        ASSERT_EQ(description.has_value(), c.type.has_value());
        if (!description)
            continue;
        EXPECT_EQ(description->deviceType, *c.type);
        EXPECT_EQ(description->uniqueID, "pulse:" + c.source.name);
        EXPECT_EQ(description->path, c.source.name);
        EXPECT_EQ(description->localizedName, c.source.description);
        EXPECT_EQ(description->mediaTypes, std::vector<CaptureDeviceMediaType>{CaptureDeviceMediaType::Audio});
        EXPECT_EQ(description->modelID, c.source.productID);
        EXPECT_TRUE(description->formats.empty());
        EXPECT_FALSE(description->activeFormat.has_value());
    }
}

TEST(PulseSources, NoServerMeansNoAnswerSoonAndNoMicrophones) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray nowhere = "unix:" + QFile::encodeName(folder.filePath("no-server"));
    ScopedEnvironment server("PULSE_SERVER", nowhere);
    // Timeouts far longer than the bound: only a wait for them could come near it, however loaded the machine.
    constexpr std::chrono::seconds kLong{60};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(PulseSources::sources(kLong).has_value());
    EXPECT_TRUE(PulseSources::microphones(kLong).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "a refused connection is no wait for the timeout";
}

namespace {

// An audio server that takes every connection and never sends a byte: a unix socket in a temporary folder.
class SilentServer {
public:
    SilentServer() {
        path_ = QFile::encodeName(folder_.filePath(QStringLiteral("native")));
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (listener_ < 0 || std::size_t(path_.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path_.constData(), std::size_t(path_.size()));
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0)
            return;
        listening_ = true;
        acceptor_ = std::thread([this] {
            // Connections are held open, unread, until the server goes.
            while (true) {
                const int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0)
                    return;
                std::lock_guard lock(mutex_);
                connections_.push_back(connection);
            }
        });
    }
    ~SilentServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        ::close(listener_);
        for (int connection : connections_)
            ::close(connection);
    }

    bool listening() const { return listening_; }
    QByteArray address() const { return "unix:" + path_; }
    std::size_t accepted() const {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }

private:
    QTemporaryDir folder_;
    QByteArray path_;
    int listener_ = -1;
    bool listening_ = false;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> connections_;
};

// Warnings of the audio-server lookups, from any thread.
class PulseWarnings {
public:
    PulseWarnings() {
        std::lock_guard lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&PulseWarnings::handle);
    }
    ~PulseWarnings() { qInstallMessageHandler(previous_); }
    static QStringList taken() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtWarningMsg || !context.category || std::strcmp(context.category, "platform.capture.pulse") != 0)
            return;
        std::lock_guard lock(mutex());
        lines().push_back(text);
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static QStringList& lines() {
        static QStringList instance;
        return instance;
    }
    QtMessageHandler previous_ = nullptr;
};

// Runs `work` on a thread of its own and waits a bounded time: a hang fails the test instead of stopping the suite
// (the thread is then left behind, and the process ends with the run).
template <typename Work>
auto boundedRun(Work work, std::chrono::milliseconds limit) -> std::optional<decltype(work())> {
    auto promise = std::make_shared<std::promise<decltype(work())>>();
    auto result = promise->get_future();
    std::thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); }).detach();
    if (result.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

} // namespace

// A server that takes the connection and then stays silent: every look at it ends after the bounded wait, says so
// in the log, and yields no microphones (there are none known). The registry's lookups go through the same wait.
TEST(PulseSources, AServerThatTakesTheConnectionAndNeverAnswersIsGivenUp) {
    SilentServer server;
    ASSERT_TRUE(server.listening());
    ScopedEnvironment environment("PULSE_SERVER", server.address());
    PulseWarnings warnings;
    constexpr std::chrono::milliseconds kShort{300};

    const auto sources = boundedRun([&] { return PulseSources::sources(kShort); }, std::chrono::seconds(60));
    ASSERT_TRUE(sources.has_value()) << "the look at a silent server did not end";
    EXPECT_FALSE(sources->has_value());
    EXPECT_GE(server.accepted(), 1u) << "the server never saw the connection: the test shows nothing";
    const QStringList said = PulseWarnings::taken();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.front().contains(QStringLiteral("did not answer within 300 ms"))) << said.front().toStdString();

    const auto microphones = boundedRun([&] { return PulseSources::microphones(kShort); }, std::chrono::seconds(60));
    ASSERT_TRUE(microphones.has_value());
    EXPECT_TRUE(microphones->empty());

    // With the default wait: the registry's lookups, cameras from udev only.
    LinuxCaptureDeviceRegistry registry;
    const auto started = std::chrono::steady_clock::now();
    const auto lookedUp = boundedRun([&] { return registry.deviceWithUniqueID(QStringLiteral("pulse:any")); },
                                     std::chrono::seconds(60) + PulseSources::kTimeout);
    ASSERT_TRUE(lookedUp.has_value()) << "a lookup by id did not end";
    EXPECT_EQ(*lookedUp, nullptr);
    // Its own bounded wait, with room for a loaded machine, and well short of the library's half-minute one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, PulseSources::kTimeout + std::chrono::seconds(20));
    EXPECT_EQ(PulseWarnings::taken().size(), 3);
}
