/*
 * Installs and removes the capture driver as a chain of steps. A helper on the system bus is asked
 * first, then pactl loads or unloads the sink in this user's audio server, then the device is
 * polled for, and an install ends with the daemon installer. Control passes from the caller to the
 * D-Bus reply, on to a global queue for the blocking work, and for an install back to the main
 * queue. Apart from that chain, a shared watch tells observers when the device comes or goes.
 */
#include "MBWAudioCaptureAPI/DriverInstaller/HALDriverInstaller.h"

#include "HelperCommon/Authorization/Common.h"
#include "HelperCommon/Authorization/HelperToolProtocol.h"
#include "HelperCommon/CaptureSink/CaptureSink.h"
#include "MBWAudioCaptureAPI/DaemonInstaller/MBWAudioDaemonInstaller.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/AudioNotifications.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/RunProgram.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDebug>
#include <QRegularExpression>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mbw {

// --- HelperToolInstaller ---

HelperToolInstaller::HelperToolInstaller(QDBusConnection bus) : bus_(std::move(bus)) {}

HelperToolInstaller& HelperToolInstaller::sharedInstance() {
    static HelperToolInstaller instance(QDBusConnection::systemBus());
    return instance;
}

// Only an unreachable bus makes this fail. Trouble in setting up the rights fills the error but
// still returns true, so callers must go by the result and not by whether an error was set.
bool HelperToolInstaller::initializeAuth(std::optional<MBWError>* error) {
    if (!bus_.isConnected()) {
        if (error)
            *error = MBWError::errorWithMessage(
                "The system bus (D-Bus) cannot be reached, so the audio driver cannot be installed. Make sure the "
                "system's D-Bus service is running (\"systemctl status dbus\"), then try again.");
        return false;
    }
    initialized_ = true;
    std::optional<AuthHelperError> rightsError;
    Common::setupAuthorizationRights(&bus_, &rightsError);
    if (rightsError && error)
        *error = MBWError(AuthHelperError::kDomain, rightsError->code, rightsError->localizedDescription);
    return true;
}

// Installs nothing itself: the helper counts as installed when the bus could start it on demand or
// when it is already running. The second question is put only if the first did not find it. Needs
// a successful initializeAuth before it.
bool HelperToolInstaller::installHelperTool(std::optional<MBWError>* error) {
    if (!initialized_) {
        if (error)
            *error = MBWError::errorWithMessage("Initialize the authentication first; by calling initializeAuth");
        return false;
    }
    QDBusConnectionInterface* busInterface = bus_.interface();
    if (!busInterface) {
        if (error)
            *error = MBWError::errorWithMessage("Could not connect to the helper tool. It was nil.");
        return false;
    }
    const QDBusReply<QStringList> activatable = busInterface->activatableServiceNames();
    if (activatable.isValid() && activatable.value().contains(kHelperToolServiceName))
        return true;
    const QDBusReply<bool> running = busInterface->isServiceRegistered(kHelperToolServiceName);
    if (running.isValid() && running.value())
        return true;
    if (error) {
        // A failure of the first query is reported ahead of one of the second. If both were
        // answered, the error is not valid and the plain "not installed" text is used.
        const QDBusError& cause = activatable.isValid() ? running.error() : activatable.error();
        *error = cause.isValid() ? MBWError(cause.name(), 0, cause.message())
                                 : MBWError::errorWithMessage(QString("The helper tool %1 is not installed.")
                                                                  .arg(kHelperToolServiceName));
    }
    return false;
}

// --- PactlCaptureSinkServer ---

std::optional<QString> PactlCaptureSinkServer::run(const QStringList& arguments, QString* error) const {
    QStringList all;
    // An empty server leaves the option out, and pactl then picks its default server.
    if (!server_.isEmpty())
        all << "--server=" + server_;
    all << arguments;
    // The results are checked in this order because an exit code means something only for a
    // program that started and ended in time. Each failure writes to the error without a null
    // check, so callers must pass one.
    const platform::ProgramResult result = platform::runProgram("pactl", all, std::chrono::seconds(30));
    if (!result.started) {
        *error = "pactl could not be run: " + result.errorText;
        return std::nullopt;
    }
    if (result.timedOut) {
        *error = "pactl did not answer";
        return std::nullopt;
    }
    if (result.exitCode != 0) {
        *error = QString::fromLocal8Bit(result.standardError).trimmed();
        // A program can fail without printing a reason; this keeps the error text from being
        // empty.
        if (error->isEmpty())
            *error = "pactl failed";
        return std::nullopt;
    }
    return QString::fromLocal8Bit(result.standardOutput);
}

