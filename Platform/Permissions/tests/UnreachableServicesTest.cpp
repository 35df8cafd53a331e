// The microphone and screen rules where there is nothing to connect to, and automation, which needs nothing.
#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include "testing/ScopedEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using platform::CaptureMediaType;
using platform::LinuxPermissionAuthority;
using testing_support::ScopedEnvironment;
namespace CaptureAuthorization = platform::CaptureAuthorization;

namespace {

// A socket that takes connections (the system queues them) and never reads or writes a byte.
class SilentSocket {
public:
    explicit SilentSocket(const QString& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd_ < 0 || std::size_t(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

// A display number with no server behind it on this machine.
QByteArray unusedDisplay() {
    for (int number = 4242; number < 4342; ++number) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return ":" + QByteArray::number(number);
    }
    return ":4342";
}

} // namespace

// No audio server is no refusal: nothing there to grant or refuse, so the status stays undetermined (and no
// permission is asked about at launch), while a request still says the capture cannot be opened now.
TEST(MicrophoneRule, WithoutAnAudioServerTheMicrophoneIsUndeterminedAndARequestRefused) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto address = [&](const char* name) {
        return "unix:" + QFile::encodeName(folder.filePath(QString::fromLatin1(name)));
    };
    // A file that is no socket, and a socket that takes the connection and never says a word.
    QFile notASocket(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(notASocket.open(QIODevice::WriteOnly));
    const SilentSocket silent(folder.filePath(QStringLiteral("silent")));
    ASSERT_TRUE(silent.listening());

    struct Case {
        const char* what;
        QByteArray server;
        std::chrono::milliseconds timeout;
    };
    const Case cases[] = {
        {"nothing at the address", address("no-server"), std::chrono::seconds(60)},
        {"a file that is no socket", address("file"), std::chrono::seconds(60)},
        // Never answers: the timeout ends the wait whatever the machine's speed.
        {"a socket that never answers", address("silent"), std::chrono::milliseconds(300)},
        {"an address of no known form", "nowhere:at-all", std::chrono::seconds(60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinuxPermissionAuthority authority({.audioServer = c.server, .audioServerTimeout = c.timeout});
        EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::audio), CaptureAuthorization::notDetermined);
        EXPECT_EQ(LinuxPermissionAuthority::microphoneStatus(c.server, c.timeout), CaptureAuthorization::notDetermined);

        // The request probes again and is refused, on a queue.
        std::promise<bool> answer;
        authority.requestCaptureAccess(CaptureMediaType::audio, [&](bool granted) { answer.set_value(granted); });
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(future.get());
    }
    {
        SCOPED_TRACE("PULSE_SERVER names it, and the options name none");
        ScopedEnvironment server("PULSE_SERVER", address("no-server"));
        EXPECT_EQ(LinuxPermissionAuthority().captureAuthorizationStatus(CaptureMediaType::audio),
                  CaptureAuthorization::notDetermined);
    }
}

TEST(ScreenRule, NoX11ConnectionMeansNoScreenRecording) {
    {
        SCOPED_TRACE("no DISPLAY");
        ScopedEnvironment display("DISPLAY", nullptr);
        EXPECT_FALSE(LinuxPermissionAuthority().canRecordScreen());
    }
    {
        SCOPED_TRACE("a display with no server");
        ScopedEnvironment display("DISPLAY", unusedDisplay());
        EXPECT_FALSE(LinuxPermissionAuthority().canRecordScreen());
        EXPECT_FALSE(LinuxPermissionAuthority({.display = unusedDisplay()}).canRecordScreen());
    }
}

TEST(AutomationRule, EveryApplicationIsAuthorizedWithoutRunningAnything) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString marker = folder.filePath(QStringLiteral("ran"));
    // Names that would break out of a script's string, were one ever built from them.
    const QString names[] = {
        QStringLiteral("Some Editor"),
        QStringLiteral("No Such Application"),
        QStringLiteral("x\"\ndo shell script \"touch %1\"\ntell application \"y").arg(marker),
        QString(),
    };
    LinuxPermissionAuthority authority;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(authority.probeAutomation(name), platform::AutomationAnswer{});
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
}
