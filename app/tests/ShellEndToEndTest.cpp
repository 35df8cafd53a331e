// The application as a user meets it, on the X server of the test services: real screens, windows, permissions,
// capture and movie writing, in a temporary home. The delegate runs in this process (so the toolbar can be
// clicked); the SIGTERM case runs the program itself.
#include "app/tests/ShellRunFixture.h"
#include "app/Delegate/AppDelegate.h"
#include "app/Delegate/MainMenu.h"
#include "app/Model/Store/Recording/OffscreenRendererWriter.h"
#include "app/Model/Store/WorldDocument.h"
#include "app/Views/Helpers/DataView.h"
#include "app/Views/Helpers/WorldDataView.h"
#include "app/Views/Transport/RecordButton.h"
#include "app/Views/Transport/WorkspaceToolbar.h"
#include "app/Views/Workspace/PresentationWindowController.h"
#include "app/Views/Workspace/WorkspaceController.h"
#include "app/Views/Workspace/WorkspaceSlots.h"

#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "MBWShared2/Logging/Logging.h"
#include "MBWShared2/Utils/MenuTags.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Movie/testing/MovieProbe.h"

#include "testing/SolidWindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

using namespace mbw;
using namespace std::chrono_literals;

using mbw::shell_run::screenshotFolder;
using mbw::shell_run::kWindowWait;
using mbw::shell_run::turnUntil;

class ShellEndToEndTest : public ShellRunFixture {
protected:
    static std::map<QString, QByteArray> savedFrames() {
        std::map<QString, QByteArray> frames;
        QSettings settings;
        // The strip's frame follows the presentation's; these two are the user's.
        for (const QString& name : {QStringLiteral("Workspace"), QStringLiteral("Presentation")}) {
            const QString key = QStringLiteral("Ovelta Vidmixer ") + name;
            frames[key] = settings.value(key).toByteArray();
        }
        return frames;
    }

    QWidget* workspaceWindow() const {
        const auto controller = WorkspaceController::shared();
        return controller ? controller->window() : nullptr;
    }

    RecordButton* recordButton() const {
        QToolBar* toolbar = workspaceToolbar();
        for (QAction* item : toolbar->actions()) {
            if (item->objectName() == ToolbarItemIdentifier::recording) {
                if (QWidget* widget = toolbar->widgetForAction(item)) {
                    if (auto* button = dynamic_cast<RecordButton*>(widget))
                        return button;
                    for (QWidget* child : widget->findChildren<QWidget*>()) {
                        if (auto* button = dynamic_cast<RecordButton*>(child))
                            return button;
                    }
                }
            }
        }
        return nullptr;
    }

    // The program output's colour at a point of the screen (the "Main Screen" scene shows the whole screen on the
    // whole canvas).
    QColor outputColorAtScreenPoint(QPoint point) const {
        const platform::VideoFrame frame = delegate->offscreenRenderer->renderingPreview()->lastSampleBuffer();
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (frame.isNull() || !screen)
            return {};
        const QSize screenSize = screen->geometry().size();
        const QImage image = frame.image();
        const int x = point.x() * image.width() / screenSize.width();
        const int y = point.y() * image.height() / screenSize.height();
        return image.pixelColor(x, y);
    }

    static bool near(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    }

    // The seconds a recording ran, as the test saw it: at least from when it was seen recording until the stop
    // click, at most from the start click until it was seen stopped. A loaded machine widens the gap between the two.
    struct RecordedSpan {
        double least = -1;
        double most = -1;
    };

    // Starts and stops one recording with the toolbar's record button, `length` after it was seen recording.
    RecordedSpan recordFromToolbar(std::chrono::milliseconds length) {
        RecordButton* button = recordButton();
        if (!button)
            return {};
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QElapsedTimer sinceClick;
        sinceClick.start();
        EXPECT_TRUE(turnUntil([&] { return GeneralUIState::shared()->isRecording.get(); }))
            << "the record button never started a recording";
        QElapsedTimer recording;
        recording.start();
        turnUntil([&] { return recording.elapsed() >= length.count(); }, length + 1s);
        QTest::mouseClick(button->button(), Qt::LeftButton);
        RecordedSpan span;
        span.least = double(recording.elapsed()) / 1000.0;
        EXPECT_TRUE(turnUntil([&] { return !GeneralUIState::shared()->isRecording.get(); }))
            << "the record button never stopped the recording";
        span.most = double(sinceClick.elapsed()) / 1000.0;
        return span;
    }

