/*
 * Exercises arrays of mixed objects, each stored as a type name with a payload. A small family of
 * shapes and a factory stand in for real model classes: writing asks each object for its type name
 * and payload, and reading hands both to the factory and keeps the results that belong to the
 * wanted family. The tests fix the rule that a bad element is dropped with one warning while its
 * neighbours keep their order.
 */
#include "MBWVideo2/Model/Serialization/Polymorphic.h"

#include <gtest/gtest.h>

using namespace mbw;

namespace {

// Holds the shared label and its reading and writing, so the concrete shapes differ only in their
// type name. That makes the label show which element was read and the dynamic class show which
// type was chosen.
class Shape : public PolymorphicSerializable {
public:
    QString label;
    // A payload without a label reads as an empty label and does not fail.
    void readJSON(const Json& object) override { label = json::string(object, "label").value_or(QString()); }
    void writeJSON(Json& object) const override { object["label"] = json::toStd(label); }
};
class Circle final : public Shape {
public:
    QString serializerTypeName() const override { return QStringLiteral("Circle"); }
};
class Square final : public Shape {
public:
    QString serializerTypeName() const override { return QStringLiteral("Square"); }
};
// Serializable, but not a Shape.
class Note final : public PolymorphicSerializable {
public:
    QString serializerTypeName() const override { return QStringLiteral("Note"); }
    void readJSON(const Json&) override {}
    void writeJSON(Json&) const override {}
};

// Returns null for a type name it does not know. It does make a Note, although that is no Shape,
// so the tests can reach the case where the factory succeeds but the object is of the wrong
// family.
class ShapeFactory final : public PolymorphicSerializationFactory {
public:
    std::shared_ptr<PolymorphicSerializable> createFromTypeAndJSON(const QString& typeName,
                                                                   const Json& jsonDict) const override {
        std::shared_ptr<PolymorphicSerializable> made;
        if (typeName == QLatin1String("Circle"))
            made = std::make_shared<Circle>();
        else if (typeName == QLatin1String("Square"))
            made = std::make_shared<Square>();
        else if (typeName == QLatin1String("Note"))
            made = std::make_shared<Note>();
        if (made)
            made->readJSON(jsonDict);
        return made;
    }
};

// Builds one element in stored form: item("Circle", "c") is
// {"type":"Circle","payload":{"label":"c"}}.
Json item(const char* type, const char* label) {
    return Json{{"type", type}, {"payload", {{"label", label}}}};
}

// Reduces a list to its labels in order, so one comparison checks content, count and sequence. It
// dereferences each pointer, so the list must hold no null.
std::vector<QString> labels(const std::vector<std::shared_ptr<Shape>>& shapes) {
    std::vector<QString> out;
    for (const auto& shape : shapes)
        out.push_back(shape->label);
    return out;
}

} // namespace

TEST(PolymorphicArray, WritesTypeAndPayloadPerObjectInOrder) {
    auto circle = std::make_shared<Circle>();
    circle->label = QStringLiteral("c");
    auto square = std::make_shared<Square>();
    square->label = QStringLiteral("s");
    const std::vector<std::shared_ptr<Shape>> shapes{circle, square};
    const Json written = writePolymorphicArray(shapes);
    EXPECT_EQ(written, Json::array({item("Circle", "c"), item("Square", "s")}));
    // Comparing the dumped text as well fixes the key order, with type before payload.
    EXPECT_EQ(written.dump(), R"([{"type":"Circle","payload":{"label":"c"}},{"type":"Square","payload":{"label":"s"}}])");
    const auto items = toJSONPolymorphic(shapes);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].type, QStringLiteral("Square"));
    // Compares pointers, not contents: the item must refer to the same object that was passed in.
    EXPECT_EQ(items[1].payload, square);
    EXPECT_EQ(PolymorphicItem<Shape>().type, QStringLiteral("___unknown___"));
}

