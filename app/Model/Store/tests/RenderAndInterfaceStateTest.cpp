// The render settings and the interface flags: their reducers, their JSON forms (the frame size as JSON text in a
// string), the render settings' text, and the values the output stages use whatever a document holds.
#include "StateTestSupport.h"

#include "app/Model/Store/UIState.h"
#include "app/Model/Store/VideoRecordingState.h"

#include "Platform/Media/PixelBuffer.h"

#include <cmath>
#include <limits>

using namespace mbw;

namespace {

// An ordered comparison with NaN is false, so a range check written as "too low or too high" would
// let it through. Where NaN is expected back, std::isnan is needed, since NaN does not equal
// itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity passes a lower bound and has to be caught by the upper one or by a check for finite
// values.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Expected JSON goes through the parser too, so it is compared as a value, and the spacing and
// line breaks in the raw literals do not count.
Json renderAndInterfaceStateParse(const char* text) { return Json::parse(text); }

// ---- Interface flags

TEST(UIStateReducer, Table) {
    using U = UIActions;
    // The expected state is given as a change to a default UIState, so a row also checks that the
    // flags it does not name keep their values.
    struct Row {
        const char* name;
        UIActions action;
        std::function<void(UIState&)> expected;
    };
    // The rows rest on the defaults: the scene list and the properties start shown, the
    // presentation and debug mode start off. Should a default change, the row that sets that flag
    // would no longer prove anything.
    const std::vector<Row> rows = {
        {"show the presentation", U::SetPresentationShowing{true}, [](UIState& s) { s.presentationShowing = true; }},
        {"hide the scene list", U::SetSceneListShowing{false}, [](UIState& s) { s.scenesListShowing = false; }},
        {"hide the properties", U::SetPropertiesShowing{false}, [](UIState& s) { s.propertiesShowing = false; }},
        {"hide the recording settings", U::SetRecordingSettingsShowing{false},
         [](UIState& s) { s.recordPropertiesShowing = false; }},
        {"the value it already has: an equal state", U::SetSceneListShowing{true}, [](UIState&) {}},
        {"toggle debug mode", U::ToggleDebugMode{}, [](UIState& s) { s.debugMode = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UIState expected;
        row.expected(expected);
        EXPECT_EQ(uiStateReducer()(row.action, UIState()), expected);
    }
    // The toggle carries no value, so it has to read the flag from the state passed in. A reducer
    // that merely set debugMode to true would pass the table and fail here.
    const UIState once = uiStateReducer()(U::ToggleDebugMode{}, UIState());
    EXPECT_EQ(uiStateReducer()(U::ToggleDebugMode{}, once), UIState());
}

TEST(UIStateJson, WritesAllFiveAndReadsOnlyBooleans) {
    // Two flags are set and three left at their defaults, so the JSON below shows that default
    // values are written as well.
    UIState state;
    state.debugMode = true;
    state.recordPropertiesShowing = false;
    const Json json = state.toJSON();
    EXPECT_EQ(json, renderAndInterfaceStateParse(R"({"debugMode": true, "presentationShowing": false, "scenesListShowing": true,
                              "propertiesShowing": true, "recordPropertiesShowing": false})"));
    EXPECT_EQ(UIState::fromJSON(json), state);

    ReadWarnings warnings;
    // An absent key is no error and gives the default without a warning. The list has to be empty
    // at this point, because the second read appends to the same one and its warnings are counted.
    EXPECT_EQ(UIState::fromJSON(renderAndInterfaceStateParse("{}"), &warnings), UIState());
    EXPECT_TRUE(warnings.empty());

    // A number or text is no boolean: the default stays, with a warning; unknown keys are ignored.
    const UIState odd = UIState::fromJSON(
        renderAndInterfaceStateParse(R"({"debugMode": 1, "scenesListShowing": "false", "presentationShowing": true, "other": false})"),
        &warnings);
    UIState expected;
    expected.presentationShowing = true;
    EXPECT_EQ(odd, expected);
    // One warning for the number and one for the text; the unknown key adds none.
    EXPECT_EQ(warnings.size(), 2u);
}

// ---- Render settings

TEST(VideoRecordingStateReducer, StoresEachPayloadUnchecked) {
    using V = VideoRecordingActions;
    // The default state has a view size of 0 x 0, 30 fps and a frame size of 1920 x 1080. The
    // constructor takes them in that order, so its two sizes are easily swapped.
    const VideoRecordingState start;
    // Each call starts again from the same default state, so no check sees the payload of an
    // earlier one.
    const auto reduce = [&start](const VideoRecordingActions& action) {
        return videoRecordingStateReducer()(action, start);
    };
    EXPECT_EQ(reduce(V::SetViewSize{QSizeF(800, 600)}), VideoRecordingState(QSizeF(800, 600), 30, QSizeF(1920, 1080)));
    EXPECT_EQ(reduce(V::SetTargetFrameRate{29.97}), VideoRecordingState(QSizeF(0, 0), 29.97, QSizeF(1920, 1080)));
    // A rate of 0 and a frame of 100000 x 100000 are more than the output takes, yet the reducer
    // stores them. The bounds are applied in fromJSON and forOutput, so code that reads the state
    // directly has to expect such values.
    EXPECT_EQ(reduce(V::SetTargetFrameRate{0}).targetFrameRate(), 0.0);
    EXPECT_EQ(reduce(V::SetTargetFrameSize{QSizeF(100000, 100000)}).targetFrameSize(), QSizeF(100000, 100000));
    EXPECT_TRUE(std::isnan(reduce(V::SetTargetFrameRate{kNaN}).targetFrameRate()));
}

TEST(VideoRecordingStateText, TruncatesTheRateAndNeverFails) {
    struct Row {
        double rate;
        const char* text;
    };
    // The fraction is cut toward zero, not rounded: 29.97 gives 29, and -0.5 gives 0 without a
    // sign. NaN, infinity and 1e300 do not fit an integer type, and converting them to one is
    // undefined behaviour in C++, so they have to be printed as floating-point numbers.
    const std::vector<Row> rows = {
        {30, "RenderState(targetFrameSize: (1920.0, 1080.0) @ 30 fps, viewSize: (0.0, 0.0)"},
        {29.97, "RenderState(targetFrameSize: (1920.0, 1080.0) @ 29 fps, viewSize: (0.0, 0.0)"},
        {-0.5, "RenderState(targetFrameSize: (1920.0, 1080.0) @ 0 fps, viewSize: (0.0, 0.0)"},
        {kNaN, "RenderState(targetFrameSize: (1920.0, 1080.0) @ nan fps, viewSize: (0.0, 0.0)"},
        {kInfinity, "RenderState(targetFrameSize: (1920.0, 1080.0) @ inf fps, viewSize: (0.0, 0.0)"},
        {1e300, "RenderState(targetFrameSize: (1920.0, 1080.0) @ 1e+300 fps, viewSize: (0.0, 0.0)"},
    };
    for (const Row& row : rows) {
        VideoRecordingState state;
        state.setTargetFrameRate(row.rate);
        EXPECT_EQ(state.description().toStdString(), row.text);
    }
    // Different sizes for the view and the frame would show a swap, and 800.5 shows that the sides
    // keep a decimal where the rate loses it.
    const VideoRecordingState sized(QSizeF(800.5, 600), 60, QSizeF(1280, 720));
    EXPECT_EQ(sized.description(), QStringLiteral("RenderState(targetFrameSize: (1280.0, 720.0) @ 60 fps, viewSize: "
                                                  "(800.5, 600.0)"));
}

TEST(VideoRecordingStateOutput, UsesOnlyRatesAndSizesTheOutputCanTake) {
    // The bound is taken from the pixel buffer, so the rows at the edge and one pixel beyond it
    // follow a change of it. The JSON tests further down spell out 16384 and 16385 and do not.
    constexpr double kMax = platform::PixelBuffer::kMaxSide;
    // The last field is what forOutput should report: true when a value was replaced or bounded,
    // false when the sides were merely rounded to whole pixels.
    struct Row {
        const char* name;
        double rate;
        QSizeF size;
        double expectedRate;
        QSizeF expectedSize;
        bool corrected;
    };
    // Rate and size are first judged apart: a rate outside 1 to 240 becomes 30, and one bad side
    // brings back the whole 1920 x 1080. A side of 0.4 rounds to 0 and counts as bad. Then the
    // encoder's limit applies. In macroblocks of 16 x 16, 8192 x 4352 is 512 x 272 = 139264 a
    // frame, or 16711680 a second at 120 fps. 7680 x 4320 has 480 x 270 = 129600, and 16711680 /
    // 129600 = 128.9, so 240 fps becomes 128.
    const std::vector<Row> rows = {
        {"the defaults", 30, QSizeF(1920, 1080), 30, QSizeF(1920, 1080), false},
        {"a fractional rate and a small size", 29.97, QSizeF(320, 240), 29.97, QSizeF(320, 240), false},
        {"the edges of the range", 240, QSizeF(kMax, 1), 240, QSizeF(kMax, 1), false},
        {"the lowest rate", 1, QSizeF(2, 2), 1, QSizeF(2, 2), false},
        {"0 fps", 0, QSizeF(1280, 720), 30, QSizeF(1280, 720), true},
        {"below 1 fps", 0.5, QSizeF(1280, 720), 30, QSizeF(1280, 720), true},
        {"above 240 fps", 241, QSizeF(1280, 720), 30, QSizeF(1280, 720), true},
        {"NaN fps", kNaN, QSizeF(1280, 720), 30, QSizeF(1280, 720), true},
        {"infinite fps", kInfinity, QSizeF(1280, 720), 30, QSizeF(1280, 720), true},
        {"a huge size", 30, QSizeF(100000, 100000), 30, QSizeF(1920, 1080), true},
        {"one side too large", 30, QSizeF(kMax + 1, 720), 30, QSizeF(1920, 1080), true},
        {"an empty size", 30, QSizeF(0, 0), 30, QSizeF(1920, 1080), true},
        {"a negative side", 30, QSizeF(-640, 480), 30, QSizeF(1920, 1080), true},
        {"a NaN side", 30, QSizeF(kNaN, 480), 30, QSizeF(1920, 1080), true},
        {"a side that rounds to zero", 30, QSizeF(0.4, 480), 30, QSizeF(1920, 1080), true},
        {"fractional sides round", 30, QSizeF(639.6, 480.2), 30, QSizeF(640, 480), false},
        // What the encoder records: its highest level holds 8192 x 4352 at 120 fps, and no more of either.
        {"the largest frame the encoder records", 120, QSizeF(8192, 4352), 120, QSizeF(8192, 4352), false},
        {"the largest buffer, scaled to what is recorded", 30, QSizeF(kMax, kMax), 30, QSizeF(5964, 5964), true},
        {"the largest buffer at the highest rate", 240, QSizeF(kMax, kMax), 120, QSizeF(5964, 5964), true},
        {"8K at 240 fps: the rate lowered", 240, QSizeF(7680, 4320), 128, QSizeF(7680, 4320), true},
        {"one column of macroblocks too many", 30, QSizeF(8194, 4352), 30, QSizeF(8192, 4351), true},
        {"4K at the highest rate", 240, QSizeF(4096, 2160), 240, QSizeF(4096, 2160), false},
    };
    // The rate is fitted to the frame after scaling: 5964 x 5964 takes 373 x 373 = 139129
    // macroblocks, which allows 120.1 fps, hence 120. A frame of 8194 x 4352 needs 513 columns,
    // and 513 x 272 = 139536 is over the limit; at a width of 8192 the height becomes 4352 x 8192
    // / 8194 = 4350.9, rounded to 4351.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VideoRecordingState state;
        state.setTargetFrameRate(row.rate);
        state.setTargetFrameSize(row.size);
        // Starts as the opposite of what is expected, so a forOutput that left the flag unwritten
        // would fail in either case.
        bool corrected = !row.corrected;
        const FixedVideoRenderSettings output = state.forOutput(&corrected);
        EXPECT_EQ(output.targetFrameRate(), row.expectedRate);
        EXPECT_EQ(output.targetFrameSize(), row.expectedSize);
        EXPECT_EQ(corrected, row.corrected);
        // The stored values stay as they were.
        if (!std::isnan(row.size.width())) {
            // The row with a NaN width is left out because the comparison would fail even with the
            // stored value untouched.
            EXPECT_EQ(state.targetFrameSize(), row.size);
        }
    }
}

TEST(VideoRecordingStateJson, FrameSizeIsJsonTextInAString) {
    // The view size differs from its default to show that it is not saved: the JSON has two keys,
    // and reading them back gives 0 x 0.
    const VideoRecordingState state(QSizeF(800, 600), 29.97, QSizeF(1280, 720));
    EXPECT_EQ(state.toJSON(), renderAndInterfaceStateParse(R"({"targetFrameSize": "[1280,720]", "targetFrameRate": 29.97})"));
    const VideoRecordingState back = VideoRecordingState::fromJSON(state.toJSON());
    EXPECT_EQ(back, VideoRecordingState(QSizeF(0, 0), 29.97, QSizeF(1280, 720)));

    // The bounds themselves are kept: the largest frame the encoder records at the highest rate it takes for it,
    // and the highest rate at a frame that can have it.
    for (const VideoRecordingState& largest : {VideoRecordingState(QSizeF(0, 0), 120, QSizeF(8192, 4352)),
                                               VideoRecordingState(QSizeF(0, 0), 240, QSizeF(4096, 2160))}) {
        ReadWarnings warnings;
        EXPECT_EQ(VideoRecordingState::fromJSON(largest.toJSON(), &warnings), largest);
        // The streamed message is evaluated when the check fails, that is with at least one
        // warning in the list, so front() is not called on an empty one.
        EXPECT_TRUE(warnings.empty()) << warnings.front().toStdString();
    }
    // The lower bounds belong to the range as well: 1 fps and a side of one pixel come back
    // unchanged.
    const VideoRecordingState smallest(QSizeF(0, 0), 1, QSizeF(1, 1));
    EXPECT_EQ(VideoRecordingState::fromJSON(smallest.toJSON()), smallest);
}

// A document's render settings are read to the bounds the output keeps: anything else would be shown and written
// back although nothing could render it.
TEST(VideoRecordingStateJson, OutOfRangeValuesFallBackToTheDefaultsWithAWarning) {
    struct Row {
        const char* name;
        const char* json;
        VideoRecordingState expected;
        int warnings;
    };
    const QSizeF hd(1920, 1080);
    // A value out of range gives way to its default and is not moved to the nearest bound: 240.5
    // gives 30, not 240, and [16385,720] gives 1920 x 1080 although 720 is fine. Size and rate get
    // one warning each, so a rate of 25 survives a bad size. An absent key adds no warning, which
    // is why the row with 0.4 counts one.
    const std::vector<Row> rows = {
        {"huge", R"({"targetFrameSize": "[1e9,1e9]", "targetFrameRate": 1e300})", VideoRecordingState(), 2},
        {"negative", R"({"targetFrameSize": "[-1920,-1080]", "targetFrameRate": -30})", VideoRecordingState(), 2},
        {"zero", R"({"targetFrameSize": "[0,0]", "targetFrameRate": 0})", VideoRecordingState(), 2},
        {"one side too large", R"({"targetFrameSize": "[16385,720]", "targetFrameRate": 25})",
         VideoRecordingState(QSizeF(0, 0), 25, hd), 1},
        {"a side below half a pixel", R"({"targetFrameSize": "[1280,0.4]"})", VideoRecordingState(), 1},
        {"a rate just above the bound", R"({"targetFrameSize": "[1280,720]", "targetFrameRate": 240.5})",
         VideoRecordingState(QSizeF(0, 0), 30, QSizeF(1280, 720)), 1},
        {"a rate just below one", R"({"targetFrameRate": 0.99})", VideoRecordingState(), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReadWarnings warnings;
        EXPECT_EQ(VideoRecordingState::fromJSON(renderAndInterfaceStateParse(row.json), &warnings), row.expected);
        // An assertion, because the loop below would pass without checking anything if the list
        // were empty. On a mismatch the test ends here and the remaining rows are not run.
        ASSERT_EQ(int(warnings.size()), row.warnings);
        for (const QString& warning : warnings)
            EXPECT_TRUE(warning.contains(QStringLiteral("out of range"))) << warning.toStdString();
    }
}

// A size and rate each within bounds that the encoder cannot record together, or a size beyond its highest level,
// were read as they were: every frame of 16384 x 16384 took a gigabyte, and only a recording said the encoder refused.
// They are bounded to what is recorded, the shape kept, each with a warning that says so.
TEST(VideoRecordingStateJson, SizesAndRatesBeyondWhatIsRecordedAreBoundedWithAWarning) {
    struct Row {
        const char* name;
        const char* json;
        VideoRecordingState expected;
        int warnings;
    };
    // The count is one warning for each value changed: 16384 x 16384 at 240 fps has both lowered,
    // 16384 x 9216 at 30 fps just the size. The shape holds to within rounding, as 16384 / 9216
    // and 7953 / 4473 are both about 1.778. A frame of 8192 x 4352 uses up the limit at exactly
    // 120 fps, so 121 is one too many.
    const std::vector<Row> rows = {
        {"the largest buffer at 240 fps", R"({"targetFrameSize": "[16384,16384]", "targetFrameRate": 240})",
         VideoRecordingState(QSizeF(0, 0), 120, QSizeF(5964, 5964)), 2},
        {"a wide frame beyond the level", R"({"targetFrameSize": "[16384,9216]", "targetFrameRate": 30})",
         VideoRecordingState(QSizeF(0, 0), 30, QSizeF(7953, 4473)), 1},
        {"8K at 240 fps", R"({"targetFrameSize": "[7680,4320]", "targetFrameRate": 240})",
         VideoRecordingState(QSizeF(0, 0), 128, QSizeF(7680, 4320)), 1},
        {"the largest frame one frame a second too fast", R"({"targetFrameSize": "[8192,4352]", "targetFrameRate": 121})",
         VideoRecordingState(QSizeF(0, 0), 120, QSizeF(8192, 4352)), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReadWarnings warnings;
        const VideoRecordingState read = VideoRecordingState::fromJSON(renderAndInterfaceStateParse(row.json), &warnings);
        EXPECT_EQ(read, row.expected) << read.description().toStdString();
        ASSERT_EQ(int(warnings.size()), row.warnings);
        // The wording differs from the "out of range" warning, so a bounded value can be told from
        // one replaced by its default.
        for (const QString& warning : warnings)
            EXPECT_TRUE(warning.contains(QStringLiteral("can be recorded at"))) << warning.toStdString();
        // What is read is what the output uses.
        bool corrected = true;
        // Reading and output have to apply the same bounds. If fromJSON let through what forOutput
        // still had to correct, the settings shown would differ from those used, so a bounded
        // result such as 5964 x 5964 at 120 fps must pass a second time unchanged.
        const FixedVideoRenderSettings output = read.forOutput(&corrected);
        EXPECT_FALSE(corrected);
        EXPECT_EQ(output.targetFrameSize(), read.targetFrameSize());
        EXPECT_EQ(output.targetFrameRate(), read.targetFrameRate());
    }
}

TEST(VideoRecordingStateJson, UnreadableKeysKeepTheirDefaults) {
    struct Row {
        const char* name;
        const char* json;
        VideoRecordingState expected;
        int warnings;
    };
    // A wrong type is not converted: the text "60" and the boolean true both leave the rate at 30.
    // The size has to be a string that parses to an array of two numbers, so a plain array is
    // refused just as "[1,2,3]" is. One bad key does not stop the other, so 25 is still read.
    // 1280.5 is kept, since rounding to whole pixels is left to forOutput.
    const std::vector<Row> rows = {
        {"neither key", "{}", VideoRecordingState(), 0},
        {"the size as an array, not a string", R"({"targetFrameSize": [1280, 720], "targetFrameRate": 25})",
         VideoRecordingState(QSizeF(0, 0), 25, QSizeF(1920, 1080)), 1},
        {"a string that is not JSON", R"({"targetFrameSize": "1280x720"})", VideoRecordingState(), 1},
        {"a string holding three numbers", R"({"targetFrameSize": "[1,2,3]"})", VideoRecordingState(), 1},
        {"a string holding texts", R"({"targetFrameSize": "[\"1\",\"2\"]"})", VideoRecordingState(), 1},
        {"a rate given as text", R"({"targetFrameRate": "60"})", VideoRecordingState(), 1},
        {"a rate given as a boolean", R"({"targetFrameRate": true})", VideoRecordingState(), 1},
        {"an integer rate", R"({"targetFrameRate": 60})", VideoRecordingState(QSizeF(0, 0), 60, QSizeF(1920, 1080)), 0},
        {"a fractional size", R"({"targetFrameSize": "[1280.5,720]"})",
         VideoRecordingState(QSizeF(0, 0), 30, QSizeF(1280.5, 720)), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new list for each row; with a shared one the counts would add up.
        ReadWarnings warnings;
        EXPECT_EQ(VideoRecordingState::fromJSON(renderAndInterfaceStateParse(row.json), &warnings), row.expected);
        EXPECT_EQ(int(warnings.size()), row.warnings);
    }
}

} // namespace
