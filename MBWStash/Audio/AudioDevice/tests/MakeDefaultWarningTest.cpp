// The warning shown when a device could not be made the default output again: its wording, where it runs, and the
// "Don't show this again" choice kept in the user defaults.
#include "MBWStash/Alerts/MBWAlert.h"
#include "MBWStash/Audio/AudioDevice/AudioDevice.h"

#include "Platform/AudioHardware/FakeAudioHardware.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using mbw::stash::AudioDevice;
using mbw::stash::MBWAlert;

namespace {

// Holds copies of the texts, so they can be checked after the alert has closed.
struct Seen {
    QString title;
    QString message;
    QStringList buttons;
    bool suppressionShown = false;
    bool onMain = false;
};

// The alert holds up the call that shows it on the main thread, so a test arms answerNextAlert
// first; the timer then fires while the alert is open, records it and presses its button.
class MakeDefaultWarning : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The defaults live in a temporary folder, so the stored choice starts out unset for each
        // test and the user's own settings are not touched.
        platform::UserDefaults::setStandard(std::make_shared<platform::UserDefaults>(folder.filePath("defaults.conf")));
        // The name contains angle brackets and "%s" so that the message check shows they pass
        // through as plain text, neither read as markup nor as a format.
        hardware->addDevice({.uid = "alsa_output.usb-Speakers", .name = "USB <Speakers> 100%s", .outputChannels = 2});
        AudioDevice::reinitialize(hardware, clock.makeQueue());
        clock.settle();
        speakers = AudioDevice::deviceForCoreAudioUID("alsa_output.usb-Speakers");
        ASSERT_NE(speakers, nullptr);
    }
    void TearDown() override {
        timer.stop();
        // Lets go of the device before the registry is rebuilt on empty hardware.
        speakers.reset();
        AudioDevice::reinitialize(std::make_shared<platform::FakeAudioHardware>(), clock.makeQueue());
        clock.settle();
        platform::UserDefaults::setStandard(nullptr);
    }

    // Answers the next alert that opens: records it, ticks the box when asked, and presses its button.
    void answerNextAlert(bool tick) {
        // An interval of 0 fires whenever the event loop is idle, so this keeps looking until an
        // alert is visible.
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, tick] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* alert = dynamic_cast<MBWAlert*>(widget);
                if (!alert || !alert->isVisible())
                    continue;
                // Stopped and disconnected before the click: a connection left over from this call
                // would also answer the next alert, with the old value of tick.
                timer.stop();
                timer.disconnect();
                seen.push_back({alert->text(), alert->informativeText(), {}, alert->checkBox() != nullptr,
                                QThread::currentThread() == qApp->thread()});
                for (QAbstractButton* button : alert->buttons())
                    seen.back().buttons << button->text();
                if (tick && alert->checkBox())
                    alert->checkBox()->setChecked(true);
                // The click comes last, because it closes the alert that the lines above read
                // from.
                alert->buttons().front()->click();
                return;
            }
        });
        timer.start(0);
    }

    // Three answers are possible: true, false, and nullopt when nothing was ever stored. A plain
    // bool would hide the difference between an unticked box and no alert at all.
    std::optional<bool> storedChoice() {
        const QVariant value = platform::UserDefaults::standard()->value(mbw::stash::kDontShowPutBackOutputDeviceWarning);
        return value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt;
    }

    QTemporaryDir folder;
    platform::VirtualClock clock;
    std::shared_ptr<platform::FakeAudioHardware> hardware = std::make_shared<platform::FakeAudioHardware>();
    std::shared_ptr<AudioDevice> speakers;
    QTimer timer;
    std::vector<Seen> seen;
};

} // namespace

TEST_F(MakeDefaultWarning, TheAlertNamesTheDeviceAndTheReasonAndKeepsTheUsersChoice) {
    // Ticked comes first, so the second pass also shows that this method still opens the alert
    // after the choice was stored, and that an empty box overwrites true with false.
    for (const bool tick : {true, false}) {
        SCOPED_TRACE(tick ? "box ticked" : "box left empty");
        seen.clear();
        answerNextAlert(tick);
        speakers->showMakeDefaultWarning(QStringLiteral("code %d: <busy>"));
        ASSERT_EQ(seen.size(), 1u) << "shown before the call returns on the main thread";
        EXPECT_EQ(seen[0].title, QStringLiteral("Unable to restore sound setting"));
        EXPECT_EQ(seen[0].message,
                  QStringLiteral("Unable to set the default output device to USB <Speakers> 100%s (code %d: <busy>).  "
                                 "If you don't hear sound any more please check your system preferences"));
        EXPECT_EQ(seen[0].buttons, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(seen[0].suppressionShown);
        EXPECT_EQ(storedChoice(), tick);
    }
}

TEST_F(MakeDefaultWarning, FromAnotherThreadTheAlertWaitsForTheMainQueue) {
    answerNextAlert(true);
    // Joined before the checks, so the call has returned by then with the alert merely queued.
    std::thread([this] { speakers->showMakeDefaultWarning(QStringLiteral("gone")); }).join();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(storedChoice(), std::nullopt);
    // Runs the queued work on this thread; the alert opens inside this call and the waiting timer
    // answers it.
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].onMain);
    EXPECT_EQ(storedChoice(), true);
}
