// The start with a document of movie, picture and PDF inputs: loading it opens no media file, reading what the
// files give happens on a background queue, and the values arrive on the main queue as a read at first use gives
// them, for good files and for missing and damaged ones alike.
#include "StateTestSupport.h"

#include "app/Model/Store/DocumentSourceValues.h"
#include "app/Model/Store/WorldDocument.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/AVFoundation/AVFURLAssetStream.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "MBWVideo2/Model/Streams/tests/PdfMaker.h"
#include "MBWVideo2/Utils/MediaFiles.h"
#include "MBWVideo2/Utils/tests/StillPictureSamples.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Movie/testing/MediaFiles.h"
#include "testing/ScopedEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace mbw;

namespace {

// The media files the model opens while it lives, with the thread that opened each.
class MediaOpenings {
public:
    struct Opening {
        QString path;
        std::thread::id thread;
    };
    MediaOpenings() {
        setMediaFileOpenObserver([this](const QString& path) {
            std::lock_guard lock(mutex_);
            openings_.push_back({path, std::this_thread::get_id()});
        });
    }
    ~MediaOpenings() { setMediaFileOpenObserver(nullptr); }
    std::vector<Opening> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(openings_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Opening> openings_;
};

std::string uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// One input of the document: its kind, its file, and the size (and rate) the last run stored.
struct Input {
    const char* what;
    const char* type;
    QString file;
    const char* storedSize;
    bool video = false;
};

Json payload(const Input& input, const QString& folder) {
    Json object{{"name", input.what},
                {"id", uuidText()},
                {"offset", "[0,0]"},
                {"scale", "[0.5,0.5]"},
                {"connected", "true"},
                {"size", input.storedSize},
                {"backingScale", 1.0},
                {"url", *MBWCodableTransform<QUrl>::toJSON(QUrl::fromLocalFile(folder + QLatin1Char('/') + input.file))}};
    if (input.video) {
        object["wantedFps"] = 30.0;
        object["autoPlay"] = false;
    }
    return object;
}

class DocumentSourceValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        platform::Bundle::setMain(platform::Bundle(QStringLiteral("Ovelta Vidmixer"), QStringLiteral("test.id"),
                                                   QStringLiteral("1"), home.path()));
        ASSERT_TRUE(QDir().mkpath(media()));
        platform::testing::writeGreyMovie(media() + QStringLiteral("/clip.mp4"), QSize(96, 64), 5);
        QImage picture(QSize(40, 30), QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(media() + QStringLiteral("/logo.png"), "PNG"));
        write(QStringLiteral("slides.pdf"), testpdfs::pdfWithPages({QSizeF(200, 100), QSizeF(300, 400)}));
        write(QStringLiteral("damaged.mp4"), QByteArray("ftypisom and then nothing a movie holds"));
        write(QStringLiteral("damaged.png"), QByteArray("\x89PNG\r\n and then nothing"));
        write(QStringLiteral("damaged.pdf"), QByteArray("%PDF-1.4 and then nothing"));
        platform::DispatchQueue::drainMain();
    }
    void TearDown() override {
        platform::DispatchQueue::drainMain();
        platform::Bundle::setMain(savedBundle);
    }

    QString media() const { return home.filePath(QStringLiteral("media")); }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(media() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // "settings.json" holding one scene of these inputs, as the last run saved it.
    void placeDocument(const std::vector<Input>& inputs) const {
        Json list = Json::array();
        for (const Input& input : inputs)
            list.push_back(Json{{"type", input.type}, {"payload", payload(input, media())}});
        const Json scene{{"id", uuidText()}, {"name", "Media"}, {"offsetOnDesk", "[0,0]"}, {"inputs", list}};
        const Json document{{"scenes", Json{{"scenes", Json::array({scene})}, {"showSelectedOnDesk", false}}}};
        const QString folder = home.filePath(QStringLiteral("data/Ovelta Vidmixer"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string text = document.dump(2);
        ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
    }

    // The streams as the reader made them, one per input, read at their first use as before.
    std::vector<std::shared_ptr<BaseVisibleImpl>> readAtFirstUse(const std::vector<Input>& inputs) const {
        std::vector<std::shared_ptr<BaseVisibleImpl>> streams;
        for (const Input& input : inputs) {
            auto stream = std::dynamic_pointer_cast<BaseVisibleImpl>(
                StreamSerializationFactory::createStream(QString::fromLatin1(input.type), payload(input, media())));
            if (stream)
                stream->readDeferredSourceValues();
            streams.push_back(std::move(stream));
        }
        return streams;
    }

    QTemporaryDir home;
    testing_support::ScopedEnvironment xdg{"XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data")))};
    const platform::Bundle savedBundle = platform::Bundle::main();
};

