#include "MBWVideo2/Composition/Layers/Preview/PDFDisplayLayer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "Platform/Dispatch/VirtualClock.h"
#include "Platform/Layers/LayerRenderer.h"

#include "PreviewTestSupport.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

using namespace mbw;
using namespace std::chrono_literals;
using preview_test::pixel;

namespace {

constexpr std::uint32_t kPDFDisplayLayerRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// Writes a PDF whose pages are filled edge to edge with the given colours.
QString writePdf(const QString& path, QPageSize size, QPageLayout::Orientation orientation,
                 std::vector<QColor> colours) {
    QPdfWriter writer(path);
    writer.setPageLayout(QPageLayout(size, orientation, QMarginsF(0, 0, 0, 0)));
    QPainter painter(&writer);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        if (i > 0)
            writer.newPage();
        painter.fillRect(QRect(QPoint(0, 0), writer.pageLayout().fullRectPixels(writer.resolution()).size()),
                         colours[i]);
    }
    painter.end();
    return path;
}

struct StillCapturer : AbstractCapturer, StillImageCapable {
    bool usePagePublisher() const override { return true; }
    QImage image() const override { return {}; }
    std::shared_ptr<PDFPageSubject> pagePublisher() override { return pages; }
    std::shared_ptr<PDFPageSubject> pages = std::make_shared<PDFPageSubject>(std::shared_ptr<PDFPage>());
};

struct PDFDisplayLayerOtherCapturer : AbstractCapturer {};

class PDFLayers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const QString letter = writePdf(folder.filePath("letter.pdf"), QPageSize(QPageSize::Letter),
                                        QPageLayout::Portrait, {Qt::red, Qt::green});
        redPage = PDFPage::open(letter, 0);
        greenPage = PDFPage::open(letter, 1);
        ASSERT_TRUE(redPage && greenPage);
    }

    // The layer at `bounds` inside a canvas of the same size, rendered to `frameSize`.
    std::shared_ptr<platform::PixelBuffer> render(const std::shared_ptr<PDFDisplayLayer>& layer, QSizeF bounds,
                                                  QSize frameSize) {
        auto root = platform::Layer::make(QStringLiteral("base2"));
        root->setFrame(QRectF(QPointF(0, 0), bounds));
        layer->setFrame(QRectF(QPointF(0, 0), bounds));
        root->addSublayer(layer);
        platform::SoftwareLayerRenderer renderer(frameSize);
        return renderer.render(*root);
    }

    platform::VirtualClock clock;
    QTemporaryDir folder;
    std::shared_ptr<PDFPage> redPage;
    std::shared_ptr<PDFPage> greenPage;
};

} // namespace

TEST_F(PDFLayers, PagesOpenWithTheirMediaBox) {
    EXPECT_NEAR(redPage->mediaBoxSize().width(), 612, 0.5);
    EXPECT_NEAR(redPage->mediaBoxSize().height(), 792, 0.5);
    EXPECT_EQ(PDFPage::pageCount(folder.filePath("letter.pdf")), 2);
    EXPECT_EQ(PDFPage::open(folder.filePath("letter.pdf"), 2), nullptr);
    EXPECT_EQ(PDFPage::open(folder.filePath("missing.pdf"), 0), nullptr);
}

// Reading a pipe would wait for a writer: on a thread of its own, so that the suite does not hang.
TEST_F(PDFLayers, APipeNamedAsADocumentOpensNothingWithoutWaiting) {
    const QString pipe = folder.filePath("pipe.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto opened = std::make_shared<std::promise<std::pair<bool, int>>>();
    auto future = opened->get_future();
    std::thread reader(
        [opened, pipe] { opened->set_value({PDFPage::open(pipe, 0) != nullptr, PDFPage::pageCount(pipe)}); });
    const bool finished = future.wait_for(5s) == std::future_status::ready;
    if (finished) {
        reader.join();
    } else {
        // A writer that comes and goes lets a waiting open go on.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        reader.detach();
    }
    ASSERT_TRUE(finished) << "opening the pipe waited for a writer";
    EXPECT_EQ(future.get(), std::make_pair(false, 0));
}

// A page asked for larger than a 4K frame is drawn at the largest size of its shape that fits, whole.
TEST_F(PDFLayers, RenderingBeyondA4KFrameDrawsTheWholePageWithin) {
    const QImage picture = redPage->render(QSize(6120, 7920));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.height(), 2160);
    EXPECT_NEAR(picture.width(), 2160.0 * 612 / 792, 1.0);
    for (const QPoint at : {QPoint(2, 2), QPoint(picture.width() - 3, picture.height() - 3)})
        EXPECT_EQ(picture.pixel(at), kPDFDisplayLayerRed) << at.x() << "," << at.y();
    EXPECT_EQ(redPage->render(QSize(612, 792)).size(), QSize(612, 792)) << "a size within is drawn as asked";
}

