// The message box as the user meets it: plain-text wording, the buttons in order, which button answers, the
// suppression box, and what Escape does.
#include "MBWShared2/Alerts/QMessageBoxAlertPresenter.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using mbw::Alert;
using mbw::AlertResult;
using mbw::QMessageBoxAlertPresenter;

namespace {

// Compares the whole text and returns null when no button has it.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Queued, so it happens inside the box's own event loop.
void later(QObject* context, std::function<void()> action) {
    // Bound to `context`: if that object is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

void pressEscape(QMessageBox& box) {
    // Posted, not sent, so it is handled once the box's event loop runs. The event queue takes
    // ownership of the event.
    QCoreApplication::postEvent(&box, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
}

// Both texts hold markup, so a box that interpreted it would be noticed. The style is left at its
// default, warning, which the icon check relies on, and there is no suppression title, so the box
// should have no check box.
Alert twoButtonAlert() {
    Alert alert;
    alert.messageText = QStringLiteral("<b>Editor</b> needs your permission");
    alert.informativeText = QStringLiteral("Give <i>Editor</i> access & <a href=\"x\">more</a>");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Privacy Settings")};
    return alert;
}

} // namespace

TEST(QMessageBoxAlertPresenter, ShowsTheWordingAsPlainTextAndAnswersWithTheChosenButton) {
    auto presenter = std::make_shared<QMessageBoxAlertPresenter>();
    bool inspected = false;
    bool openAfterEscape = false;
    // The hook runs before the box's event loop starts, so it can inspect the box directly, but
    // user input has to be queued for later.
    presenter->setOnShow([&](QMessageBox& box) {
        inspected = true;
        EXPECT_EQ(box.text(), twoButtonAlert().messageText);
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.informativeText(), twoButtonAlert().informativeText);
        auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText) << "markup in an explanation is shown as written";
        EXPECT_EQ(box.icon(), QMessageBox::Warning);
        ASSERT_EQ(box.buttons().size(), 2);
        EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), buttonTitled(box, QStringLiteral("OK")));
        EXPECT_EQ(box.checkBox(), nullptr);
        // Escape does nothing while there are two buttons; the user then picks the second.
        pressEscape(box);
        // Queued after the Escape key and for the same object, so it runs once Escape has been
        // handled. If the box is still visible by then, Escape did not close it.
        later(&box, [&] {
            openAfterEscape = box.isVisible();
            buttonTitled(box, QStringLiteral("Privacy Settings"))->click();
        });
    });
    std::optional<AlertResult> answer;
    presenter->present(twoButtonAlert(), [&](AlertResult result) { answer = result; });
    EXPECT_TRUE(inspected);
    EXPECT_TRUE(openAfterEscape);
    // The second button has index 1, so the response is 1000 + 1 = 1001.
    EXPECT_EQ(answer, (AlertResult{mbw::kAlertSecondButtonReturn, false}));
}

// The response is 1000 plus the button's index: "Later", third in its row, has index 2 and gives
// 1002. A row with no buttons gets the single "OK" and gives 1000.
TEST(QMessageBoxAlertPresenter, ResponsesFollowTheButtonOrderAndTheSuppressionBoxIsReported) {
    struct Case {
        const char* what;
        std::vector<QString> buttons;
        QString click; // empty: press Escape
        bool checkSuppression;
        AlertResult expected;
    };
    const Case cases[] = {
        {"first of three", {"Sounds good", "No thanks", "Later"}, "Sounds good", false,
         {mbw::kAlertFirstButtonReturn, false}},
        {"third of three, box ticked", {"Sounds good", "No thanks", "Later"}, "Later", true,
         {mbw::kAlertThirdButtonReturn, true}},
        {"no buttons given: one OK", {}, "OK", true, {mbw::kAlertFirstButtonReturn, true}},
        {"Escape with a single button chooses it", {"Close"}, "", false, {mbw::kAlertFirstButtonReturn, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto presenter = std::make_shared<QMessageBoxAlertPresenter>();
        presenter->setOnShow([&](QMessageBox& box) {
            // Each row sets a suppression title further down, so the check box must exist even
            // where the row leaves it unticked.
            ASSERT_NE(box.checkBox(), nullptr);
            EXPECT_EQ(box.checkBox()->text(), QStringLiteral("Don't show this again"));
            if (c.checkSuppression)
                box.checkBox()->setChecked(true);
            // A single button doubles as the escape button, so here Escape closes the box and
            // counts as choosing it, unlike in the two-button test above.
            if (c.click.isEmpty()) {
                pressEscape(box);
                return;
            }
            QAbstractButton* button = buttonTitled(box, c.click);
            ASSERT_NE(button, nullptr);
            // The pointer is captured by value because this hook has returned by the time the
            // click runs; the button itself lives as long as the box.
            later(&box, [button] { button->click(); });
        });
        Alert alert;
        alert.messageText = QStringLiteral("Question");
        alert.style = mbw::AlertStyle::informational;
        alert.buttons = c.buttons;
        alert.suppressionButtonTitle = QStringLiteral("Don't show this again");
        std::optional<AlertResult> answer;
        presenter->present(alert, [&](AlertResult result) { answer = result; });
        EXPECT_EQ(answer, c.expected);
    }
}

TEST(QMessageBoxAlertPresenter, AnAlertFromAnotherThreadIsShownOnTheMainThread) {
    platform::DispatchQueue::drainMain();
    // Has to be owned by a shared_ptr: off the main thread present() calls shared_from_this(),
    // which throws for an object without such an owner.
    auto presenter = std::make_shared<QMessageBoxAlertPresenter>();
    std::optional<bool> shownOnMain;
    presenter->setOnShow([&](QMessageBox& box) {
        shownOnMain = QThread::currentThread() == qApp->thread();
        // Capturing the box by reference works because the click runs inside the box's own exec(),
        // while the box is still on runModal's stack.
        later(&box, [&box] { buttonTitled(box, QStringLiteral("OK"))->click(); });
    });
    std::optional<bool> doneOnMain;
    // After the join the alert is only queued: the main thread has been blocked here and has not
    // run its queue, so no box can have been shown yet.
    std::thread([&] {
        presenter->present(twoButtonAlert(),
                           [&](AlertResult) { doneOnMain = QThread::currentThread() == qApp->thread(); });
    }).join();
    EXPECT_FALSE(shownOnMain.has_value());
    // Runs the queued present(), which stays in the modal box until the click queued by the hook
    // closes it. Both flags are therefore set when this returns.
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(shownOnMain, true);
    EXPECT_EQ(doneOnMain, true);
}