const std::vector<Input>& mediaInputs() {
    static const std::vector<Input> inputs{
        {"movie", "AVFURLAssetStream", QStringLiteral("clip.mp4"), "[1280,720]", true},
        {"picture", "StaticImageStream", QStringLiteral("logo.png"), "[400,300]"},
        {"document", "StaticImageStream", QStringLiteral("slides.pdf"), "[612,792]"},
        {"missing movie", "AVFURLAssetStream", QStringLiteral("gone.mp4"), "[320,240]", true},
        {"damaged movie", "AVFURLAssetStream", QStringLiteral("damaged.mp4"), "[320,240]", true},
        {"missing picture", "StaticImageStream", QStringLiteral("gone.png"), "[400,300]"},
        {"damaged picture", "StaticImageStream", QStringLiteral("damaged.png"), "[400,300]"},
        {"damaged document", "StaticImageStream", QStringLiteral("damaged.pdf"), "[612,792]"},
        {"picture again", "StaticImageStream", QStringLiteral("logo.png"), "[400,300]"},
    };
    return inputs;
}

// Loading (the document read, and written once more to tell whether a save keeps all it holds) and taking the
// reads open nothing on the main thread; the files are read on the queue, once each however many inputs name one.
// The streams keep the stored values; what the files give that differs comes to the main queue as changes, with the
// values a read at first use gives, for good, missing and damaged files alike.
TEST_F(DocumentSourceValuesTest, LoadingOpensNoMediaFileOnTheMainThreadAndTheValuesArriveThere) {
    const std::vector<Input>& inputs = mediaInputs();
    placeDocument(inputs);
    MediaOpenings openings;

    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_EQ(loaded.outcome, WorldLoadOutcome::loaded) << loaded.error.toStdString();
    ASSERT_TRUE(loaded.state);
    EXPECT_FALSE(loaded.keptOriginalAt) << "the document was not read whole";
    ASSERT_EQ(loaded.state->scenes.scenes.size(), 1u);
    const std::vector<StreamRef>& streams = loaded.state->scenes.scenes.front().streams;
    ASSERT_EQ(streams.size(), inputs.size());

    std::vector<DocumentSourceValues::Changed> changed;
    bool done = false;
    const auto queue = platform::DispatchQueue::makeSerial("document source values test");
    EXPECT_EQ(DocumentSourceValues::readInBackground(
                  *loaded.state,
                  [&](std::vector<DocumentSourceValues::Changed> values) {
                      EXPECT_TRUE(platform::DispatchQueue::isMainThread());
                      changed = std::move(values);
                      done = true;
                  },
                  queue),
              inputs.size());
    // Every use shows what the document stored, and opens nothing.
    const auto storedSize = [&](std::size_t index) {
        return std::dynamic_pointer_cast<BaseVisibleImpl>(streams[index])->size();
    };
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        EXPECT_EQ(MBWCodableTransform<QSizeF>::toJSON(storedSize(index)).value(), inputs[index].storedSize)
            << inputs[index].what;
        EXPECT_TRUE(streams[index]->equalToStream(*deepCopyOf(*streams[index]))) << inputs[index].what;
    }

    // The queue may be reading already, on its own thread.
    queue->sync([] {});
    const std::thread::id mainThread = std::this_thread::get_id();
    // Each file once: two inputs show the same picture.
    const auto opened = openings.take();
    EXPECT_EQ(opened.size(), inputs.size() - 1);
    for (const auto& opening : opened)
        EXPECT_NE(opening.thread, mainThread) << "opened on the main thread: " << opening.path.toStdString();
    EXPECT_FALSE(done) << "delivered before the main queue ran";
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(done);
    EXPECT_TRUE(openings.take().empty());
    const auto movie = std::dynamic_pointer_cast<AVFURLAssetStream>(streams[0]);
    const auto slides = std::dynamic_pointer_cast<StaticImageStream>(streams[2]);
    ASSERT_TRUE(movie && slides);
    EXPECT_GT(movie->observableState()->duration.get().seconds(), 0.0);
    EXPECT_EQ(slides->observableState()->numberOfPages.get(), 2);
    EXPECT_EQ(storedSize(0), QSizeF(1280, 720)) << "a loaded stream took the file's size in place";

    // The changes, against what a read at first use gives.
    const auto expected = readAtFirstUse(inputs);
    std::vector<QString> changedNames;
    for (const auto& one : changed)
        changedNames.push_back(one.stream->name());
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        SCOPED_TRACE(inputs[index].what);
        const auto found = std::find_if(changed.begin(), changed.end(),
                                        [&](const auto& one) { return one.stream == streams[index]; });
        const QSizeF size = found == changed.end() ? storedSize(index) : found->size;
        EXPECT_EQ(size, expected[index]->size());
        if (const auto* first = dynamic_cast<const AVFURLAssetStream*>(expected[index].get())) {
            ASSERT_NE(found, changed.end());
            EXPECT_EQ(found->fps, first->wantedFps());
        }
    }
    EXPECT_EQ(changed.front().size, QSizeF(96, 64));
    EXPECT_EQ(changed.front().fps, 10.0);
    // The missing and damaged movies give no track, as they did when read at first use: no size, no rate.
    EXPECT_EQ(changedNames, (std::vector<QString>{QStringLiteral("movie"), QStringLiteral("picture"),
                                                  QStringLiteral("document"), QStringLiteral("missing movie"),
                                                  QStringLiteral("damaged movie"), QStringLiteral("picture again")}));
}

