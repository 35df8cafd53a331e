// The released program whole, at rest and starting, on a fresh home and on a home of 100 scenes of 8 inputs each
// (the whole screen, a window of another program, two movies, a PNG picture, a JPEG picture, a PDF page and the
// test services' sine source as a microphone; the media files made here, a few dozen of each kind shared among the
// scenes). Run it under the test services, with the program built beside the benchmarks (bench/AppRun.h):
//
//   cmake --build build/bench --target benchmarks ovelta-vidmixer
//   scripts/test-services build/bench/bench/WorkspaceBench [rest] [startup]
//
// rest: the program started, left alone for 20 s to settle, then the CPU time it takes over 30 s (user and system,
// all its threads) as a share of one core, with nothing on the screen changing (the pointer in a corner, away from
// the workspace). Goal: at most 3 % of a core in either home. MBW_BENCH_SETTLE_SECONDS and MBW_BENCH_REST_SECONDS
// set other times for a quick look. The microphone's level meter is on the screen the screen input shows: with the
// sine source it flickers now and then, and each flicker is a change of the screen that the output and the tile
// draw again; MBW_BENCH_MICROPHONE=test_sink.monitor takes a silent source instead.
// startup: the time from starting the program to its workspace's first paint on the screen, five times in each
// home (taken in turn, so that both see the same machine), and the median of each. Goal: 100 scenes within 1.5x
// a fresh home.
//
// thousand: the largest document the program opens, 1000 scenes of the same 8 inputs, started three times: the time
// to the workspace shown with all its tiles, the longest the main loop kept the user waiting from the start until
// two seconds after that (goal: at most 500 ms), and of those the longest that began once the workspace was shown
// (the start's reading of the document comes before any window), the largest memory the program held, and how long it took to end
// on SIGTERM, sent 3 s after the start (in the middle of the load) and once it shows all its tiles (goal: within
// 2 s either way; MBW_BENCH_TERM_MS sends the first at another time). thousand10: the same with 10 inputs a scene (a second picture and a second page), the most
// inputs the program opens. With busy, the program is kept to two cores and two loops spin on them the whole time
// (a loaded machine of the size the program is made for; goal: every wait under 500 ms still). Each start also
// lists on stderr its waits of the main loop of 100 ms or more, and when they began, to find what holds it.
//
// Each figure is one line. The needs: xdotool and xlogo (x11-apps).
#include "MBWVideo2/Model/Serialization/ScreenTransform.h"
#include "Platform/Capture/PulseSources.h"
#include "Platform/Movie/testing/PatternMovie.h"
#include "Platform/WindowServer/ScreenList.h"

#include "bench/AppRun.h"
#include "bench/BenchPictures.h"

#include <QApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kScenes = 100;
constexpr int kMostScenes = 1000;
constexpr int kThousandRuns = 3;
// Within the load of the largest document, which took 19 s on these machines.
constexpr auto kTermWhileLoading = std::chrono::seconds(3);
constexpr int kStartRuns = 5;
const QString kStillWindowTitle = QStringLiteral("bench-still");

int secondsFromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : fallback;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "WorkspaceBench: %s\n", why.c_str());
    return 1;
}

// The media the 100 scenes show, made once in a folder of their own.
struct Media {
    QTemporaryDir folder;
    QStringList movies;
    QStringList pngs;
    QStringList jpegs;
    QStringList pdfs;

    // MBW_BENCH_KEEP_HOMES=1 keeps the media too, for the homes kept.
    Media() { folder.setAutoRemove(qEnvironmentVariable("MBW_BENCH_KEEP_HOMES") != QLatin1String("1")); }

