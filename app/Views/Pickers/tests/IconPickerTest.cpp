// The icon picker offscreen on a virtual clock: its columns follow its measured width, the choice (or the first
// candidate) is framed and tinted, a click reports its candidate, and cells without an icon show a "?" square.
#include "app/Views/Pickers/IconPicker.h"
#include "app/Views/Pickers/PickerGrid.h"

#include "app/Views/Helpers/tests/AppearanceFixture.h"

#include "Platform/Dispatch/VirtualClock.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace icon_picker_tests {
namespace {

using namespace std::chrono_literals;
using mbw::AppView;
using mbw::IconPicker;
using mbw::PossibleApp;

const QColor kWindow(240, 240, 240);
const QColor kAccent(0, 99, 225);

// Passing std::nullopt as the colour leaves the icon unset, which is how kPlayer gets its "?"
// square. The default red is the colour AppViewLooks expects at kViewer's icon edge, and 96 x 96
// is the size of the frame it samples, so change them together.
PossibleApp app(const QString& id, const QString& name, std::optional<QColor> iconColour = QColor(200, 30, 30)) {
    PossibleApp candidate;
    candidate.bundleID = id;
    candidate.name = name;
    if (iconColour) {
        QImage icon(96, 96, QImage::Format_ARGB32_Premultiplied);
        icon.fill(*iconColour);
        candidate.icon = icon;
    }
    return candidate;
}

const PossibleApp kViewer = app(QStringLiteral("viewer.desktop"), QStringLiteral("Viewer"));
const PossibleApp kEditor = app(QStringLiteral("editor.desktop"), QStringLiteral("Editor"), QColor(30, 200, 30));
const PossibleApp kPlayer = app(QStringLiteral("player.desktop"), QStringLiteral("Player"), std::nullopt);

// `amount` of `top` over `bottom`.
QColor over(const QColor& top, double amount, const QColor& bottom) {
    // Plain source-over blending, rounded per channel. For kAccent at 0.2 over kWindow: red 0 +
    // 192 = 192, green 19.8 + 192 = 212, blue 45 + 192 = 237, so the tint the tests look for is
    // (192, 212, 237).
    auto mix = [&](int t, int b) { return int(std::lround(t * amount + b * (1 - amount))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

// The tolerance applies to each channel by itself and absorbs rounding in the drawing. The tint
// and the bare window differ by 48 in red and 28 in green but only 3 in blue, so red and green
// tell them apart; a tolerance of 48 or more would make them equal.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class IconPickerFixture : public view_tests::ApplicationAppearance {
protected:
    // The expected colours are computed over kWindow, so the picker has to paint that background
    // itself for a grab to match them.
    void SetUp() override {
        picker.setPalette(view_tests::paletteOf(kWindow, Qt::black, kAccent));
        picker.setAutoFillBackground(true);
    }

    QWidget* cellOf(const PossibleApp& candidate) const { return picker.grid()->cell(candidate.bundleID); }

    // The colour inside a cell's padding, beside its application, as the picker draws it.
    QColor paddingColour(const PossibleApp& candidate) {
        QWidget* cell = cellOf(candidate);
        EXPECT_NE(cell, nullptr);
        // EXPECT_NE records the failure but does not stop the test, so the null cell must be left
        // here. The invalid colour returned reads as black, which is not near the tint.
        if (!cell)
            return {};
        // Half the padding in from the left edge, at mid-height, misses both the frame and the
        // application. The point is mapped to the picker because the whole picker is grabbed: a
        // translucent tint needs the background beneath it.
        const QPoint at = cell->mapTo(&picker, QPoint(IconPicker::kCellPadding / 2, cell->height() / 2));
        return picker.grab().toImage().pixelColor(at);
    }

    // Which candidates are drawn as the choice.
    std::vector<QString> tinted() {
        // The ids come out in the order of apps(). A cell still easing between plain and tinted
        // matches neither colour, so advance the clock past the animation before calling this.
        std::vector<QString> ids;
        for (const PossibleApp& candidate : picker.apps())
            if (near(paddingColour(candidate), over(kAccent, 0.2, kWindow)))
                ids.push_back(candidate.bundleID);
        return ids;
    }

    void showAt(QSize size) {
        picker.resize(size);
        picker.show();
        // The measured width takes effect only on a later turn of the queue; without settling, the
        // columns would still be those of the assumed size.
        clock.settle();
    }

    // Declared before the picker, so it is built first and destroyed last, and covers the picker's
    // whole life.
    platform::VirtualClock clock;
    IconPicker picker;
};

// Whole columns only: 605 / 121 is exactly 5, while 241.9 falls just short of 2 and gives 1. NaN
// and infinity are listed because converting either to int is undefined in C++, so they need an
// answer before any cast.
TEST(IconPickerColumns, OneColumnPer121PixelsAndNeverNone) {
    const struct {
        double width;
        int columns;
    } cases[] = {
        {400, 3}, {605, 5}, {242, 2}, {241.9, 1}, {121, 1}, {120.9, 1}, {100, 1}, {0, 1}, {-5, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1}, {std::numeric_limits<double>::infinity(), INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IconPicker::columnsForWidth(c.width), c.columns) << "width " << c.width;
}

TEST_F(IconPickerFixture, ColumnsFollowTheMeasuredWidthOneMainQueueTurnLater) {
    picker.setApps({kViewer, kEditor, kPlayer});
    EXPECT_EQ(picker.columns(), 3) << "400 x 20 is assumed before the first measurement";

    picker.resize(605, 200);
    // Google Test allows one stdout capture at a time, so each must be read back before the next
    // begins. This one starts before show() to catch a report made too early as well.
    testing::internal::CaptureStdout();
    picker.show();
    EXPECT_EQ(picker.columns(), 3) << "never changed inside the layout pass";
    clock.settle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "update size to (605.0, 200.0)\n");
    EXPECT_EQ(picker.columns(), 5);
    EXPECT_EQ(picker.viewSize(), QSizeF(605, 200));

    testing::internal::CaptureStdout();
    // Both sides move by exactly 1, the limit of what is ignored. 606 still gives 5 columns, so
    // only the output and viewSize() can show that the old measurement was kept.
    picker.resize(606, 199);
    clock.settle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a change of 1 or less on both sides is no change";
    EXPECT_EQ(picker.viewSize(), QSizeF(605, 200));

    testing::internal::CaptureStdout();
    // The width moves by 505, which is enough on its own: the height, only 1 away from the stored
    // 200, is then taken over too, hence 199 in the report.
    picker.resize(100, 199);
    clock.settle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "update size to (100.0, 199.0)\n");
    EXPECT_EQ(picker.columns(), 1) << "a narrow picker still shows its cells";
    EXPECT_TRUE(cellOf(kPlayer)->isVisible());
}

TEST_F(IconPickerFixture, TheChoiceOrElseTheFirstCandidateIsFramedAndTinted) {
    showAt(QSize(605, 300));
    const struct {
        const char* name;
        std::vector<PossibleApp> apps;
        std::optional<PossibleApp> selected;
        std::optional<PossibleApp> effective;
        std::vector<QString> tinted;
    } cases[] = {
        {"nothing chosen: the first", {kViewer, kEditor, kPlayer}, std::nullopt, kViewer, {kViewer.bundleID}},
        {"a listed choice", {kViewer, kEditor, kPlayer}, kEditor, kEditor, {kEditor.bundleID}},
        {"a choice not listed: none", {kViewer, kEditor}, kPlayer, kPlayer, {}},
        {"no candidates", {}, std::nullopt, std::nullopt, {}},
    };
    // One picker runs through all the cases, so each also tests the change from the one before.
    // The third shows that the first candidate stands in only when nothing is chosen: an unlisted
    // choice stays effective and no cell is tinted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picker.setSelected(c.selected);
        picker.setApps(c.apps);
        // Lets the tint finish easing, since tinted() would miss a cell caught midway.
        clock.advance(1s);
        EXPECT_EQ(picker.effectiveSelection(), c.effective);
        EXPECT_EQ(tinted(), c.tinted);
        EXPECT_EQ(picker.grid()->keys().size(), qsizetype(c.apps.size()));
    }
}

TEST_F(IconPickerFixture, ANewChoiceEasesInAndTheOldOneOut) {
    picker.setApps({kViewer, kEditor});
    showAt(QSize(605, 300));
    const QColor plain = paddingColour(kEditor);
    const QColor chosen = over(kAccent, 0.2, kWindow);
    ASSERT_TRUE(near(paddingColour(kViewer), chosen));

    picker.setSelected(kEditor);
    // The clock has not moved since setSelected(), so the cell must still show the animation's
    // starting colour.
    EXPECT_TRUE(near(paddingColour(kEditor), plain)) << "the move is animated, not instant";
    clock.advance(1s);
    EXPECT_TRUE(near(paddingColour(kEditor), chosen));
    EXPECT_TRUE(near(paddingColour(kViewer), plain));
}

TEST_F(IconPickerFixture, AClickOnACellReportsItsCandidateAndLeavesTheChoiceToTheCaller) {
    picker.setApps({kViewer, kEditor});
    showAt(QSize(605, 300));
    std::vector<PossibleApp> picked;
    QObject::connect(&picker, &IconPicker::picked, [&](const PossibleApp& each) { picked.push_back(each); });

    auto* editorView = cellOf(kEditor)->findChild<AppView*>();
    ASSERT_NE(editorView, nullptr);
    // QTest delivers the event straight to the widget it is given, so the click has to name the
    // AppView inside the cell.
    QTest::mouseClick(editorView, Qt::LeftButton, {}, editorView->rect().center());
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.front(), kEditor);
    EXPECT_FALSE(picker.selected()) << "the caller sets the choice";
    EXPECT_EQ(picker.effectiveSelection(), kViewer);

