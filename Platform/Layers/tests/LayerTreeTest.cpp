/*
 * Checks a layer tree without a renderer: how layers are linked and searched, how bounds,
 * position, anchor and transform combine into a frame, where contents land, how changes animate,
 * and how constraints are laid out. The animation tests contrast the model value, which a setter
 * changes at once, with presentation(), which lags behind it while an animation runs. They share a
 * fixture holding a virtual clock and follow one order: build the layer, settle the clock to end
 * the turn that made it, change it inside a ScopedTransaction, then advance the clock and compare.
 */
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/Transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Nested calls build the innermost layers first, so a child arrives with its own subtree attached.
// Children are added in list order, which the search-order test relies on.
std::shared_ptr<Layer> tree(const QString& root, std::initializer_list<std::shared_ptr<Layer>> children) {
    auto layer = Layer::make(root);
    for (const auto& child : children)
        layer->addSublayer(child);
    return layer;
}

} // namespace

TEST(LayerTree, LayerWithNameSearchesDepthFirstInSublayerOrder) {
    auto grandchild = Layer::make("target");
    auto laterTarget = Layer::make("target");
    // One target sits three levels down under the first child, the other directly under the root
    // as the second child. A breadth-first search would return laterTarget, so expecting
    // grandchild proves that a whole branch is searched before the next sibling.
    auto root = tree("root", {tree("a", {tree("a1", {grandchild})}), laterTarget});
    EXPECT_EQ(root->layerWithName("target"), grandchild);
    EXPECT_EQ(root->layerWithName("root"), root);
    EXPECT_EQ(root->layerWithName("missing"), nullptr);
}

TEST(LayerTree, AddingMovesALayerAndRefusesCycles) {
    auto child = Layer::make("child");
    auto first = tree("first", {child});
    auto second = Layer::make("second");
    // Nothing takes child out of first beforehand: adding it elsewhere must undo the old link,
    // since a layer has one superlayer at a time.
    second->addSublayer(child);
    EXPECT_TRUE(first->sublayers().empty());
    ASSERT_EQ(second->sublayers().size(), 1u);
    EXPECT_EQ(child->superlayer(), second);

    child->addSublayer(second); // second is child's ancestor
    EXPECT_TRUE(child->sublayers().empty());
    // A layer is refused as its own sublayer too, so the one entry left is still child.
    second->addSublayer(second);
    EXPECT_EQ(second->sublayers().size(), 1u);

    child->removeFromSuperlayer();
    EXPECT_TRUE(second->sublayers().empty());
    EXPECT_EQ(child->superlayer(), nullptr);
}

TEST(LayerGeometry, TransformScalesThenTranslatesAroundTheAnchor) {
    auto layer = Layer::make();
    // The scale halves 400x200 to 200x100 about the centre, and the translation puts that centre
    // at (1440, 432). The frame's origin is therefore (1440 - 100, 432 - 50) = (1340, 382).
    layer->setBounds({0, 0, 400, 200});
    // Position (0, 0) and the default anchor: the translation alone puts the centre there.
    layer->setTransform(LayerTransform::scale(0.5, 0.5).concat(LayerTransform::translation(1440, 432)));
    EXPECT_EQ(layer->frame(), QRectF(1340, 382, 200, 100));

    // With the anchor at the bounds' origin and no transform, the position is the frame's origin
    // itself.
    layer->setAnchorPoint({0, 0});
    layer->setPosition({10, 20});
    layer->setTransform({});
    EXPECT_EQ(layer->frame(), QRectF(10, 20, 400, 200));
}

TEST(LayerGeometry, SetFrameKeepsTheBoundsOriginAndHonoursTheTransform) {
    auto layer = Layer::make();
    layer->setBounds({5, 5, 1, 1});
    layer->setFrame({0, 0, 1920, 1080});
    EXPECT_EQ(layer->bounds(), QRectF(5, 5, 1920, 1080));
    // The default anchor is the middle, so the position becomes the centre of the new frame: 1920
    // / 2 and 1080 / 2.
    EXPECT_EQ(layer->position(), QPointF(960, 540));
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 1920, 1080));

    layer->setTransform(LayerTransform::scale(2, 0.5).concat(LayerTransform::translation(7, 3)));
    // setFrame has to work back through the transform: 200 / 2 = 100 wide and 50 / 0.5 = 100 high.
    // The translation must be taken off the position as well, or the frame read back would be
    // shifted by (7, 3).
    layer->setFrame({100, 100, 200, 50});
    EXPECT_EQ(layer->frame(), QRectF(100, 100, 200, 50));
    EXPECT_EQ(layer->bounds().size(), QSizeF(100, 100));
}

