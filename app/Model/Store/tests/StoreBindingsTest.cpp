// Two-way bindings: slice bindings read afresh and log when named, store bindings read their copy; a closure that
// gives no action does nothing; no binding names an undo step. And the remove buttons' image.

#include "app/Model/Store/tests/AppStoreFixture.h"

#include "app/Model/Store/Slices.h"
#include "app/Model/Store/StoreBindings.h"

#include "testing/ChannelLogCapture.h"

#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace store_tests {
namespace {

// The text given here is what log lines print after "key:", so the strings expected in
// ANamedSliceBindingLogsOneLinePerReadAndPerWrite depend on it.
const KeyPath<Scene, QString> sceneName(QStringLiteral("\\Scene.name"), &Scene::name);
const KeyPath<Scene, std::optional<QUuid>> selectedStream(QStringLiteral("\\Scene.selectedStreamID"),
                                                          &Scene::selectedStreamID);

// Turns a written value into the action a slice binding dispatches. The tests write QString() to
// reach the nullopt path, where the write must leave the store alone.
std::optional<SceneActions> rename(const QString& name) {
    if (name.isEmpty())
        return std::nullopt; // an empty name is no change
    return SceneActions(SceneActions::ChangeName{name});
}

class StoreBindingsTest : public AppStoreFixture {
protected:
    // The base fixture comes first, then the store, then the slice on scene one, since each is
    // built from the one before.
    void SetUp() override {
        AppStoreFixture::SetUp();
        store = makeStore(twoScenes());
        ofOne = sceneSlice(sceneListSlice(store), one);
        published = 0;
        watch = store->statePublisher().sink([this](const WorldState&) { ++published; });
        // Zeroed again after subscribing, so a state delivered by the subscription itself does not
        // count. Tests read this as the number of states published since SetUp.
        published = 0;
    }

    // Reads the store directly and not through a binding, so a test can tell a write that arrived
    // from a value the binding merely holds. The scene must still be in the list, because the
    // lookup is dereferenced unchecked.
    QString nameOfOne() const { return store->state().scenes[one.id()]->name; }

    testing_support::ChannelLogCapture log{{{&AppLogging::recording, &AppLogging::setRecording}}};
    std::shared_ptr<OveltaVidmixStore> store;
    std::shared_ptr<SceneSlice> ofOne;
    int published = 0;
    // Declared after published and so destroyed before it: the sink captures this and increments
    // that counter.
    platform::AnyCancellable watch;
};

// ---- Slice bindings

TEST_F(StoreBindingsTest, ASliceBindingReadsTheCurrentStateAndDispatchesOnTheSlice) {
    const auto binding = slice(ofOne, sceneName, rename);
    EXPECT_EQ(binding.get(), QStringLiteral("One"));
    binding.set(QStringLiteral("Intro"));
    EXPECT_EQ(nameOfOne(), QStringLiteral("Intro"));
    // The fixture's copy still has the name One while the store already says Intro. The action
    // reaches the live scene all the same, so a stale copy is enough to say which scene is meant.
    store->dispatch(OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{QStringLiteral("Elsewhere")}));
    EXPECT_EQ(binding.get(), QStringLiteral("Elsewhere")) << "a change made elsewhere shows on the next read";
}

