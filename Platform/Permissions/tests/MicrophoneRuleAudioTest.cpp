// The microphone rule against real audio servers: the test services' (PULSE_SERVER), and a private PulseAudio of
// the test's own that takes clients on a TCP port only with a cookie the test does not give.
#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include "Platform/AudioHardware/tests/PrivatePulseServer.h"
#include "testing/ScopedEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::CaptureMediaType;
using platform::LinuxPermissionAuthority;
using testing_support::ScopedEnvironment;
namespace CaptureAuthorization = platform::CaptureAuthorization;

namespace {

// A port on the loopback interface that nothing listens on now; 0 when none could be had.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool writeCookie(const QString& path, char fill) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(256, fill)) == 256;
}

} // namespace

TEST(MicrophoneRuleAudio, AReachableAudioServerAuthorizesTheMicrophone) {
    ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "needs the test services' audio server";
    // The server answers in a fraction of a second here; a loaded machine's may take many times that.
    LinuxPermissionAuthority authority({.audioServerTimeout = std::chrono::seconds(60)});
    EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::audio), CaptureAuthorization::authorized);
    EXPECT_EQ(LinuxPermissionAuthority::microphoneStatus(qgetenv("PULSE_SERVER"), std::chrono::seconds(60)),
              CaptureAuthorization::authorized);

    std::promise<bool> answer;
    authority.requestCaptureAccess(CaptureMediaType::audio, [&](bool granted) { answer.set_value(granted); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "no answer to the request";
    EXPECT_TRUE(future.get());
}

// A server that is there but will not take this client is a refusal, unlike a server that is not there at all.
// Over TCP the server cannot see who calls, so it goes by the cookie alone: the client's is not the server's.
TEST(MicrophoneRuleAudio, AServerThatRefusesThisClientDeniesTheMicrophone) {
    if (!testing_support::audioServerProgramInstalled(testing_support::AudioServerProgram::pulseAudio))
        GTEST_SKIP() << "PulseAudio is not installed";
    QTemporaryDir cookies;
    ASSERT_TRUE(cookies.isValid());
    const QString serverCookie = cookies.filePath(QStringLiteral("server"));
    const QString clientCookie = cookies.filePath(QStringLiteral("client"));
    ASSERT_TRUE(writeCookie(serverCookie, 's') && writeCookie(clientCookie, 'c'));
    const int port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    testing_support::PrivatePulseServer server(
        {QStringLiteral("private_a")},
        {QStringLiteral("load-module module-native-protocol-tcp listen=127.0.0.1 port=%1 auth-anonymous=0 "
                        "auth-cookie-enabled=1 auth-cookie=%2")
             .arg(port)
             .arg(serverCookie)});
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    const ScopedEnvironment cookie("PULSE_COOKIE", QFile::encodeName(clientCookie));

    const QByteArray guarded = "tcp:127.0.0.1:" + QByteArray::number(port);
    EXPECT_EQ(LinuxPermissionAuthority::microphoneStatus(guarded, std::chrono::seconds(60)),
              CaptureAuthorization::denied)
        << server.log().toStdString();
    // The same server by its own socket, where it knows this user: granted.
    EXPECT_EQ(LinuxPermissionAuthority::microphoneStatus(server.address().toUtf8(), std::chrono::seconds(60)),
              CaptureAuthorization::authorized);
}
