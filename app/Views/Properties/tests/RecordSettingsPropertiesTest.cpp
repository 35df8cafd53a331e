// The "Audio" panel over stand-in audio devices and microphones: what its menus list and dispatch, what its titles
// show, the driver's installation state (heard off the main thread), and the lock while recording.
#include "app/Views/Properties/RecordSettingsProperties.h"

#include "MBWStash/Audio/AudioDevice/AudioDevice.h"
#include "MBWStash/Audio/AudioDevice/DefaultSystemOutputAudioDevice.h"
#include "MBWVideo2/Audio/AudioLevelView.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Capture/AudioServerWatch.h"
#include "Platform/Capture/FakeCaptureDeviceRegistry.h"
#include "Platform/Foundation/NotificationCenter.h"

#include "app/Views/Helpers/WrappedMenuButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <string>
#include <thread>

#include "SettingsPanelFixture.h"

namespace settings_panel_tests {
namespace {

using RecordingRecorder = DispatchRecorder<AudioRecordingActions, AudioRecordingState>;
using platform::FakeCaptureDeviceRegistry;

const char* const kCaptureUID = "MBWAudioCapture:3";
const char* const kOlderCaptureUID = "OveltaAudioEngine:0";

class RecordSettingsPanel : public SettingsPanelFixture {
protected:
    void SetUp() override {
        hardware->addDevice({.uid = "speakers", .name = "Speakers"});
        hardware->addDevice({.uid = "nameless", .name = ""});
        hardware->addDevice({.uid = kOlderCaptureUID, .name = "Older Capture", .inputChannels = 2});
        stash::AudioDevice::reinitialize(hardware, clock.makeQueue());
        microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:beta"), QStringLiteral("beta & co")));
        microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:alpha"), QStringLiteral("Alpha Mic")));
        platform::CaptureDeviceRegistry::setCurrent(microphones);
        settle();
    }
    void TearDown() override {
        SettingsPanelFixture::TearDown();
        platform::CaptureDeviceRegistry::setCurrent(nullptr);
        stash::AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        settle();
    }

    RecordSettingsProperties* makePanel(std::shared_ptr<RecordingSlice> slice) {
        return show(std::make_unique<RecordSettingsProperties>(std::move(slice)));
    }
    void makePanelOverStore() {
        makeStore();
        makePanel(recordingSlice(store));
    }
    void installDriver() { hardware->addDevice({.uid = kCaptureUID, .name = "Capture", .inputChannels = 2}); }

