// The pickers' keyed grid, the window cell and the search field, offscreen.
#include "app/Views/Pickers/PickerGrid.h"
#include "app/Views/Pickers/WindowPickerWindow.h"

#include "Platform/Media/PixelBuffer.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace picker_grid_tests {
namespace {

using namespace mbw;

// A cell of a fixed height that can grow later, as a window cell does when its thumbnail arrives.
class FixedCell : public QWidget {
public:
    explicit FixedCell(int height) : height_(height) {}
    void grow(int height) {
        height_ = height;
        updateGeometry();
    }
    QSize sizeHint() const override { return QSize(100, height_); }

private:
    int height_;
};

struct Maker {
    std::map<QString, int> heights;
    QStringList made;
    PickerGrid::CellMaker operator()() {
        return [this](const QString& key) -> QWidget* {
            made << key;
            auto* cell = new FixedCell(heights.count(key) ? heights[key] : 50);
            cell->setObjectName(key);
            return cell;
        };
    }
};

std::shared_ptr<const platform::PixelBuffer> solidImage(int width, int height, QColor color) {
    auto writable = platform::PixelBuffer::writableImage(platform::PixelBuffer::make(width, height));
    writable.image().fill(color);
    return writable.finish();
}

std::shared_ptr<WindowFromUserSession> record(std::uint32_t id, const char* owner, std::optional<QString> title) {
    return std::make_shared<WindowFromUserSession>(QString::fromUtf8(owner), std::move(title), true, 0, id,
                                                   QRectF(0, 0, 320, 180));
}

TEST(PickerGrid, ARefreshKeepsTheCellsOfKeysStillListedInTheNewOrderAndDropsTheRest) {
    PickerGrid grid;
    grid.setColumns(3);
    grid.resize(600, 400);
    grid.show();
    Maker maker;
    grid.setKeys({"a", "b", "c", "a"}, maker());
    EXPECT_EQ(grid.keys(), QStringList({"a", "b", "c"}));
    QPointer<QWidget> a = grid.cell("a");
    QPointer<QWidget> b = grid.cell("b");
    ASSERT_TRUE(a && b);
    a->setProperty("hovered", true); // state that only the same widget keeps

    grid.setKeys({"c", "a", "d"}, maker());

    EXPECT_EQ(maker.made, QStringList({"a", "b", "c", "d"})); // d is the only new cell
    EXPECT_EQ(grid.cell("a"), a.data());
    EXPECT_TRUE(a->property("hovered").toBool());
    EXPECT_FALSE(b->isVisible()) << "a cell no longer listed is hidden at once";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(b.isNull()) << "and deleted later";
    EXPECT_EQ(grid.cell("b"), nullptr);
    EXPECT_EQ(grid.keys(), QStringList({"c", "a", "d"}));
    EXPECT_LT(grid.cell("c")->x(), grid.cell("a")->x());
    EXPECT_LT(grid.cell("a")->x(), grid.cell("d")->x());
}

TEST(PickerGrid, CellsFillColumnsEightApartInRowsAsTallAsTheirTallestCell) {
    struct Case {
        int columns;
        int width;
        int shownColumns;
        int cellWidth;
    };
    const std::vector<Case> cases = {
        {3, 600, 3, 194},  // (600 - 2 * 8) / 3
        {1, 300, 1, 300},
        {0, 300, 1, 300},  // at least one column
        {-2, 300, 1, 300},
        {2, 208, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "columns " << c.columns << " width " << c.width);
        PickerGrid grid;
        grid.setColumns(c.columns);
        EXPECT_EQ(grid.columns(), c.shownColumns);
        Maker maker;
        maker.heights = {{"k1", 30}, {"k2", 70}};
        grid.setKeys({"k0", "k1", "k2", "k3", "k4"}, maker());
        grid.resize(c.width, grid.heightForWidth(c.width));
        grid.show();

        for (int i = 0; i < 5; ++i) {
            const QWidget* cell = grid.cell(QStringLiteral("k%1").arg(i));
            EXPECT_EQ(cell->width(), c.cellWidth);
            EXPECT_EQ(cell->x(), (i % c.shownColumns) * (c.cellWidth + PickerGrid::kSpacing)) << i;
        }
        // Each row is as tall as its tallest cell, and the next starts 8 below it.
        const std::vector<int> heights = {50, 30, 70, 50, 50};
        int y = 0;
        for (int first = 0; first < 5; first += c.shownColumns) {
            int row = 0;
            for (int i = first; i < std::min(first + c.shownColumns, 5); ++i)
                row = std::max(row, heights[i]);
            EXPECT_EQ(grid.cell(QStringLiteral("k%1").arg(first))->y(), y);
            EXPECT_EQ(grid.cell(QStringLiteral("k%1").arg(first))->height(), row);
            y += row + PickerGrid::kSpacing;
        }
        EXPECT_EQ(grid.heightForWidth(c.width), y - PickerGrid::kSpacing);
    }
}

TEST(PickerGrid, ACellThatGrowsLaysTheGridOutAgain) {
    PickerGrid grid;
    grid.setColumns(2);
    Maker maker;
    grid.setKeys({"a", "b", "c"}, maker());
    grid.resize(208, grid.heightForWidth(208));
    grid.show();
    ASSERT_EQ(grid.cell("c")->y(), 50 + PickerGrid::kSpacing);

    static_cast<FixedCell*>(grid.cell("b"))->grow(90);
    QApplication::processEvents(); // the cell's layout request reaches the grid

    EXPECT_EQ(grid.cell("a")->height(), 90);
    EXPECT_EQ(grid.cell("c")->y(), 90 + PickerGrid::kSpacing);
    EXPECT_EQ(grid.heightForWidth(208), 90 + PickerGrid::kSpacing + 50);
}

TEST(WindowPickerWindow, APlaceholderUntilTheThumbnailArrivesThenTheSameCellKeepsItsLastPicture) {
    PickerGrid grid;
    grid.setColumns(1);
    const auto window = record(7, "Viewer", QStringLiteral("Notes"));
    grid.setKeys({"7"}, [&](const QString&) { return new WindowPickerWindow(window); });
    auto* cell = static_cast<WindowPickerWindow*>(grid.cell("7"));
    grid.resize(300, grid.heightForWidth(300));
    grid.show();
    EXPECT_TRUE(cell->isPlaceholder());
    EXPECT_EQ(cell->height(), 144);

    window->image.set(solidImage(320, 180, Qt::red));
    QApplication::processEvents();
    EXPECT_FALSE(cell->isPlaceholder());
    EXPECT_GT(cell->height(), 300 * 180 / 320) << "the thumbnail fills the width, with the texts above and below";
    EXPECT_EQ(grid.cell("7"), cell);

    // A failed grab, and a newer record of the same window without a picture yet, keep the last one.
    window->image.set(nullptr);
    EXPECT_FALSE(cell->isPlaceholder());
    const auto newer = record(7, "Viewer", QStringLiteral("Notes (edited)"));
    cell->setWindow(newer);
    EXPECT_FALSE(cell->isPlaceholder());
    EXPECT_EQ(cell->window(), newer);
    EXPECT_EQ(cell->accessibleName(), QStringLiteral("Notes (edited)"));

    // The old record no longer reaches the cell.
    window->image.set(solidImage(10, 400, Qt::blue));
    QApplication::processEvents();
    EXPECT_LT(cell->height(), 400);
}

TEST(WindowPickerWindow, HoverIsOverTheThumbnailAndClicksAreSignalled) {
    const auto window = record(3, "Viewer", std::nullopt);
    window->image.set(solidImage(320, 180, Qt::green));
    WindowPickerWindow cell(window);
    cell.resize(300, cell.heightForWidth(300));
    cell.show();
    QSignalSpy clicked(&cell, &WindowPickerWindow::clicked);
    QSignalSpy doubleClicked(&cell, &WindowPickerWindow::doubleClicked);

    QTest::mouseMove(&cell, QPoint(150, cell.height() / 2));
    EXPECT_TRUE(cell.isHoveredOver());
    QTest::mouseMove(&cell, QPoint(150, 2)); // over the application's name
    EXPECT_FALSE(cell.isHoveredOver());

    QTest::mouseClick(&cell, Qt::LeftButton, {}, QPoint(150, 2));
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseDClick(&cell, Qt::LeftButton, {}, QPoint(150, cell.height() / 2));
    EXPECT_EQ(doubleClicked.count(), 1);
    QTest::mouseClick(&cell, Qt::RightButton, {}, QPoint(150, 2));
    QTest::mouseDClick(&cell, Qt::RightButton, {}, QPoint(150, 2));
    EXPECT_EQ(clicked.count(), 1) << "the right button neither clicks nor double-clicks";
    EXPECT_EQ(doubleClicked.count(), 1);
}

// Pixels of `picture` that are exactly `color`.
int pixelsOf(const QImage& picture, const QColor& color) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == color.rgb();
    return count;
}

