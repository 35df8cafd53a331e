// The media layer over the real movie player: movies written at run time, played on a virtual clock, their frames
// rendered through the layer tree; addresses that are no local files refused; loads replaced and layers destroyed
// while the decode thread works.
#include "app/Views/Pickers/MediaLayer.h"

#include "MBWVideo2/Composition/Layers/Preview/CacheableAVPlayerLayer.h"
#include "app/Logging/AppLogging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Movie/testing/MediaFiles.h"
#include "Platform/Movie/testing/PatternMovie.h"
#include "testing/ChannelLogCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using platform::MediaTime;
using platform::MoviePlayer;
using platform::MoviePlayerStatus;
using platform::testing::PatternMovieSpec;

constexpr auto kWait = 10s; // bound on waiting for the decode thread; never reached when things work
const QSize kSize(320, 240);

using Lines = std::vector<std::string>;

// What the layer writes to the system log, line by line.
class SystemLogCapture {
public:
    SystemLogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&SystemLogCapture::handle);
    }
    ~SystemLogCapture() { qInstallMessageHandler(previous_); }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex());
        return std::exchange(lines(), {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtInfoMsg)
            return;
        std::lock_guard lock(mutex());
        lines().push_back(text.toStdString());
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }

    QtMessageHandler previous_ = nullptr;
};

class MediaLayerTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(MoviePlayer::waitForDecodeThreadsToEnd(kWait)); }

    QString movie(const QString& name, PatternMovieSpec spec = {}) {
        const QString path = folder_.filePath(name);
        if (!QFile::exists(path))
            platform::testing::writePatternMovie(path, spec);
        return path;
    }

    // A layer filling a frame of kSize, its players on the virtual clock, without sound.
    std::shared_ptr<MediaLayer> makeLayer() {
        MoviePlayer::Options options;
        options.scheduler = clock_.scheduler();
        options.playAudio = false;
        auto layer = std::make_shared<MediaLayer>(options);
        layer->setBounds(QRectF(QPointF(0, 0), kSize));
        layer->setPosition(QPointF(kSize.width() / 2.0, kSize.height() / 2.0));
        return layer;
    }

    MediaTime hostNow() const {
        return MediaTime::make(clock_.now().time_since_epoch().count(), 1'000'000'000);
    }

    // The index of the pattern frame the layer tree shows now.
    int renderedIndex(platform::Layer& root, MoviePlayer& player) {
        EXPECT_TRUE(player.waitForFrame(hostNow(), kWait));
        platform::SoftwareLayerRenderer renderer(kSize);
        const auto buffer = renderer.render(root, clock_.now());
        return platform::testing::patternIndex(platform::VideoFrame(buffer, MediaTime::zero(), MediaTime::zero()));
    }

    // Cuts the movie's tail and runs the player until it fails reading it (its index was read at opening).
    void cutAndPlayUntilFailed(MoviePlayer& player, const QString& path) {
        platform::testing::cutMovieData(path);
        player.play();
        for (int step = 0; step < 90 && player.status() != MoviePlayerStatus::Failed; ++step) {
            clock_.advance(33ms);
            ASSERT_TRUE(player.waitForFrame(hostNow(), kWait));
            player.frameForHostTime(hostNow());
        }
        ASSERT_EQ(player.status(), MoviePlayerStatus::Failed);
        clock_.advance(1s);
    }

    static PatternMovieSpec textured() { return PatternMovieSpec{kSize, 30, 90, false, 1000, 0.5, true}; }

    QTemporaryDir folder_;
    platform::VirtualClock clock_;
    SystemLogCapture log_;
};

TEST_F(MediaLayerTest, PlaysAMovieMadeAtRunTimeAndItsFramesReachTheLayer) {
    auto layer = makeLayer();
    layer->load(QUrl::fromLocalFile(movie("pattern.mov")));

    EXPECT_EQ(log_.take(), Lines({"Item status: unknown. Item err: nil", "Item status: readyToPlay. Item err: nil",
                                  "Player Status: 1. Error: nil", "Player indicated ready. Playing video.",
                                  "Player Error: nil"}));
    ASSERT_TRUE(layer->player());
    EXPECT_EQ(layer->player()->rate(), 1.0);
    ASSERT_EQ(layer->sublayers().size(), 1u);
    EXPECT_EQ(layer->sublayers().front(), layer->playerLayer());
    EXPECT_EQ(layer->playerLayer()->player(), layer->player());

    clock_.advance(500ms);
    EXPECT_EQ(renderedIndex(*layer, *layer->player()), 15);
    EXPECT_EQ(layer->playerLayer()->frame(), layer->frame());
    EXPECT_EQ(log_.take(), Lines({"Set size of AVPLAYER to (0, 0, 320, 240)"}));

    clock_.advance(200ms);
    EXPECT_EQ(renderedIndex(*layer, *layer->player()), 21);
}

