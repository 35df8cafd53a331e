#include "Platform/Capture/LinuxCaptureDeviceRegistry.h"

#include "Platform/Capture/PulseSources.h"
#include "Platform/Capture/UdevCameras.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <glib-unix.h>
#include <glib.h>
#include <libudev.h>
#include <pulse/glib-mainloop.h>
#include <pulse/pulseaudio.h>

#include <map>
#include <vector>

namespace platform {

// Everything here runs on the main thread, inside the default GLib main context.
struct LinuxCaptureDeviceRegistry::Monitor : std::enable_shared_from_this<Monitor> {
    Monitor(std::shared_ptr<PassthroughSubject<CaptureDeviceEvent>> events,
            std::shared_ptr<CurrentValueSubject<AudioServerStatus>> serverStatus)
        : events(std::move(events)), serverStatus(std::move(serverStatus)) {}
    ~Monitor() { stop(); }

    void send(CaptureDevicePtr device, CaptureDeviceEvent::Kind kind) {
        if (!stopped)
            events->send(CaptureDeviceEvent{std::move(device), kind});
    }

    // Each change once: a server that stays away is retried every few seconds, and says so once.
    void setServerStatus(AudioServerStatus status) {
        if (serverStatus->value() != status)
            serverStatus->send(status);
    }

    // --- cameras
    void startUdev() {
        for (CaptureDeviceDescription& camera : UdevCameras::cameras()) {
            const QString node = camera.path;
            cameras[node] = CaptureDevice::make(std::move(camera));
        }
        udevContext = udev_new();
        if (!udevContext)
            return;
        udevMonitor = udev_monitor_new_from_netlink(udevContext, "udev");
        if (!udevMonitor || udev_monitor_filter_add_match_subsystem_devtype(udevMonitor, "video4linux", nullptr) < 0 ||
            udev_monitor_enable_receiving(udevMonitor) < 0)
            return;
        udevSource = g_unix_fd_add(udev_monitor_get_fd(udevMonitor), G_IO_IN, &Monitor::onUdev, this);
    }

    static gboolean onUdev(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Monitor*>(data);
        // Kept alive while it sends: a subscriber may stop monitoring.
        const std::shared_ptr<Monitor> keep = self->shared_from_this();
        while (udev_device* device = udev_monitor_receive_device(self->udevMonitor)) {
            const QString action = QString::fromUtf8(udev_device_get_action(device) ? udev_device_get_action(device) : "");
            const QString node = QString::fromUtf8(udev_device_get_devnode(device) ? udev_device_get_devnode(device) : "");
            const QString syspath = QString::fromUtf8(udev_device_get_syspath(device));
            udev_device_unref(device);
            if (action == QLatin1String("add")) {
                if (std::optional<CaptureDeviceDescription> camera = UdevCameras::cameraAt(syspath)) {
                    CaptureDevicePtr added = CaptureDevice::make(std::move(*camera));
                    self->cameras[added->path()] = added;
                    self->send(std::move(added), CaptureDeviceEvent::Kind::Connected);
                }
            } else if (action == QLatin1String("remove")) {
                const auto found = self->cameras.find(node);
                if (found != self->cameras.end()) {
                    CaptureDevicePtr gone = found->second;
                    self->cameras.erase(found);
                    self->send(std::move(gone), CaptureDeviceEvent::Kind::Disconnected);
                }
            }
            if (!self->udevMonitor)
                break;
        }
        return G_SOURCE_CONTINUE;
    }

    // --- microphones
    void startPulse() {
        pulseLoop = pa_glib_mainloop_new(nullptr);
        if (pulseLoop)
            connectPulse();
    }

    void connectPulse() {
        ++connectionAttempts;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Ovelta Vidmixer device monitor");
        context = pa_context_new_with_proplist(pa_glib_mainloop_get_api(pulseLoop), nullptr, properties);
        pa_proplist_free(properties);
        if (!context) {
            setServerStatus(AudioServerStatus::missing);
            return scheduleReconnect();
        }
        pa_context_set_state_callback(context, &Monitor::onState, this);
        pa_context_set_subscribe_callback(context, &Monitor::onSubscribe, this);
        // A refused connection may already have gone through onState (libpulse fails the context before it
        // returns): then the context is gone and the retry is set.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context)
            lostServer();
    }

    // Keeps a request whose answer calls back with this monitor, to cancel it when the monitor stops or the
    // connection goes: the answer may still arrive before the context is gone.
    void track(pa_operation* operation) {
        if (!operation)
            return;
        std::erase_if(pending, [](pa_operation* earlier) {
            if (pa_operation_get_state(earlier) == PA_OPERATION_RUNNING)
                return false;
            pa_operation_unref(earlier);
            return true;
        });
        pending.push_back(operation);
    }

    void cancelPending() {
        for (pa_operation* operation : pending) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        pending.clear();
    }