// None means that the server could not be asked, an empty list that the sink is not loaded.
// Loading and unloading both rely on the difference.
std::optional<QStringList> PactlCaptureSinkServer::captureSinkModules(QString* error) const {
    const std::optional<QString> modules = run({"list", "short", "modules"}, error);
    if (!modules)
        return std::nullopt;
    // "<index>\t<module>\t<arguments>": the sink's own null-sink module, by its sink_name argument, which the
    // server's argument parser also takes in single or double quotes.
    const QRegularExpression owner(QString(R"((^|\s)sink_name=(["']?)%1\2(\s|$))")
                                       .arg(QRegularExpression::escape(kCaptureSinkName)));
    QStringList indexes;
    for (const QString& line : modules->split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        // The size check guards fields[2] on lines without arguments. For a sink called abc,
        // sink_name=abc and sink_name="abc" match, but sink_name=abcd does not: the closing quote
        // must equal the opening one, and a space or the end must follow.
        if (fields.size() >= 3 && fields[1] == kCaptureSinkModule && owner.match(fields[2]).hasMatch())
            indexes << fields[0];
    }
    return indexes;
}

bool PactlCaptureSinkServer::loadCaptureSink(QString* error) {
    // Held over both listing and loading; otherwise two callers could each find no sink and each
    // load one.
    std::lock_guard lock(mutex_);
    // A second load would not fail: the server would add a renamed sink with the same UID.
    const std::optional<QStringList> loaded = captureSinkModules(error);
    if (!loaded)
        return false;
    if (!loaded->isEmpty())
        return true;
    return run({"load-module", kCaptureSinkModule, QString::fromStdString(captureSinkModuleArguments())}, error)
        .has_value();
}

bool PactlCaptureSinkServer::unloadCaptureSink(QString* error) {
    std::lock_guard lock(mutex_);
    const std::optional<QStringList> loaded = captureSinkModules(error);
    if (!loaded)
        return false;
    // Removes every match, so duplicates go as well, and with none loaded it succeeds at once. The
    // first failure stops the loop with later modules still loaded; another call lists them
    // afresh.
    for (const QString& index : *loaded) {
        if (!run({"unload-module", index}, error))
            return false;
    }
    return true;
}

// --- HALDriverInstaller ---

HALDriverInstaller& HALDriverInstaller::installerInstance() {
    // The empty braces leave the presence probe unset, so the constructor puts in its own, which
    // looks the audio device up; the last value is the pause between polls.
    static HALDriverInstaller instance(Dependencies{&HelperToolInstaller::sharedInstance(),
                                                    std::make_shared<PactlCaptureSinkServer>(),
                                                    &MBWAudioDaemonInstaller::sharedInstance(),
                                                    {},
                                                    std::chrono::milliseconds(1000)});
    return instance;
}

// Kept apart from the installer behind a shared pointer, so that queued checks and cancel handles
// can hold it weakly and do nothing once the installer is gone.
struct HALDriverInstaller::PresenceWatch {
    PresenceProbe probe;
    bool lastInstalledState = false; // main thread
    std::mutex mutex;
    std::map<int, std::function<void(bool)>> observers;
    int nextObserver = 0;

    // Main thread.
    void check() {
        const bool installed = probe();
        // Any change of the device list leads here; only a flip of the driver's own presence goes
        // on to the observers.
        if (installed == lastInstalledState)
            return;
        // Observers are copied under the lock and called outside it, so one may cancel itself or
        // add another without a deadlock. An observer cancelled from elsewhere after the copy can
        // still get this one call.
        std::vector<std::function<void(bool)>> told;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, observer] : observers)
                told.push_back(observer);
        }
        for (const auto& observer : told)
            observer(installed);
        // Set after the calls, so an observer that asks for lastInstalledState() still gets the
        // previous value and should use its argument.
        lastInstalledState = installed;
    }
};

HALDriverInstaller::HALDriverInstaller(Dependencies dependencies)
    : deps_(std::move(dependencies)), watch_(std::make_shared<PresenceWatch>()) {
    if (!deps_.isDriverPresent) {
        deps_.isDriverPresent = [] {
            const std::shared_ptr<stash::AudioDevice> device = stash::AudioDevice::mbwAudioCaptureHALDevice();
            return device && device->isAlive();
        };
    }
    watch_->probe = deps_.isDriverPresent;
    // Takes the state at the start as the baseline, so a driver that is already there is not
    // announced as a change.
    watch_->lastInstalledState = watch_->probe();
    std::weak_ptr<PresenceWatch> weak = watch_;
    devicesChanged_ = platform::NotificationCenter::defaultCenter().addObserver(
        stash::kAudioDevicesChanged, nullptr, nullptr, [weak](const platform::Notification&) {
            // Moves the check to the main queue, where lastInstalledState belongs.
            platform::DispatchQueue::main()->async([weak] {
                if (const auto watch = weak.lock())
                    watch->check();
            });
        });
}

bool HALDriverInstaller::isMBWAudioDriverInstalled() const { return deps_.isDriverPresent(); }

bool HALDriverInstaller::lastInstalledState() const { return watch_->lastInstalledState; }

// Does not tell the observer the current state, only later changes. Ids count up and are not
// reused, so a late cancel cannot remove another observer.
platform::AnyCancellable HALDriverInstaller::observeInstalledState(std::function<void(bool installed)> observer) {
    int id;
    {
        std::lock_guard lock(watch_->mutex);
        id = watch_->nextObserver++;
        watch_->observers[id] = std::move(observer);
    }
    std::weak_ptr<PresenceWatch> weak = watch_;
    return platform::AnyCancellable([weak, id] {
        if (const auto watch = weak.lock()) {
            std::lock_guard lock(watch->mutex);
            watch->observers.erase(id);
        }
    });
}

