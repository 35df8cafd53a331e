// An application of the switcher tests: on the audio server SERVER it switches application audio on through the
// daemon on the bus at BUS, prints "registered" once the daemon has its registration, and waits to be killed.
// With BUS "-" it has no daemon and prints "switched" once switched. RECORD: where it keeps the record of its
// switch (none without, or "-"). DAEMON: the daemon program it starts itself, as the program does where the user
// has no service manager; it then runs in a process group of its own, as a shell's job does.
//   usage: SwitcherTestChild SERVER BUS [RECORD [DAEMON]]
#include "MBWAudioCaptureAPI/DaemonInstaller/MBWAudioDaemonInstaller.h"
#include "MBWAudioCaptureAPI/Playthrough/MBWAVAudioPlaythroughImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AppAudioCaptureDeviceSwitcherImpl.h"
#include "MBWAudioCaptureAPI/Switcher/AudioDaemonClient.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"

#include "Platform/AudioHardware/PulseAudioHardware.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const std::string server = argv[1];
    platform::PulseAudioHardware::Options options;
    options.server = server;
    auto hardware = std::make_shared<platform::PulseAudioHardware>(options);
    if (!hardware->waitUntilReady(std::chrono::seconds(60))) {
        std::printf("failed: the audio server's devices were not known within 60 s\n");
        return 3;
    }
    mbw::stash::AudioDevice::reinitialize(hardware);

    const bool withDaemon = std::string(argv[2]) != "-";
    mbw::AudioDaemonClient::DaemonStarter starter;
    if (argc > 4) {
        ::setpgid(0, 0);
        mbw::MBWAudioDaemonInstaller::Locations locations = mbw::MBWAudioDaemonInstaller::defaultLocations();
        locations.daemonExecutable = QString::fromLocal8Bit(argv[4]);
        starter = [installer = std::make_shared<mbw::MBWAudioDaemonInstaller>(locations, nullptr, nullptr)](
                      QString* error) { return installer->startDaemonOutsideServiceManager(QString(), error); };
    }
    std::shared_ptr<mbw::AudioDaemonClient> daemon;
    if (withDaemon)
        daemon = std::make_shared<mbw::AudioDaemonClient>(QDBusConnection::connectToBus(QString::fromUtf8(argv[2]), "child"),
                                                          mbw::AudioDaemonClient::kDefaultReplyTimeout, starter);
    mbw::AppAudioCaptureDeviceSwitcherImpl::Dependencies deps;
    deps.daemon = daemon;
    if (argc > 3 && std::string(argv[3]) != "-")
        deps.outputSwitchRecordPath = QString::fromLocal8Bit(argv[3]);
    deps.makePlaythrough = [server] {
        return std::make_shared<mbw::MBWAVAudioPlaythroughImpl>(mbw::MBWAVAudioPlaythroughImpl::Options{server});
    };
    auto switcher = mbw::AppAudioCaptureDeviceSwitcherImpl::create(false, std::move(deps));
    switcher->setAudioPreviewDevice(mbw::stash::AudioDevice::proxiedDefaultSystemOutput());
    mbw::MBWError error(QString::fromUtf8(mbw::MBWError::kDomain), 0, QString());
    if (!switcher->switchOutputToCaptureDevice(&error)) {
        std::printf("failed: %s\n", error.localizedDescription().toUtf8().constData());
        return 4;
    }
    if (withDaemon) {
        // Calls reach the daemon in order: once this one is answered, the registration before it was.
        std::atomic<bool> answered{false};
        daemon->daemonVersionNumber("child", [&](bool, double, const std::optional<mbw::MBWError>&) { answered = true; });
        while (!answered) {
            platform::DispatchQueue::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::printf(withDaemon ? "registered\n" : "switched\n");
    std::fflush(stdout);
    for (;;) {
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
