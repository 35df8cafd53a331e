// Alerts as the user meets them: wording shown as written, the buttons and their answers, the suppression box,
// what Escape does, and which icon is shown.
#include "MBWStash/Alerts/MBWAlert.h"

#include "Platform/Foundation/Bundle.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using mbw::stash::MBWAlert;

namespace {

// Compares the whole text and returns the first match, or null when no button has that title.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// Runs `act` once the alert's own modal loop shows it.
void whenShown(QMessageBox& box, std::function<void()> act) {
    // The timer is a child of the box and can't outlive it. With interval 0 it fires on each pass
    // of the event loop, so it can be set up before runModal and simply tries again until the box
    // is visible.
    auto* timer = new QTimer(&box);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, &box, [timer, &box, act = std::move(act)] {
        if (!box.isVisible())
            return;
        // Stopped before `act` runs, so that the action happens once even if it lets further
        // events through.
        timer->stop();
        act();
    });
    timer->start();
}

// The key press is posted, not sent: it is handled after the caller has returned to the event
// loop, and the event queue owns the event.
void pressEscape(QMessageBox& box) {
    QCoreApplication::postEvent(&box, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
}

// At 32 pixels the picture is smaller than the 64 an alert shows, so the icon tests cover
// enlarging as well.
QImage filled(QColor colour) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// An invalid colour stands for "no picture set". The centre of a single-coloured picture keeps its
// colour when scaled.
QColor iconCentre(const QMessageBox& box) {
    const QImage image = box.iconPixmap().toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// The main bundle with its resources in a folder of the test's own.
class Alerts : public ::testing::Test {
protected:
    // The bundle and the window icon belong to the whole process, so each test starts from an
    // empty resource folder and no icon, and TearDown puts the bundle back and clears the icon.
    void SetUp() override {
        ASSERT_TRUE(resources.isValid());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Alert Test"), QStringLiteral("test.alerts"),
                                                   QStringLiteral("1"), resources.path()));
        QApplication::setWindowIcon(QIcon());
    }
    void TearDown() override {
        platform::Bundle::setMain(platform::Bundle::application());
        QApplication::setWindowIcon(QIcon());
    }
    // Removed together with the fixture, so an AppIcon.png saved by one test is not there for the
    // next.
    QTemporaryDir resources;
};

} // namespace

TEST_F(Alerts, FactoriesMakeTheButtonsInOrderAndTheChosenOneAnswers) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<MBWAlert>()> make;
        std::vector<QString> buttons;
        QString click; // empty: press Escape
        int expected;
    };
    // The answer follows the position among the buttons really added, not the parameter a title
    // came in by. With the second title missing, "Three" is at index 1 and answers 1000 + 1 =
    // 1001, the code of a second button.
    const Case cases[] = {
        {"one button",
         [] { return MBWAlert::alertWithSingleButton("Unable", "OK", "Device %s is gone", "Mic"); },
         {"OK"}, "OK", mbw::kAlertFirstButtonReturn},
        {"Escape chooses a single button",
         [] { return MBWAlert::alertWithSingleButton("Unable", "Close", "Nothing to say"); },
         {"Close"}, "", mbw::kAlertFirstButtonReturn},
        {"a missing second button leaves one",
         [] { return MBWAlert::alertWithTwoButtons("Title", "Only", std::nullopt, "text"); },
         {"Only"}, "Only", mbw::kAlertFirstButtonReturn},
        {"second of two",
         [] { return MBWAlert::alertWithTwoButtons("Install?", "Install", QString("Later"), "Needed for %d apps", 3); },
         {"Install", "Later"}, "Later", mbw::kAlertSecondButtonReturn},
        {"third of three",
         [] {
             return MBWAlert::alertWithThreeButtons("Choose", "One", QString("Two"), QString("Three"), "pick");
         },
         {"One", "Two", "Three"}, "Three", mbw::kAlertThirdButtonReturn},
        {"a missing second button with a third one",
         [] { return MBWAlert::alertWithThreeButtons("Choose", "One", std::nullopt, QString("Three"), "pick"); },
         {"One", "Three"}, "Three", mbw::kAlertSecondButtonReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<MBWAlert> alert = c.make();
        ASSERT_NE(alert, nullptr);
        ASSERT_EQ(alert->buttons().size(), qsizetype(c.buttons.size()));
        for (const QString& title : c.buttons)
            EXPECT_NE(buttonTitled(*alert, title), nullptr) << title.toStdString();
        EXPECT_EQ(static_cast<QAbstractButton*>(alert->defaultButton()), buttonTitled(*alert, c.buttons.front()));
        // Set up before runModal, which doesn't return until a button is chosen; the action runs
        // inside its event loop. The references it captures stay valid because the call is made in
        // the same scope.
        whenShown(*alert, [&] {
            if (c.click.isEmpty())
                pressEscape(*alert);
            else
                buttonTitled(*alert, c.click)->click();
        });
        EXPECT_EQ(alert->runModal(), c.expected);
        EXPECT_FALSE(alert->isVisible());
    }
}