    static void expectMovie(const QString& path, RecordedSpan span, QSize renderSize) {
        ASSERT_TRUE(turnUntil([&] { return QFileInfo::exists(path); })) << "no movie at " << path.toStdString();
        platform::testing::MovieInfo info;
        ASSERT_TRUE(turnUntil([&] {
            try {
                info = platform::testing::probeMovie(path);
                return info.duration > 0;
            } catch (const std::exception&) {
                return false;
            }
        })) << "the movie never read back with a duration: " << path.toStdString();
        const platform::testing::MovieTrackInfo* video = nullptr;
        for (const auto& track : info.tracks) {
            if (track.mediaType == "video")
                video = &track;
        }
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codec, "h264");
        EXPECT_EQ(QSize(video->width, video->height), renderSize);
        EXPECT_GE(info.duration, span.least - 1.0) << path.toStdString();
        EXPECT_LE(info.duration, span.most + 1.0) << path.toStdString();
    }

    // The window as its widgets draw it now, and (when it lies on the screen) as the screen shows it, "-screen".
    void saveScreenshot(QWidget* window, const QString& name) {
        ASSERT_NE(window, nullptr) << name.toStdString();
        ASSERT_TRUE(turnUntil([&] { return window->isVisible(); })) << name.toStdString() << " never shown";
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, kWindowWait)) << name.toStdString() << " never exposed";
        const QString base = screenshotFolder() + QLatin1Char('/') + name;
        const QPixmap drawn = window->grab();
        EXPECT_FALSE(drawn.isNull());
        EXPECT_TRUE(drawn.save(base + QStringLiteral(".png"))) << base.toStdString();
        if (QGuiApplication::primaryScreen()->geometry().contains(window->frameGeometry())) {
            const QPixmap shown = QGuiApplication::primaryScreen()->grabWindow(window->winId());
            EXPECT_TRUE(shown.save(base + QStringLiteral("-screen.png"))) << base.toStdString();
        }
    }

};

