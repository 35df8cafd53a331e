// The property rows over plain bindings: what each row shows, what reaches its binding and what does not (Return,
// refreshes, a "Choose" without handler), the frame-rate slider's positions, and the shared label column.

#include "app/Views/Helpers/WrappedColorWell.h"
#include "testing/QtPrinters.h"
#include "app/Views/Properties/PropertiesState.h"
#include "app/Views/Properties/PropertyRows.h"

#include "RecordingModel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>


namespace mbw {
namespace {

template <typename T>
using Model = RecordingModel<T>;

class PropertyRowsTest : public ::testing::Test {
protected:
    // `row` in the shown window.
    template <typename Row>
    Row* show(Row* row) {
        column->addWidget(row);
        window.show();
        QCoreApplication::processEvents();
        return row;
    }

    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);
};

TEST_F(PropertyRowsTest, StringRowWritesEachEditAndNothingMoreOnReturnOrRefresh) {
    Model<QString> name{QStringLiteral("Intro")};
    auto* row = show(new StringProperty(QStringLiteral("Name:"), name.binding(), Qt::ElideRight));
    EXPECT_EQ(row->label()->text(), QStringLiteral("Name:"));
    EXPECT_EQ(row->field()->text(), QStringLiteral("Intro"));
    EXPECT_EQ(row->field()->placeholderText(), QStringLiteral("Name:"));

    row->field()->setFocus();
    row->field()->end(false);
    QTest::keyClicks(row->field(), QStringLiteral("!?"));
    QTest::keyClick(row->field(), Qt::Key_Return);
    row->field()->clearFocus();
    row->refresh();
    EXPECT_EQ(name.writes, (std::vector<QString>{QStringLiteral("Intro!"), QStringLiteral("Intro!?")}));

    // A change made elsewhere (undo) shows on refresh and is not written back.
    name.value = QString();
    row->refresh();
    EXPECT_EQ(row->field()->text(), QString());
    EXPECT_EQ(row->field()->placeholderText(), QStringLiteral("Name:"));
    EXPECT_EQ(name.writes.size(), 2u);
}

TEST_F(PropertyRowsTest, StringRowKeepsTheCursorWhileTypingInTheMiddle) {
    Model<QString> name{QStringLiteral("ac")};
    auto* row = show(new StringProperty(QStringLiteral("Name:"), name.binding(), Qt::ElideRight));
    row->field()->setFocus();
    row->field()->setCursorPosition(1);
    QTest::keyClicks(row->field(), QStringLiteral("b"));
    row->refresh(); // as the panel does on the published state
    QTest::keyClicks(row->field(), QStringLiteral("b"));
    EXPECT_EQ(name.value, QStringLiteral("abbc"));
}

// A file by its name; a web page (a web-page input's "File:") by its address: its path alone names nothing.
TEST_F(PropertyRowsTest, FilenameRowShowsTheLastPathComponentOrAPagesAddress) {
    struct Case {
        std::optional<QUrl> url;
        QString shown;
    };
    const std::vector<Case> cases{
        {std::nullopt, QString()},
        {QUrl::fromLocalFile(QStringLiteral("/home/me/Talk.key.pdf")), QStringLiteral("Talk.key.pdf")},
        {QUrl::fromLocalFile(QStringLiteral("/home/me/Slides/")), QStringLiteral("Slides")},
        {QUrl::fromLocalFile(QStringLiteral("/home/me/<b>bold.mov")), QStringLiteral("<b>bold.mov")},
        {QUrl(QStringLiteral("https://www.example.org/")), QStringLiteral("https://www.example.org/")},
        {QUrl(QStringLiteral("https://news.example.org/world/today.html?edition=uk")),
         QStringLiteral("https://news.example.org/world/today.html?edition=uk")},
        // Never with its password.
        {QUrl(QStringLiteral("https://me:secret@www.example.org/")), QStringLiteral("https://me@www.example.org/")},
        // Never turned around or hidden by the characters that change the text's direction or show nothing (a
        // right-to-left override, a mark, a zero width space, a tag above the first plane): what is shown is the
        // address loaded.
        {QUrl(QStringLiteral("https://www.example.org/%E2%80%AEfdp.exe")),
         QStringLiteral("https://www.example.org/%E2%80%AEfdp.exe")},
        {QUrl(QStringLiteral("https://www.example.org/a%E2%80%8F%E2%80%8Bb?c=%E2%81%A6d")),
         QStringLiteral("https://www.example.org/a%E2%80%8F%E2%80%8Bb?c=%E2%81%A6d")},
        {QUrl(QStringLiteral("https://www.example.org/x%F3%A0%80%81y")),
         QStringLiteral("https://www.example.org/x%F3%A0%80%81y")},
        // Letters of other scripts are shown as they are.
        {QUrl(QStringLiteral("https://www.example.org/%D7%A9%D7%9C%D7%95%D7%9D/caf%C3%A9")),
         QStringLiteral("https://www.example.org/\u05E9\u05DC\u05D5\u05DD/caf\u00E9")},
    };
    for (const Case& c : cases) {
        Model<std::optional<QUrl>> file{c.url};
        auto* row = show(new FilenameProperty(QStringLiteral("File:"), file.binding(), Qt::ElideMiddle, {}));
        EXPECT_EQ(row->fileName()->text(), c.shown) << c.shown.toStdString();
        EXPECT_EQ(row->fileName()->textFormat(), Qt::PlainText);
        EXPECT_EQ(row->chooseButton()->text(), QStringLiteral("Choose"));
        // Without a handler the button does nothing, and the row never writes by itself.
        QTest::mouseClick(row->chooseButton(), Qt::LeftButton);
        EXPECT_TRUE(file.writes.empty());
    }
}

TEST_F(PropertyRowsTest, FilenameRowChooseCallsTheHandlerAndRefreshShowsItsChoice) {
    Model<std::optional<QUrl>> file{std::nullopt};
    int calls = 0;
    auto* row = show(new FilenameProperty(QStringLiteral("File:"), file.binding(), Qt::ElideMiddle, [&] {
        ++calls;
        file.value = QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov"));
    }));
    QTest::mouseClick(row->chooseButton(), Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    row->refresh();
    EXPECT_EQ(row->fileName()->text(), QStringLiteral("clip.mov"));
}

TEST_F(PropertyRowsTest, FrameRateLabelFormatsWithTwoPlaces) {
    struct Case {
        double value;
        QString label;
    };
    const std::vector<Case> cases{
        {1, QStringLiteral(" 1")}, {6, QStringLiteral(" 6")}, {26, QStringLiteral("26")},
        {30, QStringLiteral("30")}, {29.97, QStringLiteral("30")}, {15, QStringLiteral("15")},
    };
    for (const Case& c : cases) {
        Model<double> rate{c.value};
        auto* row = show(new DoubleProperty(QStringLiteral("Frame rate:"), rate.binding()));
        EXPECT_EQ(row->valueLabel()->text(), c.label) << c.value;
        EXPECT_TRUE(rate.writes.empty()) << "showing a value writes nothing";
    }
}

TEST_F(PropertyRowsTest, FrameRateSliderStepsByFiveAndReachesThirtyAgain) {
    Model<double> rate{30};
    auto* row = show(new DoubleProperty(QStringLiteral("Frame rate:"), rate.binding()));
    QSlider* slider = row->slider();
    EXPECT_EQ(slider->value(), slider->maximum()) << "the default 30 sits at the end";

    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(rate.writes, (std::vector<double>{1, 6, 11, 16, 21, 26, 30}));
    EXPECT_EQ(rate.value, 30);
    EXPECT_EQ(row->valueLabel()->text(), QStringLiteral("30"));

    // From a value between positions the nearest one is shown; moving back to the end writes 30 again.
    rate.writes.clear();
    rate.value = 23;
    row->refresh();
    EXPECT_EQ(slider->value(), 4); // 21
    EXPECT_EQ(row->valueLabel()->text(), QStringLiteral("23"));
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(rate.writes, (std::vector<double>{30}));
}

TEST_F(PropertyRowsTest, SwitchRowShowsOneToggleBesideAnEmptyLabel) {
    Model<bool> highlight{false};
    auto* row = show(new SwitchProperty(QStringLiteral("Highlight"), QStringLiteral("Highlight when capturing"),
                                        highlight.binding()));
    EXPECT_EQ(row->toggle()->text(), QStringLiteral("Highlight when capturing"));
    for (QLabel* label : row->findChildren<QLabel*>())
        EXPECT_TRUE(label->text().isEmpty()) << label->text().toStdString();
    EXPECT_EQ(row->findChildren<QCheckBox*>().size(), 1);

    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_EQ(highlight.writes, (std::vector<bool>{true, false}));

    highlight.value = true;
    row->refresh();
    EXPECT_TRUE(row->toggle()->isChecked());
    EXPECT_EQ(highlight.writes.size(), 2u) << "a refresh writes nothing";
}

TEST_F(PropertyRowsTest, ToggleTitlesAreShownAsTheyAre) {
    Model<bool> value{false};
    auto* row = show(new SwitchProperty(QString(), QStringLiteral("Open && close <i>Sound & Video</i>"),
                                        value.binding()));
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier); // no mnemonic made from the title
    EXPECT_TRUE(value.writes.empty());
    EXPECT_EQ(row->toggle()->text().replace(QStringLiteral("&&"), QStringLiteral("&")),
              QStringLiteral("Open && close <i>Sound & Video</i>"));
}

TEST_F(PropertyRowsTest, CustomRowOwnsItsView) {
    QPointer<QWidget> view = new QLabel(QStringLiteral("menu"));
    auto* row = show(new CustomProperty(QStringLiteral("Microphone:"), view));
    EXPECT_EQ(row->view(), view.data());
    EXPECT_TRUE(row->isAncestorOf(view));
    delete row;
    EXPECT_TRUE(view.isNull());
}

TEST_F(PropertyRowsTest, RowsInADisabledContainerDisableTheirControls) {
    Model<QString> name{QStringLiteral("A")};
    Model<QColor> colour{QColor(Qt::red)};
    Model<bool> flag{false};
    auto* text = show(new StringProperty(QStringLiteral("Name:"), name.binding(), Qt::ElideRight));
    auto* well = show(new ColourProperty(QStringLiteral("Colour:"), colour.binding()));
    auto* toggle = show(new SwitchProperty(QString(), QStringLiteral("On"), flag.binding()));
    window.setEnabled(false);
    EXPECT_FALSE(text->field()->isEnabled());
    EXPECT_FALSE(well->well()->isEnabled());
    EXPECT_FALSE(toggle->toggle()->isEnabled());
    EXPECT_EQ(well->well()->shownColor(), QColor(Qt::gray));
    window.setEnabled(true);
    EXPECT_EQ(well->well()->shownColor(), QColor(Qt::red));
    EXPECT_TRUE(colour.writes.empty());
}

TEST_F(PropertyRowsTest, ColourRowHoldsAWellOfItsSize) {
    Model<QColor> colour{QColor(Qt::blue)};
    auto* row = show(new ColourProperty(QStringLiteral("Colour:"), colour.binding()));
    EXPECT_EQ(row->well()->size(), QSize(38, 28));
    EXPECT_EQ(row->well()->color(), QColor(Qt::blue));
    // 10 of room after the well.
    EXPECT_GE(row->width() - row->well()->geometry().right() - 1, 10);
}

// ---- The label column

TEST(PropertiesStateTest, TheWidthTakesOnlyWidthsNotBelowIt) {
    PropertiesState state;
    int announced = 0;
    auto token = state.objectWillChange().sink([&](platform::Unit) { ++announced; });
    struct Step {
        double reported;
        double width;
        int announced;
    };
    const std::vector<Step> steps{{40, 40, 1}, {30, 40, 1}, {40, 40, 2}, {90.5, 90.5, 3}, {0, 90.5, 3}};
    EXPECT_EQ(state.maxLabelWidth(), 0.0);
    for (const Step& step : steps) {
        state.reportLabelWidth(step.reported);
        EXPECT_EQ(state.maxLabelWidth(), step.width) << step.reported;
        EXPECT_EQ(announced, step.announced) << step.reported;
    }
}

class LabelColumnTest : public PropertyRowsTest {
protected:
    CustomProperty* row(const QString& label) { return show(new CustomProperty(label, new QLabel(QStringLiteral("x")))); }
    static int textWidth(QLabel* label) { return label->sizeHint().width(); }
};

TEST_F(LabelColumnTest, AWiderLabelWidensEveryRowAndTheColumnNeverShrinks) {
    CustomProperty* shortRow = row(QStringLiteral("Name:"));
    const double before = PropertiesState::shared()->maxLabelWidth();
    EXPECT_GE(before, textWidth(shortRow->label()));
    EXPECT_EQ(shortRow->label()->width(), std::ceil(before));
    EXPECT_TRUE(shortRow->label()->alignment() & Qt::AlignRight);

    // Wider than any label shown so far in this process.
    QString text = QStringLiteral("Wide");
    while (shortRow->label()->fontMetrics().horizontalAdvance(text) < before + 20)
        text += QStringLiteral(" and wider");
    auto* wideRow = row(text);
    const int wide = textWidth(wideRow->label());
    ASSERT_GT(wide, before);
    QCoreApplication::processEvents();
    EXPECT_EQ(PropertiesState::shared()->maxLabelWidth(), wide);
    EXPECT_EQ(shortRow->label()->width(), wide);
    EXPECT_EQ(shortRow->view()->x(), wideRow->view()->x()) << "the controls line up";

    // The wide row goes, the pane narrows: the column stays.
    delete wideRow;
    window.resize(10, window.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(PropertiesState::shared()->maxLabelWidth(), wide);
    EXPECT_GE(shortRow->label()->width(), wide);
    auto* empty = row(QString());
    EXPECT_EQ(PropertiesState::shared()->maxLabelWidth(), wide);
    EXPECT_GE(empty->label()->width(), wide);
}

TEST_F(LabelColumnTest, ALabelWidensTheColumnWhenItsFontGrows) {
    CustomProperty* r = row(QStringLiteral("Grows:"));
    QFont big = r->label()->font();
    big.setPointSizeF(big.pointSizeF() * 8);
    r->label()->setFont(big);
    QCoreApplication::processEvents();
    EXPECT_GE(PropertiesState::shared()->maxLabelWidth(), textWidth(r->label()));
}

} // namespace
} // namespace mbw

namespace mbw {
namespace {

TEST_F(PropertyRowsTest, StringRowEditsAValueLongerThanAFieldsDefaultLimitWhole) {
    const QString pattern(40000, QLatin1Char('a'));
    Model<QString> value{pattern};
    auto* row = show(new StringProperty(QStringLiteral("Match Window:"), value.binding(), Qt::ElideRight));
    EXPECT_EQ(row->field()->text().size(), pattern.size());
    row->field()->setFocus();
    row->field()->end(false);
    QTest::keyClick(row->field(), Qt::Key_B);
    ASSERT_FALSE(value.writes.empty());
    EXPECT_EQ(value.writes.back(), pattern + QLatin1Char('b'));
}

} // namespace
} // namespace mbw
