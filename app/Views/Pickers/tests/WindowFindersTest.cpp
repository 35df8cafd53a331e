// The pickers' window finders over the in-memory window server on a virtual clock: when they poll, what they
// publish, and that polling ends with stop() and with the finder.
#include "app/Views/Pickers/WindowFinders.h"

#include "MBWVideo2/Window/Finder/tests/WindowListFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace picker_finder_tests {
namespace {

using namespace std::chrono_literals;
using finder_test::window;
using mbw::AbstractWindowFinder;
using mbw::AllMatchingWindowsFinder;
using mbw::SinglePickedWindowFinder;
using mbw::WindowDescriptor;
using mbw::WindowMatchMode;

// Matches the application name exactly and the title by part, so "notes" finds window 1
// ("notes.txt - Editor") but not window 3, whose title also holds "notes" but whose owner is
// "Other Editor".
WindowDescriptor editorOn(const QString& title) {
    return WindowDescriptor(QStringLiteral("Editor"), title, WindowMatchMode::byAppNameExactAndWindowTitlePartial);
}

// The two colours differ so that the centre pixel of a published picture tells which window was
// grabbed.
const QColor kNotesColour(200, 40, 40);
const QColor kPlanColour(40, 160, 40);

class WindowFinders : public finder_test::WindowListFixture {
protected:
    // Windows 1 and 2 share an owner and differ in title; window 3 is the decoy that an inexact
    // owner match would let in.
    void SetUp() override {
        WindowListFixture::SetUp();
        grabber->add(window(1, QStringLiteral("Editor"), QStringLiteral("notes.txt - Editor")), kNotesColour);
        grabber->add(window(2, QStringLiteral("Editor"), QStringLiteral("plan.txt - Editor")), kPlanColour);
        grabber->add(window(3, QStringLiteral("Other Editor"), QStringLiteral("notes.txt")));
        finder(); // the shared list reads the server once when it is made
        // Without this reset the list read made by finder() would count, and the tests that expect
        // zero reads before the first poll would fail.
        grabber->resetCounters();
    }