    bool make() {
        for (int i = 0; i < 40; ++i) {
            const QString path = folder.filePath(QStringLiteral("movie %1.mov").arg(i));
            platform::testing::PatternMovieSpec spec;
            spec.size = QSize(1280, 720);
            spec.frameCount = 60;
            spec.tone = true;
            try {
                platform::testing::writePatternMovie(path, spec);
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "WorkspaceBench: %s\n", failure.what());
                return false;
            }
            movies.append(path);
        }
        for (int i = 0; i < 25; ++i) {
            QImage picture = stillWithAlpha();
            QPainter painter(&picture);
            painter.fillRect(QRect(40 + i * 20, 40, 60, 60), QColor::fromHsv(i * 14, 200, 200));
            painter.end();
            pngs.append(folder.filePath(QStringLiteral("picture %1.png").arg(i)));
            jpegs.append(folder.filePath(QStringLiteral("photo %1.jpg").arg(i)));
            if (!picture.save(pngs.back()) ||
                !picture.convertToFormat(QImage::Format_RGB32).save(jpegs.back(), "JPEG", 85))
                return false;
            pdfs.append(folder.filePath(QStringLiteral("page %1.pdf").arg(i)));
            QPdfWriter writer(pdfs.back());
            writer.setPageSize(QPageSize(QPageSize::Letter));
            QPainter page(&writer);
            for (int line = 0; line < 40; ++line)
                page.fillRect(QRectF(500, 600 + line * 140, 2900 + ((line + i) * 53) % 1100, 60), Qt::black);
        }
        return true;
    }
};

// `count` scenes of 8 inputs (10 with `ten`: a second picture and a second page), their tiles ten to a row.
QByteArray scenesOfEight(int count, const Media& media, const bench::Json& screen, const QString& microphone,
                         bool ten = false) {
    bench::Json scenes = bench::Json::array();
    for (int s = 0; s < count; ++s) {
        bench::Json inputs = bench::Json::array();
        inputs.push_back(bench::screenInput(screen, 0, 0, 1.0));
        inputs.push_back(bench::windowInput("xlogo", kStillWindowTitle.toStdString(), 0.3, 0.3, 0.25));
        inputs.push_back(bench::movieInput(media.movies[s % media.movies.size()], -0.3, 0.25, 0.3));
        inputs.push_back(bench::movieInput(media.movies[(s + 7) % media.movies.size()], 0.3, -0.25, 0.3));
        inputs.push_back(bench::pictureInput(media.pngs[s % media.pngs.size()], -0.3, -0.25, 0.25, 800, 600));
        inputs.push_back(bench::pictureInput(media.jpegs[(s + 3) % media.jpegs.size()], 0, 0.3, 0.2, 800, 600));
        inputs.push_back(bench::pictureInput(media.pdfs[s % media.pdfs.size()], 0, -0.3, 0.25, 612, 792));
        inputs.push_back(bench::microphoneInput(microphone));
        if (ten) {
            inputs.push_back(bench::pictureInput(media.pngs[(s + 11) % media.pngs.size()], 0.3, 0.3, 0.2, 800, 600));
            inputs.push_back(
                bench::pictureInput(media.pdfs[(s + 5) % media.pdfs.size()], -0.3, 0.3, 0.2, 612, 792));
        }
        scenes.push_back(bench::scene("Scene " + std::to_string(s + 1), 310 * (s % 10), 195 * (s / 10),
                                      std::move(inputs)));
    }
    return bench::document(std::move(scenes), microphone);
}

// One home to run the program in: fresh, or holding a document.
struct HomeKind {
    const char* name;
    std::optional<QByteArray> document;
};

std::unique_ptr<bench::FreshHome> makeHome(const HomeKind& kind) {
    auto home = std::make_unique<bench::FreshHome>();
    if (kind.document && !home->writeDocument(*kind.document))
        return nullptr;
    return home;
}

// Runs a program to its end, its output dropped; true when it succeeded.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void pointerToCorner(const QString& xdotool) {
    run(xdotool, {QStringLiteral("mousemove"), QStringLiteral("1919"), QStringLiteral("1079")});
}