// The player layer carries a 2-point border in the default border colour (black) over the picture, along its edges
// as the layer's frame sets them; inside it the movie shows.
TEST_F(MediaLayerTest, ThePlayerLayerHasATwoPointBlackBorder) {
    auto layer = makeLayer();
    EXPECT_EQ(layer->playerBorderWidth(), 0.0);
    layer->load(QUrl::fromLocalFile(movie("pattern.mov")));
    EXPECT_EQ(layer->playerBorderWidth(), 2.0);
    clock_.advance(100ms);
    ASSERT_TRUE(layer->player()->waitForFrame(hostNow(), kWait));
    platform::SoftwareLayerRenderer renderer(kSize);
    const QImage picture =
        platform::VideoFrame(renderer.render(*layer, clock_.now()), MediaTime::zero(), MediaTime::zero()).image();
    ASSERT_EQ(picture.size(), kSize);
    const auto black = [&](int x, int y) { return qGray(picture.pixel(x, y)) < 16; };
    // Frame 3: the two leftmost bars white; the lower half grey.
    for (const QPoint& edge : {QPoint(0, 180), QPoint(1, 180), QPoint(319, 180), QPoint(318, 180), QPoint(20, 0),
                               QPoint(20, 1), QPoint(160, 239), QPoint(160, 238)})
        EXPECT_TRUE(black(edge.x(), edge.y())) << edge.x() << ", " << edge.y();
    // Just inside the border: the movie's picture.
    for (const QPoint& inside : {QPoint(3, 180), QPoint(316, 180), QPoint(20, 3), QPoint(160, 236)})
        EXPECT_GT(qGray(picture.pixel(inside.x(), inside.y())), 96) << inside.x() << ", " << inside.y();
    if (const QString folder = qEnvironmentVariable("VIDMIXER_SCREENSHOTS"); !folder.isEmpty())
        picture.save(folder + QStringLiteral("/media-layer.png"));
}

// Only local files play: anything else is refused before a player opens it, and logged without user info or query.
struct AddressCase {
    const char* name;
    // `%1` stands for the path of a movie that exists.
    const char* address;
    bool plays;
    const char* logged; // the refusal's address as logged

    friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
};

class MediaLayerAddressTest : public MediaLayerTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(MediaLayerAddressTest, PlaysLocalFilesOnly) {
    const AddressCase& c = GetParam();
    const QString path = movie("pattern.mov");
    auto layer = makeLayer();
    layer->load(QUrl(QString::fromLatin1(c.address).arg(path)));

