// The launch: which machines are asked for permissions, the start held until "Proceed", the saved document's
// outcomes, and the quit path's saving, with the real store and document in a temporary home.
#include "LaunchFixture.h"

#include "app/Delegate/MainMenu.h"
#include "app/Delegate/Naming.h"

#include "app/Logging/AppLogging.h"

#include "MBWShared2/Utils/MenuTags.h"
#include "MBWVideo2/Logging/V2Logging.h"

#include "Platform/Movie/MovieFinishing.h"
#include "Platform/Movie/MovieWriter.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SyntheticMedia.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace launch_tests {
namespace {

namespace Authorization = platform::CaptureAuthorization;

// ---- Which machines see the permission window

struct PermissionCase {
    const char* name;
    int camera;
    bool cameraDevicePresent;
    bool screen;
    int microphone;
    bool asks;
};

class PermissionTableTest : public LaunchFixture, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTableTest, AsksOnlyAboutWhatTheMachineHas) {
    const PermissionCase& c = GetParam();
    permissions->setCaptureStatus(platform::CaptureMediaType::video, c.camera);
    permissions->setCaptureStatus(platform::CaptureMediaType::audio, c.microphone);
    permissions->setScreenRecordingAllowed(c.screen);
    if (c.cameraDevicePresent)
        devices->add(platform::FakeCaptureDeviceRegistry::camera(QStringLiteral("cam"), QStringLiteral("Camera")));

    launch();

    EXPECT_EQ(delegate->permissionsWindow != nullptr, c.asks);
    // The store exists exactly when nothing had to be asked.
    EXPECT_EQ(delegate->store == nullptr, c.asks);
    EXPECT_EQ(OveltaVidmixStore::shared() == nullptr, c.asks);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PermissionTableTest,
    ::testing::Values(
        PermissionCase{"everything_granted", Authorization::authorized, true, true, Authorization::authorized, false},
        // No capture node at all: the camera is undecided and there is nothing to decide.
        PermissionCase{"no_camera_at_all", Authorization::notDetermined, false, true, Authorization::authorized, false},
        PermissionCase{"camera_undecided", Authorization::notDetermined, true, true, Authorization::authorized, true},
        // Camera nodes that cannot be opened.
        PermissionCase{"camera_denied", Authorization::denied, true, true, Authorization::authorized, true},
        PermissionCase{"camera_restricted", Authorization::restricted, false, true, Authorization::authorized, true},
        PermissionCase{"screen_denied", Authorization::authorized, true, false, Authorization::authorized, true},
        PermissionCase{"screen_denied_no_camera", Authorization::notDetermined, false, false, Authorization::authorized,
                       true},
        // The window has no row for the microphone (a refusal is told when its capture asks), nor for a missing
        // audio server, which the machine without one reads the same way.
        PermissionCase{"microphone_denied", Authorization::authorized, true, true, Authorization::denied, false},
        PermissionCase{"microphone_restricted_no_camera", Authorization::notDetermined, false, true,
                       Authorization::restricted, false},
        PermissionCase{"microphone_denied_screen_denied", Authorization::authorized, true, false,
                       Authorization::denied, true}),
    [](const ::testing::TestParamInfo<PermissionCase>& info) { return std::string(info.param.name); });

// ---- The permission window holds the start

TEST_F(LaunchFixture, PermissionWindowHoldsTheStartUntilProceed) {
    permissions->setScreenRecordingAllowed(false);
    launch();

    QWidget* window = delegate->permissionsWindow;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(480, 300));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        EXPECT_LE((window->geometry().center() - screen->availableGeometry().center()).manhattanLength(), 8);
    }
    EXPECT_EQ(delegate->store, nullptr);
    EXPECT_EQ(OveltaVidmixStore::shared(), nullptr);
    EXPECT_EQ(delegate->worldSlice, nullptr);
    // Time passes (the window re-checks); still nothing starts.
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(OveltaVidmixStore::shared(), nullptr);

    QPushButton* proceed = delegate->permissionsWindow->bottomButton();
    ASSERT_EQ(proceed->text(), QStringLiteral("Proceed"));
    QTest::mouseClick(proceed, Qt::LeftButton);
    clock.settle();

    ASSERT_NE(delegate->store, nullptr);
    EXPECT_EQ(OveltaVidmixStore::shared(), delegate->store);
    EXPECT_FALSE(window->isVisible());
    ASSERT_NE(WorkspaceController::shared(), nullptr);
    EXPECT_TRUE(WorkspaceController::shared()->window()->isVisible());
}

