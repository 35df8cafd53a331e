// The factory and the program output's composition together, as the output runs them: the composition syncs with
// the selected scene when it changes and keeps its tree while no scene is selected. A layer gets its frames from
// the capturer it was built with, so the output's pictures move only while the factory keeps that capturer.

#include "MBWVideo2/Capture/Factory/MBWCapturerFactory.h"

#include "MBWVideo2/Capture/Core/AbstractPublishableCapturer.h"
#include "MBWVideo2/Composition/Layers/Tree/LayerBasedComposition2.h"
#include "MBWVideo2/Lifecycle/LifecycleNotificationManager.h"
#include "MBWVideo2/Model/Scene/Scene.h"
#include "MBWVideo2/Model/Streams/WindowStream.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Reactive/CurrentValueSubject.h"
#include "testing/SolidFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace mbw;
using namespace std::chrono_literals;

namespace {

struct OutputState {
    std::optional<Scene> scene;
    // The document's other streams (those of scenes not selected).
    std::vector<std::shared_ptr<BaseStreamImpl>> others;
    std::shared_ptr<BaseStreamImpl> latestOf(const BaseStreamImpl& stream) const { return latestOf(stream.id()); }
    std::shared_ptr<BaseStreamImpl> latestOf(std::optional<QUuid> id) const {
        if (!id)
            return nullptr;
        if (scene)
            for (const auto& stream : scene->streams)
                if (stream->id() == *id)
                    return stream;
        for (const auto& stream : others)
            if (stream->id() == *id)
                return stream;
        return nullptr;
    }
    std::optional<Scene> selectedScene() const { return scene; }
};

class UnnamedObjects final : public MovieCapableActions {
public:
    QString nameForObjectWithID(const QUuid&) const override { return QStringLiteral("unnamed"); }
};

// A window capturer's part that the output sees: pictures on its publisher until it is destroyed.
class PictureSource final : public AbstractPublishableCapturer<platform::VideoFrame, AVFCGImagePublishableCapturer> {
public:
    void show(QColor color) { bufferSubject().send(testing_support::solidFrame(color, 16, 9)); }
};

class OutputInputs : public ::testing::Test {
protected:
    OutputInputs() {
        CapturerMakers<OutputState> makers;
        makers.window = [this](const auto&, const auto&) {
            made.push_back(std::make_shared<PictureSource>());
            return made.back();
        };
        factory = MBWCapturerFactory<OutputState>::create(owner(), std::make_shared<LifecycleNotificationManager>(),
                                                          std::move(makers));
        output = LayerBasedComposition2<OutputState>::create(FixedVideoRenderSettings({1920, 1080}, 30), factory,
                                                             owner(), LayerContexts::forRendering());
    }
    ~OutputInputs() override {
        output.reset();
        factory.reset();
        clock.settle();
    }
    StreamStateAndActions<OutputState> owner() { return {*states, names}; }

    // What the output's renderer does with each new selection.
    void select(std::optional<Scene> scene, std::vector<std::shared_ptr<BaseStreamImpl>> others = {}) {
        states->send(OutputState{scene, std::move(others)});
        if (scene)
            output->syncWithScene(*scene, LayerContexts::forRendering());
        clock.settle();
    }
    // The source now shows `color`; the colour the output's layer for `stream` then has.
    std::optional<std::uint32_t> outputShows(const std::shared_ptr<WindowStream>& stream, QColor color) {
        const auto source = std::dynamic_pointer_cast<PictureSource>(factory->capturerForStream(stream));
        if (!source)
            return std::nullopt;
        source->show(color);
        clock.settle();
        const auto layer = output->rootLayer()->layerWithName(stream->id().toString(QUuid::WithoutBraces).toUpper());
        if (!layer || !layer->currentContents())
            return std::nullopt;
        return testing_support::pixel(*layer->currentContents(), 0, 0);
    }

    platform::VirtualClock clock;
    std::shared_ptr<platform::CurrentValueSubject<OutputState>> states =
        std::make_shared<platform::CurrentValueSubject<OutputState>>(OutputState{});
    std::shared_ptr<UnnamedObjects> names = std::make_shared<UnnamedObjects>();
    std::vector<std::shared_ptr<PictureSource>> made;
    std::shared_ptr<MBWCapturerFactory<OutputState>> factory;
    std::shared_ptr<LayerBasedComposition2<OutputState>> output;
};

} // namespace

// Nothing selected for longer than one expiry period (a click on the storyboard's empty space), then the same
// scene again: the output's layer was kept, so its capturer must have been kept too, or the output stays on the
// last picture until another scene is selected.
TEST_F(OutputInputs, PicturesKeepComingAfterNoSceneWasSelectedForAWhile) {
    const auto window = std::make_shared<WindowStream>(QStringLiteral("Clock"));
    const Scene seven(QStringLiteral("Seven"), {window});
    select(seven);
    ASSERT_EQ(outputShows(window, Qt::red), QColor(Qt::red).rgba());

    select(std::nullopt, seven.streams);
    clock.advance(6s);
    EXPECT_EQ(outputShows(window, Qt::green), QColor(Qt::green).rgba()) << "while nothing is selected";

    select(seven);
    EXPECT_EQ(outputShows(window, Qt::blue), QColor(Qt::blue).rgba()) << "once the scene is selected again";
    EXPECT_EQ(made.size(), 1u) << "one capturer for the whole time";
}

// Another scene, then back: the layers are built again, with the capturers the factory has then.
TEST_F(OutputInputs, PicturesComeBackAfterASwitchToAnotherScene) {
    const auto window = std::make_shared<WindowStream>(QStringLiteral("Clock"));
    const Scene seven(QStringLiteral("Seven"), {window});
    select(seven);
    ASSERT_EQ(outputShows(window, Qt::red), QColor(Qt::red).rgba());
    select(Scene(QStringLiteral("Other"), {}));
    clock.advance(4s);
    select(seven);
    EXPECT_EQ(outputShows(window, Qt::blue), QColor(Qt::blue).rgba());
}