TEST(LayerContents, GravityPlacesContentsInTheBounds) {
    const QRectF bounds(0, 0, 200, 100);
    const QSizeF size(50, 50);
    struct Case {
        ContentsGravity gravity;
        QRectF expected;
    };
    // Y grows upwards here: Top gives y = 100 - 50 = 50 and Bottom gives 0. For the aspect cases
    // the ratios are 200 / 50 = 4 and 100 / 50 = 2. ResizeAspect takes the smaller, giving 100x100
    // centred at x = 50; ResizeAspectFill takes the larger, giving 200x200 that overhangs by 50
    // below and above.
    const Case cases[] = {
        {ContentsGravity::Center, {75, 25, 50, 50}},       {ContentsGravity::Top, {75, 50, 50, 50}},
        {ContentsGravity::Bottom, {75, 0, 50, 50}},        {ContentsGravity::Left, {0, 25, 50, 50}},
        {ContentsGravity::Right, {150, 25, 50, 50}},       {ContentsGravity::TopLeft, {0, 50, 50, 50}},
        {ContentsGravity::BottomRight, {150, 0, 50, 50}},  {ContentsGravity::Resize, bounds},
        {ContentsGravity::ResizeAspect, {50, 0, 100, 100}}, {ContentsGravity::ResizeAspectFill, {0, -50, 200, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contentsRectForGravity(c.gravity, size, bounds), c.expected) << int(c.gravity);
}

class LayerAnimation : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no time carries over between them.
    // presentation() takes no time argument, yet what it returns follows this clock.
    VirtualClock clock;
};

TEST_F(LayerAnimation, ChangesInATransactionMoveLinearlyOverTheDuration) {
    auto layer = Layer::make();
    layer->setBounds({0, 0, 100, 100});
    clock.settle(); // the turn that made the layer ends
    {
        ScopedTransaction transaction(1.0);
        layer->setBounds({0, 0, 300, 200});
        layer->setTransform(LayerTransform::translation(100, 50));
    }
    EXPECT_EQ(layer->bounds(), QRectF(0, 0, 300, 200)); // the model value at once
    EXPECT_EQ(layer->presentation().bounds, QRectF(0, 0, 100, 100));
    clock.advance(500ms);
    // Half of the second has passed, so the width is halfway from 100 to 300 and the height
    // halfway from 100 to 200.
    EXPECT_EQ(layer->presentation().bounds, QRectF(0, 0, 200, 150));
    EXPECT_EQ(layer->presentation().transform, LayerTransform::translation(50, 25));
    EXPECT_TRUE(layer->isAnimating(clock.now()));
    clock.advance(500ms);
    EXPECT_EQ(layer->presentation().bounds, QRectF(0, 0, 300, 200));
    // The end is exclusive: at exactly 1 s the animation already counts as over.
    EXPECT_FALSE(layer->isAnimating(clock.now()));
}

TEST_F(LayerAnimation, NewLayersAndChangesOutsideTransactionsDoNotAnimate) {
    auto layer = Layer::make();
    {
        ScopedTransaction transaction(1.0);
        layer->setPosition({500, 500}); // made in this turn: shows where it is first put
    }
    EXPECT_EQ(layer->presentation().position, QPointF(500, 500));
    // Ends the layer's first turn, so that the jumps below can't be put down to the layer being
    // new.
    clock.settle();
    layer->setPosition({0, 0});
    EXPECT_EQ(layer->presentation().position, QPointF(0, 0));
    {
        ScopedTransaction transaction(1.0);
        // Overrides the transaction's 1 s duration, so the opacity shows 0 without the clock
        // moving.
        Transaction::setDisableActions(true);
        layer->setOpacity(0.0);
    }
    EXPECT_EQ(layer->presentation().opacity, 0.0);
}

TEST_F(LayerAnimation, ARetargetStartsFromWhatIsShown) {
    auto layer = Layer::make();
    clock.settle();
    {
        ScopedTransaction transaction(1.0);
        layer->setPosition({100, 0});
    }
    clock.advance(500ms);
    {
        ScopedTransaction transaction(1.0);
        layer->setPosition({0, 0});
    }
    // The first move is halfway from 0 to 100. Starting from the model value instead would make
    // the layer jump to 100 here.
    EXPECT_EQ(layer->presentation().position, QPointF(50, 0));
    clock.advance(500ms);
    // The second move runs its own full second from 50 to 0, so half a second in it shows 25.
    EXPECT_EQ(layer->presentation().position, QPointF(25, 0));
}

// Every animatable property of a layer changed in one 1 s transaction, with one of them (or none) listed as not
// animated: half-way through, the listed one shows its new value and every other one is half-way there.
TEST_F(LayerAnimation, APropertyListedAsNotAnimatedChangesAtOnceAndTheOthersStillAnimate) {
    using P = LayerProperty;
    struct Shown {
        QRectF bounds;
        QPointF position;
        LayerTransform transform;
        double opacity;
        QColor background;
        double cornerRadius;
    };
    const Shown before{{0, 0, 100, 100}, {0, 0}, {}, 1.0, QColor(0, 0, 0), 0.0};
    const Shown after{{0, 0, 300, 200}, {100, 50}, LayerTransform::translation(40, 20), 0.0, QColor(Qt::white), 10};
    const Shown halfWay{{0, 0, 200, 150}, {50, 25}, LayerTransform::translation(20, 10), 0.5, QColor(128, 128, 128), 5};
    const std::optional<P> cases[] = {std::nullopt, P::Bounds,          P::Position,    P::Transform,
                                      P::Opacity,   P::BackgroundColor, P::CornerRadius};
    for (const std::optional<P>& listed : cases) {
        SCOPED_TRACE(listed ? int(*listed) : 0);
        auto layer = Layer::make();
        // Transform, opacity and corner radius are not set, so their defaults have to match the
        // values in before.
        layer->setBounds(before.bounds);
        layer->setPosition(before.position);
        layer->setBackgroundColor(before.background);
        if (listed)
            layer->setNonAnimatedProperties({*listed});
        clock.settle();
        {
            ScopedTransaction transaction(1.0);
            layer->setBounds(after.bounds);
            layer->setPosition(after.position);
            layer->setTransform(after.transform);
            layer->setOpacity(after.opacity);
            layer->setBackgroundColor(after.background);
            layer->setCornerRadius(after.cornerRadius);
        }
        clock.advance(500ms);
        const LayerPresentation shown = layer->presentation();
        // An empty optional equals no property, so the nullopt case expects halfWay throughout.
        auto expected = [&](P property) { return listed == property ? after : halfWay; };
        EXPECT_EQ(shown.bounds, expected(P::Bounds).bounds);
        EXPECT_EQ(shown.position, expected(P::Position).position);
        EXPECT_EQ(shown.transform, expected(P::Transform).transform);
        EXPECT_DOUBLE_EQ(shown.opacity, expected(P::Opacity).opacity);
        // Halfway between 0 and 255 is 127.5, which a colour channel may round either way; the
        // tolerance accepts both 127 and 128.
        EXPECT_NEAR(shown.backgroundColor.redF(), expected(P::BackgroundColor).background.redF(), 0.01);
        EXPECT_DOUBLE_EQ(shown.cornerRadius, expected(P::CornerRadius).cornerRadius);
        clock.advance(500ms);
        EXPECT_FALSE(layer->isAnimating(clock.now()));
    }
}

TEST_F(LayerAnimation, ListingAMovingPropertyAsNotAnimatedEndsItsAnimationAtTheNextChange) {
    auto layer = Layer::make();
    clock.settle();
    {
        ScopedTransaction transaction(1.0);
        layer->setOpacity(0.0);
    }
    // A quarter of the way from 1 to 0 leaves 0.75 showing.
    clock.advance(250ms);
    layer->setNonAnimatedProperties({LayerProperty::Opacity});
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 0.75); // listing alone changes nothing shown
    {
        ScopedTransaction transaction(1.0);
        layer->setOpacity(0.5);
    }
    // The new value shows at once despite the 1 s transaction, and the fade towards 0 that was
    // still running is dropped.
    EXPECT_DOUBLE_EQ(layer->presentation().opacity, 0.5);
    EXPECT_FALSE(layer->isAnimating(clock.now()));
}

TEST(LayerLayout, ConstrainToSuperlayerFollowsTheSuperlayersBounds) {
    auto root = Layer::make("root");
    root->setLayoutManager(std::make_shared<ConstraintLayoutManager>());
    root->setBounds({0, 0, 640, 480});
    auto child = Layer::make("child");
    root->addSublayer(child);
    // The offset of 10 is added to the origin and also to the size, so it is no inset: 640 + 10 =
    // 650 wide and 480 + 10 = 490 high, reaching past the superlayer's far edges.
    child->constrainToSuperlayer(10);
    ASSERT_EQ(child->constraints().size(), 4u);
    root->layoutIfNeeded();
    EXPECT_EQ(child->frame(), QRectF(10, 10, 650, 490));

    // New bounds only mark the layout as needed; layoutIfNeeded() then solves the same constraints
    // again, giving 100 + 10 = 110 each way.
    root->setBounds({0, 0, 100, 100});
    EXPECT_TRUE(root->needsLayout());
    root->layoutIfNeeded();
    EXPECT_EQ(child->frame(), QRectF(10, 10, 110, 110));
}