// The CPU the program takes at rest, as a share of one core; absent when it did not start.
std::optional<double> restingCpuPercent(const bench::AppFiles& files, const HomeKind& kind, const QString& xdotool) {
    const auto home = makeHome(kind);
    if (!home)
        return std::nullopt;
    bench::RunningApp app(files, *home);
    if (!app.start() || !app.waitShown(60s)) {
        std::fprintf(stderr, "WorkspaceBench: the program did not show its workspace (%s home)\n", kind.name);
        return std::nullopt;
    }
    pointerToCorner(xdotool);
    std::this_thread::sleep_for(std::chrono::seconds(secondsFromEnvironment("MBW_BENCH_SETTLE_SECONDS", 20)));
    const int seconds = secondsFromEnvironment("MBW_BENCH_REST_SECONDS", 30);
    const double before = app.cpuSeconds();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double after = app.cpuSeconds();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - from;
    if (before < 0 || after < 0 || !app.running())
        return std::nullopt;
    return 100 * (after - before) / elapsed.count();
}

// One start: milliseconds from starting the program to the workspace's first paint on the screen, and to its
// first paint holding `tiles` tiles (every scene of the document: one that did not read whole would measure
// another start).
struct StartTimes {
    double firstPaint = 0;
    double withTiles = 0;
};
// One start of the largest document: to the workspace with all its tiles, the longest wait of the main loop until
// two seconds after, the memory, and the end on SIGTERM (sent in the middle of the load when `termWhileLoading`).
struct LargestStart {
    double withTiles = 0;
    double longestStall = 0;
    double longestStallShown = 0;
    double peakMiB = 0;
    double termMs = 0;
};
std::optional<LargestStart> startLargest(const bench::AppFiles& files, const HomeKind& kind, bool termWhileLoading) {
    const auto home = makeHome(kind);
    if (!home)
        return std::nullopt;
    bench::RunningApp app(files, *home, bench::ProbeAsks{.filledTiles = kMostScenes, .stalls = true});
    if (!app.start())
        return std::nullopt;
    LargestStart result;
    const auto listWaits = [&app, termWhileLoading] {
        std::string text;
        for (const auto& wait : app.waits())
            if (wait.ms >= 100)
                text += " " + std::to_string(int(wait.ms + 0.5)) + "@" + std::to_string(int(wait.beganMs + 0.5));
        std::fprintf(stderr, "WorkspaceBench: waits of 100 ms or more (ms@ms from the start)%s:%s\n",
                     termWhileLoading ? ", until SIGTERM" : "", text.empty() ? " none" : text.c_str());
    };
    if (termWhileLoading) {
        // MBW_BENCH_TERM_MS sends it sooner or later (while the document itself is still being read, say).
        const char* const termMs = std::getenv("MBW_BENCH_TERM_MS");
        std::this_thread::sleep_for(termMs && std::atoi(termMs) > 0 ? std::chrono::milliseconds(std::atoi(termMs))
                                                                    : std::chrono::milliseconds(kTermWhileLoading));
    } else {
        const std::optional<double> filled = app.waitFilled(120s);
        if (!filled) {
            std::fprintf(stderr, "WorkspaceBench: the workspace did not show %d tiles\n", kMostScenes);
            return std::nullopt;
        }
        result.withTiles = *filled;
        std::this_thread::sleep_for(2s);
    }
    listWaits();
    result.longestStall = app.longestStall();
    result.longestStallShown = app.longestStallAfter("shown ");
    result.peakMiB = app.peakMemoryMiB();
    const std::optional<double> ended = app.terminate(60s);
    if (!ended) {
        std::fprintf(stderr, "WorkspaceBench: the program did not end within 60 s of SIGTERM\n");
        return std::nullopt;
    }
    result.termMs = *ended;
    return result;
}