// A later start of the program, while the permission window waits: that window comes back, and nothing of the main
// start is made for it.
TEST_F(LaunchFixture, ALaterStartBeforeProceedBringsThePermissionWindowBackOnly) {
    permissions->setScreenRecordingAllowed(false);
    launch();
    ASSERT_NE(delegate->permissionsWindow, nullptr);
    delegate->permissionsWindow->hide();

    delegate->bringToFront();
    clock.settle();

    EXPECT_TRUE(delegate->permissionsWindow->isVisible());
    EXPECT_EQ(WorkspaceController::shared(), nullptr);
    EXPECT_EQ(delegate->store, nullptr);
}

TEST_F(LaunchFixture, QuittingFromThePermissionWindowSavesNothing) {
    permissions->setCaptureStatus(platform::CaptureMediaType::video, Authorization::denied);
    launch();
    ASSERT_NE(delegate->permissionsWindow, nullptr);
    QPushButton* quit = delegate->permissionsWindow->bottomButton();
    ASSERT_EQ(quit->text(), QStringLiteral("Quit App"));

    QTest::mouseClick(quit, Qt::LeftButton);
    clock.advance(std::chrono::seconds(2));

    EXPECT_EQ(delegate->store, nullptr);
    EXPECT_FALSE(documentExists());
    EXPECT_FALSE(QFileInfo::exists(WorldDocument::folder()));
    // A second request (the window closing as the program ends) is the same quit.
    delegate->terminate();
    EXPECT_FALSE(documentExists());
}

// ---- The saved document

TEST_F(LaunchFixture, FirstRunBuildsTheDefaultScenesAndSavesThem) {
    launch();
    const SceneList scenes = delegate->store->state().scenes;
    EXPECT_EQ(scenes.scenes.size(), 6u);
    EXPECT_TRUE(scenes.selectedScene().has_value());
    EXPECT_EQ(alerts->shownCount(), 0u);

    clock.advance(std::chrono::milliseconds(1100));
    const auto saved = savedState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->scenes, delegate->store->state().scenes);
}

// The launch turns the renderer's and window finder's channels on, but their per-frame and per-window debug lines
// stay out of the log: at 30 frames a second they would fill the log file.
TEST_F(LaunchFixture, EnabledLibraryChannelsWriteInformationNotEveryFrame) {
    launch();
    for (const auto& channel : {V2Logging::rendering(), V2Logging::windowDiscovery()}) {
        SCOPED_TRACE(channel->identifier());
        EXPECT_TRUE(channel->wouldWrite(LogLevel::info));
        EXPECT_FALSE(channel->wouldWrite(LogLevel::debug));
    }
    EXPECT_TRUE(AppLogging::app()->wouldWrite(LogLevel::info));
}

TEST_F(LaunchFixture, SavedDocumentComesBackWithoutDefaultScenes) {
    WorldState state;
    state.scenes.addScene(Scene(QStringLiteral("Only"), {}), true);
    state.ui.scenesListShowing = false;
    writeDocument(*WorldDocument::write(state));

    launch();

    EXPECT_EQ(delegate->store->state().scenes, state.scenes);
    EXPECT_FALSE(delegate->store->state().ui.scenesListShowing);
    EXPECT_EQ(alerts->shownCount(), 0u);
}