// Passing over a window is no choice: the cell under the pointer shows its picture larger, in no colour of a
// choice; only the chosen cell is framed, in the selection's green.
TEST(WindowPickerWindow, OnlyTheChosenCellIsFramedAndThePointerOverACellChoosesNothing) {
    const auto window = record(4, "Viewer", QStringLiteral("Notes"));
    window->image.set(solidImage(320, 180, Qt::blue));
    WindowPickerWindow cell(window);
    cell.resize(300, cell.heightForWidth(300));
    cell.show();
    QApplication::processEvents();
    const QColor highlight = cell.palette().color(QPalette::Highlight);
    const QColor chosen(52, 199, 89);

    QTest::mouseMove(&cell, QPoint(150, cell.height() / 2));
    ASSERT_TRUE(cell.isHoveredOver());
    const QImage hovered = cell.grab().toImage();
    EXPECT_EQ(pixelsOf(hovered, highlight), 0) << "the pointer's cell drawn like a chosen one";
    EXPECT_EQ(pixelsOf(hovered, chosen), 0);

    cell.setSelected(true);
    QTest::mouseMove(&cell, QPoint(150, 2));
    ASSERT_FALSE(cell.isHoveredOver());
    EXPECT_GT(pixelsOf(cell.grab().toImage(), chosen), 2 * 300) << "the chosen cell is framed";
}

class KeyCounter : public QWidget {
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape)
            ++escapes;
    }
};

TEST(SearchBar, EscapeIsItsExitCommandAndStopsThereOtherKeysType) {
    KeyCounter window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new SearchBar(QStringLiteral("Search"));
    layout->addWidget(field);
    window.show();
    QSignalSpy exits(field, &SearchBar::exitCommand);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search"));

    QTest::keyClicks(field, QStringLiteral("ab["));
    QTest::keyClick(field, Qt::Key_Escape);

    EXPECT_EQ(field->text(), QStringLiteral("ab["));
    EXPECT_EQ(exits.count(), 1);
    EXPECT_EQ(window.escapes, 0);
}

} // namespace
} // namespace picker_grid_tests