std::optional<StartTimes> startOnce(const bench::AppFiles& files, const HomeKind& kind, int tiles) {
    const auto home = makeHome(kind);
    if (!home)
        return std::nullopt;
    bench::RunningApp app(files, *home, bench::ProbeAsks{.filledTiles = tiles});
    if (!app.start())
        return std::nullopt;
    const std::optional<double> shown = app.waitShown(60s);
    const std::optional<double> filled = shown ? app.waitFilled(60s) : std::nullopt;
    if (!filled)
        std::fprintf(stderr, "WorkspaceBench: the workspace did not show %d tiles (%s home)\n", tiles, kind.name);
    app.quit(60s);
    if (!filled)
        return std::nullopt;
    return StartTimes{*shown, *filled};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    bool rest = false;
    bool startup = false;
    bool thousand = false;
    bool ten = false;
    bool busy = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "rest")
            rest = true;
        else if (argument == "startup")
            startup = true;
        else if (argument == "thousand")
            thousand = true;
        else if (argument == "thousand10")
            thousand = ten = true;
        else if (argument == "busy")
            busy = true;
        else
            return fail("usage: WorkspaceBench [rest] [startup] [thousand | thousand10 [busy]]");
    }
    if (!rest && !startup && !thousand)
        rest = startup = thousand = true;

    QString why;
    const std::optional<bench::AppFiles> files = bench::findAppFiles(&why);
    if (!files)
        return fail(why.toStdString());
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xlogo = QStandardPaths::findExecutable(QStringLiteral("xlogo"));
    if (xdotool.isEmpty() || xlogo.isEmpty())
        return fail("needs xdotool and xlogo (x11-apps)");
    platform::ScreenList::setCurrent(nullptr);
    const auto screens = platform::ScreenList::current()->screens();
    if (screens.empty())
        return fail("no screen: run it under the test services");

    // The window the scenes show: another program's, still.
    QProcess still;
    still.start(xlogo, {QStringLiteral("-geometry"), QStringLiteral("300x300+1600+760"), QStringLiteral("-title"),
                        kStillWindowTitle});
    struct EndStill {
        QProcess& process;
        ~EndStill() {
            process.kill();
            process.waitForFinished();
        }
    } endStill{still};
    if (!still.waitForStarted(5000) ||
        !run(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), kStillWindowTitle}))
        return fail("xlogo's window did not appear");

    Media media;
    if (!media.make())
        return fail("could not make the scenes' media");
    const HomeKind fresh{"fresh", std::nullopt};
    const bench::Json screen = mbw::screenInfoToJSON(mbw::ScreenInfo(screens.front()));
    // MBW_BENCH_MICROPHONE names another source, e.g. the null sink's monitor "test_sink.monitor": a silent
    // microphone, whose level meter on the screen stays still.
    const QString microphoneSource = qEnvironmentVariable("MBW_BENCH_MICROPHONE", QStringLiteral("test_sine"));
    const QString microphone = platform::PulseSources::uniqueID(microphoneSource);
    const HomeKind hundred{"100 scenes", scenesOfEight(kScenes, media, screen, microphone)};

    int status = 0;
    if (rest) {
        for (const HomeKind* kind : {&fresh, &hundred}) {
            const std::optional<double> percent = restingCpuPercent(*files, *kind, xdotool);
            if (!percent) {
                status = 1;
                continue;
            }
            std::printf("cpu at rest, %s: %.1f %% of a core (goal at most 3 %%)\n",
                        kind == &fresh ? "fresh home" : "100 scenes of 8 inputs", *percent);
            std::fflush(stdout);
        }
    }
    if (startup) {
        std::vector<double> freshPaint, freshTiles, hundredPaint, hundredTiles;
        for (int run = 0; run < kStartRuns; ++run) {
            // A fresh home starts with the first-run scenes; any tile of them shows the storyboard filled.
            if (const auto times = startOnce(*files, fresh, 1)) {
                freshPaint.push_back(times->firstPaint);
                freshTiles.push_back(times->withTiles);
            }
            if (const auto times = startOnce(*files, hundred, kScenes)) {
                hundredPaint.push_back(times->firstPaint);
                hundredTiles.push_back(times->withTiles);
            }
        }
        if (freshTiles.size() != std::size_t(kStartRuns) || hundredTiles.size() != std::size_t(kStartRuns))
            return fail("a start did not show the workspace");
        const auto list = [](const std::vector<double>& times) {
            std::string text;
            for (const double ms : times)
                text += (text.empty() ? "" : " ") + std::to_string(int(ms + 0.5));
            return text;
        };
        const auto line = [&](const char* what, const std::vector<double>& times) {
            std::printf("start-up, %s: %.0f ms (median of %d: %s)\n", what, median(times), kStartRuns,
                        list(times).c_str());
        };
        line("fresh home, to the workspace shown with its tiles", freshTiles);
        line("100 scenes of 8 inputs, to the workspace shown with its tiles", hundredTiles);
        std::printf("start-up, 100 scenes against a fresh home: %.2fx (goal at most 1.5x)\n",
                    median(hundredTiles) / median(freshTiles));
        line("fresh home, to the workspace's first paint", freshPaint);
        line("100 scenes of 8 inputs, to the workspace's first paint", hundredPaint);
        std::fflush(stdout);
    }
    if (thousand) {
        const HomeKind largest{"1000 scenes", scenesOfEight(kMostScenes, media, screen, microphone, ten)};
        const std::string kind = std::string(ten ? "1000 scenes of 10 inputs" : "1000 scenes of 8 inputs") +
                                 (busy ? " on two busy cores" : "");
        std::vector<double> tiles, stalls, stallsShown, memory, termLoaded, termLoading;
        std::optional<bench::KeptToTwoCores> kept;
        std::optional<bench::BusyCores> spinning;
        if (busy) {
            kept.emplace();
            if (!kept->held())
                return fail("busy needs two cores");
            spinning.emplace(kept->cores());
        }
        for (int run = 0; run < kThousandRuns; ++run) {
            if (const auto loaded = startLargest(*files, largest, false)) {
                tiles.push_back(loaded->withTiles);
                stalls.push_back(loaded->longestStall);
                stallsShown.push_back(loaded->longestStallShown);
                memory.push_back(loaded->peakMiB);
                termLoaded.push_back(loaded->termMs);
            }
            if (const auto loading = startLargest(*files, largest, true))
                termLoading.push_back(loading->termMs);
        }
        if (tiles.size() != std::size_t(kThousandRuns) || termLoading.size() != std::size_t(kThousandRuns))
            return fail("a start of 1000 scenes did not show its tiles or did not end on SIGTERM");
        const auto most = [](const std::vector<double>& values) {
            return *std::max_element(values.begin(), values.end());
        };
        std::printf("%s, to the workspace shown with its tiles: %.0f ms (median of %d)\n", kind.c_str(), median(tiles),
                    kThousandRuns);
        std::printf("%s, the longest wait of the main loop until 2 s after: %.0f ms (the worst of %d; goal "
                    "at most 500 ms)\n",
                    kind.c_str(), most(stalls), kThousandRuns);
        std::printf("%s, the longest wait of the main loop that began once the workspace was shown: %.0f ms "
                    "(the worst of %d)\n",
                    kind.c_str(), most(stallsShown), kThousandRuns);
        std::printf("%s, the largest memory held: %.0f MiB (the worst of %d)\n", kind.c_str(), most(memory), kThousandRuns);
        std::printf("%s, ended on SIGTERM in the middle of the load: %.0f ms (the worst of %d; goal at most "
                    "2000 ms)\n",
                    kind.c_str(), most(termLoading), kThousandRuns);
        std::printf("%s, ended on SIGTERM once loaded: %.0f ms (the worst of %d; goal at most 2000 ms)\n",
                    kind.c_str(), most(termLoaded), kThousandRuns);
        std::fflush(stdout);
    }
    return status;
}
