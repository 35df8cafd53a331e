// The case properties every action enumeration offers: the getter gives the payload of its own case only, the
// setter replaces a payload only while the action is that case and the value is present, an in-place change writes
// back by the same rule, and the text is "caseName(payload)". One table row per case of every enumeration.
#include "StateTestSupport.h"

#include "app/Model/Store/WorldActions.h"

#include <limits>
#include <type_traits>

#include <utility>
#include <variant>
#include <vector>

using namespace mbw;
using state_tests::PlainStream;

namespace {

// The text of an action of case `value`, read off the case itself before any action holds it: the table is built
// by copies, and a copy that loses a member would otherwise set what the checks expect.
template <typename Case>
QString caseText(const Case& value) {
    return QString::fromLatin1(Case::caseName) + QLatin1Char('(') + value.payloadDescription() + QLatin1Char(')');
}

// Two actions of the same case with different payloads (alike for a case without one), and the text each should
// read as.
template <typename Enum>
struct Row {
    template <typename A, typename B>
    Row(const A& a, const B& b) : first(a), second(b), firstText(caseText(a)), secondText(caseText(b)) {}
    Enum first;
    Enum second;
    QString firstText;
    QString secondText;
};

// One row per case, in the enumeration's declared order.
template <typename Enum>
using Rows = std::vector<Row<Enum>>;

template <typename Enum, typename Case>
void checkCase(const Rows<Enum>& rows, std::size_t row, std::size_t caseIndex) {
    const Enum& action = rows[row].first;
    const bool own = row == caseIndex;
    const QString before = rows[row].firstText;
    SCOPED_TRACE(before.toStdString() + " seen as case " + Case::caseName);

    EXPECT_EQ(action.template is<Case>(), own);
    EXPECT_EQ(action.template get<Case>().has_value(), own);

    // Writing an absent value never changes the action.
    Enum absent = action;
    absent.template set<Case>(std::nullopt);
    EXPECT_EQ(absent.description(), before);

    // Writing the other payload of this case: replaced on its own case, ignored on every other.
    const std::optional<Case> replacement = rows[caseIndex].second.template get<Case>();
    ASSERT_TRUE(replacement.has_value());
    Enum written = action;
    written.template set<Case>(replacement);
    EXPECT_EQ(written.description(), own ? rows[row].secondText : before);
    EXPECT_EQ(written.payload().index(), row);

    // An in-place change that ends with a value writes it back by the same rule; one that ends absent is dropped.
    Enum changed = action;
    changed.template modify<Case>([&replacement](std::optional<Case>& value) {
        if (value)
            value = replacement;
    });
    EXPECT_EQ(changed.description(), own ? rows[row].secondText : before);
    Enum emptied = action;
    emptied.template modify<Case>([](std::optional<Case>& value) { value.reset(); });
    EXPECT_EQ(emptied.description(), before);
}

template <typename Enum, std::size_t... I>
void checkEnumeration(const Rows<Enum>& rows, std::index_sequence<I...>) {
    using Payload = typename Enum::Payload;
    ASSERT_EQ(rows.size(), std::variant_size_v<Payload>) << "one row per case";
    for (std::size_t row = 0; row < rows.size(); ++row) {
        ASSERT_EQ(rows[row].first.payload().index(), row) << "rows in declared order";
        ASSERT_EQ(rows[row].second.payload().index(), row);
        (checkCase<Enum, std::variant_alternative_t<I, Payload>>(rows, row, I), ...);

        // "caseName(payload)", the payload's own text, whatever copies made the table.
        EXPECT_EQ(rows[row].first.description(), rows[row].firstText);
        EXPECT_EQ(rows[row].second.description(), rows[row].secondText);
        const QString text = rows[row].first.description();
        EXPECT_TRUE(text.startsWith(rows[row].first.caseName() + QLatin1Char('('))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1Char(')'))) << text.toStdString();
    }
}

template <typename Enum>
void checkEnumeration(const Rows<Enum>& rows) {
    checkEnumeration(rows, std::make_index_sequence<std::variant_size_v<typename Enum::Payload>>{});
}