// A document whose inputs read no file (or whose reads are all taken) gives nothing to read and no call.
TEST_F(DocumentSourceValuesTest, NothingToReadMeansNoQueueAndNoCall) {
    placeDocument(mediaInputs());
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_TRUE(loaded.state);
    bool called = false;
    const auto queue = platform::DispatchQueue::makeSerial("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(*loaded.state, [](auto) {}, queue), mediaInputs().size());
    EXPECT_EQ(DocumentSourceValues::readInBackground(*loaded.state, [&](auto) { called = true; }, queue), 0u);
    EXPECT_EQ(DocumentSourceValues::readInBackground(WorldState(), [&](auto) { called = true; }, queue), 0u);
    queue->sync([] {});
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(called);
}

// Another user's SVG picture named talk.png, kept in the document, shows a pipe they hold: the SVG reader would open it
// by name and wait for a writer for good (its write end is never opened here). The start reads the document's files
// all the same, the main thread turning meanwhile: the picture keeps its stored size and the others take their files'.
TEST_F(DocumentSourceValuesTest, APictureShowingAPipeDoesNotHoldTheStart) {
    const QString pipe = media() + QStringLiteral("/held");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    write(QStringLiteral("talk.png"), still_samples::svgShowing(pipe));
    const std::vector<Input> inputs{{"talk", "StaticImageStream", QStringLiteral("talk.png"), "[400,300]"},
                                    {"picture", "StaticImageStream", QStringLiteral("logo.png"), "[400,300]"}};
    placeDocument(inputs);
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_TRUE(loaded.state);
    std::optional<std::vector<DocumentSourceValues::Changed>> changed;
    ASSERT_EQ(DocumentSourceValues::readInBackground(*loaded.state, [&](auto values) { changed = std::move(values); }),
              inputs.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!changed && std::chrono::steady_clock::now() < deadline) {
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(changed) << "the files were never all read";
    ASSERT_EQ(changed->size(), 1u);
    EXPECT_EQ(changed->front().stream->name(), QStringLiteral("picture"));
    EXPECT_EQ(changed->front().size, QSizeF(40, 30));
}

// Runs the main queue until `done`, counting the turns of the work it queues for itself: a block queued after each
// of them counts them.
int turnsUntil(const std::function<bool()>& done) {
    int turns = 0;
    std::function<void()> count = [&] {
        if (done())
            return;
        ++turns;
        platform::DispatchQueue::main()->async(count);
    };
    platform::DispatchQueue::main()->async(count);
    platform::DispatchQueue::drainMain();
    return turns;
}

// A document of many inputs: what their files gave is compared in turns of the main queue bounded by time (however
// slow the machine is that day, a turn ends soon), its other work running between the turns, and the reads end
// together in the turn that tells what changed: a stream compared early and used before that (a view drawing it)
// still holds its read, so that the store's copies are still found by it.
TEST_F(DocumentSourceValuesTest, ManyInputsAreComparedOverSeveralTurnsAndTheirReadsEndTogether) {
    const platform::ScopedDefaultScheduler slow(
        std::make_shared<platform::SteppingScheduler>(std::chrono::milliseconds(1)));
    std::vector<Input> inputs(300, Input{"picture", "StaticImageStream", QStringLiteral("logo.png"), "[400,300]"});
    placeDocument(inputs);
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_TRUE(loaded.state);
    const std::vector<StreamRef>& streams = loaded.state->scenes.scenes.front().streams;
    ASSERT_EQ(streams.size(), inputs.size());
    const auto first = std::dynamic_pointer_cast<BaseVisibleImpl>(streams.front());
    const auto last = std::dynamic_pointer_cast<BaseVisibleImpl>(streams.back());
    ASSERT_TRUE(first && last);

    std::optional<std::vector<DocumentSourceValues::Changed>> changed;
    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(*loaded.state, [&](auto values) { changed = std::move(values); },
                                                     queue),
              inputs.size());
    queue->drain();
    // Runs after the first turn of comparisons, which the read just queued.
    bool between = false;
    platform::DispatchQueue::main()->async([&] {
        between = true;
        EXPECT_FALSE(changed) << "every input was compared in one turn";
        EXPECT_EQ(first->size(), QSizeF(400, 300));
        EXPECT_NE(first->heldSourceRead(), nullptr) << "a read ended before the last turn";
        EXPECT_EQ(last->size(), QSizeF(400, 300));
    });
    platform::DispatchQueue::drainMain();

    EXPECT_TRUE(between);
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->size(), inputs.size());
    EXPECT_EQ(changed->back().size, QSizeF(40, 30));
    EXPECT_NE(first->heldSourceRead(), nullptr);
    // Now ended: a use lets go of it, keeping the stored value.
    EXPECT_EQ(first->size(), QSizeF(400, 300));
    EXPECT_EQ(first->heldSourceRead(), nullptr);
}

