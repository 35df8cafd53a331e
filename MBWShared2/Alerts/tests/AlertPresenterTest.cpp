// Where and in which order alerts are shown, whoever presents them.
#include "MBWShared2/Alerts/QMessageBoxAlertPresenter.h"
#include "MBWShared2/Alerts/ScriptedAlertPresenter.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <thread>

using mbw::Alert;
using mbw::AlertResult;
using mbw::ScriptedAlertPresenter;
using platform::DispatchQueue;

namespace {

// Two buttons, so that the second can be a scripted answer. The same title gives an equal alert,
// which lets a test compare what was shown with a freshly built one.
Alert alertTitled(const char* title) {
    Alert alert;
    alert.messageText = QString::fromLatin1(title);
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Other")};
    return alert;
}

class AlertPresenterTest : public ::testing::Test {
protected:
    // The main queue outlives a single test, so it is emptied before and after each one: a
    // leftover block could otherwise present an alert in the wrong test.
    void SetUp() override { DispatchQueue::drainMain(); }
    void TearDown() override { DispatchQueue::drainMain(); }

    std::vector<QString> shownTitles() const {
        std::vector<QString> titles;
        for (const auto& shown : presenter->shown())
            titles.push_back(shown.alert.messageText);
        return titles;
    }

    std::shared_ptr<ScriptedAlertPresenter> presenter = std::make_shared<ScriptedAlertPresenter>();
};

} // namespace

TEST_F(AlertPresenterTest, OnTheMainThreadTheAnswerComesBeforePresentReturns) {
    presenter->answerWith(mbw::kAlertSecondButtonReturn, true);
    std::optional<AlertResult> answer;
    // On the main thread present() runs the modal loop itself, so `answer` is filled by the time
    // it returns.
    presenter->present(alertTitled("now"), [&](AlertResult result) { answer = result; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (AlertResult{mbw::kAlertSecondButtonReturn, true}));
    ASSERT_EQ(presenter->shownCount(), 1u);
    EXPECT_TRUE(presenter->shown()[0].onMainThread);
    EXPECT_EQ(presenter->shown()[0].alert, alertTitled("now"));
}

TEST_F(AlertPresenterTest, FromAnotherThreadTheAlertWaitsForTheMainQueue) {
    std::optional<bool> doneOnMain;
    // Joining first makes the next checks independent of timing: present() has returned on the
    // other thread and its block is in the main queue, but nothing has run that queue yet.
    std::thread([&] {
        presenter->present(alertTitled("later"),
                           [&](AlertResult) { doneOnMain = DispatchQueue::isMainThread(); });
    }).join();
    EXPECT_EQ(presenter->shownCount(), 0u) << "nothing is shown off the main thread";
    EXPECT_FALSE(doneOnMain.has_value());

    DispatchQueue::drainMain();
    ASSERT_EQ(presenter->shownCount(), 1u);
    EXPECT_TRUE(presenter->shown()[0].onMainThread);
    // An optional that was never set differs from true as well, so this also fails if the
    // completion did not run.
    EXPECT_EQ(doneOnMain, true);
}

// The waiting alerts form one queue. While "first" is open, "from a thread" joins it; the
// completion of "first" then adds "from done" behind that. So the thread's alert is shown second
// and the completion's third, although the completion's present() call returns before either
// opens.
TEST_F(AlertPresenterTest, AlertsNeverStackTheyFollowOneAnother) {
    std::vector<std::string> events;
    presenter->setOnShow([&](const Alert& alert) {
        events.push_back("open " + alert.messageText.toStdString());
        // Only the first alert starts a thread; otherwise each alert shown would present yet
        // another and the loop would not end.
        if (alert.messageText != QLatin1String("first"))
            return;
        // While the first is open, another thread presents one, and the modal loop runs the main queue.
        std::thread([&] {
            presenter->present(alertTitled("from a thread"),
                               [&](AlertResult) { events.push_back("done from a thread"); });
        }).join();
        // The queued block calls present() again on the main thread, inside the first alert. As
        // one is already showing, it only joins the waiting alerts and returns, which is why "done
        // first" comes before "open from a thread".
        DispatchQueue::drainMain();
    });
    presenter->present(alertTitled("first"), [&](AlertResult) {
        events.push_back("done first");
        // A completion that presents again (as a settings button that explains something).
        presenter->present(alertTitled("from done"), [&](AlertResult) { events.push_back("done from done"); });
        events.push_back("present from done returned");
    });
    const std::vector<std::string> expected = {
        "open first",        "done first",       "present from done returned", "open from a thread",
        "done from a thread", "open from done",  "done from done",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(shownTitles(), (std::vector<QString>{QStringLiteral("first"), QStringLiteral("from a thread"),
                                                   QStringLiteral("from done")}));

    // Afterwards, the next alert is shown at once again.
    presenter->present(alertTitled("again"), nullptr);
    // Three alerts came before, and this one makes four. The count is right straight after
    // present() only if the showing flag was cleared when the earlier loop ended. The null
    // completion is skipped.
    EXPECT_EQ(presenter->shownCount(), 4u);
}

// Depends on this test program having no QApplication: the presenter then returns a default
// result, with response 0 and not 1000.
TEST_F(AlertPresenterTest, WithoutAUserInterfaceNobodyAnswers) {
    auto messageBoxes = std::make_shared<mbw::QMessageBoxAlertPresenter>();
    std::optional<AlertResult> answer;
    messageBoxes->present(alertTitled("unseen"), [&](AlertResult result) { answer = result; });
    EXPECT_EQ(answer, AlertResult{}) << "not the first button: nobody chose anything";
    EXPECT_EQ(answer->response, mbw::kAlertNotShown);
}

TEST_F(AlertPresenterTest, ACompletionThatDropsThePresenterDoesNotEndItWhileItRuns) {
    // An owner that lets go of its presenter once its alert is answered (say, its window closed), with a second
    // alert still waiting behind the first.
    std::weak_ptr<ScriptedAlertPresenter> watch = presenter;
    std::vector<std::string> events;
    // "second" is presented while "first" is open, so it is already waiting when the completion
    // below lets go of the presenter.
    presenter->setOnShow([&](const Alert& alert) {
        if (alert.messageText != QLatin1String("first"))
            return;
        presenter->present(alertTitled("second"), [&](AlertResult) { events.push_back("done second"); });
    });
    presenter->present(alertTitled("first"), [&](AlertResult) {
        events.push_back("done first");
        // Drops the test's own reference while present() is still looping. The loop's local
        // shared_ptr keeps the object alive, so "second" is still shown; the hook returns early
        // for it and does not touch the pointer that is now null.
        presenter.reset();
    });
    EXPECT_EQ(events, (std::vector<std::string>{"done first", "done second"}));
    // The loop's own reference ended when present() returned, so no owner is left.
    EXPECT_TRUE(watch.expired()) << "released once its alerts ran";
}