template <typename T>
concept CanWriteClearAll = requires(T action) { action.setClearAll(std::nullopt); };

StreamRef plain(const QString& name) { return std::make_shared<PlainStream>(name); }

Rows<StreamActions> streamRows() {
    using S = StreamActions;
    return {
        {S::ChangeName{QStringLiteral("a")}, S::ChangeName{QStringLiteral("b")}},
        {S::SetConnected{false}, S::SetConnected{true}},
        {S::ChangeFPS{24}, S::ChangeFPS{60}},
        {S::ResetScaleAndPositionToIdentity{}, S::ResetScaleAndPositionToIdentity{}},
        {S::ResetScaleAndPosition{ResizeParams::resizeWithPercentage(QSizeF(1920, 1080), 0.5)},
         S::ResetScaleAndPosition{ResizeParams::defaultResizeAndReposition(QSizeF(1280, 720))}},
        {S::SetScale{QSizeF(1, 1)}, S::SetScale{QSizeF(2, 3)}},
        {S::SetSize{QSizeF(640, 480)}, S::SetSize{QSizeF(1280, 720)}},
        {S::AddToOffset{QSizeF(10, 5)}, S::AddToOffset{QSizeF(-1, 0.5)}},
        {S::TransportAction{::mbw::TransportAction::play}, S::TransportAction{::mbw::TransportAction::pause}},
        {S::SetAutoPlay{false}, S::SetAutoPlay{true}},
        {S::SetWindowDescriptor{WindowDescriptor(QStringLiteral("Editor"), std::nullopt,
                                                 WindowMatchMode::byAppNamePartialAndWindowTitlePartial)},
         S::SetWindowDescriptor{WindowDescriptor(QStringLiteral("Viewer"), QStringLiteral("Doc"),
                                                 WindowMatchMode::byAppNameExactAndWindowTitlePartial)}},
        {S::SetHighlightWhenCapturing{true}, S::SetHighlightWhenCapturing{false}},
        {S::SetFileToOpenOnAppStream{QUrl(QStringLiteral("file:///tmp/a.txt"))},
         S::SetFileToOpenOnAppStream{QUrl(QStringLiteral("file:///tmp/b.txt"))}},
        {S::SetAppBundleIDForAppStream{QStringLiteral("org.example.A.desktop")},
         S::SetAppBundleIDForAppStream{QStringLiteral("org.example.B.desktop")}},
        {S::SetAppDescriptionAppStream{ApplicationDescription(nullptr, QStringLiteral("org.example.A.desktop"))},
         S::SetAppDescriptionAppStream{ApplicationDescription(nullptr, QStringLiteral("org.example.B.desktop"))}},
        {S::SetOpenWhenStartingStream{true}, S::SetOpenWhenStartingStream{false}},
        {S::SetCloseWhenStartingStream{true}, S::SetCloseWhenStartingStream{false}},
    };
}

Rows<SceneActions> sceneRows() {
    using S = SceneActions;
    const auto first = plain(QStringLiteral("first"));
    const auto second = plain(QStringLiteral("second"));
    return {
        {S::Select{first->id()}, S::Select{std::nullopt}},
        {S::DeselectAll{}, S::DeselectAll{}},
        {S::MoveItemsToNewPosition{{0}, 2}, S::MoveItemsToNewPosition{{1, 2}, 0}},
        {S::SetDeskOffset{QPointF(1, 2)}, S::SetDeskOffset{QPointF(3, 4)}},
        {S::AddToDeskOffset{QPointF(1, 2)}, S::AddToDeskOffset{QPointF(3, 4)}},
        {S::ChangeColor{QColor(Qt::red)}, S::ChangeColor{QColor(Qt::blue)}},
        {S::ChangeName{QStringLiteral("a")}, S::ChangeName{QStringLiteral("b")}},
        {S::AddStream{first, std::nullopt}, S::AddStream{second, true}},
        {S::RemoveStream{first->id()}, S::RemoveStream{second->id()}},
        {S::Stream{first, StreamActions::SetConnected{true}}, S::Stream{nullptr, StreamActions::SetConnected{false}}},
        {S::MoveStreamByOne{first->id(), true}, S::MoveStreamByOne{first->id(), false}},
    };
}

