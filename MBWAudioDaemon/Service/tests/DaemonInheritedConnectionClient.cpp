// A client of the daemon whose bus connection outlives the process that opened it, for the bus tests: the process
// connects the socket and forks; the child keeps the connection, the parent ends at once. The bus's credentials for
// the connection then name the parent. The child completes the connection (authentication, Hello), asks the daemon
// its version (once answered, the daemon has seen the connection), prints "ready OPENER_PID OWN_PID", waits for
// SIGUSR1, registers OPENER_PID with the daemon and prints "ok" or the error's name, then waits to be killed.
//   usage: MBWAudioDaemonInheritedClient SOCKET_PATH DEVICE_UID
#include "HelperCommon/DaemonProtocol.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace protocol = MBWAudioDaemonProtocol;

// The answer to a call as the test reads it; null `parameters` for the version.
std::string callDaemon(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, protocol::kServiceName, protocol::kObjectPath,
                                                  protocol::kInterface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return "ok";
    }
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string answer = name ? name : std::string("error: ") + error->message;
    g_free(name);
    g_error_free(error);
    return answer;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, argv[1]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 3;
    const pid_t opener = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return 4;
    if (child > 0)
        ::_exit(0);

    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    GError* error = nullptr;
    GSocket* socket = g_socket_new_from_fd(fd, &error);
    if (!socket)
        return 5;
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    GDBusConnection* bus = g_dbus_connection_new_sync(
        G_IO_STREAM(stream), nullptr,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::printf("error: %s\n", error->message);
        return 6;
    }
    const std::string version = callDaemon(bus, protocol::kDaemonVersionNumber, nullptr);
    if (version != "ok") {
        std::printf("%s\n", version.c_str());
        return 7;
    }
    std::printf("ready %d %d\n", int(opener), int(::getpid()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&go, &signal);
    const std::string answer =
        callDaemon(bus, protocol::kRegisterApp, g_variant_new("(is)", int(opener), argv[2]));
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
