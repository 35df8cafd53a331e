// The refusal alert: shown without blocking, told when dismissed, and a refusal that comes right after a dismissal
// is not lost with the closed alert.
#include "app/Views/Helpers/InputRefusalAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using mbw::InputRefusalAlert;

TEST(InputRefusalAlertTest, ARefusalRightAfterADismissalStaysShown) {
    QWidget owner;
    InputRefusalAlert refusal(&owner);
    int dismissed = 0;
    refusal.onDismissed = [&] { ++dismissed; };

    refusal.show(InputRefusalAlert::alreadyInSceneMessage());
    ASSERT_TRUE(refusal.isShown());
    refusal.alert()->done(QMessageBox::Ok);
    EXPECT_EQ(dismissed, 1);

    // Before the loop turns (the closed alert still waits for its deletion), another refusal comes.
    refusal.show(QStringLiteral("second"));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    ASSERT_NE(refusal.alert(), nullptr) << "the second alert went with the first";
    EXPECT_TRUE(refusal.isShown());
    EXPECT_EQ(refusal.alert()->text(), QStringLiteral("second"));

    refusal.alert()->done(QMessageBox::Ok);
    EXPECT_EQ(dismissed, 2) << "each alert tells its dismissal once";
}

} // namespace
