// The strip's scene buttons and the bar under the selected one: placed from the buttons' real frames, following a
// selection made anywhere, gliding on the virtual clock; a click selects without an undo step.
#include "ScenesFixture.h"

#include "app/Views/Scene/SceneSelector.h"

#include <QPushButton>
#include <QTest>

namespace scene_tests {
namespace {

inline void PrintTo(const QRectF& rect, std::ostream* os) {
    *os << '(' << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height() << ')';
}

class Selector : public ScenesFixture {
public:
    void TearDown() override {
        window.reset();
        ScenesFixture::TearDown();
    }

    void open(const QStringList& names, const std::optional<QString>& selected) {
        WorldState state = scenesNamed(names);
        state.scenes.selectedSceneID.reset();
        for (const Scene& scene : state.scenes.scenes)
            if (selected && scene.name == *selected)
                state.scenes.selectedSceneID = scene.id();
        make(std::move(state));
        window = std::make_unique<QWidget>();
        selector = new SceneSelector(scenes, window.get());
        selector->resize(600, 80);
        window->resize(600, 80);
        window->show();
        settle();
        // The first placement grows out of the button's middle.
        advance(1s);
    }

    QPushButton* button(const QString& name) const {
        for (QPushButton* button : selector->sceneButtons())
            if (button->text() == name)
                return button;
        return nullptr;
    }
    QStringList titles() const {
        QStringList titles;
        for (QPushButton* button : selector->sceneButtons())
            titles.append(button->text());
        return titles;
    }
    QStringList defaults() const {
        QStringList names;
        for (QPushButton* button : selector->sceneButtons())
            if (button->isDefault())
                names.append(button->text());
        return names;
    }
    // Where the bar stands under a button: the middle 80 % of its width, 6 tall, its top 20 below its middle.
    static QRectF barUnder(const QPushButton* button) {
        const QRectF frame = button->geometry();
        return QRectF(frame.left() + frame.width() * 0.1, frame.center().y() + 20, frame.width() * 0.8, 6);
    }
    static bool near(const QRectF& a, const QRectF& b) {
        return std::abs(a.left() - b.left()) < 0.01 && std::abs(a.top() - b.top()) < 0.01 &&
               std::abs(a.width() - b.width()) < 0.01 && std::abs(a.height() - b.height()) < 0.01;
    }
    void select(const QString& name) {
        store->dispatch(WorldActions::Scenes{SceneListActions::Select{sceneNamed(name).id()}});
        settle();
    }

    std::unique_ptr<QWidget> window;
    SceneSelector* selector = nullptr; // the window's
};

TEST_F(Selector, TheBarStandsUnderTheSelectedButton) {
    open({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}, QStringLiteral("Two"));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
    EXPECT_EQ(defaults(), QStringList{QStringLiteral("Two")});
    ASSERT_TRUE(selector->barRect().has_value());
    EXPECT_PRED2(near, *selector->barRect(), barUnder(button(QStringLiteral("Two"))));
    // Inside the margin under the strip, and green where it is drawn.
    EXPECT_LE(selector->barRect()->bottom(), selector->height());
    const QImage shot = selector->grab().toImage();
    const QPoint middle = selector->barRect()->center().toPoint();
    EXPECT_EQ(shot.pixelColor(middle), SceneSelector::barColour());
    // Buttons laid out left to right in the scenes' order.
    EXPECT_LT(button(QStringLiteral("One"))->x(), button(QStringLiteral("Two"))->x());
    EXPECT_LT(button(QStringLiteral("Two"))->x(), button(QStringLiteral("Three"))->x());
}

TEST_F(Selector, TheBarGlidesToASceneSelectedElsewhereAndFollowsItsButton) {
    open({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}, QStringLiteral("One"));
    const QRectF from = *selector->barRect();
    select(QStringLiteral("Three"));
    const QRectF to = barUnder(button(QStringLiteral("Three")));
    EXPECT_PRED2(near, *selector->barTarget(), to);
    EXPECT_EQ(defaults(), QStringList{QStringLiteral("Three")});
    // Halfway through the 0.75 s the bar is between the two buttons; at the end, under the new one.
    clock.advance(375ms);
    const QRectF halfway = *selector->barRect();
    EXPECT_GT(halfway.left(), from.left());
    EXPECT_LT(halfway.left(), to.left());
    clock.advance(375ms);
    EXPECT_PRED2(near, *selector->barRect(), to);

    // Renamed, the selected scene's button grows and the bar with it.
    const double narrow = selector->barRect()->width();
    store->dispatch(WorldActions::Scenes{SceneListActions::SceneAction{
        sceneNamed(QStringLiteral("Three")), SceneActions::ChangeName{QStringLiteral("Three, with a longer name")}}});
    settle();
    advance(1s);
    EXPECT_GT(selector->barRect()->width(), narrow);
    EXPECT_PRED2(near, *selector->barRect(), barUnder(button(QStringLiteral("Three, with a longer name"))));

    // Reordered: the bar stays with the selected scene.
    store->dispatch(WorldActions::Scenes{SceneListActions::MoveItems{{2}, 0}}, QStringLiteral("Move Scene"));
    settle();
    advance(1s);
    EXPECT_EQ(titles().front(), QStringLiteral("Three, with a longer name"));
    EXPECT_PRED2(near, *selector->barRect(), barUnder(button(QStringLiteral("Three, with a longer name"))));
}

TEST_F(Selector, AClickSelectsWithoutAnUndoStep) {
    open({QStringLiteral("One"), QStringLiteral("Two")}, QStringLiteral("One"));
    const std::size_t steps = undoCount();
    QTest::mouseClick(button(QStringLiteral("Two")), Qt::LeftButton);
    settle();
    EXPECT_EQ(selectedName(), QStringLiteral("Two"));
    // The selected scene's button again, and Return: the same selection, nothing recorded.
    QTest::mouseClick(button(QStringLiteral("Two")), Qt::LeftButton);
    QTest::keyClick(window.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(selectedName(), QStringLiteral("Two"));
    EXPECT_EQ(undoCount(), steps);
    advance(1s);
    EXPECT_PRED2(near, *selector->barRect(), barUnder(button(QStringLiteral("Two"))));
}

TEST_F(Selector, NoSelectionNoBarAndNoDefaultButton) {
    open({QStringLiteral("One"), QStringLiteral("Two")}, std::nullopt);
    EXPECT_FALSE(selector->barRect().has_value());
    EXPECT_TRUE(defaults().isEmpty());
    open({}, std::nullopt);
    EXPECT_TRUE(selector->sceneButtons().empty());
    EXPECT_FALSE(selector->barRect().has_value());
}

TEST_F(Selector, NamesAreShownAsTheyAre) {
    // "&" in a button title marks a shortcut letter and is not shown.
    open({QStringLiteral("Rock & Roll"), QStringLiteral("Q&A")}, QStringLiteral("Q&A"));
    for (QPushButton* shown : selector->sceneButtons())
        EXPECT_TRUE(QKeySequence::mnemonic(shown->text()).isEmpty()) << shown->text().toStdString();
    QTest::keyClick(window.get(), Qt::Key_R, Qt::AltModifier);
    settle();
    EXPECT_EQ(selectedName(), QStringLiteral("Q&A"));
}

} // namespace
} // namespace scene_tests
