#pragma once
// Gets the capture sink onto the machine and off it again. The privileged helper tool (on the system bus, asking
// polkit) installs or removes the audio-server snippets machine-wide; servers run per user, so after the helper's
// success the sink is loaded into (or unloaded from) this user's own server at once, the installer waits until the
// device model sees it come up (or go), installs the per-user audio daemon after an install, and announces the
// outcome with kNewHALDriverInstalled / kNewHALDriverUnInstalled.
//
// Threads: requests are made on the main thread. The helper is called without blocking (polkit may wait for a
// person at a password prompt); after its answer the audio server and the poll (up to 10 s) run on the global
// queue, and the daemon installer back on the main queue. So a completion runs on the main thread for failures
// before the command and after the daemon step, on the global queue otherwise; kNewHALDriverUnInstalled is posted
// there too. Callers that touch the interface hop to the main queue themselves. The helper and the daemon installer
// must outlive a request; the installer itself need not.

#include "MBWShared2/Utils/MBWError.h"

#include "Platform/Reactive/AnyCancellable.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mbw {

class MBWAudioDaemonInstaller;

// The rights and the reachability of the helper tool.
class HelperToolInstaller {
public:
    // `bus`: where the helper tool and polkit live (the system bus when installed).
    explicit HelperToolInstaller(QDBusConnection bus);
    // Over the system bus.
    static HelperToolInstaller& sharedInstance();

    // Checks that polkit knows the command table's rights; the outcome of that check goes to `error` but never
    // changes the result (the helper asks polkit itself on each command). False only when there is no bus.
    bool initializeAuth(std::optional<MBWError>* error);
    bool initialized() const { return initialized_; }
    // Makes sure the helper tool can be reached: its name is activatable on the bus (or the tool already runs).
    bool installHelperTool(std::optional<MBWError>* error);

    QDBusConnection bus() const { return bus_; }

private:
    QDBusConnection bus_;
    bool initialized_ = false;
};

// This user's audio server, as the installer needs it: the capture sink's module in and out.
class CaptureSinkServer {
public:
    virtual ~CaptureSinkServer() = default;
    // Loads the capture sink's module unless the sink is already there; false with the server's reason.
    virtual bool loadCaptureSink(QString* error) = 0;
    // Unloads every module owning the capture sink (none is fine); false with the server's reason.
    virtual bool unloadCaptureSink(QString* error) = 0;
};

// The real server through pactl (an argument vector, never a shell); `server` empty: the user's default server.
class PactlCaptureSinkServer final : public CaptureSinkServer {
public:
    explicit PactlCaptureSinkServer(QString server = {}) : server_(std::move(server)) {}
    bool loadCaptureSink(QString* error) override;
    bool unloadCaptureSink(QString* error) override;

private:
    std::optional<QString> run(const QStringList& arguments, QString* error) const;
    // The indexes of the modules that own the capture sink.
    std::optional<QStringList> captureSinkModules(QString* error) const;
    QString server_;
    // Requests may overlap on the global queue: a look at the modules and the change that follows it go together.
    std::mutex mutex_;
};

class HALDriverInstaller {
public:
    using Completion = std::function<void(bool success, const std::optional<MBWError>& error)>;
    // Whether the device model sees a live capture device.
    using PresenceProbe = std::function<bool()>;

    static constexpr int kPollAttempts = 10;

    struct Dependencies {
        HelperToolInstaller* helper = nullptr;
        std::shared_ptr<CaptureSinkServer> server;
        MBWAudioDaemonInstaller* daemonInstaller = nullptr;
        PresenceProbe isDriverPresent;
        std::chrono::milliseconds pollInterval{1000};
    };

    // The process's installer: the shared helper installer, this user's server, the shared daemon installer and
    // the audio device model.
    static HALDriverInstaller& installerInstance();

    // Starts the presence watch: every device-list change is looked at again on the main queue.
    explicit HALDriverInstaller(Dependencies dependencies);

    // The device model knows the capture device and it is alive.
    bool isMBWAudioDriverInstalled() const;
    // The presence last announced (at first, the presence when the installer was made). Main thread.
    bool lastInstalledState() const;
    // Told the new presence on the main queue each time it flips, never for a device-list change that leaves it
    // as it was; until the token ends.
    [[nodiscard]] platform::AnyCancellable observeInstalledState(std::function<void(bool installed)> observer);

    bool checkHelperInstalled(std::optional<MBWError>* error);
    bool checkHelperInstalledAndRequestAuth(std::optional<MBWError>* error);

    // Installs the driver, then the audio daemon.
    void installHALDriver(Completion completion);
    // Removes the driver; kNewHALDriverUnInstalled follows every answer of the helper tool.
    void unInstallHALDriver(Completion completion);
    // Installs the audio daemon and, when that succeeds, announces the new driver.
    void continueInstallingDaemon(const Completion& completion);

private:
    enum class Command { Install = 1, Uninstall };
    void send(Command command, std::function<void(bool, std::optional<MBWError>)> onReply);
    // Polls until the device's presence is `wanted`; whether it got there.
    static bool pollForPresence(const Dependencies& deps, bool wanted);
    static void installDaemon(MBWAudioDaemonInstaller* daemonInstaller, const Completion& completion);

    struct PresenceWatch;

    Dependencies deps_;
    // Shared with the observation, which may still be queued when the installer goes.
    std::shared_ptr<PresenceWatch> watch_;
    platform::AnyCancellable devicesChanged_;
};

} // namespace mbw
