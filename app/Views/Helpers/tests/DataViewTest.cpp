// The state inspector's tree: key order, the shapes of nested values, one-line scalars, and a live store.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Views/Helpers/DataView.h"
#include "app/Views/Helpers/WorldDataView.h"

#include <QScrollBar>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <vector>

namespace mbw {
namespace {

// Every row in display order as (depth, text); the root row has depth 0.
std::vector<std::pair<int, QString>> rows(QTreeWidget& tree) {
    std::vector<std::pair<int, QString>> out;
    // The iterator goes depth first, a parent before its children, and also visits rows inside
    // collapsed parents, so the result does not depend on what is expanded.
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        int depth = 0;
        // Depth is the number of ancestors; a top-level item has a null parent() and so gets 0.
        for (auto* up = (*it)->parent(); up; up = up->parent())
            ++depth;
        out.emplace_back(depth, (*it)->text(0));
    }
    return out;
}

using Rows = std::vector<std::pair<int, QString>>;

Json parse(const char* text) { return Json::parse(text); }

TEST(DataViewTest, KeysSortByCodePointCapitalsFirst) {
    struct Case {
        const char* json;
        std::vector<QString> order;
    };
    // The order is by code point, not by locale or number: B (0x42) comes before a (0x61), z
    // (0x7A) before é (0xE9), and "10" before "9" because 1 is less than 9. In the decomposed case
    // a raw comparison would put e (0x65) before f (0x66); sorting by the composed form puts it
    // after, while the row keeps the key as it was spelled.
    const std::vector<Case> cases{
        {R"({"b": 1, "B": 2, "a": 3})", {"B: 2", "a: 3", "b: 1"}},
        {R"({"z": 1, "é": 2, "f": 3, "Z": 4})", {"Z: 4", "f: 3", "z: 1", "é: 2"}},
        // A decomposed é sorts as the composed one would.
        {"{\"e\\u0301\": 1, \"f\": 2}", {"f: 2", "e\u0301: 1"}},
        {R"({"10": 1, "9": 2, "_": 3})", {"10: 1", "9: 2", "_: 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        DataView view;
        view.setRoot(parse(c.json));
        std::vector<QString> seen;
        for (const auto& [depth, text] : rows(view)) {
            // Depth 0 is the unnamed root, which is not a key.
            if (depth == 1)
                seen.push_back(text);
        }
        EXPECT_EQ(seen, c.order);
    }
}

TEST(DataViewTest, NestedValuesOpenOneLevelFurtherInEveryTime) {
    DataView view;
    view.setRoot(parse(R"({
        "name": "Camera \"1\"",
        "scale": 0.5,
        "on": true,
        "nested": {"inner": {"deep": 1}, "empty": {}},
        "list": [{"b": 2, "a": 1}, {"c": "x"}],
        "none": [],
        "numbers": [1, 2, 3],
        "mixed": [{"a": 1}, 2]
    })"));
    // An array made up only of objects opens into rows named by index. An array holding a scalar,
    // even beside an object as in "mixed", stays on one line as compact JSON. An empty array gets
    // a child row "[]", an empty object just its own row. Strings appear without JSON quotes or
    // escapes.
    const Rows expected{
        {0, ""},
        {1, "list"},
        {2, "0"},
        {3, "a: 1"},
        {3, "b: 2"},
        {2, "1"},
        {3, "c: x"},
        {1, "mixed: [{\"a\":1},2]"},
        {1, "name: Camera \"1\""},
        {1, "nested"},
        {2, "empty"},
        {2, "inner"},
        {3, "deep: 1"},
        {1, "none"},
        {2, "[]"},
        {1, "numbers: [1,2,3]"},
        {1, "on: true"},
        {1, "scale: 0.5"},
    };
    EXPECT_EQ(rows(view), expected);

    // Every level really is drawn 10 pixels further in, and nothing collapses.
    view.resize(300, 600);
    view.show();
    // By the expected rows, the root's first child is "list" and that one's first child is "0", so
    // the two differences measure the steps from depth 0 to 1 and from 1 to 2.
    QTreeWidgetItem* root = view.topLevelItem(0);
    QTreeWidgetItem* list = root->child(0);
    QTreeWidgetItem* first = list->child(0);
    EXPECT_EQ(view.visualItemRect(list).left() - view.visualItemRect(root).left(), 10);
    EXPECT_EQ(view.visualItemRect(first).left() - view.visualItemRect(list).left(), 10);
    for (QTreeWidgetItemIterator it(&view); *it; ++it)
        EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded()) << (*it)->text(0).toStdString();
}

TEST(DataViewTest, ScalarsStayOnOneLineCutAtTheEnd) {
    // Each line break character becomes one space, so "\n" gives one and "\r\n" gives two.
    EXPECT_EQ(DataView::lineFor(QStringLiteral("title"), Json("first\nsecond\r\nthird")),
              QStringLiteral("title: first second  third"));
    DataView view;
    const QString longValue(500, u'x');
    // "long" sorts before "short", so child(0) is the row that cannot fit into 200 pixels and
    // child(1) is the ordinary row it is measured against.
    view.setRoot(Json::object({{"long", longValue.toStdString()}, {"short", "y"}}));
    view.resize(200, 200);
    view.show();
    QTreeWidgetItem* root = view.topLevelItem(0);
    EXPECT_EQ(view.textElideMode(), Qt::ElideRight);
    EXPECT_EQ(view.visualItemRect(root->child(0)).height(), view.visualItemRect(root->child(1)).height())
        << "a long value never wraps into a taller row";
}

TEST(DataViewTest, ANewRootKeepsWhereTheReaderHasScrolledTo) {
    // Two hundred rows are far more than a view 200 pixels high can show, so there is something to
    // scroll. The numbers are padded to three digits, which keeps key order and number order the
    // same.
    Json many = Json::object();
    for (int i = 0; i < 200; ++i)
        many[QStringLiteral("key%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()] = i;
    DataView view;
    view.resize(200, 200);
    view.show();
    view.setRoot(many);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    const int scrolled = view.verticalScrollBar()->value();
    // At 0 the final comparison would also pass for a view that jumps back to the top, so the test
    // stops here instead.
    ASSERT_GT(scrolled, 0);
    // Changes the value of an existing key: the number of rows, and with it the scroll range,
    // stays the same.
    many["key100"] = "changed";
    view.setRoot(many);
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
}

class WorldDataViewTest : public store_tests::AppStoreFixture {};

TEST_F(WorldDataViewTest, ShowsTheWholeStateAndFollowsEveryChange) {
    // The store is declared before the inspector that shows its slice, so it is destroyed after
    // it.
    auto store = makeStore(twoScenes());
    WorldDataView inspector(store->worldSlice());
    auto* tree = inspector.findChild<DataView*>();
    ASSERT_NE(tree, nullptr);

    std::vector<QString> topLevel;
    for (const auto& [depth, text] : rows(*tree)) {
        if (depth == 1)
            topLevel.push_back(text);
    }
    EXPECT_EQ(topLevel, (std::vector<QString>{"recording", "render", "scenes", "ui"}));
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QString()) << "the root's label is empty";

    const auto hasRow = [&](const QString& text) {
        // Reads the rows anew on every call; a list taken once would still show the state before
        // the dispatch. The text must match a whole row, at any depth.
        const Rows all = rows(*tree);
        return std::any_of(all.begin(), all.end(), [&](const auto& row) { return row.second == text; });
    };
    EXPECT_TRUE(hasRow(QStringLiteral("name: Two")));

    store->dispatch(OveltaVidmixStore::worldAction(two, SceneActions::ChangeName{QStringLiteral("Renamed")}));
    clock.settle();
    EXPECT_TRUE(hasRow(QStringLiteral("name: Renamed"))) << "the same window shows the new name";
    // Together with the line above this shows that the row was replaced, not that a second one was
    // added.
    EXPECT_FALSE(hasRow(QStringLiteral("name: Two")));

    store->dispatch(WorldActions::Ui{UIActions::ToggleDebugMode{}});
    clock.settle();
    EXPECT_TRUE(hasRow(QStringLiteral("debugMode: true")));
}

} // namespace
} // namespace mbw
