/*
 * Checks a level view fed by a subject. Readings sent on any thread wait for the main queue, which
 * a virtual clock stands in for here, so the bar stays where it is until settle() runs that queue.
 * A test therefore sends, settles, then looks, or destroys the view in between.
 */
#include "MBWVideo2/Audio/AudioLevelView.h"

#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/PassthroughSubject.h"

#include <gtest/gtest.h>

#include <thread>

using mbw::AudioLevel;
using mbw::AudioLevelView;

TEST(AudioLevelView, ReadingsFromAnyThreadDriveTheBarOnTheMainQueueInStepsAboveOnePercent) {
    platform::VirtualClock clock{platform::Instant(std::chrono::hours(3))};
    platform::PassthroughSubject<AudioLevel> levels;
    AudioLevelView view(levels, QString("mic"), false, 80);
    EXPECT_EQ(view.meter()->limitWidthInPoints(), 80.0);
    EXPECT_EQ(view.meter()->radius(), 4.0);
    EXPECT_EQ(view.meter()->meterHeight(), 7.0);
    EXPECT_EQ(view.ballistics()->loggingName(), QString("mic"));

    std::thread sender([&] {
        levels.send(AudioLevel(-40));
        levels.send(AudioLevel(-10));
    });
    sender.join();
    EXPECT_EQ(view.powerLevel(), 0.0f) << "nothing before the main queue runs";
    clock.settle();
    // The later reading wins: -10 dB is 10^(-10/20) = 0.3162, while the -40 dB sent before it
    // would give 0.01.
    EXPECT_NEAR(view.powerLevel(), 0.3162f, 0.001);
    EXPECT_NEAR(view.meter()->level(), 0.3162f, 0.001);

    // A change of less than 0.01 is not drawn: -9.95 dB is 0.3180.
    levels.send(AudioLevel(-9.95f));
    clock.settle();
    EXPECT_NEAR(view.powerLevel(), 0.3162f, 0.001);

    // A reset reading of silence after all that: the bar goes to the bottom, never to the top.
    levels.send(AudioLevel(-std::numeric_limits<float>::infinity(), true));
    clock.settle();
    EXPECT_EQ(view.powerLevel(), 0.0f);
}

TEST(AudioLevelView, ReadingsQueuedForAViewThatIsGoneAreDropped) {
    platform::VirtualClock clock;
    platform::PassthroughSubject<AudioLevel> levels;
    auto view = std::make_unique<AudioLevelView>(levels, std::nullopt, false, 60);
    levels.send(AudioLevel(-10));
    // The reading is still queued here, so settling must run it without reaching into the
    // destroyed view.
    view.reset();
    clock.settle();
    levels.send(AudioLevel(-10));
    clock.settle();
}
