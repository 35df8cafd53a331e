// The window list's refresh on the main thread, as the window capturers and the hub ask for it (once a second while
// a window is captured or searched for): 40 windows from a stand-in window server, so the figure is the finder's
// own work, and the screens read from the X server as the program reads them. The screen list is read once per
// refresh; read once per window it cost several times the rest.
// Needs an X server: scripts/test-services build/bench/bench/WindowListBench
#include "MBWVideo2/Window/Finder/WindowFinder.h"
#include "Platform/WindowCapture/FakeWindowGrabber.h"
#include "Platform/WindowServer/QtScreenList.h"
#include "Platform/WindowServer/ScreenList.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>

namespace {

constexpr int kWindows = 40;

std::shared_ptr<platform::FakeWindowGrabber> fortyWindows() {
    auto grabber = std::make_shared<platform::FakeWindowGrabber>();
    for (int i = 0; i < kWindows; ++i) {
        platform::WindowInfo info;
        info.windowID = std::uint32_t(100 + i);
        info.ownerName = QStringLiteral("Application %1").arg(i % 7);
        info.windowName = QStringLiteral("Document %1 - a title of ordinary length").arg(i);
        info.onScreen = true;
        info.layer = i % 5 == 0 ? 3 : 0;
        info.bounds = QRectF(20 * i, 15 * i, 640, 480);
        grabber->add(info);
    }
    return grabber;
}

void BM_WindowListRefresh(benchmark::State& state) {
    platform::WindowGrabber::setCurrent(fortyWindows());
    platform::ScreenList::setCurrent(platform::QtScreenList::create());
    const auto finder = mbw::WindowFinder::create({});
    for (auto _ : state) {
        finder->updateWindowsList();
        benchmark::DoNotOptimize(finder->descriptions().size());
    }
    state.counters["windows"] = double(finder->descriptions().size());
    platform::ScreenList::setCurrent(nullptr);
    platform::WindowGrabber::setCurrent(nullptr);
}
BENCHMARK(BM_WindowListRefresh)->Unit(benchmark::kMillisecond);

// One reading of the screens: what each window cost when every window read them.
void BM_ScreenListReading(benchmark::State& state) {
    const auto screens = platform::QtScreenList::create();
    for (auto _ : state)
        benchmark::DoNotOptimize(screens->layout().screens.size());
}
BENCHMARK(BM_ScreenListReading)->Unit(benchmark::kMicrosecond);

} // namespace

// Its own main: the screens are Qt's, which needs the application object on the display.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        std::fprintf(stderr, "not on X11: the screens are Qt's only, without their RandR reading\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
