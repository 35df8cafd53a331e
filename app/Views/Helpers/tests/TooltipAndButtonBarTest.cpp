// The tooltip that is set only when its text changes, and the padded row of buttons.

#include "app/Views/Helpers/ButtonBar.h"
#include "app/Views/Helpers/Tooltip.h"

#include <QEvent>
#include <QLayout>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mbw {
namespace {

// Counts the tooltip changes a widget is told about.
class ToolTipChanges final : public QObject {
public:
    // Has to be made before the Tooltip under test, or the change that the Tooltip makes in its
    // constructor goes uncounted.
    explicit ToolTipChanges(QWidget& view) { view.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::ToolTipChange ? 1 : 0;
        // False lets the event go on to the widget, so counting does not alter what happens to it.
        return false;
    }
    int count = 0;
};

// The lambda holds text by reference, so assigning to text changes what the next update() reads.
// The count goes 1, 1, 2: made, updated with the same text, updated with a new one.
TEST(TooltipTest, SetWhenMadeAndReplacedOnlyWhenTheTextChanges) {
    QWidget view;
    ToolTipChanges changes(view);
    QString text = QStringLiteral("Present");
    Tooltip tip(&view, [&] { return text; });
    EXPECT_EQ(view.toolTip(), QStringLiteral("Present"));
    EXPECT_EQ(changes.count, 1);

    tip.update();
    EXPECT_EQ(changes.count, 1) << "an unchanged text leaves the widget alone";

    text = QStringLiteral("Design");
    tip.update();
    EXPECT_EQ(view.toolTip(), QStringLiteral("Design"));
    EXPECT_EQ(changes.count, 2);
}

TEST(TooltipTest, UpdateAfterTheWidgetIsGoneDoesNothing) {
    auto view = std::make_unique<QWidget>();
    Tooltip tip(view.get(), [] { return QStringLiteral("Record"); });
    // The widget dies before the Tooltip here, so update() has to notice that its view is gone
    // rather than use the old pointer.
    view.reset();
    tip.update();
    EXPECT_EQ(tip.view(), nullptr);
}

// The style's spacing between two push buttons in a row.
int defaultSpacing(const QWidget& view) {
    // A negative metric means that the style has no single value and decides by the kinds of
    // control side by side. It is then asked about two push buttons, and a negative answer there
    // counts as 0.
    const int spacing = view.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &view);
    if (spacing >= 0)
        return spacing;
    return std::max(0, view.style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal,
                                                   nullptr, &view));
}

// With three buttons and a gap of 14, the width would be 16 + 90 + 28 = 134 and the height 16 + 20
// = 36.
TEST(ButtonBarTest, PadsTheRowByEightAndSpacesButtonsByDefaultSpacingPlusEight) {
    for (const int count : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << count << " buttons");
        std::vector<QWidget*> buttons;
        for (int i = 0; i < count; ++i) {
            auto* button = new QPushButton(QStringLiteral("B%1").arg(i));
            // A fixed size keeps the sums below free of the style's own button size and of the
            // text.
            button->setFixedSize(30, 20);
            buttons.push_back(button);
        }
        ButtonBar bar(buttons);
        // Positions are read only after the bar has its hinted size and is shown, when its layout
        // has placed the buttons.
        bar.resize(bar.sizeHint());
        bar.show();

        EXPECT_EQ(bar.gap(), defaultSpacing(bar) + 8);
        if (count == 0) {
            EXPECT_EQ(bar.sizeHint(), QSize(16, 16)) << "an empty row still takes its padding";
            // The checks below use buttons.front(), which an empty vector does not have.
            continue;
        }
        EXPECT_EQ(bar.sizeHint(), QSize(16 + count * 30 + (count - 1) * bar.gap(), 16 + 20));
        EXPECT_EQ(buttons.front()->geometry().topLeft(), QPoint(8, 8));
        for (int i = 1; i < count; ++i)
            EXPECT_EQ(buttons[i]->x() - (buttons[i - 1]->x() + buttons[i - 1]->width()), bar.gap());
        EXPECT_TRUE(static_cast<QPushButton*>(buttons.front())->isFlat()) << "drawn plain";
    }
}

} // namespace
} // namespace mbw