// The bad element sits between two good ones, so the test shows that reading goes on after it and
// that the survivors keep their order.
TEST(PolymorphicArray, ABadElementCostsOnlyItself) {
    struct Case {
        const char* what;
        Json bad;
        const char* warning;
    };
    // The rows cover a bad payload, a bad type, an element the factory cannot turn into a Shape,
    // and an element that is no object. A Note gets the same warning as an unknown type, though
    // the factory made one.
    const Case cases[] = {
        {"payload is a number", Json{{"type", "Circle"}, {"payload", 5}}, "no payload object"},
        {"payload missing", Json{{"type", "Circle"}}, "no payload object"},
        {"type is a number", Json{{"type", 3}, {"payload", Json::object()}}, "no type"},
        {"type missing", Json{{"payload", Json::object()}}, "no type"},
        {"unknown type", item("Triangle", "t"), "cannot make a \"Triangle\""},
        {"type of another family", item("Note", "n"), "cannot make a \"Note\""},
        {"element is a number", Json(7), "not an object"},
        {"element is a string", Json("Circle"), "not an object"},
        {"element is null", Json(), "not an object"},
        {"element is an array", Json::array({item("Circle", "x")}), "not an object"},
    };
    const ShapeFactory factory;
    for (const auto& c : cases) {
        const Json array = Json::array({item("Circle", "first"), c.bad, item("Square", "third")});
        ReadWarnings warnings;
        const auto made = mapPolymorphic<Shape>(array, factory, &warnings, QStringLiteral("inputs"));
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(labels(*made), (std::vector<QString>{QStringLiteral("first"), QStringLiteral("third")})) << c.what;
        // The square was third in the input but is at index 1 here, because the skipped element
        // leaves no gap.
        EXPECT_TRUE(std::dynamic_pointer_cast<Circle>((*made)[0])) << c.what;
        EXPECT_TRUE(std::dynamic_pointer_cast<Square>((*made)[1])) << c.what;
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        // The number in the warning is the position in the input array, counted from zero; the bad
        // element is at 1.
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("inputs 1 skipped: "))) << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(QString::fromUtf8(c.warning))) << warnings[0].toStdString();
    }
}

// The field starts with one shape, labelled "kept", so a field left alone can be told from one
// that was emptied.
TEST(PolymorphicArray, ReadingAFieldTable) {
    const ShapeFactory factory;
    auto keep = std::make_shared<Circle>();
    keep->label = QStringLiteral("kept");
    struct Case {
        const char* what;
        Json object;
        std::vector<QString> expected;
        std::size_t warnings;
    };
    // Only a real array replaces the field. An absent key is silent, a value of the wrong kind
    // costs one warning, and [1, 2] gives two warnings and an empty field, because the array
    // itself was readable.
    const std::vector<Case> cases{
        {"key absent leaves the field", Json{{"other", 1}}, {QStringLiteral("kept")}, 0},
        {"not an array leaves the field", Json{{"inputs", "Circle"}}, {QStringLiteral("kept")}, 1},
        {"an object leaves the field", Json{{"inputs", item("Circle", "x")}}, {QStringLiteral("kept")}, 1},
        {"empty array empties the field", Json{{"inputs", Json::array()}}, {}, 0},
        {"two items and a number", Json{{"inputs", Json::array({item("Circle", "a"), item("Square", "b"), 4})}},
         {QStringLiteral("a"), QStringLiteral("b")}, 1},
        {"all bad", Json{{"inputs", Json::array({1, 2})}}, {}, 2},
    };
    for (const auto& c : cases) {
        // Field and warnings are made anew for each row, so that no result carries over to the
        // next.
        std::vector<std::shared_ptr<Shape>> field{keep};
        ReadWarnings warnings;
        readPolymorphicArray(c.object, "inputs", field, factory, &warnings);
        EXPECT_EQ(labels(field), c.expected) << c.what;
        EXPECT_EQ(warnings.size(), c.warnings) << c.what;
    }
    // Without a warning list nothing is reported and nothing breaks.
    std::vector<std::shared_ptr<Shape>> field;
    readPolymorphicArray(Json{{"inputs", Json::array({1, item("Circle", "a")})}}, "inputs", field, factory);
    EXPECT_EQ(labels(field), std::vector<QString>{QStringLiteral("a")});
}

TEST(PolymorphicArray, WrittenArraysReadBackEqual) {
    const ShapeFactory factory;
    std::vector<std::shared_ptr<Shape>> shapes;
    for (int i = 0; i < 5; ++i) {
        // Even numbers become circles and odd ones squares, giving three and two. Both branches
        // are converted to the base pointer because the conditional operator needs a common type.
        std::shared_ptr<Shape> shape = i % 2 ? std::shared_ptr<Shape>(std::make_shared<Square>())
                                             : std::shared_ptr<Shape>(std::make_shared<Circle>());
        shape->label = QStringLiteral("shape %1").arg(i);
        shapes.push_back(shape);
    }
    const auto back = mapPolymorphic<Shape>(writePolymorphicArray(shapes), factory);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        EXPECT_EQ((*back)[i]->serializerTypeName(), shapes[i]->serializerTypeName());
        EXPECT_EQ((*back)[i]->label, shapes[i]->label);
    }
    // A value that is not an array gives no list at all, which a caller can tell from an empty
    // list.
    EXPECT_FALSE(mapPolymorphic<Shape>(Json::object(), factory).has_value());
}