Rows<SceneListActions> sceneListRows() {
    using S = SceneListActions;
    const Scene a = state_tests::sceneNamed(QStringLiteral("A"));
    const Scene b = state_tests::sceneNamed(QStringLiteral("B"));
    return {
        {S::Select{a.id()}, S::Select{std::nullopt}},
        {S::Add{a, std::nullopt}, S::Add{b, true}},
        {S::Remove{a}, S::Remove{b}},
        {S::Duplicate{a}, S::Duplicate{b}},
        {S::DeselectAll{}, S::DeselectAll{}},
        {S::ClearAll{}, S::ClearAll{}},
        {S::SceneAction{a, SceneActions::DeselectAll{}}, S::SceneAction{b, SceneActions::ChangeName{QStringLiteral("B2")}}},
        {S::ShowSceneOnDesk{a}, S::ShowSceneOnDesk{b}},
        {S::ShowDesk{}, S::ShowDesk{}},
        {S::MoveItems{{0}, 1}, S::MoveItems{{2}, 0}},
    };
}

Rows<WorldActions> worldRows() {
    using W = WorldActions;
    return {
        {W::Scenes{SceneListActions::ShowDesk{}}, W::Scenes{SceneListActions::ClearAll{}}},
        {W::Render{VideoRecordingActions::SetTargetFrameRate{25}},
         W::Render{VideoRecordingActions::SetTargetFrameRate{50}}},
        {W::Recording{RecordAppAudio{true}}, W::Recording{SelectMicrophone{QStringLiteral("mic")}}},
        {W::Ui{UIActions::ToggleDebugMode{}}, W::Ui{UIActions::SetPropertiesShowing{false}}},
    };
}

Rows<UIActions> uiRows() {
    using U = UIActions;
    return {
        {U::SetPresentationShowing{false}, U::SetPresentationShowing{true}},
        {U::SetSceneListShowing{false}, U::SetSceneListShowing{true}},
        {U::SetPropertiesShowing{false}, U::SetPropertiesShowing{true}},
        {U::SetRecordingSettingsShowing{false}, U::SetRecordingSettingsShowing{true}},
        {U::ToggleDebugMode{}, U::ToggleDebugMode{}},
    };
}

Rows<VideoRecordingActions> renderRows() {
    using V = VideoRecordingActions;
    return {
        {V::SetViewSize{QSizeF(800, 600)}, V::SetViewSize{QSizeF(1024, 768)}},
        {V::SetTargetFrameRate{29.97}, V::SetTargetFrameRate{60}},
        {V::SetTargetFrameSize{QSizeF(1280, 720)}, V::SetTargetFrameSize{QSizeF(3840, 2160)}},
    };
}

} // namespace

TEST(ActionCaseProperties, HoldForEveryCaseOfEveryEnumeration) {
    {
        SCOPED_TRACE("StreamActions");
        checkEnumeration(streamRows());
    }
    {
        SCOPED_TRACE("SceneActions");
        checkEnumeration(sceneRows());
    }
    {
        SCOPED_TRACE("SceneListActions");
        checkEnumeration(sceneListRows());
    }
    {
        SCOPED_TRACE("WorldActions");
        checkEnumeration(worldRows());
    }
    {
        SCOPED_TRACE("UIActions");
        checkEnumeration(uiRows());
    }
    {
        SCOPED_TRACE("VideoRecordingActions");
        checkEnumeration(renderRows());
    }
}