    static QColor centreOf(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }
};

TEST_F(WindowFinders, AFinderNeverStartedPublishesNothingAndNeverPolls) {
    SinglePickedWindowFinder single;
    AllMatchingWindowsFinder all;
    // Five seconds is ten poll periods, so a finder that polled from its construction would show
    // up in the read count.
    advance(5s);
    EXPECT_FALSE(single.isPolling());
    EXPECT_FALSE(single.windowDescriptor());
    EXPECT_FALSE(single.dropPreviewImage());
    EXPECT_TRUE(all.matchingWindows().empty());
    EXPECT_EQ(grabber->listReads(), 0);
}

TEST_F(WindowFinders, TheFirstPollComesHalfASecondAfterStartAndThenEveryHalfSecond) {
    SinglePickedWindowFinder finder;
    int changes = 0;
    QObject::connect(&finder, &AbstractWindowFinder::changed, [&] { ++changes; });

    // The checks up to the next advance() run with the clock standing still, so the descriptor and
    // the first change must come from within start() itself.
    finder.start(editorOn(QStringLiteral("notes")));
    EXPECT_EQ(finder.windowDescriptor(), editorOn(QStringLiteral("notes"))) << "the descriptor is set at once";
    EXPECT_EQ(changes, 1);
    advance(499ms);
    EXPECT_EQ(grabber->listReads(), 0) << "nothing polls before 0.5 s";
    EXPECT_FALSE(finder.dropPreviewImage());

    advance(1ms);
    EXPECT_EQ(grabber->listReads(), 1);
    ASSERT_TRUE(finder.dropPreviewImage());
    EXPECT_EQ(centreOf(*finder.dropPreviewImage()), kNotesColour) << "the exact owner's window, not Other Editor's";
    EXPECT_EQ(changes, 2);

    // Polls fall at 1.0, 1.5 and 2.0 s: one read so far plus three makes 4, and the change from
    // start() plus four polls makes 5.
    advance(1500ms);
    EXPECT_EQ(grabber->listReads(), 4);
    EXPECT_EQ(changes, 5) << "every poll publishes, also when it finds the same";
}

TEST_F(WindowFinders, ASecondStartLeavesOneTimerThatLooksForTheSecondDescriptorFromItsOwnPhase) {
    SinglePickedWindowFinder finder;
    finder.start(editorOn(QStringLiteral("notes")));
    advance(300ms);
    finder.start(editorOn(QStringLiteral("plan")));

    // The clock now stands at 600 ms. A timer left from the first start would have read the list
    // at 500 ms.
    advance(300ms);
    EXPECT_EQ(grabber->listReads(), 0) << "the half-second phase restarts at the second start";
    // 800 ms is 500 ms after the second start, so this is the first poll, and it must already look
    // for "plan".
    advance(200ms);
    ASSERT_TRUE(finder.dropPreviewImage());
    EXPECT_EQ(centreOf(*finder.dropPreviewImage()), kPlanColour);

    // Counting from zero here makes the next numbers exact: 5 s hold ten polls, each with one list
    // read and one grab of window 2.
    grabber->resetCounters();
    advance(5s);
    EXPECT_EQ(grabber->listReads(), 10) << "two timers would read the list twenty times";
    EXPECT_EQ(grabber->grabs(1), 0) << "nothing looks for the first descriptor any more";
    EXPECT_EQ(grabber->grabs(2), 10);
}

// Each case polls once to have a picture, ends the finder its own way, then lets 3 s pass, room
// for six polls, in which neither a list read nor a grab may happen.
TEST_F(WindowFinders, StopAndReleaseEndPollingAndStopKeepsWhatWasPublished) {
    struct Case {
        const char* name;
        // Takes the pointer by reference so that a case can destroy the finder as well as stop it.
        std::function<void(std::unique_ptr<SinglePickedWindowFinder>&)> end;
        bool keepsFinder;
    };
    const Case cases[] = {
        {"stop", [](auto& finder) { finder->stop(); }, true},
        {"release", [](auto& finder) { finder.reset(); }, false},
        {"release after stop",
         [](auto& finder) {
             finder->stop();
             finder.reset();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto finder = std::make_unique<SinglePickedWindowFinder>();
        finder->start(editorOn(QStringLiteral("notes")));
        advance(500ms);
        ASSERT_TRUE(finder->dropPreviewImage());

        // The poll above has read and grabbed, so the counters are cleared just before the end to
        // leave only what comes after it.
        grabber->resetCounters();
        c.end(finder);
        advance(3s);
        EXPECT_EQ(grabber->listReads(), 0);
        EXPECT_EQ(grabber->totalGrabs(), 0);
        // In the release cases the pointer is null by now, so the finder may be looked at only
        // where the case keeps it.
        if (c.keepsFinder) {
            EXPECT_FALSE(finder->isPolling());
            EXPECT_TRUE(finder->dropPreviewImage()) << "stop() leaves the last picture";
        }
    }
}

TEST_F(WindowFinders, AStartAfterStopPollsAgain) {
    SinglePickedWindowFinder finder;
    finder.start(editorOn(QStringLiteral("notes")));
    // Stopped before its first poll was due, the finder must drop that pending poll too; the
    // second that follows would hold two.
    finder.stop();
    advance(1s);
    EXPECT_EQ(grabber->listReads(), 0);
    finder.start(editorOn(QStringLiteral("plan")));
    advance(500ms);
    EXPECT_EQ(grabber->listReads(), 1);
    EXPECT_TRUE(finder.isPolling());
}

TEST_F(WindowFinders, NoMatchAndAFailedGrabBothGiveNoPictureAndPollingGoesOn) {
    SinglePickedWindowFinder finder;
    finder.start(editorOn(QStringLiteral("later")));
    advance(500ms);
    EXPECT_FALSE(finder.dropPreviewImage()) << "nothing matches yet";

    // The new title contains "later", so the descriptor given at the start matches from here on
    // without another start().
    grabber->add(window(4, QStringLiteral("Editor"), QStringLiteral("later.txt - Editor")), kPlanColour);
    advance(500ms);
    ASSERT_TRUE(finder.dropPreviewImage()) << "a window that opens is published at the next poll";

    // The window still matches, so an empty result here shows that the picture of the previous
    // poll is cleared and not kept.
    grabber->setGrabsFail(4, true);
    advance(500ms);
    EXPECT_FALSE(finder.dropPreviewImage()) << "a failed grab gives no picture";

    // Grabs work again before the window goes, so the missing picture below can only come from the
    // missing match.
    grabber->setGrabsFail(4, false);
    grabber->remove(4);
    advance(500ms);
    EXPECT_FALSE(finder.dropPreviewImage());
    EXPECT_TRUE(finder.isPolling());
}

TEST_F(WindowFinders, EveryMatchIsPublishedInListOrderWithAFreshImageAndAFailedGrabHasNone) {
    AllMatchingWindowsFinder finder;
    int changes = 0;
    QObject::connect(&finder, &AbstractWindowFinder::changed, [&] { ++changes; });
    // Without a title every window of the exact owner matches: 1 and 2, but not 3 of "Other
    // Editor".
    finder.start(WindowDescriptor(QStringLiteral("Editor"), std::nullopt,
                                  WindowMatchMode::byAppNameExactAndWindowTitlePartial));
    // Drops what start() itself signalled, so that only the poll's own changes are counted.
    changes = 0;
    grabber->setGrabsFail(2, true);
    advance(500ms);

    ASSERT_EQ(finder_test::idsOf(finder.matchingWindows()), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(finder.matchingWindows()[0]->image.get()) << "each match grabbed at the poll";
    EXPECT_FALSE(finder.matchingWindows()[1]->image.get()) << "a failed grab leaves that window without an image";
    EXPECT_EQ(changes, 2) << "once for the list, once more for the images";

    grabber->remove(1);
    // The next poll replaces the list as a whole: window 1 leaves it, while window 2 stays
    // although its grab still fails.
    advance(500ms);
    EXPECT_EQ(finder_test::idsOf(finder.matchingWindows()), (std::vector<std::uint32_t>{2}));
}

} // namespace
} // namespace picker_finder_tests