    // The padding is the cell's frame, not the application.
    QTest::mouseClick(cellOf(kEditor), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(picked.size(), 1);

    picker.setSelected(kEditor);
    // The same pointer is used again, which relies on a new choice keeping the existing cell
    // widgets.
    QTest::mouseClick(editorView, Qt::LeftButton, {}, editorView->rect().center());
    EXPECT_EQ(picked.size(), 2) << "a click on the choice reports it again";
}

TEST_F(IconPickerFixture, ARefreshKeepsTheCellsOfListedCandidatesAndShowsTheirNewValues) {
    picker.setApps({kViewer, kEditor});
    QWidget* viewerCell = cellOf(kViewer);
    PossibleApp renamed = kViewer;
    renamed.name = QStringLiteral("Picture Viewer");

    picker.setApps({kPlayer, renamed});
    // Compares widget addresses: the renamed candidate keeps its bundleID, the key of its cell, so
    // the widget is reused and only its contents change.
    EXPECT_EQ(cellOf(kViewer), viewerCell);
    EXPECT_EQ(cellOf(kEditor), nullptr);
    EXPECT_EQ(viewerCell->findChild<AppView*>()->anApp(), renamed);
    // The order follows the new list, so the new cell comes before the one that was kept.
    EXPECT_EQ(picker.grid()->keys(), (QStringList{kPlayer.bundleID, kViewer.bundleID}));
}

TEST(AppViewLooks, AnIconOrElseATintedQuestionSquareOfTheSameSize) {
    const struct {
        const char* name;
        PossibleApp app;
        QColor atIconEdge;
    } cases[] = {
        {"icon", kViewer, QColor(200, 30, 30)},
        {"no icon", kPlayer, over(kAccent, 0.2, kWindow)},
    };
    // Empty on the first pass; afterwards it holds the previous case's size hint, so the icon and
    // the "?" square are held to the same size.
    std::optional<QSize> size;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppView view(c.app);
        view.setPalette(view_tests::paletteOf(kWindow, Qt::black, kAccent));
        view.setAutoFillBackground(true);
        view.resize(view.sizeHint());
        const QImage image = view.grab().toImage();
        // Left middle of the 96 x 96 icon frame, away from the "?" and the corners.
        const int left = (AppView::kContentWidth - 96) / 2;
        EXPECT_TRUE(near(image.pixelColor(left + 6, 48), c.atIconEdge)) << image.pixelColor(left + 6, 48).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(left - 1, 48), kWindow)) << "nothing wider than 96";
        if (size) {
            EXPECT_EQ(view.sizeHint(), *size);
        }
        size = view.sizeHint();
    }
}

TEST(RoundedBorder, DrawnInsideTheEdgeWithRoundCorners) {
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner scope destroys the painter, and so ends the painting, before any pixel is
        // read.
        QPainter painter(&image);
        mbw::drawRoundedBorder(painter, QRectF(5, 5, 30, 20), Qt::blue);
    }
    EXPECT_EQ(image.pixelColor(4, 15), QColor(Qt::white)) << "nothing outside the rectangle";
    EXPECT_EQ(image.pixelColor(5, 15), QColor(Qt::blue)) << "the line lies inside the edge";
    EXPECT_EQ(image.pixelColor(6, 15), QColor(Qt::white)) << "one pixel wide";
    // The rectangle starts at x = 5 and is 30 wide, so its last column is 5 + 30 - 1 = 34.
    EXPECT_EQ(image.pixelColor(34, 15), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white)) << "the corner is rounded off";
}

} // namespace
} // namespace icon_picker_tests