TEST(ActionCaseProperties, NamedPropertiesOfTheWorldActions) {
    WorldActions ui = WorldActions::Ui{UIActions::SetSceneListShowing{false}};
    EXPECT_FALSE(ui.scenes().has_value());
    EXPECT_FALSE(ui.isScenes());
    EXPECT_TRUE(ui.isUi());
    ASSERT_TRUE(ui.ui().has_value());
    EXPECT_EQ(ui.ui()->action.setSceneListShowing()->showing, false);

    // A present scene-list payload written into a ui action leaves it a ui action, as it was.
    ui.setScenes(WorldActions::Scenes{SceneListActions::ClearAll{}});
    EXPECT_TRUE(ui.isUi());
    EXPECT_EQ(ui.description(), QStringLiteral("ui(setSceneListShowing(false))"));

    // An absent value written into a scenes action leaves its payload.
    WorldActions scenes = WorldActions::Scenes{SceneListActions::ShowDesk{}};
    scenes.setScenes(std::nullopt);
    EXPECT_EQ(scenes.description(), QStringLiteral("scenes(showDesk())"));
    scenes.setScenes(WorldActions::Scenes{SceneListActions::ClearAll{}});
    EXPECT_EQ(scenes.description(), QStringLiteral("scenes(clearAll())"));
}

TEST(ActionCaseProperties, SelectWithoutIdentifierIsPresentHoldingNone) {
    SceneListActions select = SceneListActions::Select{std::nullopt};
    EXPECT_TRUE(select.isSelect());
    ASSERT_TRUE(select.select().has_value());
    EXPECT_FALSE(select.select()->id.has_value());

    // Writing a present value that holds no identifier turns a select with one into a select with none.
    SceneListActions chosen = SceneListActions::Select{QUuid::createUuid()};
    chosen.setSelect(SceneListActions::Select{std::nullopt});
    EXPECT_TRUE(chosen.isSelect());
    EXPECT_FALSE(chosen.select()->id.has_value());

    SceneActions streamSelect = SceneActions::Select{std::nullopt};
    ASSERT_TRUE(streamSelect.select().has_value());
    EXPECT_FALSE(streamSelect.select()->id.has_value());
}

TEST(ActionCaseProperties, ClearAllIsPresentOnlyOnItsOwnCase) {
    const SceneListActions clear = SceneListActions::ClearAll{};
    EXPECT_TRUE(clear.clearAll().has_value());
    EXPECT_TRUE(clear.isClearAll());
    for (const auto& row : sceneListRows()) {
        const SceneListActions& other = row.first;
        if (other.isClearAll())
            continue;
        EXPECT_FALSE(other.clearAll().has_value()) << other.caseName().toStdString();
        EXPECT_FALSE(other.isClearAll());
    }
    // Read-only: no setter exists for a case without payload.
    static_assert(!CanWriteClearAll<SceneListActions>);
}

TEST(ActionCaseProperties, TextShowsTheNestingWithPayloadValues) {
    const auto stream = plain(QStringLiteral("cam"));
    const Scene scene = state_tests::sceneNamed(QStringLiteral("Intro"));
    const WorldActions move = WorldActions::Scenes{SceneListActions::SceneAction{
        scene, SceneActions::Stream{stream, StreamActions::AddToOffset{QSizeF(10, 5)}}}};
    const QString text = move.description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("scenes(sceneAction("))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(", addToOffset((10.0, 5.0)))))"))) << text.toStdString();
    EXPECT_TRUE(text.contains(stream->description())) << text.toStdString();

    EXPECT_EQ(WorldActions(WorldActions::Render{VideoRecordingActions::SetTargetFrameRate{
                               std::numeric_limits<double>::quiet_NaN()}})
                  .description(),
              QStringLiteral("render(setTargetFrameRate(nan))"));
    EXPECT_EQ(WorldActions(WorldActions::Recording{SelectMicrophone{std::nullopt}}).description(),
              QStringLiteral("recording(selectMicrophone(nil))"));
    EXPECT_EQ(StreamActions(StreamActions::TransportAction{::mbw::TransportAction::play}).description(),
              QStringLiteral("transportAction(play)"));
}

