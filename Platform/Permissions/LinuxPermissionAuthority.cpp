#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QFile>

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/mainloop.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// "video" followed by one or more digits: the capture nodes of the video4linux subsystem. Other names in the
// same folder (vbi, radio, media, v4l-subdev) are no cameras.
bool isVideoNodeName(const std::string& name) {
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    return true;
}

bool opensForCapture(const std::filesystem::path& path) {
    // Read and write, as a capture opens it; never blocking, never becoming our controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

struct PulseProbe {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    ~PulseProbe() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_mainloop_free(loop);
    }
};

int cameraStatusIn(const std::string& deviceFolder) {
    std::error_code error;
    std::filesystem::directory_iterator it(deviceFolder, error);
    if (error)
        return CaptureAuthorization::notDetermined;
    bool sawNode = false;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        if (!isVideoNodeName(it->path().filename().string()))
            continue;
        sawNode = true;
        if (opensForCapture(it->path()))
            return CaptureAuthorization::authorized;
    }
    return sawNode ? CaptureAuthorization::denied : CaptureAuthorization::notDetermined;
}

// Why a connection failed: a server that refuses this client is a refusal; no server at all (none runs, the
// address leads nowhere, nothing answered in time) leaves nothing to decide, as a machine without a camera does.
int statusOfFailedConnection(int error) {
    return error == PA_ERR_ACCESS ? CaptureAuthorization::denied : CaptureAuthorization::notDetermined;
}

int microphoneStatusOf(const char* server, std::chrono::milliseconds timeout) {
    PulseProbe probe;
    probe.loop = pa_mainloop_new();
    if (!probe.loop)
        return CaptureAuthorization::notDetermined;
    probe.context = pa_context_new(pa_mainloop_get_api(probe.loop), "permission check");
    if (!probe.context)
        return CaptureAuthorization::notDetermined;
    if (pa_context_connect(probe.context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return statusOfFailedConnection(pa_context_errno(probe.context));

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (pa_context_get_state(probe.context)) {
        case PA_CONTEXT_READY:
            return CaptureAuthorization::authorized;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            return statusOfFailedConnection(pa_context_errno(probe.context));
        default:
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return CaptureAuthorization::notDetermined;
        // Waits at most until the deadline for the next step of the connection.
        if (pa_mainloop_prepare(probe.loop, int(left.count())) < 0 || pa_mainloop_poll(probe.loop) < 0 ||
            pa_mainloop_dispatch(probe.loop) < 0)
            return CaptureAuthorization::notDetermined;
    }
}

// What a probe needs, in storage of its own: a request probes on another thread, and shares no Qt data with the
// caller's copies.
struct ProbeSettings {
    std::string deviceFolder;
    std::optional<std::string> audioServer;
    std::chrono::milliseconds audioServerTimeout;

    explicit ProbeSettings(const LinuxPermissionAuthority::Options& options)
        : deviceFolder(QFile::encodeName(options.deviceFolder).toStdString()),
          audioServer(options.audioServer ? std::optional<std::string>(options.audioServer->toStdString())
                                          : std::nullopt),
          audioServerTimeout(options.audioServerTimeout) {}

    int status(CaptureMediaType mediaType) const {
        switch (mediaType) {
        case CaptureMediaType::video:
            return cameraStatusIn(deviceFolder);
        case CaptureMediaType::audio:
            return microphoneStatusOf(audioServer ? audioServer->c_str() : nullptr, audioServerTimeout);
        }
        return CaptureAuthorization::notDetermined;
    }
};

} // namespace

int LinuxPermissionAuthority::cameraStatus(const QString& deviceFolder) {
    return cameraStatusIn(QFile::encodeName(deviceFolder).toStdString());
}

int LinuxPermissionAuthority::microphoneStatus(const std::optional<QByteArray>& server,
                                               std::chrono::milliseconds timeout) {
    return microphoneStatusOf(server ? server->constData() : nullptr, timeout);
}

bool LinuxPermissionAuthority::displayOffersCapture(const std::optional<QByteArray>& display) {
    std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(display ? display->constData() : nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
        return false;
    // Both extensions must answer, not only be listed: window pixmaps need Composite, fast grabs MIT-SHM.
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(connection.get(), &xcb_composite_id);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection.get(), &xcb_shm_id);
    if (!composite || !composite->present || !shm || !shm->present)
        return false;
    const auto compositeCookie = xcb_composite_query_version(connection.get(), XCB_COMPOSITE_MAJOR_VERSION,
                                                             XCB_COMPOSITE_MINOR_VERSION);
    const auto shmCookie = xcb_shm_query_version(connection.get());
    Reply<xcb_composite_query_version_reply_t> compositeVersion(
        xcb_composite_query_version_reply(connection.get(), compositeCookie, nullptr));
    Reply<xcb_shm_query_version_reply_t> shmVersion(xcb_shm_query_version_reply(connection.get(), shmCookie, nullptr));
    // Window pixmaps (NameWindowPixmap) came with Composite 0.2.
    return compositeVersion && shmVersion &&
           (compositeVersion->major_version > 0 || compositeVersion->minor_version >= 2);
}

int LinuxPermissionAuthority::captureAuthorizationStatus(CaptureMediaType mediaType) {
    return ProbeSettings(options_).status(mediaType);
}

void LinuxPermissionAuthority::requestCaptureAccess(CaptureMediaType mediaType, AccessCompletion completion) {
    // The settings go by value: the answer needs nothing of this object, which may be gone by then.
    DispatchQueue::global()->async([settings = ProbeSettings(options_), mediaType, completion = std::move(completion)] {
        completion(settings.status(mediaType) == CaptureAuthorization::authorized);
    });
}

bool LinuxPermissionAuthority::canRecordScreen() {
    return displayOffersCapture(options_.display);
}

AutomationAnswer LinuxPermissionAuthority::probeAutomation(const QString&) {
    return {};
}

} // namespace platform