TEST_F(ShellEndToEndTest, FirstStartCapturesRecordsAndComesBackTheSame) {
    start();
    // This machine has no camera and grants the screen and the microphone: nothing is asked.
    ASSERT_EQ(delegate->permissionsWindow, nullptr);
    ASSERT_NE(delegate->store, nullptr);
    ASSERT_NE(delegate->offscreenRenderer, nullptr);

    // The six first-run scenes, as the state inspector lists them.
    const SceneList firstRun = delegate->store->state().scenes;
    ASSERT_EQ(firstRun.scenes.size(), 6u);
    delegate->showStoreDataViewWindow();
    ASSERT_NE(delegate->storeDataViewWindow, nullptr);
    auto* tree = delegate->storeDataViewWindow->findChild<DataView*>();
    ASSERT_NE(tree, nullptr);
    QStringList rows;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        rows << (*it)->text(0);
    for (const Scene& scene : firstRun.scenes)
        EXPECT_TRUE(rows.contains(QStringLiteral("name: ") + scene.name)) << scene.name.toStdString();
    delegate->storeDataViewWindow->close();

    // The screens-and-cameras set: "Main Screen" selected, showing the whole screen live.
    delegate->resetToZorvansDefaults();
    const auto selected = delegate->store->state().scenes.selectedScene();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->name, QStringLiteral("Main Screen"));

    auto probe = testing_support::solidWindow(Qt::red, QStringLiteral("Colour probe"), QSize(300, 300));
    probe->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    probe->move(1500, 700);
    probe->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(probe.get(), kWindowWait)) << "the colour probe never exposed";
    const QPoint probePoint = probe->geometry().center();
    EXPECT_TRUE(turnUntil([&] { return near(outputColorAtScreenPoint(probePoint), Qt::red); }))
        << outputColorAtScreenPoint(probePoint).name().toStdString();
    testing_support::fillWith(*probe, Qt::blue);
    probe->update();
    EXPECT_TRUE(turnUntil([&] { return near(outputColorAtScreenPoint(probePoint), Qt::blue); }))
        << outputColorAtScreenPoint(probePoint).name().toStdString();

    // The three windows on screen.
    saveScreenshot(workspaceWindow(), QStringLiteral("workspace"));
    GeneralUIState::shared()->isPresenting.set(true);
    ASSERT_TRUE(turnUntil([] {
        const auto presentation = PresentationWindowController::shared();
        return presentation && presentation->window() && presentation->window()->isVisible();
    }));
    saveScreenshot(PresentationWindowController::shared()->window(), QStringLiteral("presentation"));
    ASSERT_NE(PresentationControl::shared(), nullptr);
    saveScreenshot(PresentationControl::shared()->window(), QStringLiteral("strip"));
    probe->hide();

    // Two recordings from the toolbar.
    const QString folder = AppDelegate::recordingsFolder();
    const QSize renderSize = delegate->videoSettingsSlice->state().targetFrameSize().toSize();
    const RecordedSpan first = recordFromToolbar(2s);
    const RecordedSpan second = recordFromToolbar(2s);
    expectMovie(folder + QStringLiteral("/Recording.mov"), first, renderSize);
    expectMovie(folder + QStringLiteral("/Recording 2.mov"), second, renderSize);

    // Quit with the presentation open and a panel hidden; the second start gives it all back.
    delegate->showHideProperties();
    workspaceWindow()->setGeometry(QRect(120, 90, 1000, 700));
    ASSERT_TRUE(turnUntil([&] { return workspaceWindow()->geometry().topLeft() == QPoint(120, 90); }))
        << "the workspace never moved to 120, 90";
    // Scenes never laid out would be laid out by the next start's storyboard: laid out now, they come back as they
    // are.
    delegate->layoutStoryboard();
    EXPECT_TRUE(turnUntil([&] {
        const SceneList& list = delegate->store->state().scenes;
        return list.scenes.size() < 2 || !list.itemsNotLaidOut();
    }));
    const QRect workspaceFrame = workspaceWindow()->geometry();
    const WorldState before = delegate->store->state();
    ASSERT_TRUE(before.ui.presentationShowing);
    ASSERT_EQ(quitInTheEventLoop(), 0);
    const auto saved = savedState();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->scenes, before.scenes);
    const auto frames = savedFrames();
    EXPECT_FALSE(frames.at(QStringLiteral("Ovelta Vidmixer Workspace")).isEmpty());
    endProcess();

    start();
    const WorldState after = delegate->store->state();
    EXPECT_EQ(after.scenes, before.scenes);
    EXPECT_EQ(after.scenes.selectedSceneID, before.scenes.selectedSceneID);
    EXPECT_EQ(after.ui, before.ui);
    EXPECT_EQ(after.renderSettings.targetFrameSize(), before.renderSettings.targetFrameSize());
    ASSERT_NE(workspaceWindow(), nullptr);
    EXPECT_TRUE(turnUntil([&] { return workspaceWindow()->isVisible(); }));
    EXPECT_EQ(workspaceWindow()->geometry(), workspaceFrame);
    EXPECT_TRUE(turnUntil([] {
        const auto presentation = PresentationWindowController::shared();
        return presentation && presentation->window() && presentation->window()->isVisible();
    }));
    ASSERT_EQ(quitInTheEventLoop(), 0);
    EXPECT_EQ(savedFrames(), frames);
}

// The menu's enabled states follow the state with no menu ever opened.
TEST_F(ShellEndToEndTest, MenuEnabledStatesFollowTheState) {
    start();
    QMenuBar* menu = delegate->mainMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(turnUntil([&] { return workspaceWindow() && workspaceWindow()->isVisible(); }));
    delegate->resetToZorvansDefaults();

    struct Row {
        bool streamItems, item110, item160, items170and140, start, stop;
    };
    const auto check = [&](const char* state, const Row& row) {
        SCOPED_TRACE(state);
        for (const int tag : {181, 182, 183, 184})
            EXPECT_EQ(findMenuWithTag(menu, tag)->isEnabled(), row.streamItems) << tag;
        EXPECT_EQ(findMenuWithTag(menu, 110)->isEnabled(), row.item110);
        EXPECT_EQ(findMenuWithTag(menu, 160)->isEnabled(), row.item160);
        EXPECT_EQ(findMenuWithTag(menu, 170)->isEnabled(), row.items170and140);
        EXPECT_EQ(findMenuWithTag(menu, 140)->isEnabled(), row.items170and140);
        EXPECT_EQ(findMenuItemNamed(menu, MainMenuItem::startRecording)->isEnabled(), row.start);
        EXPECT_EQ(findMenuItemNamed(menu, MainMenuItem::stopRecording)->isEnabled(), row.stop);
    };
    const auto store = delegate->store;
    const auto handler = store->actionHandler();

    handler->sldispatch(SceneListActions::DeselectAll{});
    check("no scene selected", {false, true, true, false, true, false});

    const Scene scene = store->state().scenes.scenes.front();
    ASSERT_FALSE(scene.streams.empty());
    handler->sldispatch(SceneListActions::Select{scene.id()});
    handler->dispatch(OveltaVidmixStore::worldAction(*store->state().scenes.selectedScene(), SceneActions::DeselectAll{}));
    check("scene without selected stream", {false, false, true, false, true, false});

    handler->dispatch(OveltaVidmixStore::worldAction(*store->state().scenes.selectedScene(),
                                                     SceneActions::Select{scene.streams.front()->id()}));
    check("stream selected", {true, true, true, false, true, false});

    delegate->startRecording();
    ASSERT_TRUE(turnUntil([&] { return delegate->canStopRecording(); }));
    check("recording", {true, true, true, false, true, true});
    delegate->stopRecording();
    ASSERT_TRUE(turnUntil([] { return !GeneralUIState::shared()->isRecording.get(); }));

    // The renderer gone: nothing can be recorded, whatever the menu shows elsewhere.
    delegate->offscreenRenderer.reset();
    handler->sldispatch(SceneListActions::DeselectAll{});
    check("renderer unavailable", {false, true, true, false, false, false});

    // The workspace closed: 160 goes off.
    workspaceWindow()->hide();
    EXPECT_FALSE(findMenuWithTag(menu, 160)->isEnabled());
}