    const Lines lines = log_.take();
    ASSERT_EQ(layer->sublayers().size(), 1u);
    EXPECT_EQ(layer->sublayers().front(), layer->playerLayer());
    if (c.plays) {
        ASSERT_TRUE(layer->player());
        EXPECT_EQ(layer->item()->state().status, MediaItemStatus::ReadyToPlay);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Player indicated ready. Playing video."), lines.end());
        return;
    }
    EXPECT_FALSE(layer->player());
    EXPECT_EQ(layer->item()->state().status, MediaItemStatus::Failed);
    // The three lines of every load, in their order: the item's, then the player's status and error, which tell
    // the item's failure.
    const std::string reason =
        "Only local files are played, not " + QString::fromLatin1(c.logged).arg(path).toStdString();
    EXPECT_EQ(lines, Lines({"Item status: failed. Item err: " + reason, "Player Status: 2. Error: " + reason,
                            "Player Error: " + reason}));
    EXPECT_EQ(layer->playerBorderWidth(), MediaLayer::kPlayerBorderWidth);
    clock_.advance(1s);
    EXPECT_TRUE(log_.take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MediaLayerAddressTest,
    ::testing::Values(AddressCase{"LocalFile", "file://%1", true, ""},
                      AddressCase{"LocalhostFile", "file://localhost%1", true, ""},
                      AddressCase{"Http", "http://example.com%1", false, "http://example.com%1"},
                      AddressCase{"HttpsWithUserAndQuery", "https://user:secret@example.com%1?token=abc#t=1", false,
                                  "https://example.com%1"},
                      AddressCase{"FileOnAnotherHost", "file://otherhost%1", false, "file://otherhost%1"},
                      AddressCase{"RelativeFile", "file:pattern.mov", false, "file:pattern.mov"},
                      AddressCase{"NoScheme", "%1", false, "%1"},
                      AddressCase{"Data", "data:video/mp4;base64,AAAA", false, "data:video/mp4;base64,AAAA"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

// A local file that is no movie fails in the item and the player alike; the player layer stays, and nothing plays.
TEST_F(MediaLayerTest, ALocalFileThatIsNoMovieIsLoggedAsFailed) {
    const QString path = folder_.filePath("notes.mov");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no movie in here\n");
    file.close();
    auto layer = makeLayer();
    layer->load(QUrl::fromLocalFile(path));

    ASSERT_TRUE(layer->player());
    const std::string error = layer->player()->errorText();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(log_.take(), Lines({"Item status: unknown. Item err: nil", "Item status: failed. Item err: " + error,
                                  "Player Status: 2. Error: " + error, "Player Error: " + error}));
    EXPECT_EQ(layer->player()->rate(), 0.0);
    EXPECT_EQ(layer->sublayers(), std::vector<std::shared_ptr<platform::Layer>>{layer->playerLayer()});
}

// A player that fails mid-file says so in its two observations; the layer keeps its player layer and retries nothing.
TEST_F(MediaLayerTest, APlayerFailingMidFileIsLogged) {
    const QString path = movie("textured.mov", textured());
    auto layer = makeLayer();
    layer->load(QUrl::fromLocalFile(path));
    const auto player = layer->player();
    ASSERT_TRUE(player->waitForFrame(hostNow(), kWait));
    log_.take();

    cutAndPlayUntilFailed(*player, path);

    const std::string error = player->errorText();
    EXPECT_EQ(log_.take(), Lines({"Player Status: 2. Error: " + error, "Player Error: " + error}));
    EXPECT_EQ(layer->player(), player);
    EXPECT_EQ(layer->sublayers(), std::vector<std::shared_ptr<platform::Layer>>{layer->playerLayer()});
}

// A second load rebuilds everything: every earlier sublayer goes, and the first load's player, still held elsewhere,
// reports nothing more through the layer. Its player layer, laid out later, leaves the layer alone.
TEST_F(MediaLayerTest, ASecondLoadEndsTheFirstLoadsObservations) {
    const QString firstPath = movie("textured.mov", textured());
    auto layer = makeLayer();
    layer->addSublayer(platform::Layer::make("foreign"));
    layer->load(QUrl::fromLocalFile(firstPath));
    const auto firstPlayer = layer->player();
    const auto firstPlayerLayer = layer->playerLayer();
    ASSERT_TRUE(firstPlayer->waitForFrame(hostNow(), kWait));

    layer->addSublayer(platform::Layer::make("foreign"));
    layer->load(QUrl::fromLocalFile(movie("pattern.mov")));
    EXPECT_EQ(layer->sublayers(), std::vector<std::shared_ptr<platform::Layer>>{layer->playerLayer()});
    EXPECT_NE(layer->playerLayer(), firstPlayerLayer);
    EXPECT_FALSE(firstPlayerLayer->superlayer());
    layer->layoutIfNeeded();
    log_.take();

    cutAndPlayUntilFailed(*firstPlayer, firstPath);
    firstPlayerLayer->setNeedsLayout();
    firstPlayerLayer->layoutIfNeeded();

    EXPECT_TRUE(log_.take().empty());
    EXPECT_EQ(firstPlayerLayer->frame(), QRectF());
}

// Released while the decode thread works ahead: the observations end with the layer, its player layer may outlive
// it (a renderer still holding it), and every decode thread ends.
TEST_F(MediaLayerTest, DestroyedMidPlaybackEndsCleanly) {
    const QString path = movie("textured.mov", textured());
    for (int round = 0; round < 3; ++round) {
        auto layer = makeLayer();
        layer->load(QUrl::fromLocalFile(path));
        clock_.advance(100ms);
        ASSERT_EQ(renderedIndex(*layer, *layer->player()), 3);
        std::shared_ptr<platform::Layer> playerLayer = layer->playerLayer();
        std::weak_ptr<MoviePlayer> player = layer->player();
        log_.take();

        layer.reset();
        clock_.advance(1s);
        playerLayer->setNeedsLayout();
        playerLayer->layoutIfNeeded();
        playerLayer.reset();

        EXPECT_TRUE(player.expired());
        EXPECT_TRUE(log_.take().empty());
    }
}

TEST(MediaPickerControllerTest, SaysByeOnTheDeinitChannel) {
    testing_support::ChannelLogCapture log({{&AppLogging::deinit, &AppLogging::setDeinit}});
    QWidget window;
    {
        MediaPickerController controller(&window);
        EXPECT_EQ(controller.window(), &window);
        EXPECT_FALSE(controller.delegatedHandler.has_value());
        EXPECT_TRUE(log.texts().empty());
    }
    EXPECT_EQ(log.texts(), std::vector<std::string>{"MediaPickerController - bye"});
}

} // namespace
} // namespace mbw
