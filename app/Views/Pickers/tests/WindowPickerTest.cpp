// The window picker's content over the in-memory window server, offscreen: what a click, a double click and the
// search do to the selection and the list, and the thumbnails it takes when it opens.
#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/Pickers/WindowPicker.h"
#include "app/Views/Pickers/WindowPickerController.h"

#include "MBWVideo2/Window/Finder/tests/WindowListFixture.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <set>
#include <vector>

namespace window_picker_tests {
namespace {

using namespace mbw;
using finder_test::window;

class WindowPickerView : public finder_test::WindowListFixture {
protected:
    void SetUp() override {
        WindowListFixture::SetUp();
        grabber->add(window(1, QStringLiteral("Editor"), QStringLiteral("notes.txt")), Qt::red);
        grabber->add(window(2, QStringLiteral("Viewer"), QStringLiteral("Holiday photo")), Qt::green);
        grabber->add(window(3, QStringLiteral("Terminal"), QStringLiteral("build")), Qt::blue);
    }
    void TearDown() override {
        picker.reset();
        WindowListFixture::TearDown();
    }

    WindowPicker& makePicker() {
        picker = std::make_unique<WindowPicker>(
            finder(),
            [this](bool accepted, const WindowPicker::Window& chosen) {
                results.push_back({accepted, chosen ? std::optional(chosen->windowID()) : std::nullopt});
            },
            [this](const WindowPicker::Window& chosen) { selections.push_back(chosen ? chosen->windowID() : 0); });
        picker->resize(640, 480);
        picker->show();
        return *picker;
    }

    WindowPickerWindow* cell(std::uint32_t id) const {
        return static_cast<WindowPickerWindow*>(picker->grid()->cell(QString::number(id)));
    }
    std::set<std::uint32_t> listed() const {
        std::set<std::uint32_t> ids;
        for (const QString& key : picker->grid()->keys())
            ids.insert(key.toUInt());
        return ids;
    }
    void type(const QString& text) {
        picker->searchBar()->clear();
        QTest::keyClicks(picker->searchBar(), text);
    }