TEST_F(StoreBindingsTest, AWriteThatYieldsNoActionDispatchesAndLogsNothing) {
    const auto named = slice(ofOne, std::optional<QString>(QStringLiteral("Title")), sceneName, rename);
    const auto unnamed = slice(ofOne, sceneName, rename);
    // The slice bindings yield no action because the text is empty; this closure yields none
    // whatever is written, so a non-empty value tests the store binding.
    const auto copy = getAndDispatch(one, store->actionHandler(), sceneName, [](const QString&) {
        return std::optional<WorldActions>();
    });
    log.clear();
    named.set(QString());
    unnamed.set(QString());
    copy.set(QStringLiteral("anything"));
    // Stricter than comparing the name: even publishing an unchanged state would raise the count.
    EXPECT_EQ(published, 0);
    EXPECT_EQ(nameOfOne(), QStringLiteral("One"));
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(StoreBindingsTest, ANamedSliceBindingLogsOneLinePerReadAndPerWrite) {
    const auto binding = slice(ofOne, std::optional<QString>(QStringLiteral("Title")), sceneName, rename);
    log.clear();
    EXPECT_EQ(binding.get(), QStringLiteral("One"));
    binding.set(QStringLiteral("Intro"));
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(lines[0].rfind("Title: Self: UndoableObservableViewModel<SceneActions, Scene>:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" - key:\\Scene.name=One: take value from store"), std::string::npos) << lines[0];
    // The write line shows the action where the read line shows the value: "=changeName(" against
    // "=One".
    EXPECT_NE(lines[1].find(" - key:\\Scene.name=changeName("), std::string::npos) << lines[1] << ": the action";
    EXPECT_NE(lines[1].find("Intro"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("): dispatch action to store"), std::string::npos) << lines[1];
    EXPECT_EQ(log.lines()[0].level, spdlog::level::info);
}

// A name of nullopt and the overload without a name must behave alike, so both are read and
// written.
TEST_F(StoreBindingsTest, AnUnnamedSliceBindingLogsNothing) {
    const auto binding = slice(ofOne, std::nullopt, sceneName, rename);
    const auto bare = slice(ofOne, sceneName, rename);
    log.clear();
    binding.get();
    binding.set(QStringLiteral("Intro"));
    bare.get();
    bare.set(QStringLiteral("Outro"));
    EXPECT_EQ(nameOfOne(), QStringLiteral("Outro"));
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(StoreBindingsTest, ALogLineWithOutsideTextKeepsToOneLine) {
    const auto binding = slice(ofOne, std::optional<QString>(QStringLiteral("Title")), sceneName, rename);
    log.clear();
    // The write line includes the action's text, which carries this line break. Printed raw, its
    // second half would look like a log entry of its own.
    binding.set(QStringLiteral("Evil\nSaving app state to storage... done"));
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
}

// ---- Store bindings

TEST_F(StoreBindingsTest, AStoreBindingKeepsReadingItsCopyAndDispatchesOnTheStore) {
    // The closure builds the complete world action itself, because this binding hands it to the
    // store's handler and no slice is there to address the scene.
    const auto binding = getAndDispatch(one, store->actionHandler(), sceneName, [this](const QString& name) {
        return std::optional<WorldActions>(
            OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{name}));
    });
    log.clear();
    binding.set(QStringLiteral("Intro"));
    EXPECT_EQ(nameOfOne(), QStringLiteral("Intro"));
    EXPECT_EQ(binding.get(), QStringLiteral("One")) << "the copy it was made with";
    EXPECT_TRUE(log.texts().empty()) << "store bindings log nothing";
}

TEST_F(StoreBindingsTest, TheOptionalFormsReadAbsentAsAbsentOrAsTheDefault) {
    Scene unselected = one;
    unselected.selectedStreamID.reset();
    // Records what the closure receives, which tells a call with an absent value from no call at
    // all.
    std::vector<std::optional<QUuid>> written;
    const auto optional = getAndDispatch(unselected, store->actionHandler(), selectedStream,
                                         [&](const std::optional<QUuid>& id) {
                                             written.push_back(id);
                                             return std::optional<WorldActions>(OveltaVidmixStore::worldAction(
                                                 one, SceneActions::Select{id}));
                                         });
    EXPECT_EQ(optional.get(), std::nullopt);
    optional.set(std::nullopt);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], std::nullopt) << "the absent value reaches the closure";
    // The scene started with stream a selected, so an empty selection proves that the absent value
    // was dispatched and applied.
    EXPECT_FALSE(store->state().scenes[one.id()]->selectedStreamID.has_value());

    // A fresh id that belongs to no stream in the scene, so a read can have got it only from the
    // default.
    const QUuid fallback = QUuid::createUuid();
    const auto withDefault = store->getAndDispatch(unselected, selectedStream, fallback, [&](const QUuid& id) {
        return std::optional<WorldActions>(OveltaVidmixStore::worldAction(one, SceneActions::Select{id}));
    });
    EXPECT_EQ(withDefault.get(), fallback);
    withDefault.set(b->id());
    EXPECT_EQ(store->state().scenes[one.id()]->selectedStreamID, b->id());
    EXPECT_EQ(withDefault.get(), fallback) << "still the copy";

    // A value that is present wins over the default. The store has b selected by now, but the copy
    // in one still has a, and that is what the binding reads.
    const auto present = store->getAndDispatch(one, selectedStream, fallback, [](const QUuid&) {
        return std::optional<WorldActions>();
    });
    EXPECT_EQ(present.get(), a->id());
}

TEST_F(StoreBindingsTest, NoBindingNamesAnUndoStep) {
    // Every change becomes a step here, so a name set by a binding would show.
    ASSERT_FALSE(store->onlyNamedActions());
    const auto manager = store->undoManager();
    const auto sliceBinding = slice(ofOne, std::optional<QString>(QStringLiteral("Title")), sceneName, rename);
    const auto storeBinding = store->getAndDispatch(one, sceneName, [this](const QString& name) {
        return std::optional<WorldActions>(OveltaVidmixStore::worldAction(one, SceneActions::ChangeName{name}));
    });
    // Counted relative to this point, so steps made earlier do not matter; the two writes below
    // must add exactly two.
    const std::size_t steps = manager->undoCount();
    sliceBinding.set(QStringLiteral("First"));
    EXPECT_EQ(manager->undoActionName(), QString());
    storeBinding.set(QStringLiteral("Second"));
    EXPECT_EQ(manager->undoActionName(), QString());
    EXPECT_EQ(manager->undoCount(), steps + 2);

    // The writes still change the state, as the final name shows, but being unnamed they add
    // nothing to the undo history.
    store->setOnlyNamedActions(true);
    sliceBinding.set(QStringLiteral("Third"));
    storeBinding.set(QStringLiteral("Fourth"));
    EXPECT_EQ(manager->undoCount(), steps + 2) << "as the application runs, binding writes make no step";
    EXPECT_EQ(nameOfOne(), QStringLiteral("Fourth"));
}

// ---- The remove buttons' image

TEST(RemoveTemplateImage, IsTheThemeIconOrElseOurMinusSign) {
    // Icon theme settings are shared by the whole process, so they are kept here and put back
    // below for later tests.
    const QString theme = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    const QString fallbackTheme = QIcon::fallbackThemeName();
    QTemporaryDir noThemes;
    // An empty folder as the search path, with a theme and fallback theme that do not exist there,
    // leaves no theme to supply the icon, so the built-in drawing must be used.
    QIcon::setThemeSearchPaths({noThemes.path()});
    QIcon::setThemeName(QStringLiteral("none"));
    QIcon::setFallbackThemeName(QStringLiteral("none"));

    const QIcon icon = removeTemplateImage();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(16, 16).toImage();
    ASSERT_EQ(image.size(), QSize(16, 16));
    // The three samples fix the shape: the centre is opaque, six rows above it is clear, and so is
    // a point on the bar's own row near the left edge, so the bar does not run the full width.
    EXPECT_EQ(qAlpha(image.pixel(8, 8)), 255) << "the bar across the middle";
    EXPECT_EQ(qAlpha(image.pixel(8, 2)), 0) << "clear above it";
    EXPECT_EQ(qAlpha(image.pixel(1, 8)), 0) << "clear beside it";

    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallbackTheme);
    // With the real settings back, the theme may or may not have the icon; the result must be
    // usable either way.
    EXPECT_FALSE(removeTemplateImage().isNull());
}

} // namespace
} // namespace store_tests