// Quitting while a movie is being written keeps the event loop going until the movie is complete.
TEST_F(ShellEndToEndTest, QuitWhileRecordingEndsAfterTheMovieIsComplete) {
    start();
    ASSERT_NE(delegate->offscreenRenderer, nullptr);
    const QString movie = AppDelegate::recordingsFolder() + QStringLiteral("/Recording.mov");
    delegate->startRecording();
    ASSERT_TRUE(turnUntil([&] { return delegate->canStopRecording(); }));
    QElapsedTimer running;
    running.start();
    turnUntil([&] { return running.elapsed() >= 1500; }, 3s);

    bool completeAtQuit = false;
    bool savedAtQuit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate.get(), [&] {
        try {
            completeAtQuit = platform::testing::probeMovie(movie).duration > 1.0;
        } catch (const std::exception&) {
            completeAtQuit = false;
        }
        savedAtQuit = savedState().has_value();
    });
    QFile::remove(WorldDocument::path());
    bool waitedForMovie = false;
    const int status = quitInTheEventLoop([&] {
        // Still writing: nothing is saved yet, and a second request changes nothing.
        waitedForMovie = !savedState().has_value();
        delegate->terminate();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waitedForMovie);
    EXPECT_TRUE(completeAtQuit);
    EXPECT_TRUE(savedAtQuit);
}

// The program itself: SIGTERM takes the quit path and saves, as Quit does.
// A settings file that is a FIFO would block the program before its first window: it says so and ends instead.
TEST_F(ShellEndToEndTest, ASettingsFileThatIsNotAFileIsToldNotWaitedOn) {
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("config/Ovelta Vidmixer"))));
    const QString fifo = home.filePath(QStringLiteral("config/Ovelta Vidmixer/Ovelta Vidmixer.conf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("HOME"), home.path());
    // Offscreen: the message box must not wait for a click.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(OVELTA_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // The box is modal; closing the program's input ends nothing, so end it once the message is out. What the
    // program wrote so far is kept: the message may come in more than one piece.
    QByteArray written;
    ASSERT_TRUE(turnUntil([&] {
        written += program.readAllStandardError();
        return written.contains("is not a regular file");
    })) << "the program never said the settings file is not a regular file; it wrote: " << written.toStdString();
    program.kill();
    program.waitForFinished(10000);
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("data/Ovelta Vidmixer/settings.json"))));
}

TEST_F(ShellEndToEndTest, SigtermSavesLikeQuit) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                       std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(folder)));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(OVELTA_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());

    // The first autosave, soon after the start.
    const QString document = home.filePath(QStringLiteral("data/Ovelta Vidmixer/settings.json"));
    ASSERT_TRUE(turnUntil([&] { return QFileInfo::exists(document); })) << "the program never saved its first autosave";
    const QDateTime autosaved = QFileInfo(document).lastModified();
    turnUntil([&] { return QDateTime::currentDateTime() > autosaved.addMSecs(1500); }, 3s);
    QFile::remove(document);

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end within a minute of SIGTERM";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Saved at the quit, not by the autosave (removed above).
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto read = WorldDocument::read(file.readAll());
    ASSERT_TRUE(read.parsed);
    EXPECT_EQ(read.state.scenes.scenes.size(), 6u);
}

} // namespace