TEST_F(Alerts, WordingIsShownAsWrittenAndOutsideTextIsNeverAFormat) {
    // A device name with markup and conversions in it goes in as an argument.
    const char* deviceName = "<b>Mic</b> 100%s %d";
    const auto alert = MBWAlert::alertWithSingleButton("<i>Unable</i> to restore", "OK",
                                                       "Unable to set %s (%d).", deviceName, 7);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("<i>Unable</i> to restore"));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Unable to set <b>Mic</b> 100%s %d (7)."));
    // Qt makes this label when the first informative text is set and gives it this object name; it
    // has a text format of its own, so the one of the box doesn't cover it.
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
}

TEST_F(Alerts, EscapeAndClosingChooseNothingWhileThereAreSeveralButtons) {
    const auto alert = MBWAlert::alertWithTwoButtons("Install?", "Install", QString("Later"), "text");
    ASSERT_NE(alert, nullptr);
    bool openAfterEscape = false;
    whenShown(*alert, [&] {
        pressEscape(*alert);
        alert->close();
        // Queued behind the posted Escape for the same object, so the key press has been handled
        // by the time the visibility is read. Clicking "Install" then ends the modal loop.
        QMetaObject::invokeMethod(
            alert.get(),
            [&] {
                openAfterEscape = alert->isVisible();
                buttonTitled(*alert, "Install")->click();
            },
            Qt::QueuedConnection);
    });
    // runModal also answers 1000 when no button was chosen, so this value alone wouldn't show that
    // the alert stayed open; openAfterEscape does.
    EXPECT_EQ(alert->runModal(), mbw::kAlertFirstButtonReturn);
    EXPECT_TRUE(openAfterEscape);
}

TEST_F(Alerts, TheSuppressionBoxIsReadAfterTheAlertCloses) {
    struct Case {
        bool shows;
        bool tick;
    };
    // The fourth combination is left out, since a box that isn't shown can't be ticked.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "shows " << c.shows << " tick " << c.tick);
        const auto alert = MBWAlert::alertWithSingleButton("Unable", "OK", "text");
        ASSERT_NE(alert, nullptr);
        alert->setShowsSuppressionButton(c.shows);
        whenShown(*alert, [&] {
            EXPECT_EQ(alert->checkBox() != nullptr, c.shows);
            if (c.shows) {
                EXPECT_TRUE(alert->checkBox()->isVisible());
                EXPECT_EQ(alert->checkBox()->text(), QStringLiteral("Don't show this again"));
            }
            if (c.tick)
                alert->checkBox()->setChecked(true);
            buttonTitled(*alert, "OK")->click();
        });
        EXPECT_EQ(alert->runModal(), mbw::kAlertFirstButtonReturn);
        // The box is read while the alert still exists. When it was never shown, this call makes
        // it, hidden and unticked, so the expected answer is false.
        EXPECT_EQ(alert->suppressionButton()->isChecked(), c.tick);
    }

    // Shown, then hidden again: no box in the alert.
    MBWAlert alert;
    alert.setShowsSuppressionButton(true);
    alert.setShowsSuppressionButton(false);
    EXPECT_EQ(alert.checkBox(), nullptr);
    EXPECT_FALSE(alert.showsSuppressionButton());
}

TEST_F(Alerts, TheIconIsTheAppIconPictureElseTheApplicationsIcon) {
    // Neither: the style's icon stays.
    {
        // SetUp left neither a picture nor a window icon, so setAppIconToSomething returns early
        // and the warning icon from the constructor remains.
        const auto alert = MBWAlert::alertWithSingleButton("t", "OK", "m");
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    }
    // The application's icon.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(filled(Qt::blue))));
    {
        const auto alert = MBWAlert::alertWithSingleButton("t", "OK", "m");
        EXPECT_EQ(iconCentre(*alert), QColor(Qt::blue));
        // An icon doesn't enlarge its picture by itself, so the 32 pixel source has to be scaled
        // to 64.
        EXPECT_EQ(alert->iconPixmap().width(), 64);
    }
    // The "AppIcon" picture wins over the application's icon, also when it arrives after the alert was made.
    auto alert = MBWAlert::alertWithSingleButton("t", "OK", "m");
    ASSERT_TRUE(filled(Qt::red).save(resources.filePath("AppIcon.png")));
    // The alert took its icon when it was made and doesn't follow the folder; the new picture is
    // read when runModal looks again.
    EXPECT_EQ(iconCentre(*alert), QColor(Qt::blue));
    whenShown(*alert, [&] {
        EXPECT_EQ(iconCentre(*alert), QColor(Qt::red)) << "runModal sets the icon again";
        buttonTitled(*alert, "OK")->click();
    });
    alert->runModal();
    QMessageBox plain;
    // The function is static and takes any message box, not just an MBWAlert.
    MBWAlert::setAppIconToSomething(plain);
    EXPECT_EQ(iconCentre(plain), QColor(Qt::red));
}

TEST_F(Alerts, AnAlertWithoutButtonsGetsOK) {
    MBWAlert alert;
    alert.setText("Plain");
    whenShown(alert, [&] {
        // runModal adds the button before it opens the box, so it is already there when this runs.
        ASSERT_EQ(alert.buttons().size(), 1);
        alert.buttons().front()->click();
    });
    EXPECT_EQ(alert.runModal(), mbw::kAlertFirstButtonReturn);
    // The added "OK" is counted like a button of the caller's, so a second run would not add
    // another.
    EXPECT_EQ(alert.alertButtonCount(), 1);
}
