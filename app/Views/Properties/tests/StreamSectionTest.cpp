// The stream section: which rows each kind of input shows, and what each row's edit stores, on the offscreen
// platform over a real store. Row edits are never undo steps.

#include "app/Views/Properties/tests/StreamSectionFixture.h"

#include "Platform/Reactive/CancellableSet.h"

#include <QSlider>
#include <QTest>

#include <functional>

namespace stream_section_tests {
namespace {

using Rows = StreamSectionFixture;

// The texts are read as UTF-8 and returned as a QStringList, so a case can join lists with `+`, as
// the application's rows are its own rows followed by the window rows.
QStringList titles(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Reads a section's rows once its queued layout and show requests have run.
QStringList shownRows(QWidget& section) {
    // rowTitles() sorts by vertical position and skips hidden rows, so it needs the layout to have
    // run. Rows not yet laid out could share a position, and the stable sort would then leave them
    // in findChildren() order.
    QApplication::processEvents();
    return StreamSectionFixture::rowTitles(section);
}

// Each kind is checked twice: in a section made for it, and in one that was open before the input
// was selected. Both must list the same rows in the same order.
TEST_F(Rows, EachKindOfInputShowsItsRowsInOrder) {
    const QStringList windowRows = titles({"Match App:", "Match Window:", "Always search for match",
                                           "Highlight when capturing"});
    const QStringList appRows = titles({"File:", "With:", "Open on scene change", "Close when done"});
    const struct {
        const char* kind;
        StreamRef input;
        QStringList rows;
    } cases[] = {
        {"screen", screen, titles({"Name:", "FPS:"})},
        {"camera", camera, titles({"Name:", "FPS:"})},
        {"movie file", movie, titles({"Name:", "FPS:", "On scene change"})},
        {"window", window, titles({"Name:", "FPS:"}) + windowRows},
        {"application", app, titles({"Name:", "FPS:"}) + appRows + windowRows},
        {"web page", page, titles({"Name:", "FPS:"}) + appRows + windowRows},
        {"picture", picture, titles({"Name:"})},
        {"microphone", microphone, titles({"Name:"})},
    };
    // One section stays open while the selection moves through the kinds: its panels swap in place.
    select(camera);
    // Starting on the camera makes even the first case, the screen, a change of input for this
    // section.
    StreamSection& following = makeSection();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.kind);
        // sectionFor() selects the input before it makes the section, and that selection is also
        // what moves `following` on.
        StreamSection& fresh = sectionFor(each.input);
        EXPECT_EQ(shownRows(fresh), each.rows);
        EXPECT_EQ(shownRows(following), each.rows);
        // Several kinds list the same titles, such as screen and camera, so the titles can't tell
        // whether the section moved to the new input. The text of the name field can.
        EXPECT_EQ(row<StringProperty>(following, QStringLiteral("Name:"))->field()->text(), each.input->name());
    }
    EXPECT_EQ(undoSteps(), 0u);
}

TEST_F(Rows, RenamingStoresTheNameAndFollowsRenamesMadeElsewhere) {
    // Covers both directions: typing in the field reaches the store, and a rename dispatched to
    // the store reaches the field.
    StreamSection& section = sectionFor(app);
    QLineEdit* name = row<StringProperty>(section, QStringLiteral("Name:"))->field();

    // Neither Return nor a change of focus follows, so the typing itself has to store the name.
    // The keys go in at the end of the field: "Slides" becomes "Slides 2".
    QTest::keyClicks(name, QStringLiteral(" 2"));
    EXPECT_EQ(stored(app)->name(), QStringLiteral("Slides 2"));

    // This goes straight to the store, past the field. No events are processed before the next
    // check, so the field has to follow during the dispatch.
    store->actionHandler()->dispatch(
        OveltaVidmixStore::worldAction(scene, app, StreamActions::ChangeName{QStringLiteral("Keynote")}));
    EXPECT_EQ(name->text(), QStringLiteral("Keynote"));
    EXPECT_EQ(undoSteps(), 0u);
}

// Each edit of the window rows sends the whole descriptor with one field changed; the other fields, the mode among
// them, are as the input had them, including what an earlier edit in the same section stored.
TEST_F(Rows, WindowMatchingEditsKeepTheRestOfTheDescriptor) {
    // The helpers return steps to be run later, because the section they act on is made anew for
    // each case.
    const auto typeInto = [](const QString& text) {
        return [text](QWidget& section) {
            QTest::keyClicks(row<StringProperty>(section, QStringLiteral("Match App:"))->field(), text);
        };
    };
    const auto clear = [](const char* label) {
        return [label](QWidget& section) {
            QLineEdit* field = row<StringProperty>(section, QString::fromUtf8(label))->field();
            // Selecting everything first lets one Backspace empty the field whatever its length:
            // "Doc" goes to an empty text without passing through "Do" and "D".
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
        };
    };
    const auto click = [](const char* title) {
        return [title](QWidget& section) { row<SwitchProperty>(section, QString::fromUtf8(title))->toggle()->click(); };
    };
    const WindowDescriptor start = window->windowDescriptor(); // exact app name; no app pattern; "Doc"; continuous
    // Builds the expected value from a copy of `start` with one change, so comparing whole
    // descriptors also catches a field the edit should have left alone.
    const auto with = [&start](const std::function<void(WindowDescriptor&)>& change) {
        WindowDescriptor expected = start;
        change(expected);
        return expected;
    };
    // `highlight` stands apart because it belongs to the input, not to its descriptor: the last
    // case expects `start` unchanged and only the flag turned off.
    const struct {
        const char* edit;
        std::vector<std::function<void(QWidget&)>> steps;
        WindowDescriptor descriptor;
        bool highlight;
    } cases[] = {
        {"type an app pattern", {typeInto(QStringLiteral("Viewer"))},
         with([](WindowDescriptor& d) { d.appMatch = QStringLiteral("Viewer"); }), true},
        {"type a letter and delete it",
         {typeInto(QStringLiteral("V")),
          [](QWidget& section) {
              // The pattern goes from absent to "V" to empty, and must not return to absent. The
              // expected QString() is null, but Qt compares null and empty strings as equal, so
              // only presence matters.
              QTest::keyClick(row<StringProperty>(section, QStringLiteral("Match App:"))->field(), Qt::Key_Backspace);
          }},
         with([](WindowDescriptor& d) { d.appMatch = QString(); }), true},
        {"clear the title pattern", {clear("Match Window:")},
         with([](WindowDescriptor& d) { d.titleMatch = QString(); }), true},
        {"one pattern, then the other", {typeInto(QStringLiteral("Ed")), clear("Match Window:")},
         with([](WindowDescriptor& d) {
             // The second edit has to build on what the first one stored. Starting from the
             // descriptor the section was opened with would drop "Ed".
             d.appMatch = QStringLiteral("Ed");
             d.titleMatch = QString();
         }),
         true},
        {"stop searching continuously", {click("Always search for match")},
         with([](WindowDescriptor& d) { d.updateContinuously = false; }), true},
        {"stop highlighting", {click("Highlight when capturing")}, start, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.edit);
        // One store serves all the cases, so undo steps, descriptor and highlight flag are put
        // back before the section is made. Otherwise a case would start from the previous one's
        // edits.
        store->undoManager()->removeAllActions();
        store->actionHandler()->dispatch(
            OveltaVidmixStore::worldAction(scene, window, StreamActions::SetWindowDescriptor{start}));
        store->actionHandler()->dispatch(
            OveltaVidmixStore::worldAction(scene, window, StreamActions::SetHighlightWhenCapturing{true}));
        StreamSection& section = sectionFor(window);
        // An absent pattern shows as an empty field, so the text typed next becomes the whole
        // pattern.
        EXPECT_EQ(row<StringProperty>(section, QStringLiteral("Match App:"))->field()->text(), QString());

        for (const auto& step : each.steps)
            step(section);

        const auto after = stored<WindowStream>(window);
        EXPECT_EQ(after->windowDescriptor(), each.descriptor) << after->windowDescriptor().description().toStdString();
        // Present and empty, not absent, once a field was typed in and cleared.
        EXPECT_EQ(after->windowDescriptor().appMatch.has_value(), each.descriptor.appMatch.has_value());
        EXPECT_EQ(after->highlightWhenCapturing(), each.highlight);
        EXPECT_EQ(undoSteps(), 0u);
    }
}

TEST_F(Rows, ADescriptorChangedElsewhereShowsInTheFields) {
    StreamSection& section = sectionFor(window);
    store->actionHandler()->dispatch(OveltaVidmixStore::worldAction(
        scene, window,
        StreamActions::SetWindowDescriptor{WindowDescriptor(QStringLiteral("Term"), std::nullopt,
                                                            WindowMatchMode::byAppNamePartialAndWindowTitlePartial)}));
    EXPECT_EQ(row<StringProperty>(section, QStringLiteral("Match App:"))->field()->text(), QStringLiteral("Term"));
    // The absent title pattern has to clear the "Doc" shown before. The new descriptor doesn't
    // search continuously either, so the toggle goes from on to off.
    EXPECT_EQ(row<StringProperty>(section, QStringLiteral("Match Window:"))->field()->text(), QString());
    EXPECT_FALSE(row<SwitchProperty>(section, QStringLiteral("Always search for match"))->toggle()->isChecked());
}

TEST_F(Rows, EachToggleWritesItsOwnFlag) {
    // The flags are read through different classes, so each case brings its own reader. A reader
    // dereferences its cast unchecked, so the input must be of that class.
    const struct {
        const char* title;
        StreamRef input;
        std::function<bool(const StreamRef&)> flag;
    } cases[] = {
        {"On scene change", movie, [](const StreamRef& s) { return std::dynamic_pointer_cast<BaseVideoImpl>(s)->autoPlay(); }},
        {"Open on scene change", app,
         [](const StreamRef& s) { return std::dynamic_pointer_cast<AppStream>(s)->openWhenStartingStream(); }},
        {"Close when done", page,
         [](const StreamRef& s) { return std::dynamic_pointer_cast<AppStream>(s)->closeWhenLeavingStream(); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        StreamSection& section = sectionFor(each.input);
        QCheckBox* toggle = row<SwitchProperty>(section, QString::fromUtf8(each.title))->toggle();
        // Taken from the store rather than written into the case, so the test doesn't depend on a
        // flag's default.
        const bool before = each.flag(stored(each.input));
        ASSERT_EQ(toggle->isChecked(), before);

        toggle->click();
        // The store is asked again after each click, since an edit replaces the stored object. The
        // second click must undo the first, which fails if the section keeps sending the same
        // value.
        EXPECT_EQ(each.flag(stored(each.input)), !before);
        EXPECT_EQ(toggle->isChecked(), !before);
        toggle->click();
        EXPECT_EQ(each.flag(stored(each.input)), before);
    }
    EXPECT_EQ(undoSteps(), 0u);
}

// The slider sends each rate it passes, and its end, 30, is a position it can be moved back to.
TEST_F(Rows, TheFrameRateSliderSendsEachRateAndReachesThirtyAgain) {
    StreamSection& section = sectionFor(camera);
    QSlider* slider = row<DoubleProperty>(section, QStringLiteral("FPS:"))->slider();
    std::vector<double> rates;
    // Declared after `rates`, so it is destroyed first, and the sink holds `rates` by reference.
    platform::CancellableSet watch;
    const auto shown = sceneSlice(scenes, scenes->state().selectedScene());
    shown->statePublisher()
        .sink([&](const Scene& state) {
            const double rate = std::dynamic_pointer_cast<BaseVideoImpl>(state[camera->id()])->wantedFps();
            // The whole scene is published, so the same rate can arrive more than once. Only
            // repeats in a row are dropped, which lets 30 appear both first and last.
            if (rates.empty() || rates.back() != rate)
                rates.push_back(rate);
        })
        .store(watch);

    QTest::keyClick(slider, Qt::Key_Home);
    for (int step = 0; step < 6; ++step)
        QTest::keyClick(slider, Qt::Key_Right);
    // The first 30 is the rate on subscribing. Home goes to 1, five steps of 5 reach 26, and the
    // sixth is cut from 31 to the end, 30.
    EXPECT_EQ(rates, (std::vector<double>{30, 1, 6, 11, 16, 21, 26, 30}));

    // Moves off the end first, as End would otherwise have nothing to change.
    QTest::keyClick(slider, Qt::Key_Left);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(stored<BaseVideoImpl>(camera)->wantedFps(), 30.0);
    EXPECT_EQ(row<DoubleProperty>(section, QStringLiteral("FPS:"))->valueLabel()->text(), QStringLiteral("30"));
    EXPECT_EQ(undoSteps(), 0u);
}

// A row edit is addressed to the input the section shows, also when it is not the first of its scene.
TEST_F(Rows, AnEditChangesOnlyTheInputShown) {
    // The page is third in the scene, after the window and the application, which have the same
    // row. An edit sent to either of them would show in the comparisons with their original
    // descriptors.
    StreamSection& section = sectionFor(page);
    QTest::keyClicks(row<StringProperty>(section, QStringLiteral("Match App:"))->field(), QStringLiteral("Web"));
    EXPECT_EQ(stored<WindowStream>(page)->windowDescriptor().appMatch, QStringLiteral("Web"));
    EXPECT_EQ(stored<WindowStream>(app)->windowDescriptor(), app->windowDescriptor());
    EXPECT_EQ(stored<WindowStream>(window)->windowDescriptor(), window->windowDescriptor());
}

} // namespace
} // namespace stream_section_tests