    void lostServer() {
        cancelPending();
        // Not from inside the context's own callback: the context goes on the next turn.
        pa_context* old = context;
        if (old) {
            pa_context_set_state_callback(old, nullptr, nullptr);
            pa_context_set_subscribe_callback(old, nullptr, nullptr);
            context = nullptr;
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* dead = static_cast<pa_context*>(data);
                    pa_context_disconnect(dead);
                    pa_context_unref(dead);
                    return G_SOURCE_REMOVE;
                },
                old);
        }
        listed = false;
        std::map<std::uint32_t, CaptureDevicePtr> gone;
        gone.swap(microphones);
        for (auto& [index, device] : gone)
            send(device, CaptureDeviceEvent::Kind::Disconnected);
        if (!stopped)
            setServerStatus(AudioServerStatus::missing);
        scheduleReconnect();
    }

    // One retry waits at a time, however many ways the failure was reported: each retry that also fails sets
    // the next one, so the pace stays one connection every kReconnectDelay.
    void scheduleReconnect() {
        if (stopped || reconnectWaiting)
            return;
        reconnectWaiting = true;
        DispatchQueue::main()->asyncAfter(kReconnectDelay, [weak = weak_from_this()] {
            const std::shared_ptr<Monitor> self = weak.lock();
            if (!self)
                return;
            self->reconnectWaiting = false;
            if (!self->stopped && !self->context)
                self->connectPulse();
        });
    }

    static void onState(pa_context* context, void* data) {
        auto* self = static_cast<Monitor*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            if (pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
                pa_operation_unref(operation);
            self->track(pa_context_get_source_info_list(context, &Monitor::onListed, self));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const std::shared_ptr<Monitor> keep = self->shared_from_this();
            self->lostServer();
            break;
        }
        default:
            break;
        }
    }

    static std::optional<CaptureDeviceDescription> describe(const pa_source_info* info) {
        if (!info || !info->name)
            return std::nullopt;
        PulseSourceInfo source;
        source.name = QString::fromUtf8(info->name);
        source.description = info->description ? QString::fromUtf8(info->description) : source.name;
        const char* deviceClass = info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_DEVICE_CLASS) : nullptr;
        source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX ||
                           (deviceClass && qstrcmp(deviceClass, "monitor") == 0);
        const auto text = [&](const char* key) {
            const char* value = info->proplist ? pa_proplist_gets(info->proplist, key) : nullptr;
            return value ? QString::fromUtf8(value) : QString();
        };
        source.bus = text(PA_PROP_DEVICE_BUS);
        source.formFactor = text(PA_PROP_DEVICE_FORM_FACTOR);
        return PulseSources::describe(source);
    }

    // The sources present when the connection came up. On the first connection they are what devices() lists
    // already: known, not announced. After a lost server (or none at the start) they are new to whoever listens,
    // who was told they were gone: announced.
    static void onListed(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<Monitor*>(data);
        if (eol != 0) {
            self->listed = eol > 0;
            // After the announcements: whoever hears of the server hears of its microphones first.
            if (self->listed && !self->stopped) {
                const std::shared_ptr<Monitor> keep = self->shared_from_this();
                self->setServerStatus(AudioServerStatus::running);
            }
            return;
        }
        std::optional<CaptureDeviceDescription> microphone = describe(info);
        if (!microphone || self->microphones.count(info->index))
            return;
        CaptureDevicePtr added = CaptureDevice::make(std::move(*microphone));
        self->microphones.emplace(info->index, added);
        if (self->connectionAttempts > 1) {
            const std::shared_ptr<Monitor> keep = self->shared_from_this();
            self->send(std::move(added), CaptureDeviceEvent::Kind::Connected);
        }
    }

    static void onAdded(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<Monitor*>(data);
        if (eol != 0 || !info || self->microphones.count(info->index))
            return;
        if (std::optional<CaptureDeviceDescription> microphone = describe(info)) {
            const std::shared_ptr<Monitor> keep = self->shared_from_this();
            CaptureDevicePtr added = CaptureDevice::make(std::move(*microphone));
            self->microphones.emplace(info->index, added);
            self->send(std::move(added), CaptureDeviceEvent::Kind::Connected);
        }
    }

    static void onSubscribe(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
        auto* self = static_cast<Monitor*>(data);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE)
            return;
        switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
        case PA_SUBSCRIPTION_EVENT_NEW:
            self->track(pa_context_get_source_info_by_index(context, index, &Monitor::onAdded, self));
            break;
        case PA_SUBSCRIPTION_EVENT_REMOVE: {
            const auto found = self->microphones.find(index);
            if (found == self->microphones.end())
                break;
            const std::shared_ptr<Monitor> keep = self->shared_from_this();
            CaptureDevicePtr gone = found->second;
            self->microphones.erase(found);
            self->send(std::move(gone), CaptureDeviceEvent::Kind::Disconnected);
            break;
        }
        default:
            break;
        }
    }

    void stop() {
        stopped = true;
        if (udevSource)
            g_source_remove(udevSource);
        udevSource = 0;
        if (udevMonitor)
            udev_monitor_unref(udevMonitor);
        udevMonitor = nullptr;
        if (udevContext)
            udev_unref(udevContext);
        udevContext = nullptr;
        // The audio server's objects go on a later turn: stop() may be called from inside one of their callbacks
        // (a subscriber that stops monitoring). Their answers still to come must not reach this monitor.
        cancelPending();
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
        }
        if (context || pulseLoop) {
            auto* pending = new std::pair<pa_context*, pa_glib_mainloop*>(context, pulseLoop);
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* objects = static_cast<std::pair<pa_context*, pa_glib_mainloop*>*>(data);
                    if (objects->first) {
                        pa_context_disconnect(objects->first);
                        pa_context_unref(objects->first);
                    }
                    if (objects->second)
                        pa_glib_mainloop_free(objects->second);
                    delete objects;
                    return G_SOURCE_REMOVE;
                },
                pending);
        }
        context = nullptr;
        pulseLoop = nullptr;
    }

    const std::shared_ptr<PassthroughSubject<CaptureDeviceEvent>> events;
    const std::shared_ptr<CurrentValueSubject<AudioServerStatus>> serverStatus;
    bool stopped = false;

    udev* udevContext = nullptr;
    udev_monitor* udevMonitor = nullptr;
    guint udevSource = 0;
    std::map<QString, CaptureDevicePtr> cameras; // by device node

    pa_glib_mainloop* pulseLoop = nullptr;
    pa_context* context = nullptr;
    bool listed = false;
    bool reconnectWaiting = false;
    std::uint64_t connectionAttempts = 0;
    std::map<std::uint32_t, CaptureDevicePtr> microphones; // by source index
    std::vector<pa_operation*> pending;                     // requests that call back with this monitor
};

