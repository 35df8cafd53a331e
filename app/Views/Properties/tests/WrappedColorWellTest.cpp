// The colour well: it shows the bound colour, writes a differing pick once and after the current event, never
// writes what the code set or anything while disabled, and writes a pick to the binding it had when the user made
// it.

#include "app/Logging/AppLogging.h"
#include "app/Views/Helpers/WrappedColorWell.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include "testing/ChannelLogCapture.h"

#include "RecordingModel.h"

#include <QColorDialog>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mbw {
namespace {

using Colours = RecordingModel<QColor>;

class WrappedColorWellTest : public ::testing::Test {
protected:
    WrappedColorWellTest() : log({{&AppLogging::ui, &AppLogging::setUi}}) {
        platform::DispatchQueue::drainMain();
        well = new WrappedColorWell(model.binding(), &window);
        window.show();
    }
    ~WrappedColorWellTest() override { platform::DispatchQueue::drainMain(); }

    int pickLines() const { return log.count("User changed col to ", true); }

    testing_support::ChannelLogCapture log;
    Colours model{QColor(Qt::red)};
    QWidget window;
    WrappedColorWell* well = nullptr;
};

TEST_F(WrappedColorWellTest, ShowsTheBoundColourAndWritesNothingForTheCodesUpdates) {
    EXPECT_EQ(well->color(), QColor(Qt::red));
    model.value = QColor(Qt::green);
    well->refresh();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(well->shownColor(), QColor(Qt::green));
    EXPECT_TRUE(model.writes.empty());
    EXPECT_EQ(pickLines(), 0);
}

TEST_F(WrappedColorWellTest, APickThatDiffersIsWrittenOnceAfterTheCurrentEvent) {
    well->userPicked(QColor(Qt::blue));
    EXPECT_TRUE(model.writes.empty()) << "not before the main queue runs";
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(model.writes, (std::vector<QColor>{QColor(Qt::blue)}));
    EXPECT_EQ(log.startingWith("User changed col to "), (std::vector<std::string>{"User changed col to #ff0000ff"}));

    // The bound colour picked again: nothing.
    well->refresh();
    well->userPicked(QColor(Qt::blue));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(model.writes.size(), 1u);
    EXPECT_EQ(pickLines(), 1);
}

TEST_F(WrappedColorWellTest, PicksInTheDialogAreWrittenAndItsOwnUpdatesAreNot) {
    QTest::mouseClick(well, Qt::LeftButton);
    QPointer<QColorDialog> dialog = well->dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->currentColor(), QColor(Qt::red));

    // The model changes while the dialog is open: the dialog follows, and that is no pick.
    model.value = QColor(Qt::yellow);
    well->refresh();
    EXPECT_EQ(dialog->currentColor(), QColor(Qt::yellow));

    dialog->setCurrentColor(QColor(Qt::cyan));
    dialog->accept();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(model.writes, (std::vector<QColor>{QColor(Qt::cyan)}));
}

TEST_F(WrappedColorWellTest, ADisabledWellShowsGreyAndNeverWrites) {
    QTest::mouseClick(well, Qt::LeftButton);
    QPointer<QColorDialog> dialog = well->dialog();
    ASSERT_TRUE(dialog);

    window.setEnabled(false);
    EXPECT_EQ(well->shownColor(), QColor(Qt::gray));
    EXPECT_FALSE(dialog && dialog->isVisible()) << "a disabled well's dialog closes";
    // A new colour from the model while disabled; then picks of every kind.
    model.value = QColor(Qt::magenta);
    well->rebind(model.binding());
    EXPECT_EQ(well->color(), QColor(Qt::magenta));
    EXPECT_EQ(well->shownColor(), QColor(Qt::gray));
    well->userPicked(QColor(Qt::gray));
    well->userPicked(QColor(Qt::blue));
    QTest::mouseClick(well, Qt::LeftButton);
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(model.writes.empty());
    EXPECT_EQ(pickLines(), 0);

    window.setEnabled(true);
    EXPECT_EQ(well->shownColor(), QColor(Qt::magenta)) << "enabled again without a colour change";
}

TEST_F(WrappedColorWellTest, APickQueuedBeforeTheWellWasDisabledIsNotWritten) {
    well->userPicked(QColor(Qt::blue));
    // Disabled before the main queue runs the write: whatever the well stands for now takes no colour.
    window.setEnabled(false);
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(model.writes.empty());

    window.setEnabled(true);
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(model.writes.empty()) << "the pick is dropped, not kept for later";
}

TEST_F(WrappedColorWellTest, APickGoesToTheBindingOfItsMoment) {
    Colours other{QColor(Qt::black)};
    well->rebind(other.binding());
    EXPECT_EQ(well->color(), QColor(Qt::black));
    well->userPicked(QColor(Qt::white));
    // Rebound again before the write runs (another scene shown).
    well->rebind(model.binding());
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(other.writes, (std::vector<QColor>{QColor(Qt::white)}));
    EXPECT_TRUE(model.writes.empty());

    // The binding of a later pick is the new one.
    well->userPicked(QColor(Qt::darkGreen));
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(model.writes, (std::vector<QColor>{QColor(Qt::darkGreen)}));
}

TEST_F(WrappedColorWellTest, APickQueuedBeforeTheWellWentIsLoggedAndWrittenNowhere) {
    well->userPicked(QColor(Qt::blue));
    delete well;
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(model.writes.empty());
    EXPECT_EQ(pickLines(), 1);
    EXPECT_EQ(log.count("ColorWell Coordinator GONE"), 1);
}

} // namespace
} // namespace mbw