// A failed load starts as a first run: the first-run scenes, saved over no user data once the file is aside.
TEST_F(LaunchFixture, DocumentMovedAsideIsToldOnceAndStartsWithTheFirstRunScenes) {
    const QByteArray garbage("this is not a workspace");
    writeDocument(garbage);

    launch();
    clock.advance(std::chrono::seconds(2));

    ASSERT_EQ(alerts->shownCount(), 1u);
    EXPECT_EQ(delegate->store->state().scenes.scenes.size(), 6u);
    // The user's bytes are kept where the alert says.
    const QDir folder(WorldDocument::folder());
    const QStringList aside = folder.entryList({QStringLiteral("settings*.json")}, QDir::Files);
    QString movedTo;
    for (const QString& name : aside) {
        if (name != QLatin1String(WorldDocument::kFileName))
            movedTo = folder.filePath(name);
    }
    ASSERT_FALSE(movedTo.isEmpty());
    const QString told = alerts->shown().front().alert.informativeText;
    EXPECT_TRUE(told.contains(movedTo)) << told.toStdString();
    // It says what the user sees.
    EXPECT_TRUE(told.contains(QStringLiteral("opens with the first-run scenes"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("starts empty"))) << told.toStdString();
    QFile kept(movedTo);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
}

// A movie left in fragments, as a kill leaves it: `frames` frames reach the file, then the writer is let go.
void leaveUnfinishedMovie(const QString& path, int frames) {
    platform::MovieWriterSettings settings;
    settings.path = path;
    settings.video.size = QSize(160, 90);
    settings.videoQueueCapacity = std::size_t(frames) + 1;
    settings.queue = platform::DispatchQueue::makeSerial("unfinished movie");
    auto writer = platform::MovieWriter::create(settings);
    const platform::MediaTime start = platform::MediaTime::make(5000, 1000);
    writer->startSession(start);
    for (int i = 0; i < frames; ++i) {
        writer->appendVideo(platform::testing::solidFrame(160, 90, platform::testing::Bgra{200, 100, 50},
                                                          platform::testing::hostTimeAfter(start, i, 30)));
    }
    settings.queue->sync([] {});
    writer.reset();
    settings.queue->sync([] {});
}

// Recordings a kill left unfinished are finished at the next start and the user is told their names; one that
// cannot be finished (it holds nothing) is kept as it is and told once, not at every start.
TEST_F(LaunchFixture, UnfinishedRecordingsAreFinishedAtTheNextStartAndToldOnce) {
    const QString folder = AppDelegate::recordingsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString cut = folder + QStringLiteral("/Recording.mov");
    const QString empty = folder + QStringLiteral("/Recording 2.mov");
    leaveUnfinishedMovie(cut, 45);
    leaveUnfinishedMovie(empty, 0);
    ASSERT_TRUE(platform::isUnfinishedMovie(cut));

    launch();
    const QString title = QStringLiteral("A recording was not finished when the program last stopped.");
    const auto recoveryAlerts = [&] {
        std::vector<Alert> found;
        for (const auto& shown : alerts->shown()) {
            if (shown.alert.messageText == title)
                found.push_back(shown.alert);
        }
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recoveryAlerts().empty() && std::chrono::steady_clock::now() < deadline) {
        if (platform::DispatchQueue::drainMain() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(recoveryAlerts().size(), 1u) << "no alert about the unfinished recordings";
    const QString told = recoveryAlerts().front().informativeText;
    // The folder, once, then the movies in it.
    EXPECT_EQ(told.split(QLatin1Char('\n')).front(),
              QStringLiteral("In the folder “%1”:").arg(QDir::toNativeSeparators(folder)))
        << told.toStdString();
    EXPECT_EQ(told.count(folder), 1) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("“Recording.mov” has been finished"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("“Recording 2.mov” is kept as it is"))) << told.toStdString();
    EXPECT_FALSE(platform::isUnfinishedMovie(cut));
    const auto movie = platform::testing::probeMovie(cut);
    ASSERT_EQ(movie.tracks.size(), 1u);
    EXPECT_GT(movie.tracks[0].packetCount, 0);
    EXPECT_TRUE(QFileInfo::exists(empty));

    // The next start: nothing new to tell.
    bool done = false;
    delegate->recoverUnfinishedRecordings([&done] { done = true; });
    const auto secondDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < secondDeadline) {
        if (platform::DispatchQueue::drainMain() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done) << "the second recovery did not end";
    EXPECT_EQ(recoveryAlerts().size(), 1u);
}

// Many recordings left unfinished: the alert names the first few and says how many more, so that it fits the
// screen; each is finished all the same.
TEST_F(LaunchFixture, ManyUnfinishedRecordingsAreToldInAnAlertThatFits) {
    const QString folder = AppDelegate::recordingsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr int kLeft = 12;
    for (int i = 0; i < kLeft; ++i)
        leaveUnfinishedMovie(folder + QStringLiteral("/Recording %1.mov").arg(i + 1), 20);

    launch();
    const QString title = QStringLiteral("A recording was not finished when the program last stopped.");
    const auto recoveryAlert = [&]() -> std::optional<Alert> {
        for (const auto& shown : alerts->shown()) {
            if (shown.alert.messageText == title)
                return shown.alert;
        }
        return std::nullopt;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!recoveryAlert() && std::chrono::steady_clock::now() < deadline) {
        if (platform::DispatchQueue::drainMain() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto alert = recoveryAlert();
    ASSERT_TRUE(alert) << "no alert about the unfinished recordings";
    const QStringList lines = alert->informativeText.split(QLatin1Char('\n'));
    // The folder, five of the movies, and the count of the others.
    EXPECT_EQ(lines.size(), 7) << alert->informativeText.toStdString();
    EXPECT_EQ(lines.front(), QStringLiteral("In the folder “%1”:").arg(QDir::toNativeSeparators(folder)));
    EXPECT_EQ(lines.back().toStdString(), "And 7 more (see the log file).");
    for (int i = 0; i < kLeft; ++i)
        EXPECT_FALSE(platform::isUnfinishedMovie(folder + QStringLiteral("/Recording %1.mov").arg(i + 1))) << i;
}

TEST_F(LaunchFixture, UnreadableDocumentIsToldOnceAndNothingIsSaved) {
    // A document that exists but cannot be read: a folder under its name.
    ASSERT_TRUE(QDir().mkpath(documentPath()));

    launch();
    delegate->showHideScenesList();
    clock.advance(std::chrono::seconds(2));
    delegate->terminate();
    clock.settle();

    EXPECT_EQ(alerts->shownCount(), 1u);
    EXPECT_TRUE(QFileInfo(documentPath()).isDir());
    EXPECT_TRUE(QDir(WorldDocument::folder()).entryList(QDir::Files).isEmpty());
}

// A document with parts this version cannot keep: what it can read opens, the user is told once what was left out
// and where the document as it was is kept, and the saves that follow leave that copy alone.
TEST_F(LaunchFixture, DocumentNotReadWholeIsKeptBesideAndToldOnce) {
    WorldState state;
    state.scenes.addScene(Scene(QStringLiteral("Only"), {}), true);
    Json document = state.toJSON();
    document["scenes"]["scenes"][0]["inputs"].push_back(
        Json{{"type", "HologramStream"}, {"payload", Json{{"name", "From a newer version"}}}});
    document["render"] = Json{{"targetFrameSize", "[-1920,-1080]"}, {"targetFrameRate", -30}};
    const QByteArray original = QByteArray::fromStdString(document.dump(2));
    writeDocument(original);

    launch();
    delegate->showHideScenesList();
    clock.advance(std::chrono::seconds(2));
    delegate->terminate();
    clock.settle();

    EXPECT_EQ(delegate->store->state().scenes.scenes.size(), 1u);
    EXPECT_EQ(delegate->store->state().renderSettings.targetFrameSize(), QSizeF(1920, 1080));
    EXPECT_EQ(delegate->store->state().renderSettings.targetFrameRate(), 30.0);
    ASSERT_EQ(alerts->shownCount(), 1u);
    const QString told = alerts->shown().front().alert.informativeText;
    EXPECT_TRUE(told.contains(QStringLiteral("HologramStream"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("out of range"))) << told.toStdString();

    const QStringList kept = QDir(WorldDocument::folder()).entryList({QStringLiteral("settings.original-*.json")});
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QDir(WorldDocument::folder()).filePath(kept.front());
    EXPECT_TRUE(told.contains(keptPath)) << told.toStdString();
    QFile copy(keptPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original);
    // The document itself now holds what was read, with the change made.
    const auto saved = savedState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->scenes, delegate->store->state().scenes);
    EXPECT_EQ(saved->ui.scenesListShowing, delegate->store->state().ui.scenesListShowing);
}

// The document is read off the main thread: the main queue runs meanwhile, with the menu answering and no store
// yet, and the start finishes with what was read once the read hands it over.
TEST_F(LaunchFixture, TheMainQueueRunsWhileTheDocumentIsReadAndTheStartFinishesAfter) {
    WorldState state;
    for (int i = 0; i < 50; ++i)
        state.scenes.addScene(Scene(QStringLiteral("Scene %1").arg(i), {}), i == 0);
    writeDocument(*WorldDocument::write(state));
    makeDelegate();

    delegate->applicationDidFinishLaunching();
    int ticks = 0;
    platform::DispatchQueue::main()->async([&] { ++ticks; });
    platform::DispatchQueue::drainMain();

    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(delegate->documentLoading());
    EXPECT_EQ(delegate->store, nullptr);
    QMenuBar* menu = delegate->mainMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(findMenuWithTag(menu, 230)->isEnabled());
    EXPECT_FALSE(findMenuWithTag(menu, 120)->isEnabled());

    clock.settle();
    EXPECT_FALSE(delegate->documentLoading());
    ASSERT_NE(delegate->store, nullptr);
    // The scenes read, in their order (the start lays out tiles that have no place yet).
    std::vector<QUuid> read;
    for (const Scene& scene : delegate->store->state().scenes.scenes)
        read.push_back(scene.id());
    std::vector<QUuid> written;
    for (const Scene& scene : state.scenes.scenes)
        written.push_back(scene.id());
    EXPECT_EQ(read, written);
    EXPECT_TRUE(findMenuWithTag(menu, 120)->isEnabled());
}

// A quit while the document is read: nothing is saved over it, no copy of it is kept beside (this one, not read
// whole, would get one at the end of its read), and the start never finishes.
TEST_F(LaunchFixture, AQuitWhileTheDocumentIsReadLeavesItsFolderAsItWas) {
    WorldState state;
    state.scenes.addScene(Scene(QStringLiteral("Only"), {}), true);
    Json document = state.toJSON();
    document["scenes"]["scenes"][0]["inputs"].push_back(
        Json{{"type", "HologramStream"}, {"payload", Json{{"name", "From a newer version"}}}});
    const QByteArray original = QByteArray::fromStdString(document.dump(2));
    writeDocument(original);
    makeDelegate();

    delegate->applicationDidFinishLaunching();
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(delegate->documentLoading());
    delegate->terminate();
    clock.advance(std::chrono::seconds(2));

    EXPECT_FALSE(delegate->documentLoading());
    EXPECT_EQ(delegate->store, nullptr);
    EXPECT_EQ(alerts->shownCount(), 0u);
    EXPECT_TRUE(WorldDocument::loadsStoppedUnfinished());
    EXPECT_EQ(QDir(WorldDocument::folder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .join(QLatin1Char(' '))
                  .toStdString(),
              "settings.json");
    QFile file(documentPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), original);
}

// A save that fails (its folder cannot be made once the start has read nothing there: a file takes its name, which
// stops root too): the user is told once, with the folder and the reason; the store's log line is written; saving
// is tried again and succeeds once the folder can be made.
TEST_F(LaunchFixture, AFailedSaveIsToldOnceAndTriedAgain) {
    launch();
    const QString folder = WorldDocument::folder();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocking(folder);
    ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    blocking.close();

    EXPECT_TRUE(AppLogging::store()->wouldWrite(LogLevel::severe)) << "the store's lines reach the log file";
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(alerts->shownCount(), 1u);
    const Alert alert = alerts->shown().front().alert;
    EXPECT_EQ(alert.messageText, QStringLiteral("Your workspace could not be saved"));
    EXPECT_TRUE(alert.informativeText.contains(folder)) << alert.informativeText.toStdString();
    EXPECT_FALSE(documentExists());

    // Further changes fail alike and are not told again.
    delegate->showHideScenesList();
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(alerts->shownCount(), 1u);

    ASSERT_TRUE(QFile::remove(folder));
    clock.advance(std::chrono::minutes(2));
    const auto saved = savedState();
    ASSERT_TRUE(saved) << "no document after the folder could be made again";
    EXPECT_EQ(saved->ui.scenesListShowing, delegate->store->state().ui.scenesListShowing);
    EXPECT_EQ(alerts->shownCount(), 1u);
}

// A document another program writes while the program runs (here "[]", after a first run): the next save keeps it
// beside and the user is told where; the workspace open here takes its place.
TEST_F(LaunchFixture, ADocumentWrittenMeanwhileIsKeptBesideAndTold) {
    launch();
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(savedState()) << "the first-run scenes are saved";
    writeDocument("[]");
    delegate->showHideScenesList();
    clock.advance(std::chrono::seconds(1));

    ASSERT_EQ(alerts->shownCount(), 1u);
    const Alert told = alerts->shown().front().alert;
    EXPECT_EQ(told.messageText, QStringLiteral("Your saved workspace had been changed by another program"));
    const QStringList kept = QDir(WorldDocument::folder()).entryList({QStringLiteral("settings.original-*.json")});
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QDir(WorldDocument::folder()).filePath(kept.front());
    EXPECT_TRUE(told.informativeText.contains(keptPath)) << told.informativeText.toStdString();
    EXPECT_TRUE(told.informativeText.contains(documentPath())) << told.informativeText.toStdString();
    QFile copy(keptPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("[]"));
    const auto saved = savedState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->scenes, delegate->store->state().scenes);
    EXPECT_EQ(saved->ui.scenesListShowing, delegate->store->state().ui.scenesListShowing);

    // Further saves replace the program's own document and keep nothing more.
    delegate->showHideScenesList();
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(alerts->shownCount(), 1u);
    EXPECT_EQ(QDir(WorldDocument::folder()).entryList({QStringLiteral("settings.original-*.json")}).size(), 1);
}

// The quit does not wait for anyone to read a notice: a copy the quit's save keeps is told at the next start.
TEST_F(LaunchFixture, ADocumentWrittenBeforeTheQuitIsKeptBesideAndToldAtTheNextStart) {
    // The next start, after what the end of the process lets go.
    const auto startAgain = [this] {
        WorkspaceController::setShared(nullptr);
        WorkspaceSlots::programOutput() = nullptr;
        delegate->undoManager->removeAllActions();
        setSharedApplicationDelegate(nullptr);
        delegate.reset();
        OveltaVidmixStore::setShared(nullptr);
        clock.settle();
        launch();
        clock.advance(std::chrono::seconds(1));
    };
    launch();
    clock.advance(std::chrono::seconds(1));
    writeDocument("[]");
    delegate->terminate();
    clock.settle();
    EXPECT_EQ(alerts->shownCount(), 0u);
    const QStringList kept = QDir(WorldDocument::folder()).entryList({QStringLiteral("settings.original-*.json")});
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QDir(WorldDocument::folder()).filePath(kept.front());
    const auto savedAtQuit = savedState();
    ASSERT_TRUE(savedAtQuit);
    EXPECT_EQ(savedAtQuit->scenes.scenes.size(), 6u);

    startAgain();

    ASSERT_EQ(alerts->shownCount(), 1u);
    const Alert told = alerts->shown().front().alert;
    EXPECT_EQ(told.messageText, QStringLiteral("Your saved workspace had been changed by another program"));
    EXPECT_TRUE(told.informativeText.startsWith(QStringLiteral("When the program last quit"))) << told.informativeText.toStdString();
    EXPECT_TRUE(told.informativeText.contains(keptPath)) << told.informativeText.toStdString();
    EXPECT_EQ(delegate->store->state().scenes, savedAtQuit->scenes);

    // Told once.
    delegate->terminate();
    clock.settle();
    startAgain();
    EXPECT_EQ(alerts->shownCount(), 1u);
}

// What cannot be read as a document at launch: the user is told, the first-run scenes open, and what is there stays
// exactly as it was, also at quit.
struct UnreadableCase {
    const char* name;
    void (*arrange)();
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class UnreadableDocument : public LaunchFixture, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDocument, IsToldAndLeftAsItIs) {
    ASSERT_TRUE(QDir().mkpath(WorldDocument::folder()));
    GetParam().arrange();
    const QFileInfo before(documentPath());

    launch();
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(alerts->shownCount(), 1u);
    // The first-run scenes to work with, though nothing is saved over the file this run; the alert says so.
    EXPECT_EQ(delegate->store->state().scenes.scenes.size(), 6u);
    const QString told = alerts->shown().front().alert.informativeText;
    EXPECT_TRUE(told.contains(QStringLiteral("opens with the first-run scenes"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("starts empty"))) << told.toStdString();
    delegate->terminate();
    clock.settle();

    const QFileInfo after(documentPath());
    EXPECT_EQ(after.isFile(), before.isFile());
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(QDir(WorldDocument::folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableDocument,
    ::testing::Values(
        // Opening a FIFO for reading would wait for a writer.
        UnreadableCase{"Fifo", [] { ASSERT_EQ(::mkfifo(QFile::encodeName(WorldDocument::path()).constData(), 0600), 0); }},
        // More scenes than the storyboard opens.
        UnreadableCase{"TooManyScenes",
                       [] {
                           SceneList list;
                           for (std::size_t i = 0; i <= WorldDocument::kMostScenes; ++i)
                               list.scenes.push_back(Scene(QStringLiteral("Scene"), {}));
                           QFile file(WorldDocument::path());
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           file.write(*WorldDocument::write(WorldState(list)));
                       }},
        // Far more than any machine could hold; sparse, so it takes no room on the disk.
        UnreadableCase{"Huge",
                       [] {
                           QFile file(WorldDocument::path());
                           ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                           ASSERT_TRUE(file.resize(qint64(1) << 40));
                       }}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// ---- Quit

TEST_F(LaunchFixture, QuitSavesTheLatestStateAndTheInspectorFrame) {
    launch();
    const bool showing = delegate->store->state().ui.scenesListShowing;
    delegate->showStoreDataViewWindow();
    ASSERT_NE(delegate->storeDataViewWindow, nullptr);
    // Before the autosave's delay has passed: only the quit can have written this.
    delegate->showHideScenesList();
    delegate->terminate();

    const auto saved = savedState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ui.scenesListShowing, !showing);
    EXPECT_EQ(saved->scenes, delegate->store->state().scenes);
    EXPECT_FALSE(QSettings().value(QStringLiteral("Ovelta Vidmixer DataMgr")).toByteArray().isEmpty());
}


// ---- The delegate slot and the window calls

TEST_F(LaunchFixture, DelegateSlotAnswersOnlyForAnAppDelegate) {
    QObject plain;
    setSharedApplicationDelegate(&plain);
    EXPECT_EQ(AppDelegate::current(), nullptr);
    Naming::renameMainMenu(); // nothing to rename, nothing fails

    AppDelegate& made = makeDelegate();
    EXPECT_EQ(AppDelegate::current(), &made);
    // Made, not launched: what the constructor makes is there, nothing of the start.
    EXPECT_NE(made.undoManager, nullptr);
    EXPECT_NE(made.updater, nullptr);
    EXPECT_NE(made.audioSwitcher, nullptr);
    EXPECT_NE(made.levelsMonitor, nullptr);
    EXPECT_EQ(made.store, nullptr);
    EXPECT_EQ(made.capturerFactory, nullptr);
    EXPECT_EQ(made.mainMenu(), nullptr);
    {
        // Destroyed, it leaves the slot empty.
        auto other = std::make_unique<AppDelegate>();
        setSharedApplicationDelegate(other.get());
    }
    EXPECT_EQ(sharedApplicationDelegate(), nullptr);
    EXPECT_EQ(AppDelegate::current(), nullptr);
}

TEST_F(LaunchFixture, WindowCallsActOnlyForTheirWindow) {
    QWidget window;
    window.resize(640, 480);
    makeDelegate();
    // Before the main start there is no store to tell.
    delegate->windowDidResize(&window);

    delegate->applicationDidFinishLaunching();
    clock.settle();
    delegate->undoManager->removeAllActions();
    delegate->windowDidResize(&window);
    EXPECT_EQ(delegate->videoSettingsSlice->state().viewSize(), QSizeF(window.frameGeometry().size()));
    // A window's size is no undo step.
    EXPECT_FALSE(delegate->undoManager->canUndo());

    QWidget other;
    window.winId();
    other.winId();
    delegate->editorData->window = window.windowHandle();
    delegate->windowDidBecomeKey(&other);
    EXPECT_FALSE(delegate->editorData->isKeyWindow.get());
    delegate->windowDidBecomeKey(&window);
    EXPECT_TRUE(delegate->editorData->isKeyWindow.get());
    delegate->windowDidResignKey(&other);
    EXPECT_TRUE(delegate->editorData->isKeyWindow.get());
    delegate->windowDidResignKey(&window);
    EXPECT_FALSE(delegate->editorData->isKeyWindow.get());
}

// ---- The main menu

std::vector<QAction*> allItems(const QWidget* menu) {
    std::vector<QAction*> items;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        items.push_back(item);
        if (item->menu()) {
            const auto inner = allItems(item->menu());
            items.insert(items.end(), inner.begin(), inner.end());
        }
    }
    return items;
}

TEST_F(LaunchFixture, MainMenuIsRetitledAndCarriesTheTags) {
    // The temporary user defaults list no development machine.
    launch();
    QMenuBar* menu = delegate->mainMenu();
    ASSERT_NE(menu, nullptr);

    for (const int tag : {110, 120, 140, 160, 170, 181, 182, 183, 184, 210, 220, 230, 240, 241, 242, 300, 320, 330})
        EXPECT_NE(findMenuWithTag(menu, tag), nullptr) << tag;
    for (const int tag : {130, 311, 410})
        EXPECT_EQ(findMenuWithTag(menu, tag), nullptr) << tag;
    EXPECT_EQ(findMenuWithTag(menu, 230)->text(), QStringLiteral("Quit Ovelta Vidmixer"));
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Ovelta Vidmixer"));
    for (const QAction* item : allItems(menu)) {
        EXPECT_FALSE(item->text().contains(QStringLiteral("APPNAME"))) << item->text().toStdString();
        if (!item->shortcut().isEmpty()) {
            EXPECT_EQ(item->shortcutContext(), Qt::ApplicationShortcut) << item->text().toStdString();
        }
    }
    EXPECT_NE(findMenuItemNamed(menu, MainMenuItem::startRecording), nullptr);
    EXPECT_NE(findMenuItemNamed(menu, MainMenuItem::stopRecording), nullptr);
}

TEST_F(LaunchFixture, MenuNeedsTheStoreOnlyWhereTheStoreIsUsed) {
    permissions->setScreenRecordingAllowed(false);
    launch();
    QMenuBar* menu = delegate->mainMenu();
    ASSERT_NE(menu, nullptr);
    // Before "Proceed": the application menu and the driver items only.
    EXPECT_TRUE(findMenuWithTag(menu, 230)->isEnabled());
    EXPECT_TRUE(findMenuWithTag(menu, 210)->isEnabled());
    EXPECT_TRUE(findMenuWithTag(menu, 240)->isEnabled());
    EXPECT_FALSE(findMenuWithTag(menu, 120)->isEnabled());
    EXPECT_FALSE(findMenuWithTag(menu, 300)->isEnabled());
    EXPECT_FALSE(findMenuItemNamed(menu, MainMenuItem::startRecording)->isEnabled());

    QTest::mouseClick(delegate->permissionsWindow->bottomButton(), Qt::LeftButton);
    clock.settle();

    // No menu was opened: the store's start alone enabled them.
    EXPECT_TRUE(findMenuWithTag(menu, 120)->isEnabled());
    EXPECT_TRUE(findMenuWithTag(menu, 300)->isEnabled());
    // The workspace is on screen now.
    EXPECT_TRUE(findMenuWithTag(menu, 160)->isEnabled());
}

TEST_F(LaunchFixture, UndoItemFollowsTheUndoSteps) {
    launch();
    QMenuBar* menu = delegate->mainMenu();
    QAction* undo = findMenuItemNamed(menu, MainMenuItem::undo);
    ASSERT_NE(undo, nullptr);
    // No menu is opened and nothing validates by hand: the undo steps alone move the item.
    delegate->undoManager->removeAllActions();
    EXPECT_FALSE(undo->isEnabled());

    const bool showing = delegate->store->state().ui.scenesListShowing;
    delegate->showHideScenesList();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Show/Hide Scene List"));

    undo->trigger();
    EXPECT_EQ(delegate->store->state().ui.scenesListShowing, showing);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(findMenuItemNamed(menu, MainMenuItem::redo)->isEnabled());
}

} // namespace
} // namespace launch_tests
