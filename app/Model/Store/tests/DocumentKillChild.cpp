// The program's handling of "settings.json" in a process of its own, for the tests of kills soon after an edit. It
// loads the document of XDG_DATA_HOME, makes the store and its autosave as the start does (the main queue on a
// virtual clock, the saves on a thread of their own), lets the start's first save be made, then:
//   DocumentKillChild NAME MILLISECONDS   renames the first scene NAME, lets MILLISECONDS pass on the clock, waits
//                                         until the save thread has written what it was handed, says "edited", and
//                                         waits
// With DOCUMENT_KILL_AT=fdatasync, rename or fsync-folder it kills itself in the save of the edit: once the new
// document is written and is to be flushed, once it is flushed and is to take the old one's place, or once it took
// that place and the folder is to be flushed.
// It waits by reading stdin: the test ends it with SIGKILL. Exit status 2 for a wrong call, 1 when the start fails.
#include "app/Model/Store/DocumentAutosave.h"
#include "app/Model/Store/OveltaVidmixStore.h"
#include "app/Model/Store/WorldDocument.h"

#include "MBWShared2/Logging/Logging.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Set once the start's own save is made: only the edit's save is cut short.
std::atomic<bool> armed{false};

void killHereIf(const char* where) {
    const char* at = std::getenv("DOCUMENT_KILL_AT");
    if (armed.load() && at && std::strcmp(at, where) == 0)
        ::raise(SIGKILL);
}

[[noreturn]] void waitForTheEnd() {
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    std::_Exit(0);
}

} // namespace

extern "C" int fdatasync(int fd) {
    killHereIf("fdatasync");
    using Sync = int (*)(int);
    static const auto next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    return next(fd);
}

// Only a folder's: the defaults file may be flushed too.
extern "C" int fsync(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
        killHereIf("fsync-folder");
    using Sync = int (*)(int);
    static const auto next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    killHereIf("rename");
    using Rename = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}

// The new document takes the old one's place in one step with it.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
    killHereIf("rename");
    using Rename = int (*)(int, const char*, int, const char*, unsigned);
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    return next(fromFolder, from, toFolder, to, flags);
}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool isNumber = false;
    const int milliseconds = arguments.size() == 3 ? arguments[2].toInt(&isNumber) : 0;
    if (!isNumber || milliseconds < 0) {
        std::fprintf(stderr, "usage: DocumentKillChild NAME MILLISECONDS\n");
        return 2;
    }
    using namespace mbw;
    Logging::setShared(std::make_shared<Logging>(std::nullopt));
    // The analytics middleware reads the consent setting: never the user's own.
    platform::UserDefaults::setStandard(std::make_shared<platform::UserDefaults>(
        QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("kill-child-defaults.conf"))));
    platform::VirtualClock clock;
    // A new state names the default-output proxy: the scripted audio hardware, no audio server.
    stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
    clock.settle();

    const WorldLoadResult loaded = WorldDocument::load();
    if (loaded.outcome != WorldLoadOutcome::loaded || !loaded.state || loaded.state->scenes.scenes.empty()) {
        std::fprintf(stderr, "no document with a scene to edit at %s\n", qPrintable(loaded.path));
        return 1;
    }
    const auto saves = platform::DispatchQueue::makeDedicatedThread(DocumentAutosave::kQueueLabel);
    const auto autosave = DocumentAutosave::create(
        [](const QString& folder, const QString& reason) {
            std::fprintf(stderr, "saving in %s failed: %s\n", qPrintable(folder), qPrintable(reason));
        },
        {}, saves);
    autosave->follow(loaded.onDisk, {});
    const auto store = OveltaVidmixStore::makeStore(*loaded.state);
    store->listenAndSave([autosave](const WorldState& state) { autosave->save(state); });
    const auto written = [&] {
        saves->sync([] {});
        clock.settle();
    };
    clock.advance(OveltaVidmixStore::kSaveDelay);
    written();

    armed.store(true);
    const Scene first = store->state().scenes.scenes.front();
    store->dispatch(OveltaVidmixStore::worldAction(first, SceneActions::ChangeName{arguments[1]}));
    clock.advance(std::chrono::milliseconds(milliseconds));
    written();
    std::printf("edited\n");
    std::fflush(stdout);
    waitForTheEnd();
}