bool HALDriverInstaller::checkHelperInstalled(std::optional<MBWError>* error) {
    return deps_.helper->initialized() || deps_.helper->initializeAuth(error);
}

bool HALDriverInstaller::checkHelperInstalledAndRequestAuth(std::optional<MBWError>* error) {
    return checkHelperInstalled(error) && deps_.helper->installHelperTool(error);
}

// Blocks the calling thread, so it must stay off the main one. Returns at once if the state
// already holds; a device found on the third check costs two pauses, 2 s at the shared instance's
// 1000 ms.
bool HALDriverInstaller::pollForPresence(const Dependencies& deps, bool wanted) {
    for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
        if (deps.isDriverPresent() == wanted)
            return true;
        std::this_thread::sleep_for(deps.pollInterval);
    }
    return false;
}

void HALDriverInstaller::send(Command command, std::function<void(bool, std::optional<MBWError>)> onReply) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kHelperToolServiceName, kHelperToolObjectPath, kHelperToolInterface,
        command == Command::Install ? kInstallHALDriverMethod : kUninstallHALDriverMethod);
    // The helper may wait on an administrator's password prompt.
    auto* watcher = new QDBusPendingCallWatcher(deps_.helper->bus().asyncCall(call, kHelperCommandTimeoutMs));
    // The watcher is its own context object, so the reply is handled even if the installer has
    // gone meanwhile. The signal needs an event loop on the thread that sent the call.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, onReply = std::move(onReply)] {
                         // Deleted later and not at once, because its own signal is still being
                         // delivered.
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         if (reply.type() == QDBusMessage::ErrorMessage)
                             onReply(false, MBWError(reply.errorName(), 0, reply.errorMessage()));
                         else
                             onReply(true, std::nullopt);
                     });
}

// A refusal by the helper or a failed sink load ends the chain, and the daemon is not touched. The
// completion may run on the caller's thread, on the reply's or on a global queue, depending on
// where the chain ends, so it must not assume the main thread.
void HALDriverInstaller::installHALDriver(Completion completion) {
    std::optional<MBWError> error;
    if (!checkHelperInstalledAndRequestAuth(&error)) {
        completion(false, error);
        return;
    }
    // The work after the helper's answer holds its own copy of what it uses, never the installer.
    send(Command::Install, [deps = deps_, completion](bool success, std::optional<MBWError> error) {
        if (!success) {
            completion(false, error);
            return;
        }
        // The server work and the poll may take seconds: never on the main thread.
        platform::DispatchQueue::global()->async([deps, completion] {
            // The snippets reach other users at their server's next start; this user's server gets the sink now.
            QString serverError;
            if (!deps.server->loadCaptureSink(&serverError)) {
                completion(false, MBWError::errorWithMessage(serverError));
                return;
            }
            // Running out of attempts is no failure: it only leaves out the log line, and the
            // daemon is installed either way.
            if (pollForPresence(deps, true))
                qInfo("We see the driver is alive. Install has completed.");
            // The daemon installer works on the main thread.
            platform::DispatchQueue::main()->async(
                [daemonInstaller = deps.daemonInstaller, completion] { installDaemon(daemonInstaller, completion); });
        });
    });
}

void HALDriverInstaller::unInstallHALDriver(Completion completion) {
    std::optional<MBWError> error;
    if (!checkHelperInstalledAndRequestAuth(&error)) {
        completion(false, error);
        return;
    }
    send(Command::Uninstall, [deps = deps_, completion](bool success, std::optional<MBWError> error) {
        platform::DispatchQueue::global()->async([deps, completion, success, error]() mutable {
            // The sink is unloaded only after the helper has agreed, so a refused uninstall leaves
            // this user's sink working.
            if (success) {
                QString serverError;
                // A failed unload turns the helper's success into a failure with the server's
                // text; a device that lingers through the poll does not change the result.
                if (!deps.server->unloadCaptureSink(&serverError)) {
                    success = false;
                    error = MBWError::errorWithMessage(serverError);
                } else if (pollForPresence(deps, false)) {
                    qInfo("We see the driver has gone. Must mean the uninstall completed.");
                }
            }
            completion(success, error);
            platform::NotificationCenter::defaultCenter().post(stash::kNewHALDriverUnInstalled);
        });
    });
}

// Runs just the last step of installHALDriver, without asking the helper or touching the sink.
void HALDriverInstaller::continueInstallingDaemon(const Completion& completion) {
    installDaemon(deps_.daemonInstaller, completion);
}

// Takes the daemon installer as an argument instead of using a member, so the install chain can
// call it without the installer object. On success the notification goes out before the completion
// runs.
void HALDriverInstaller::installDaemon(MBWAudioDaemonInstaller* daemonInstaller, const Completion& completion) {
    daemonInstaller->installAudioDaemon([completion](bool success, const std::optional<MBWError>& error) {
        if (success)
            platform::NotificationCenter::defaultCenter().post(stash::kNewHALDriverInstalled);
        completion(success, error);
    });
}

} // namespace mbw