LinuxCaptureDeviceRegistry::LinuxCaptureDeviceRegistry() = default;

LinuxCaptureDeviceRegistry::LinuxCaptureDeviceRegistry(std::chrono::milliseconds serverTimeout)
    : serverTimeout_(serverTimeout) {}

LinuxCaptureDeviceRegistry::~LinuxCaptureDeviceRegistry() {
    stopMonitoring();
}

std::vector<CaptureDevicePtr> LinuxCaptureDeviceRegistry::devices() {
    std::vector<CaptureDevicePtr> found;
    for (CaptureDeviceDescription& camera : UdevCameras::cameras())
        found.push_back(CaptureDevice::make(std::move(camera)));
    for (CaptureDeviceDescription& microphone : PulseSources::microphones(serverTimeout_))
        found.push_back(CaptureDevice::make(std::move(microphone)));
    return found;
}

CaptureDevicePtr LinuxCaptureDeviceRegistry::deviceWithUniqueID(const QString& uniqueID) {
    std::vector<CaptureDeviceDescription> candidates;
    if (uniqueID.startsWith(QLatin1String("v4l2:")))
        candidates = UdevCameras::cameras();
    else if (uniqueID.startsWith(QLatin1String("pulse:")))
        candidates = PulseSources::microphones(serverTimeout_);
    for (CaptureDeviceDescription& candidate : candidates) {
        if (candidate.uniqueID == uniqueID)
            return CaptureDevice::make(std::move(candidate));
    }
    return nullptr;
}

Publisher<CaptureDeviceEvent> LinuxCaptureDeviceRegistry::events() {
    return *events_;
}

bool LinuxCaptureDeviceRegistry::startMonitoring() {
    // The thread first: the monitor belongs to the main thread, and is not even to be looked at elsewhere.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return false;
    if (monitor_)
        return true;
    // The watches live in the default GLib context: only Qt's GLib event loop runs it.
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(application->thread());
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        return false;
    // Held here as well: a failed first connection says the server is missing before startPulse() returns, and
    // whoever hears it may stop monitoring or let this registry go.
    const auto monitor = std::make_shared<Monitor>(events_, serverStatus_);
    monitor_ = monitor;
    monitor->startUdev();
    monitor->startPulse();
    return true;
}

bool LinuxCaptureDeviceRegistry::followsAudioServer() const {
    return monitor_ && monitor_->context && monitor_->listed;
}

std::uint64_t LinuxCaptureDeviceRegistry::audioServerConnectionAttempts() const {
    return monitor_ ? monitor_->connectionAttempts : 0;
}

Publisher<AudioServerStatus> LinuxCaptureDeviceRegistry::audioServerStatus() {
    return *serverStatus_;
}

void LinuxCaptureDeviceRegistry::stopMonitoring() {
    if (!monitor_)
        return;
    monitor_->stop();
    monitor_.reset();
    if (serverStatus_->value() != AudioServerStatus::unknown)
        serverStatus_->send(AudioServerStatus::unknown);
}

} // namespace platform