    struct Result {
        bool accepted;
        std::optional<std::uint32_t> window;
        bool operator==(const Result&) const = default;
    };
    std::unique_ptr<WindowPicker> picker;
    std::vector<Result> results;
    std::vector<std::uint32_t> selections;
};

TEST_F(WindowPickerView, AClickSelectsItsCellAloneTellsOnceAndTheSelectionOutlivesTheSearch) {
    makePicker();
    QTest::mouseClick(cell(1), Qt::LeftButton);
    QTest::mouseClick(cell(2), Qt::LeftButton);

    EXPECT_EQ(selections, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_FALSE(cell(1)->isSelected());
    EXPECT_TRUE(cell(2)->isSelected());
    EXPECT_TRUE(results.empty()) << "a click reports no result";

    // Hidden by the search, the selected window is still what Select delivers, and shows selected again.
    type(QStringLiteral("term"));
    EXPECT_EQ(listed(), (std::set<std::uint32_t>{3}));
    picker->selectButton()->click();
    type(QString());
    EXPECT_TRUE(cell(2)->isSelected());
    EXPECT_EQ(results, (std::vector<Result>{{true, 2}}));
}

// With nothing chosen, Select would add nothing: it is disabled (its Return key with it).
TEST_F(WindowPickerView, SelectIsDisabledUntilAWindowIsChosen) {
    makePicker();
    EXPECT_FALSE(picker->selectButton()->isEnabled());
    picker->selectButton()->click();
    EXPECT_TRUE(results.empty());

    QTest::mouseClick(cell(3), Qt::LeftButton);
    EXPECT_TRUE(picker->selectButton()->isEnabled());
    picker->selectButton()->click();
    EXPECT_EQ(results, (std::vector<Result>{{true, 3}}));
}

TEST_F(WindowPickerView, ADoubleClickReportsItsOwnWindowWhateverIsSelected) {
    makePicker();
    QTest::mouseClick(cell(1), Qt::LeftButton);
    QTest::mouseDClick(cell(3), Qt::LeftButton);
    EXPECT_EQ(results, (std::vector<Result>{{true, 3}}));
}

TEST_F(WindowPickerView, AWindowListedWhileOpenShowsAtTheNextKeystrokeOrClickNotBefore) {
    makePicker();
    grabber->add(window(4, QStringLiteral("Browser"), QStringLiteral("news")));
    finder()->updateWindowsList();
    QApplication::processEvents();
    EXPECT_EQ(listed(), (std::set<std::uint32_t>{1, 2, 3}));

    QTest::mouseClick(cell(2), Qt::LeftButton);
    EXPECT_EQ(listed(), (std::set<std::uint32_t>{1, 2, 3, 4}));

    grabber->remove(4);
    finder()->updateWindowsList();
    QTest::keyClicks(picker->searchBar(), QStringLiteral("e"));
    EXPECT_EQ(listed(), (std::set<std::uint32_t>{1, 2, 3}));

    // A click on the cell of a window that has gone meanwhile selects it, and the new list drops that very cell.
    grabber->remove(1);
    finder()->updateWindowsList();
    QTest::mouseClick(cell(1), Qt::LeftButton);
    EXPECT_EQ(selections.back(), 1u);
    EXPECT_EQ(listed(), (std::set<std::uint32_t>{2, 3}));
    picker->selectButton()->click();
    EXPECT_EQ(results, (std::vector<Result>{{true, 1}}));
}

// Nothing else grabs windows for the picker: without its own grabs every cell would stay a placeholder, and each
// refresh of the list (new records, without pictures) would turn the cells back into placeholders.
TEST_F(WindowPickerView, OpeningGrabsTheListedWindowsAndEachKeepsItsLastPictureThroughRefreshes) {
    grabber->setGrabsFail(3, true);
    makePicker();
    ASSERT_EQ(listed(), (std::set<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(cell(1)->isPlaceholder());

    grabber->add(window(5, QStringLiteral("Sketch"), QStringLiteral("drawing")), Qt::yellow);
    picker->refreshWindows();

    EXPECT_EQ(listed(), (std::set<std::uint32_t>{1, 2, 3, 5})) << "the list is read afresh on opening";
    for (const std::uint32_t id : {1u, 2u, 5u}) {
        EXPECT_EQ(grabber->grabs(id), 1) << id;
        EXPECT_FALSE(cell(id)->isPlaceholder()) << id;
    }
    EXPECT_TRUE(cell(3)->isPlaceholder()) << "a window that cannot be grabbed gets no invented picture";

    // Someone else refreshes the shared list; the picker shows the new records at the next keystroke.
    grabber->setGrabsFail(1, true);
    finder()->updateWindowsList();
    for (const auto& record : finder()->descriptions())
        ASSERT_FALSE(record->image.get()) << "a refresh makes records without pictures";
    QTest::keyClicks(picker->searchBar(), QStringLiteral("e"));
    for (const std::uint32_t id : {1u, 2u, 5u})
        EXPECT_FALSE(cell(id)->isPlaceholder()) << id;

    // Hidden by the search and listed again later, a window still has its picture, as at the next opening when
    // its grab fails.
    type(QStringLiteral("termin"));
    EXPECT_EQ(listed(), (std::set<std::uint32_t>{3}));
    picker->refreshWindows();
    type(QString());
    EXPECT_FALSE(cell(1)->isPlaceholder());
}

TEST_F(WindowPickerView, TheOutlineFollowsTheClickedWindowAndHidesForOneWithoutAFrame) {
    grabber->add(window(6, QStringLiteral("Player"), QStringLiteral("clip"), 0, std::nullopt));
    const QPointer<WindowPickerController> controller =
        WindowPickerController::open(QStringLiteral("Pick a window to use"), nullptr);
    ASSERT_TRUE(controller);
    const auto area = controller->areaIndicator();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->quad1Rect().isEmpty()) << "nothing is outlined before a click";
    const auto cellOf = [&](std::uint32_t id) {
        return static_cast<WindowPickerWindow*>(controller->picker()->grid()->cell(QString::number(id)));
    };

    QTest::mouseClick(cellOf(2), Qt::LeftButton);
    EXPECT_EQ(area->quad1Rect(), QRectF(0, 840, 80, 60)) << "the frame, flipped on the 1440x900 screen";
    QTest::mouseClick(cellOf(6), Qt::LeftButton);
    EXPECT_TRUE(area->quad1Rect().isEmpty());

    // Without a handler the picker still closes and lets its controller go.
    controller->picker()->cancelButton()->click();
    clock.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(controller.isNull());
}

TEST_F(WindowPickerView, TheOpenerHearsOneAnswerEvenWhenASecondComesWhileItsCallbackRuns) {
    QPointer<WindowPickerController> controller;
    int answers = 0;
    controller = WindowPickerController::open(QStringLiteral("Pick a window to use"), [&](bool, const auto&) {
        ++answers;
        // As if the callback's alert let the user press Select again.
        controller->picker()->selectButton()->click();
    });
    controller->picker()->cancelButton()->click();
    clock.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(controller.isNull());
}

} // namespace
} // namespace window_picker_tests
