// A capturer asks for its device's permission on the global queue and never waits for the answer, and exit does
// not wait for pool workers: that question, and any pool work that looks a device up, may still run while the
// process exits, after static destructors ran. Each child below keeps such work going on a pool worker while it
// exits, and must end cleanly; under the sanitizers a process-wide service destroyed at exit shows as a
// use after free (AddressSanitizer) or a race with its destructor (ThreadSanitizer).
#include "DeviceCaptureTestSupport.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWShared2/Permissions/AskPermission.h"
#include "Platform/Capture/FakeCaptureBackend.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Bundle.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace CaptureAuthorization = platform::CaptureAuthorization;
using platform::CaptureMediaType;

namespace {

std::atomic<long> runs{0};

// Bounded, so that a stalled worker fails the test instead of hanging it.
void letThePoolRunAgain() {
    const long from = runs.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runs.load() < from + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// `service` for a process-wide holder. Only a holder destroyed by static teardown drops the last reference; that
// release then holds the exit (an exit handler registered during the exit runs next) until the pool work has run
// again, so the work reads the holder after it was freed, each time, not only when the timing happens to allow.
template <typename T>
std::shared_ptr<T> holdingTheExitWhenReleased(std::shared_ptr<T> service) {
    T* const raw = service.get();
    return std::shared_ptr<T>(raw, [service = std::move(service)](T*) mutable {
        std::atexit(letThePoolRunAgain); // first: a release on a worker may end in a report at the next line
        service.reset();
    });
}

// A camera's permission question, as a capturer asks it (the explanatory alert for a refusal included).
void askForTheCamera() {
    mbw::AskPermission().askPermissionForDevice(true, {CaptureMediaType::video}, [](auto...) {});
}

void installPermissions(int camera) {
    auto authority = std::make_shared<platform::FakePermissionAuthority>();
    authority->setCaptureStatus(CaptureMediaType::video, camera);
    platform::PermissionAuthority::setCurrent(holdingTheExitWhenReleased<platform::PermissionAuthority>(authority));
    mbw::AlertPresenter::setCurrent(std::make_shared<mbw::ScriptedAlertPresenter>());
}

std::shared_ptr<platform::FakeCaptureDeviceRegistry> installRegistry() {
    auto registry = std::make_shared<platform::FakeCaptureDeviceRegistry>();
    registry->add(platform::FakeCaptureDeviceRegistry::camera("cam", "Camera"));
    platform::CaptureDeviceRegistry::setCurrent(holdingTheExitWhenReleased<platform::CaptureDeviceRegistry>(registry));
    return registry;
}

// Starts `work` on the global queue, over and over for the rest of the process, waits until it has run a few
// times, then ends the process as a finished program does.
[[noreturn]] void exitWhileThePoolRuns(std::function<void()> work) {
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at exit stops every thread, and waits for ever for one in the middle of a report: check now
    // (nothing has leaked yet), which also turns that one off.
    __lsan_do_leak_check();
#endif
    platform::DispatchQueue::global()->async([work = std::move(work)] {
        while (true) {
            work();
            runs.fetch_add(1);
        }
    });
    while (runs.load() < 50)
        std::this_thread::yield();
    std::exit(0);
}

} // namespace

TEST(DeviceCaptureExitDeathTest, PoolWorkStillRunningWhileTheProcessExitsFindsTheServicesItReads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        std::function<void()> run; // installs stand-ins, then never returns
    };
    const std::vector<Case> cases{
        {"a granted camera's permission question",
         [] {
             installPermissions(CaptureAuthorization::authorized);
             exitWhileThePoolRuns(askForTheCamera);
         }},
        {"a refused camera's permission question, with its alert",
         [] {
             installPermissions(CaptureAuthorization::denied);
             exitWhileThePoolRuns(askForTheCamera);
         }},
        {"the application's name in the prompt",
         [] {
             // Strings on the heap (not literals), so that a destroyed copy frees memory.
             platform::Bundle::setMain(platform::Bundle(QString::fromUtf8("Exit test"), QString::fromUtf8("exit.test"),
                                                        QString::fromUtf8("1"), QString()));
             exitWhileThePoolRuns([] { (void)platform::Bundle::main().displayName(); });
         }},
        {"a device lookup",
         [] {
             installRegistry();
             exitWhileThePoolRuns([] { (void)platform::CaptureDeviceRegistry::current()->deviceWithUniqueID("cam"); });
         }},
        {"an input made for a device",
         [] {
             const auto registry = installRegistry();
             platform::CaptureBackend::setCurrent(holdingTheExitWhenReleased<platform::CaptureBackend>(
                 platform::FakeCaptureBackend::create(registry, nullptr)));
             const platform::CaptureDevicePtr camera = registry->deviceWithUniqueID("cam");
             exitWhileThePoolRuns([camera] { (void)platform::CaptureBackend::current()->makeInput(camera, nullptr); });
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(row.run(), ::testing::ExitedWithCode(0), "");
    }
}