// US Letter in 1920 x 1080: scale 1080 / 792, the page 834.5 wide from x = 542.7, white bands either side.
TEST_F(PDFLayers, APortraitPageIsFittedAndCentredOnWhite) {
    auto capturer = std::make_shared<StillCapturer>();
    capturer->pages->send(redPage);
    auto layer = PDFDisplayLayer::create(capturer);
    EXPECT_EQ(layer->currentPage(), redPage); // read at once, before the main queue runs
    const auto frame = render(layer, {1920, 1080}, {192, 108});
    struct Case {
        int x;
        std::uint32_t expected;
    };
    for (const Case c : {Case{2, kWhite}, Case{50, kWhite}, Case{58, kPDFDisplayLayerRed}, Case{96, kPDFDisplayLayerRed}, Case{133, kPDFDisplayLayerRed},
                         Case{141, kWhite}, Case{189, kWhite}}) {
        EXPECT_EQ(pixel(*frame, c.x, 10), c.expected) << c.x;
        EXPECT_EQ(pixel(*frame, c.x, 100), c.expected) << c.x;
    }
}

TEST_F(PDFLayers, ALandscapePageFillsTheWidthAndIsCentredVertically) {
    const QString wide = writePdf(folder.filePath("wide.pdf"), QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                  {Qt::red});
    auto capturer = std::make_shared<StillCapturer>();
    capturer->pages->send(PDFPage::open(wide, 0));
    auto layer = PDFDisplayLayer::create(capturer);
    // A4 landscape (842 x 595) in 400 x 400: 400 x 282.6, from y = 58.7.
    const auto frame = render(layer, {400, 400}, {100, 100});
    for (auto [y, expected] : {std::pair{5, kWhite}, {12, kWhite}, {17, kPDFDisplayLayerRed}, {50, kPDFDisplayLayerRed}, {83, kPDFDisplayLayerRed}, {88, kWhite}})
        EXPECT_EQ(pixel(*frame, 50, y), expected) << y;
    EXPECT_EQ(pixel(*frame, 1, 50), kPDFDisplayLayerRed);
    EXPECT_EQ(pixel(*frame, 98, 50), kPDFDisplayLayerRed);
}

TEST_F(PDFLayers, WithoutAPageEveryDisplayLogsAndShowsWhiteUntilOneArrives) {
    preview_test::LogCapture log({{V2Logging::layers, V2Logging::setLayers}});
    auto capturer = std::make_shared<StillCapturer>();
    auto layer = PDFDisplayLayer::create(capturer);
    auto frame = render(layer, {200, 100}, {20, 10});
    EXPECT_EQ(pixel(*frame, 10, 5), kWhite);
    layer->setNeedsDisplay();
    layer->displayIfNeeded();
    EXPECT_EQ(log.texts(), std::vector<std::string>(2, "PDF drawing: ******* No current page, ignoring draw call"));

    capturer->pages->send(redPage);
    EXPECT_EQ(layer->currentPage(), nullptr); // pages arrive on the main queue
    clock.settle();
    EXPECT_EQ(layer->currentPage(), redPage);
    EXPECT_TRUE(layer->needsDisplay());
}

TEST_F(PDFLayers, PooledLayerHearsNoMorePagesAndReuseReconnects) {
    auto capturer = std::make_shared<StillCapturer>();
    capturer->pages->send(redPage);
    auto layer = PDFDisplayLayer::create(capturer);
    clock.settle();
    layer->layerPutIntoPool();
    capturer->pages->send(greenPage);
    clock.settle();
    EXPECT_EQ(layer->currentPage(), redPage);

    layer->layerReused(std::make_shared<PDFDisplayLayerOtherCapturer>(), nullptr);
    capturer->pages->send(redPage);
    clock.settle();
    EXPECT_EQ(layer->currentPage(), redPage);
    capturer->pages->send(greenPage);
    clock.settle();
    EXPECT_EQ(layer->currentPage(), redPage); // still not subscribed

    layer->layerReused(capturer, nullptr);
    EXPECT_EQ(layer->currentPage(), greenPage); // re-read at once
    const auto frame = render(layer, {1920, 1080}, {192, 108});
    EXPECT_EQ(pixel(*frame, 96, 54), kGreen);
    layer->cleanUp(); // does nothing
    capturer->pages->send(redPage);
    clock.settle();
    EXPECT_EQ(layer->currentPage(), redPage);
}
