// The "Video" panel: its titles for sizes and rates, each choice as one undo step under its name, and the lock
// while a recording runs.
#include "app/Views/Properties/VideoRenderProperties.h"

#include "MBWShared2/Geometry/DescribedFrameSize.h"
#include "MBWShared2/Geometry/Geometry.h"

#include <QLabel>
#include <QTest>

#include "SettingsPanelFixture.h"

namespace settings_panel_tests {
namespace {

using VideoRecorder = DispatchRecorder<VideoRecordingActions, VideoRecordingState>;

// Each test decides what stands behind the panel by the slice it passes to makePanel: one made
// from the real store, where undo and the recording lock can be seen at work, or a recorder's,
// where the test publishes states itself and reads back the dispatched actions.
class VideoRenderPanel : public SettingsPanelFixture {
protected:
    VideoRenderProperties* makePanel(std::shared_ptr<VideoSettingsSlice> slice) {
        return show(std::make_unique<VideoRenderProperties>(std::move(slice), GeneralUIState::shared()));
    }
    QString sizeTitle() const { return shown(menuButton("frameSizeMenu")->text()); }
    QString rateTitle() const { return shown(menuButton("frameRateMenu")->text()); }
};

// The labels are collected from the whole panel and only have to include the three texts, so
// further labels do not fail the test. A missing text is reported together with the labels that
// were found.
TEST_F(VideoRenderPanel, ShowsTheVideoSectionWithItsTwoRows) {
    makeStore();
    makePanel(videoSettingsSlice(store));
    QStringList texts;
    for (const QLabel* label : panel->findChildren<QLabel*>())
        texts << label->text();
    for (const char* text : {"Video", "Video Size:", "Frame Rate:"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text << " in " << texts.join(", ").toStdString();
}

TEST_F(VideoRenderPanel, TitlesFollowEveryPublishedSizeAndRate) {
    struct Case {
        QSizeF size;
        double rate;
        const char* sizeTitle;
        const char* rateTitle;
    };
    const Case cases[] = {
        {{1920, 1080}, 30, "Full HD - 1920x1080", "30 fps"},
        // Within 1.0 of a named size: its name, with the size's own numbers.
        {{1921, 1081}, 30, "Full HD - 1921x1081", "30 fps"},
        {{1000, 700}, 30, "1000x700", "30 fps"},
        // The whole number not above the rate, listed or not.
        {{1920, 1080}, 29.97, "Full HD - 1920x1080", "29 fps"},
        {{3840, 2160}, 59.999, "4K Video - 3840x2160", "59 fps"},
        {{720, 576}, 1, "Half HD - 720x576", "1 fps"},
        {{1280, 720}, 0.5, "High Definition - 1280x720", "0 fps"},
    };
    auto recorder = std::make_shared<VideoRecorder>(VideoRecordingState());
    makePanel(recorder->slice());
    // One panel goes through all the rows, so a title that missed an update would still show an
    // earlier row's text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeTitle);
        SCOPED_TRACE(c.rate);
        // The titles must come from the last two arguments. The size given first stays 0x0 in
        // every row, so a panel that read that one would fail.
        recorder->publish(VideoRecordingState(QSizeF(0, 0), c.rate, c.size));
        settle();
        EXPECT_EQ(sizeTitle(), QString::fromLatin1(c.sizeTitle));
        EXPECT_EQ(rateTitle(), QString::fromLatin1(c.rateTitle));
    }
    EXPECT_TRUE(recorder->dispatched.empty()) << "showing a state dispatches nothing";
}

TEST_F(VideoRenderPanel, EachChoiceIsOneUndoStepUnderItsNameAndTheTitlesFollowUndoAndRedo) {
    makeStore();
    makePanel(videoSettingsSlice(store));
    QToolButton* sizes = menuButton("frameSizeMenu");
    QToolButton* rates = menuButton("frameRateMenu");

    QStringList sizeItems;
    for (const DescribedFrameSize& entry : humanReadableFrameSizes())
        sizeItems << entry.name + QStringLiteral(" - ") + QString::number(entry.size.width()) + QStringLiteral("x") +
                         QString::number(entry.size.height());
    // Asserted, not just expected: the loops below pick entries by their text, which makes no
    // sense if the menus hold something else. The comparison also fixes the order of the entries.
    ASSERT_EQ(items(sizes), sizeItems);
    ASSERT_EQ(items(rates), QStringList({"1 fps", "5 fps", "10 fps", "15 fps", "20 fps", "24 fps", "30 fps", "60 fps"}));

    // Every entry but the current one (choosing that changes nothing the store would keep).
    int steps = 0;
    for (const DescribedFrameSize& entry : humanReadableFrameSizes()) {
        if (entry.size == QSizeF(1920, 1080))
            continue;
        SCOPED_TRACE(entry.name.toStdString());
        choose(sizes, humanReadableString(entry.size));
        EXPECT_EQ(store->state().renderSettings.targetFrameSize(), entry.size);
        EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Set Video Recording Size"));
        // The count runs on through both loops, so each choice must add exactly one step: if the
        // sizes end at n, choosing 1 fps must give n + 1. A choice that registered twice, or was
        // merged into the step before it, shows up here.
        EXPECT_EQ(store->undoManager()->undoCount(), std::size_t(++steps));
        EXPECT_EQ(sizeTitle(), humanReadableString(entry.size));
    }
    // 30 is left out because it is the starting rate, as the title after the last undo confirms.
    for (const int rate : {1, 5, 10, 15, 20, 24, 60}) {
        SCOPED_TRACE(rate);
        choose(rates, QString::number(rate) + QStringLiteral(" fps"));
        EXPECT_EQ(store->state().renderSettings.targetFrameRate(), double(rate));
        EXPECT_EQ(store->undoManager()->undoActionName(), QStringLiteral("Set Video Recording fps"));
        EXPECT_EQ(store->undoManager()->undoCount(), std::size_t(++steps));
        EXPECT_EQ(rateTitle(), QString::number(rate) + QStringLiteral(" fps"));
    }

    // Undone step by step back to the start, the titles going with the state; then redone once.
    while (store->undoManager()->undo())
        settle();
    EXPECT_EQ(sizeTitle(), QStringLiteral("Full HD - 1920x1080"));
    EXPECT_EQ(rateTitle(), QStringLiteral("30 fps"));
    ASSERT_TRUE(store->undoManager()->redo());
    settle();
    // The single redo repeats the oldest step, which is the first size the loop above chose. The
    // expected title therefore depends on 720x576 being the first entry of
    // humanReadableFrameSizes() other than 1920x1080.
    EXPECT_EQ(sizeTitle(), QStringLiteral("Half HD - 720x576"));
}

TEST_F(VideoRenderPanel, ChoosingTheCurrentValueStillDispatchesFromTheSettingsSection) {
    // The size is exactly that of an entry, while 29.97 lies just below one. The test publishes no
    // new state between the choices, so picking 30 fps a second time must dispatch again.
    auto recorder = std::make_shared<VideoRecorder>(VideoRecordingState(QSizeF(0, 0), 29.97, QSizeF(1920, 1080)));
    makePanel(recorder->slice());
    choose(menuButton("frameSizeMenu"), QStringLiteral("Full HD - 1920x1080"));
    choose(menuButton("frameRateMenu"), QStringLiteral("30 fps"));
    choose(menuButton("frameRateMenu"), QStringLiteral("30 fps"));

    // Asserted because the records are read by index below: the size at 0, the two rates at 1 and
    // 2, in the order they were chosen.
    ASSERT_EQ(recorder->dispatched.size(), 3u);
    const auto size = recorder->dispatched[0].action.get<VideoRecordingActions::SetTargetFrameSize>();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->size, QSizeF(1920, 1080));
    EXPECT_EQ(recorder->dispatched[0].undoName, QStringLiteral("Set Video Recording Size"));
    for (int i : {1, 2}) {
        const auto rate = recorder->dispatched[i].action.get<VideoRecordingActions::SetTargetFrameRate>();
        ASSERT_TRUE(rate);
        EXPECT_EQ(rate->rate, 30.0);
        EXPECT_EQ(recorder->dispatched[i].undoName, QStringLiteral("Set Video Recording fps"));
    }
    for (const auto& d : recorder->dispatched)
        EXPECT_EQ(d.function, "settingsSection");
}

TEST_F(VideoRenderPanel, BothMenusAreLockedWhileRecordingOnTopOfAnyOutsideDisabling) {
    makeStore();
    makePanel(videoSettingsSlice(store));
    QToolButton* sizes = menuButton("frameSizeMenu");
    QToolButton* rates = menuButton("frameRateMenu");
    bool opened = false;
    QObject::connect(sizes->menu(), &QMenu::aboutToShow, [&opened] { opened = true; });

    startRecording();
    settle();
    EXPECT_FALSE(sizes->isEnabled());
    EXPECT_FALSE(rates->isEnabled());
    QTest::mouseClick(sizes, Qt::LeftButton);
    EXPECT_FALSE(opened) << "a locked menu does not open";

    // Ending the recording gives back what the surroundings allow, and no more.
    panel->setEnabled(false);
    // The recording ends while the panel is disabled. The menus must stay disabled with their
    // parent, yet the lock has to be lifted all the same: otherwise they would still be disabled
    // after setEnabled(true) below.
    endRecording();
    settle();
    EXPECT_FALSE(sizes->isEnabled());
    panel->setEnabled(true);
    EXPECT_TRUE(sizes->isEnabled());
    EXPECT_TRUE(rates->isEnabled());
    // Locking, unlocking and the click on the locked menu must leave no undo step.
    EXPECT_EQ(store->undoManager()->undoCount(), 0u);
}

} // namespace
} // namespace settings_panel_tests