    template <typename T>
    T* child(const char* name) const {
        auto* found = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QCheckBox* toggle() const { return child<QCheckBox>("appAudioToggle"); }
    QPushButton* installButton() const { return child<QPushButton>("installAudioDriverButton"); }
    // Which of the two the app-audio row shows.
    bool showsToggle() const {
        EXPECT_NE(toggle()->isHidden(), installButton()->isHidden()) << "exactly one of the two is shown";
        return !toggle()->isHidden();
    }
    AudioRecordingState recording() const { return store->state().recording; }

    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
    std::shared_ptr<FakeCaptureDeviceRegistry> microphones = std::make_shared<FakeCaptureDeviceRegistry>();
};

TEST_F(RecordSettingsPanel, ShowsTheAudioSectionWithItsThreeRowsAndTheFirstStatesDevices) {
    makePanelOverStore();
    QStringList texts;
    for (const QLabel* label : panel->findChildren<QLabel*>())
        texts << label->text();
    for (const char* text : {"Audio", "Mic Device:", "App Audio:", "Preview Device:"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text << " in " << texts.join(", ").toStdString();
    // The first state (a first start, no document yet): no microphone, and the default output it will save, shown
    // from the start.
    EXPECT_EQ(menuButton("microphoneMenu")->text(), QStringLiteral("None"));
    EXPECT_EQ(menuButton("previewDeviceMenu")->text(), QStringLiteral("Default Output"));
    EXPECT_EQ(toggle()->text(), QStringLiteral("Enabled"));
    EXPECT_EQ(installButton()->text(), QStringLiteral("Install Audio Driver"));
    for (const char* meter : {"microphoneLevel", "appAudioLevel"})
        EXPECT_EQ(child<AudioLevelView>(meter)->width(), 60) << meter << ": the meter's width, not the row's";
}

TEST_F(RecordSettingsPanel, MicrophoneChoicesAreStoredWithoutUndoAndTheTitleShowsTheResolvedDevice) {
    makePanelOverStore();
    QToolButton* menu = menuButton("microphoneMenu");
    // "None", then the microphones by lower-cased name; names shown as they are.
    ASSERT_EQ(items(menu), QStringList({"None", "Alpha Mic", "beta & co"}));

    struct Step {
        const char* item;
        std::optional<QString> storedID;
        const char* title;
    };
    const Step steps[] = {
        {"beta & co", QStringLiteral("pulse:beta"), "beta & co"},
        {"Alpha Mic", QStringLiteral("pulse:alpha"), "Alpha Mic"},
        {"None", std::nullopt, "None"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.item);
        choose(menu, QString::fromUtf8(step.item));
        EXPECT_EQ(recording().selectedMicrophoneID(), step.storedID);
        EXPECT_EQ(shown(menu->text()), QString::fromUtf8(step.title));
    }
    EXPECT_FALSE(store->undoManager()->canUndo()) << "device choices are not undoable";
    // A name's "&" is shown, not taken for a shortcut mark.
    choose(menu, QStringLiteral("beta & co"));
    EXPECT_EQ(menu->text(), QStringLiteral("beta && co"));
    EXPECT_TRUE(menu->menu()->actions().at(2)->text() == QStringLiteral("beta && co"));

    // The list is read again each time the menu opens.
    microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:late"), QStringLiteral("Late Mic")));
    EXPECT_EQ(items(menu), QStringList({"None", "Alpha Mic", "beta & co", "Late Mic"}));
    microphones->clear();
    EXPECT_EQ(items(menu), QStringList({"None"}));
}

// The selected microphone's device leaving (unplugged, its source unloaded) shows "None" until it is back; the
// choice is kept, and another device coming or going changes nothing.
TEST_F(RecordSettingsPanel, TheMicrophoneTitleFollowsItsDeviceLeavingAndComingBack) {
    makePanelOverStore();
    QToolButton* menu = menuButton("microphoneMenu");
    choose(menu, QStringLiteral("Alpha Mic"));
    ASSERT_EQ(shown(menu->text()), QStringLiteral("Alpha Mic"));

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* title;
    };
    const Step steps[] = {
        {"another microphone leaves", [&] { microphones->remove(QStringLiteral("pulse:beta")); }, "Alpha Mic"},
        {"the microphone leaves", [&] { microphones->remove(QStringLiteral("pulse:alpha")); }, "None"},
        {"another one arrives",
         [&] { microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:beta"), "beta & co")); },
         "None"},
        {"the microphone is back",
         [&] { microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:alpha"), "Alpha Mic")); },
         "Alpha Mic"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        EXPECT_EQ(shown(menu->text()), QString::fromLatin1(step.title));
        EXPECT_EQ(recording().selectedMicrophoneID(), QStringLiteral("pulse:alpha")) << "the choice is kept";
    }
    // Gone again, then another choice: that device's name.
    microphones->remove(QStringLiteral("pulse:alpha"));
    settle();
    choose(menu, QStringLiteral("beta & co"));
    EXPECT_EQ(shown(menu->text()), QStringLiteral("beta & co"));
}

// The panel is made when first shown: a microphone that left before then is away from the start.
TEST_F(RecordSettingsPanel, APanelMadeWhileTheMicrophoneIsAwayShowsNoneUntilItIsBack) {
    AudioRecordingState state = AudioRecordingState::unmapped();
    state.setSelectedMicrophoneID(QStringLiteral("pulse:alpha"));
    ASSERT_TRUE(state.selectedMicrophone());
    auto recorder = std::make_shared<RecordingRecorder>(state);
    microphones->remove(QStringLiteral("pulse:alpha"));
    settle();
    makePanel(recorder->slice());
    QToolButton* menu = menuButton("microphoneMenu");
    EXPECT_EQ(shown(menu->text()), QStringLiteral("None"));

    microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:alpha"), QStringLiteral("Alpha Mic")));
    settle();
    EXPECT_EQ(shown(menu->text()), QStringLiteral("Alpha Mic"));
}

// A registry that follows an audio server, as the Linux one does: the stand-in's devices, and a status the test
// sets (sent on the calling thread, the main thread here).
class RegistryWithServer final : public platform::CaptureDeviceRegistry, public platform::AudioServerWatch {
public:
    explicit RegistryWithServer(std::shared_ptr<FakeCaptureDeviceRegistry> devices) : devices_(std::move(devices)) {}

    std::vector<platform::CaptureDevicePtr> devices() override { return devices_->devices(); }
    platform::Publisher<platform::CaptureDeviceEvent> events() override { return devices_->events(); }
    platform::Publisher<platform::AudioServerStatus> audioServerStatus() override { return status_; }
    void setStatus(platform::AudioServerStatus status) { status_.send(status); }

private:
    std::shared_ptr<FakeCaptureDeviceRegistry> devices_;
    platform::CurrentValueSubject<platform::AudioServerStatus> status_{platform::AudioServerStatus::missing};
};

// While no audio server runs the microphone menu reads "not available", whatever is chosen, and a line under it
// says why, within the panel's width; both go when the server is there, and the choice is kept throughout.
TEST_F(RecordSettingsPanel, WithoutAnAudioServerTheMicrophoneIsNotAvailableAndALineSaysWhy) {
    const auto registry = std::make_shared<RegistryWithServer>(microphones);
    platform::CaptureDeviceRegistry::setCurrent(registry);
    WorldState state;
    state.recording.setSelectedMicrophoneID(QStringLiteral("pulse:alpha"));
    ASSERT_NE(state.recording.selectedMicrophone(), nullptr);
    makeStore(state);
    makePanel(recordingSlice(store));
    panel->resize(300, 240); // the workspace's narrowest pane
    settle();
    QToolButton* menu = menuButton("microphoneMenu");
    auto* note = child<QLabel>("audioServerNote");
    const auto title = [&] { return shown(menu->text()); };
    const auto noteShown = [&] { return note->isVisibleTo(panel.get()); };
    const auto server = [&](platform::AudioServerStatus status) {
        registry->setStatus(status);
        settle();
    };

    // Made while the server is missing: said from the first.
    EXPECT_EQ(title(), QStringLiteral("not available"));
    ASSERT_TRUE(noteShown());
    EXPECT_EQ(note->text(), QStringLiteral("No audio server is running."));
    EXPECT_GT(note->mapTo(panel.get(), QPoint()).y(), menu->mapTo(panel.get(), QPoint()).y()) << "under the menu";
    EXPECT_EQ(note->mapTo(panel.get(), QPoint()).x(), menu->mapTo(panel.get(), QPoint()).x());
    EXPECT_GE(note->width(), note->fontMetrics().horizontalAdvance(note->text())) << "on one line, not cut";
    EXPECT_LE(note->mapTo(panel.get(), QPoint(note->width(), 0)).x(), panel->width());

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* title;
        bool note;
    };
    const Step steps[] = {
        {"its microphones reported gone", [&] { microphones->remove(QStringLiteral("pulse:alpha")); },
         "not available", true},
        {"the server runs, with the microphone",
         [&] {
             microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:alpha"), "Alpha Mic"));
             server(platform::AudioServerStatus::running);
         },
         "Alpha Mic", false},
        {"the server goes", [&] { server(platform::AudioServerStatus::missing); }, "not available", true},
        {"nothing chosen, no server", [&] { choose(menu, QStringLiteral("None")); }, "not available", true},
        {"nothing chosen, a server", [&] { server(platform::AudioServerStatus::running); }, "None", false},
        {"not known yet counts as there", [&] { server(platform::AudioServerStatus::unknown); }, "None", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        EXPECT_EQ(title(), QString::fromLatin1(step.title));
        EXPECT_EQ(noteShown(), step.note);
    }
    EXPECT_EQ(items(menu).first(), QStringLiteral("None")) << "the menu itself is as ever";
    EXPECT_FALSE(store->undoManager()->canUndo());
}

// The audio driver is a device of the audio server: while none runs there is nothing to install it into, and the
// app-audio row says "not available" in place of offering it. A driver that is there keeps its toggle.
TEST_F(RecordSettingsPanel, WithoutAnAudioServerTheDriverIsNotOffered) {
    const auto registry = std::make_shared<RegistryWithServer>(microphones);
    platform::CaptureDeviceRegistry::setCurrent(registry);
    makePanelOverStore();
    auto* unavailable = child<QLabel>("appAudioUnavailable");
    const auto offered = [&] { return installButton()->isVisibleTo(panel.get()); };
    const auto saysUnavailable = [&] { return unavailable->isVisibleTo(panel.get()); };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool install;
        bool toggle;
        bool notAvailable;
    };
    const Step steps[] = {
        {"no server from the first", [] {}, false, false, true},
        {"the server comes", [&] { registry->setStatus(platform::AudioServerStatus::running); }, true, false, false},
        {"the server goes", [&] { registry->setStatus(platform::AudioServerStatus::missing); }, false, false, true},
        {"not known yet counts as there", [&] { registry->setStatus(platform::AudioServerStatus::unknown); }, true,
         false, false},
        {"the driver found", [&] { installDriver(); }, false, true, false},
        {"the driver found while the watch says no server", [&] { registry->setStatus(platform::AudioServerStatus::missing); },
         false, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        EXPECT_EQ(offered(), step.install);
        EXPECT_EQ(toggle()->isVisibleTo(panel.get()), step.toggle);
        EXPECT_EQ(saysUnavailable(), step.notAvailable);
    }
    EXPECT_EQ(unavailable->text(), QStringLiteral("not available"));
}

// A microphone's name too long for the narrowest pane is cut in its middle, where names of one kind of device are
// alike (PulseAudio's sine sources differ only in their rate), and its tooltip gives it whole; one that fits has none.
TEST_F(RecordSettingsPanel, ALongMicrophoneNameIsCutInItsMiddleAndWholeInItsTooltip) {
    const QString usualName = QStringLiteral("Sine source at 440 Hz");
    const QString longName = QStringLiteral("Sine source at 440 Hz on the monitor of the null output");
    microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:sine"), usualName));
    microphones->add(FakeCaptureDeviceRegistry::microphone(QStringLiteral("pulse:long"), longName));
    WorldState state;
    state.recording.setSelectedMicrophoneID(QStringLiteral("pulse:sine"));
    makeStore(state);
    makePanel(recordingSlice(store));
    const auto narrowest = [&] {
        panel->resize(300, 240); // the workspace's narrowest pane
        for (int turn = 0; turn < 10; ++turn)
            settle();
    };
    narrowest();
    auto* menu = dynamic_cast<PullDownButton*>(menuButton("microphoneMenu"));
    ASSERT_NE(menu, nullptr);
    // A name of the usual length is given the room for all of it.
    ASSERT_EQ(shown(menu->text()), usualName);
    EXPECT_FALSE(menu->isTitleCut()) << menu->shownTitle().toStdString();

    choose(menu, longName);
    narrowest();
    ASSERT_EQ(shown(menu->text()), longName);
    ASSERT_TRUE(menu->isTitleCut()) << menu->shownTitle().toStdString();
    const QString drawn = menu->shownTitle();
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("Sine"))) << drawn.toStdString();
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("output"))) << drawn.toStdString();
    EXPECT_TRUE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
    EXPECT_LE(menu->mapTo(panel.get(), QPoint(menu->width(), 0)).x(), panel->width()) << "within the pane";

    // What a hover shows: the tooltip's text, or the stand-in shown before when the hover shows none.
    const auto tooltipAt = [&](PullDownButton* button) {
        QToolTip::showText(button->mapToGlobal(QPoint(4, 4)), QStringLiteral("before"), button);
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(button, &help);
        return QToolTip::text();
    };
    EXPECT_EQ(tooltipAt(menu), longName);

    // Wide enough, the name is drawn whole and the button has no tooltip to give.
    panel->resize(1400, 240);
    for (int turn = 0; turn < 10; ++turn)
        settle();
    EXPECT_FALSE(menu->isTitleCut()) << menu->shownTitle().toStdString();
    EXPECT_EQ(tooltipAt(menu), QStringLiteral("before")) << "no tooltip of its own";
    QToolTip::hideText();
}

// The line saying no audio server runs is whole, on one line and clear of the row under it, under the menu's leading
// edge, in a larger font as in the default one, in the narrowest pane as in a wide one: the menu and meter above it
// are narrower than the line.
TEST_F(RecordSettingsPanel, TheMissingServersLineIsWholeInAnyFontAndPaneWidth) {
    const auto registry = std::make_shared<RegistryWithServer>(microphones);
    platform::CaptureDeviceRegistry::setCurrent(registry);
    makeStore();
    makePanel(recordingSlice(store));
    auto* note = child<QLabel>("audioServerNote");
    const QToolButton* menu = menuButton("microphoneMenu");
    // The app-audio row says "not available" while no server runs.
    const auto* appAudio = child<QLabel>("appAudioUnavailable");
    const QFont normal = panel->font();
    for (const double scale : {1.0, 1.5, 2.0}) {
        for (const int width : {300, 480, 900}) {
            SCOPED_TRACE("font " + std::to_string(scale) + "x, pane " + std::to_string(width));
            QFont font = normal;
            font.setPointSizeF(normal.pointSizeF() * scale);
            panel->setFont(font);
            panel->resize(width, 400);
            // Each layout that changes asks its parent on a later turn.
            for (int turn = 0; turn < 20; ++turn)
                settle();
            ASSERT_TRUE(note->isVisibleTo(panel.get()));
            const QFontMetrics metrics = note->fontMetrics();
            EXPECT_GE(note->width(), metrics.horizontalAdvance(note->text())) << "on one line";
            EXPECT_GE(note->height(), metrics.height()) << "not cut";
            EXPECT_LE(note->mapTo(panel.get(), QPoint(note->width(), 0)).x(), panel->width());
            EXPECT_LE(note->mapTo(panel.get(), QPoint(0, note->height())).y(), appAudio->mapTo(panel.get(), QPoint()).y())
                << "clear of the row under it";
            EXPECT_EQ(menu->mapTo(panel.get(), QPoint()).x(), note->mapTo(panel.get(), QPoint()).x())
                << "the menu stays at the line's leading edge";
        }
    }
}

TEST_F(RecordSettingsPanel, TitlesFollowTheDevicesTheStateResolvedNotTheStoredIdentifiers) {
    auto recorder = std::make_shared<RecordingRecorder>(AudioRecordingState::unmapped());
    makePanel(recorder->slice());

    struct Case {
        const char* name;
        std::optional<QString> microphone;
        std::optional<QString> preview;
        const char* micTitle;
        const char* previewTitle;
    };
    const Case cases[] = {
        {"both resolved", QStringLiteral("pulse:alpha"), QStringLiteral("speakers"), "Alpha Mic", "Speakers"},
        {"the proxy", std::nullopt, stash::AudioDevice::proxiedDefaultSystemOutput()->deviceUID(), "None",
         "Default Output"},
        {"not connected", QStringLiteral("pulse:gone"), QStringLiteral("gone"), "None", "None"},
        {"a device without a name", std::nullopt, QStringLiteral("nameless"), "None", "None"},
        {"an empty identifier", QString(), QString(), "None", "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRecordingState state = AudioRecordingState::unmapped();
        state.setSelectedMicrophoneID(c.microphone);
        state.setSelectedPreviewDeviceID(c.preview);
        recorder->publish(state);
        settle();
        EXPECT_EQ(shown(menuButton("microphoneMenu")->text()), QString::fromLatin1(c.micTitle));
        EXPECT_EQ(shown(menuButton("previewDeviceMenu")->text()), QString::fromLatin1(c.previewTitle));
    }
    EXPECT_TRUE(recorder->dispatched.empty());
}

TEST_F(RecordSettingsPanel, TheMetersShowTheLevelsOfTheCurrentStatesLevelObject) {
    auto recorder = std::make_shared<RecordingRecorder>(AudioRecordingState::unmapped());
    makePanel(recorder->slice());
    // A state with a level object of its own (as a state read from the document brings).
    AudioRecordingState next = AudioRecordingState::unmapped();
    next.setRecordAppAudio(true);
    recorder->publish(next);
    settle();
    next.uiState()->setMicVolume(AudioLevel(-6.0f));
    settle();
    EXPECT_GT(child<AudioLevelView>("microphoneLevel")->powerLevel(), 0.5f);
    EXPECT_EQ(child<AudioLevelView>("appAudioLevel")->powerLevel(), 0.0f);
    next.uiState()->setAppAudioVolume(AudioLevel(-6.0f));
    settle();
    EXPECT_GT(child<AudioLevelView>("appAudioLevel")->powerLevel(), 0.5f);
    EXPECT_EQ(child<AudioLevelView>("microphoneLevel")->meter()->width(), 60);
}

// The app-audio row shows the toggle or the install button, and the panel is as wide as the one shown needs, never
// as wide as both (the workspace widens its pane to what the panel asks), whether the driver was there when the panel
// was first shown or came or went later.
TEST_F(RecordSettingsPanel, ThePanelIsAsWideAsTheAppAudioControlItShows) {
    installDriver();
    makePanelOverStore();
    const auto width = [&] { return panel->minimumSizeHint().width(); };
    ASSERT_TRUE(showsToggle());
    const int withToggle = width();
    hardware->removeDevice(kCaptureUID);
    settle();
    ASSERT_FALSE(showsToggle());
    const int withButton = width();
    EXPECT_GT(withButton, withToggle) << "the button is the wider, and the panel was first shown with the toggle alone";
    EXPECT_LT(withButton, withToggle + installButton()->sizeHint().width()) << "after the driver went";
    installDriver();
    settle();
    ASSERT_TRUE(showsToggle());
    EXPECT_EQ(width(), withToggle) << "after it came back";
}

TEST_F(RecordSettingsPanel, PreviewMenuStartsWithTheDefaultOutputAndLeavesTheCaptureDevicesOut) {
    installDriver();
    makePanelOverStore();
    QToolButton* menu = menuButton("previewDeviceMenu");
    EXPECT_EQ(items(menu), QStringList({"Default Output", "Speakers", "Unknown"}));

    choose(menu, QStringLiteral("Unknown"));
    EXPECT_EQ(recording().selectedPreviewDeviceID(), QStringLiteral("nameless"));
    EXPECT_EQ(menu->text(), QStringLiteral("None")) << "a device without a name is titled None";
    choose(menu, QStringLiteral("Speakers"));
    EXPECT_EQ(recording().selectedPreviewDeviceID(), QStringLiteral("speakers"));
    EXPECT_EQ(menu->text(), QStringLiteral("Speakers"));
    choose(menu, QStringLiteral("Default Output"));
    EXPECT_EQ(recording().selectedPreviewDeviceID(), stash::AudioDevice::proxiedDefaultSystemOutput()->deviceUID());
    EXPECT_EQ(menu->text(), QStringLiteral("Default Output"));
    EXPECT_FALSE(store->undoManager()->canUndo());

    // No output device at all: only the proxy.
    for (const char* uid : {"speakers", "nameless", kCaptureUID, kOlderCaptureUID})
        hardware->removeDevice(uid);
    settle();
    EXPECT_EQ(items(menu), QStringList({"Default Output"}));
}

TEST_F(RecordSettingsPanel, EveryChoiceDispatchesItsActionFromItsMemberWithoutAnUndoName) {
    installDriver();
    auto recorder = std::make_shared<RecordingRecorder>(AudioRecordingState::unmapped());
    makePanel(recorder->slice());
    ASSERT_TRUE(showsToggle());

    choose(menuButton("microphoneMenu"), QStringLiteral("None"));
    choose(menuButton("microphoneMenu"), QStringLiteral("None")); // again: dispatched again
    choose(menuButton("microphoneMenu"), QStringLiteral("Alpha Mic"));
    choose(menuButton("previewDeviceMenu"), QStringLiteral("Speakers"));
    QTest::mouseClick(toggle(), Qt::LeftButton);

    struct Expected {
        AudioRecordingActions action;
        const char* function;
    };
    const Expected expected[] = {
        {SelectMicrophone{std::nullopt}, "noneMicrophoneItem"},
        {SelectMicrophone{std::nullopt}, "noneMicrophoneItem"},
        {SelectMicrophone{QStringLiteral("pulse:alpha")}, "microphoneMenuItems"},
        {SelectPreviewDevice{QStringLiteral("speakers")}, "previewDeviceItems"},
        {RecordAppAudio{true}, "slice(named:keyPath:action:)"},
    };
    ASSERT_EQ(recorder->dispatched.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(recorder->dispatched[i].action == expected[i].action);
        EXPECT_EQ(recorder->dispatched[i].function, expected[i].function);
        EXPECT_EQ(recorder->dispatched[i].undoName, QString());
    }
    // The stand-in kept its state: the toggle shows the state's value, not the click.
    EXPECT_FALSE(toggle()->isChecked());
}

TEST_F(RecordSettingsPanel, TheToggleShowsAndWritesRecordAppAudio) {
    installDriver();
    makePanelOverStore();
    ASSERT_TRUE(showsToggle());
    EXPECT_FALSE(toggle()->isChecked());
    QTest::mouseClick(toggle(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(recording().recordAppAudio());
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_FALSE(store->undoManager()->canUndo());
    // A change from elsewhere shows.
    store->dispatch(WorldActions::Recording{RecordAppAudio{false}});
    settle();
    EXPECT_FALSE(toggle()->isChecked());
}

TEST_F(RecordSettingsPanel, WithoutTheApplicationDelegateTheInstallButtonDoesNothing) {
    makePanelOverStore();
    ASSERT_FALSE(showsToggle());
    const WorldState before = store->state();
    QTest::mouseClick(installButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(store->state(), before);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The device list changes on the audio model's listener thread. The panel checks the driver there only by queueing
// the check to the main thread: nothing of the view changes on the posting thread.
TEST_F(RecordSettingsPanel, ADeviceChangeHeardOnAnotherThreadIsCheckedOnTheMainThread) {
    makePanelOverStore();
    ASSERT_FALSE(showsToggle()) << "no driver yet";

    installDriver();
    std::thread([] { platform::NotificationCenter::defaultCenter().post(stash::kAudioDevicesChanged); }).join();
    EXPECT_FALSE(showsToggle()) << "changed on the posting thread";
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(showsToggle());

    hardware->removeDevice(kCaptureUID);
    settle();
    std::thread([] { platform::NotificationCenter::defaultCenter().post(stash::kAudioDevicesChanged); }).join();
    settle();
    EXPECT_FALSE(showsToggle()) << "the driver's removal turns it back";
}

TEST_F(RecordSettingsPanel, ShowingThePanelChecksTheDriverAgain) {
    makePanelOverStore();
    ASSERT_FALSE(showsToggle());
    panel->hide();
    installDriver();
    // Heard by nobody: the device appeared without a notification the panel saw.
    EXPECT_FALSE(showsToggle());
    panel->show();
    EXPECT_TRUE(showsToggle());
}

TEST_F(RecordSettingsPanel, RecordingLocksTheMicrophoneAndAppAudioRowsButNotThePreview) {
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "the toggle" : "the install button");
        if (installed)
            installDriver();
        makePanelOverStore();
        // Looked up afresh: a new level object in the state brings new meters.
        const auto locked = [&] {
            QWidget* appAudioControl = installed ? static_cast<QWidget*>(toggle()) : installButton();
            return std::vector<QWidget*>{menuButton("microphoneMenu"), child<AudioLevelView>("microphoneLevel"),
                                         appAudioControl, child<AudioLevelView>("appAudioLevel")};
        };

        startRecording();
        settle();
        for (QWidget* widget : locked())
            EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
        EXPECT_TRUE(menuButton("previewDeviceMenu")->isEnabled());
        choose(menuButton("previewDeviceMenu"), QStringLiteral("Speakers"));
        EXPECT_EQ(recording().selectedPreviewDeviceID(), QStringLiteral("speakers"));

        endRecording();
        settle();
        for (QWidget* widget : locked())
            EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
        SettingsPanelFixture::TearDown();
    }
}

} // namespace
} // namespace settings_panel_tests