namespace {

// Copies and moves of every case keep its case and payload, whatever the target held before; an action assigned
// to itself is unchanged by a copy and still usable after a move. Moves are declared noexcept: every payload's
// move must not throw, or a reallocating container would end the program. Both payloads of every row: the first is
// often a case's default values, which a copy that lost a member would still show.
template <typename Enum>
void checkValueSemantics(const Rows<Enum>& rows) {
    static_assert(std::is_nothrow_move_constructible_v<typename Enum::Payload>);
    static_assert(std::is_nothrow_move_assignable_v<typename Enum::Payload>);
    for (std::size_t value = 0; value < 2 * rows.size(); ++value) {
        const std::size_t row = value / 2;
        const Row<Enum>& next = rows[(row + 1) % rows.size()];
        const Enum& original = value % 2 ? rows[row].second : rows[row].first;
        const QString text = value % 2 ? rows[row].secondText : rows[row].firstText;
        const Enum& other = value % 2 ? next.first : next.second;
        const QString otherText = value % 2 ? next.firstText : next.secondText;
        SCOPED_TRACE(text.toStdString());

        Enum copied(original);
        EXPECT_EQ(copied.description(), text);
        EXPECT_EQ(copied.payload().index(), row);

        Enum assigned = other;
        assigned = original;
        EXPECT_EQ(assigned.description(), text);
        EXPECT_EQ(assigned.payload().index(), row);

        Enum moved(std::move(copied));
        EXPECT_EQ(moved.description(), text);

        Enum moveAssigned = other;
        moveAssigned = std::move(moved);
        EXPECT_EQ(moveAssigned.description(), text);
        EXPECT_EQ(moveAssigned.payload().index(), row);

        // (Through a reference, as generic code meets it.)
        Enum& self = moveAssigned;
        moveAssigned = self;
        EXPECT_EQ(moveAssigned.description(), text);
        moveAssigned = std::move(self);
        EXPECT_EQ(moveAssigned.payload().index(), row);
        moveAssigned = original;
        EXPECT_EQ(moveAssigned.description(), text);

        // A moved-from action takes a new value and reads as it.
        copied = other;
        EXPECT_EQ(copied.description(), otherText);
        moved = std::move(copied);
        EXPECT_EQ(moved.description(), otherText);

        // Reallocation moves every element.
        std::vector<Enum> grown;
        for (int i = 0; i < 9; ++i)
            grown.push_back(i % 2 ? other : original);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(grown[static_cast<std::size_t>(i)].description(), i % 2 ? otherText : text);
    }
}

} // namespace

TEST(ActionValues, CopiesMovesAndSelfAssignmentKeepEveryCaseAndPayload) {
    {
        SCOPED_TRACE("StreamActions");
        checkValueSemantics(streamRows());
    }
    {
        SCOPED_TRACE("SceneActions");
        checkValueSemantics(sceneRows());
    }
    {
        SCOPED_TRACE("SceneListActions");
        checkValueSemantics(sceneListRows());
    }
    {
        SCOPED_TRACE("WorldActions");
        checkValueSemantics(worldRows());
    }
    {
        SCOPED_TRACE("UIActions");
        checkValueSemantics(uiRows());
    }
    {
        SCOPED_TRACE("VideoRecordingActions");
        checkValueSemantics(renderRows());
    }
}

// The text of the nested cases reads the same as the inner action's own, with the case around it.
TEST(ActionValues, NestedCasesShowTheInnerActionsText) {
    const SceneListActions inner = SceneListActions::MoveItems{{0, 2}, 1};
    EXPECT_EQ(WorldActions(WorldActions::Scenes{inner}).description(),
              QStringLiteral("scenes(") + inner.description() + QLatin1Char(')'));
    EXPECT_EQ(WorldActions(WorldActions::Render{VideoRecordingActions::SetTargetFrameRate{25}}).description(),
              QStringLiteral("render(setTargetFrameRate(25.0))"));
    EXPECT_EQ(WorldActions(WorldActions::Ui{UIActions::SetPropertiesShowing{true}}).description(),
              QStringLiteral("ui(setPropertiesShowing(true))"));
}