// At the quit the comparing stops where it is: what was left of it ran whole in the main queue's last drain, after
// the loop, keeping the program from its end for as long. A read begun after the stop goes on as ever.
TEST_F(DocumentSourceValuesTest, AStopLeavesTheComparingWhereItIsAndLaterReadsGoOn) {
    const platform::ScopedDefaultScheduler slow(
        std::make_shared<platform::SteppingScheduler>(std::chrono::milliseconds(1)));
    placeDocument(
        std::vector<Input>(300, Input{"picture", "StaticImageStream", QStringLiteral("logo.png"), "[400,300]"}));
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_TRUE(loaded.state);
    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    std::optional<std::vector<DocumentSourceValues::Changed>> changed;
    ASSERT_EQ(DocumentSourceValues::readInBackground(*loaded.state, [&](auto values) { changed = std::move(values); },
                                                     queue),
              std::size_t(300));
    queue->drain();
    // After the first turn of comparing; the main queue then runs dry, as at the end.
    platform::DispatchQueue::main()->async([] { DocumentSourceValues::stopPending(); });
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(changed);

    const WorldLoadResult again = WorldDocument::load();
    ASSERT_TRUE(again.state);
    std::optional<std::vector<DocumentSourceValues::Changed>> later;
    ASSERT_EQ(DocumentSourceValues::readInBackground(*again.state, [&](auto values) { later = std::move(values); },
                                                     queue),
              std::size_t(300));
    queue->drain();
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->size(), std::size_t(300));
}

// How many turns the comparing takes is set by the time a turn has taken, not by a count: on a machine where each
// comparison takes long (a busy one) a turn compares fewer, down to one, and where time stands still (a free one,
// at its limit) all in one turn.
struct TurnCase {
    const char* label;
    platform::Duration clockStep;
    int inputs;
    int turns;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.label; }

class ComparingTurns : public DocumentSourceValuesTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(ComparingTurns, TheTurnsEndByTime) {
    const TurnCase& c = GetParam();
    const platform::ScopedDefaultScheduler clock(std::make_shared<platform::SteppingScheduler>(c.clockStep));
    placeDocument(std::vector<Input>(std::size_t(c.inputs),
                                     Input{"picture", "StaticImageStream", QStringLiteral("logo.png"), "[400,300]"}));
    const WorldLoadResult loaded = WorldDocument::load();
    ASSERT_TRUE(loaded.state);
    std::optional<std::vector<DocumentSourceValues::Changed>> changed;
    const auto queue = std::make_shared<platform::ManualQueue>("document source values test");
    ASSERT_EQ(DocumentSourceValues::readInBackground(*loaded.state, [&](auto values) { changed = std::move(values); },
                                                     queue),
              std::size_t(c.inputs));
    queue->drain();
    // The turns that compare; the one that tells comes after them.
    EXPECT_EQ(turnsUntil([&] { return changed.has_value(); }), c.turns);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->size(), std::size_t(c.inputs));
}

// A turn reads the clock as it begins and after each comparison, and ends once 12 ms have gone.
INSTANTIATE_TEST_SUITE_P(Cases, ComparingTurns,
                         ::testing::Values(TurnCase{"time standing still", platform::Duration(0), 900, 1},
                                           TurnCase{"5 ms a comparison", std::chrono::milliseconds(5), 30, 10},
                                           TurnCase{"longer than a turn", std::chrono::milliseconds(100), 7, 7}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) {
                             std::string name = info.param.label;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
