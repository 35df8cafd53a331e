#include "MBWVideo2/Composition/Layers/Preview/PDFDisplayLayer.h"
#include "MBWVideo2/Logging/V2Logging.h"
#include "MBWVideo2/Utils/MediaFiles.h"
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

// A layer in a canvas of its own size, drawn frame after frame.
struct Canvas {
    Canvas(const std::shared_ptr<PDFDisplayLayer>& layer, QSizeF bounds, QSize frameSize)
        : root(platform::Layer::make(QStringLiteral("base2"))), renderer(frameSize) {
        root->setFrame(QRectF(QPointF(0, 0), bounds));
        layer->setFrame(QRectF(QPointF(0, 0), bounds));
        root->addSublayer(layer);
    }
    std::shared_ptr<platform::PixelBuffer> frame() { return renderer.render(*root); }

    std::shared_ptr<platform::Layer> root;
    platform::SoftwareLayerRenderer renderer;
};

class PDFLayers : public ::testing::Test {
protected:
    void SetUp() override {
        // Pages are drawn here on the test's thread (the page queue is drained by hand): no limit cuts them short.
        limits = mediaReadLimits();
        setMediaReadLimits({60s, 60s});
        ASSERT_TRUE(folder.isValid());
        const QString letter = writePdf(folder.filePath("letter.pdf"), QPageSize(QPageSize::Letter),
                                        QPageLayout::Portrait, {Qt::red, Qt::green});
        redPage = PDFPage::open(letter, 0);
        greenPage = PDFPage::open(letter, 1);
        ASSERT_TRUE(redPage && greenPage);
    }
    void TearDown() override { setMediaReadLimits(limits); }

    // The layer at `bounds` inside a canvas of the same size, rendered to `frameSize`: displayed once (asking for
    // the page's picture), then again once the page queue has drawn it.
    std::shared_ptr<platform::PixelBuffer> render(const std::shared_ptr<PDFDisplayLayer>& layer, QSizeF bounds,
                                                  QSize frameSize) {
        auto root = platform::Layer::make(QStringLiteral("base2"));
        root->setFrame(QRectF(QPointF(0, 0), bounds));
        layer->setFrame(QRectF(QPointF(0, 0), bounds));
        root->addSublayer(layer);
        platform::SoftwareLayerRenderer renderer(frameSize);
        (void)renderer.render(*root);
        clock.settle();
        return renderer.render(*root);
    }

    MediaReadLimits limits;
    platform::VirtualClock clock;
    std::shared_ptr<platform::ManualQueue> pageQueue = clock.makeQueue("pages");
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
    auto layer = PDFDisplayLayer::create(capturer, pageQueue);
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
    auto layer = PDFDisplayLayer::create(capturer, pageQueue);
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
    auto layer = PDFDisplayLayer::create(capturer, pageQueue);
    Canvas canvas(layer, {200, 100}, {20, 10});
    auto frame = canvas.frame();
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
    auto layer = PDFDisplayLayer::create(capturer, pageQueue);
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

namespace {

// A PDF of US Letter pages: red, then one whose form objects each draw the next four times, `depth` deep (4^depth
// fills: it never ends), then green.
QByteArray pdfWithANestedFormsPage(int depth) {
    std::vector<QByteArray> objects; // object n + 1 at index n
    const auto stream = [](const QByteArray& dictionary, const QByteArray& data) {
        return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    };
    const int firstForm = 9;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>");
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    objects.push_back(stream("", "1 0 0 rg 0 0 612 792 re f"));
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /XObject "
                      "<< /X0 " + QByteArray::number(firstForm) + " 0 R >> >> >>");
    objects.push_back(stream("", "/X0 Do"));
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>");
    objects.push_back(stream("", "0 1 0 rg 0 0 612 792 re f"));
    for (int level = 0; level < depth; ++level) {
        const QByteArray form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
        if (level + 1 == depth) {
            objects.push_back(stream(form, "0 0 1 rg 0 0 1 1 re f"));
            continue;
        }
        const QByteArray next = "/X" + QByteArray::number(level + 1);
        objects.push_back(stream(form + " /Resources << /XObject << " + next + " " +
                                     QByteArray::number(firstForm + level + 1) + " 0 R >> >>",
                                 (next + " Do ").repeated(4)));
    }
    QByteArray file = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(file.size());
        file += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = file.size();
    file += "xref\n0 " + QByteArray::number(qsizetype(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        file += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    file += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size() + 1)) +
            " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return file;
}

} // namespace

// A page turn: the picture of the page before stays up until the new page's picture has been drawn on the page
// queue, then that one shows.
TEST_F(PDFLayers, APageTurnShowsTheLastPictureUntilTheNextIsDrawn) {
    auto capturer = std::make_shared<StillCapturer>();
    capturer->pages->send(redPage);
    auto layer = PDFDisplayLayer::create(capturer, pageQueue);
    Canvas canvas(layer, {612, 792}, {61, 79});
    (void)canvas.frame();
    clock.settle();
    ASSERT_EQ(pixel(*canvas.frame(), 30, 40), kPDFDisplayLayerRed);

    capturer->pages->send(greenPage);
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(layer->currentPage(), greenPage);
    EXPECT_EQ(pixel(*canvas.frame(), 30, 40), kPDFDisplayLayerRed) << "the last picture, not white";
    EXPECT_EQ(layer->shownPage(), redPage);
    EXPECT_GT(pageQueue->pendingCount(), 0u) << "the drawing waits for the page queue";
    clock.settle();
    EXPECT_EQ(layer->shownPage(), greenPage);
    EXPECT_EQ(pixel(*canvas.frame(), 30, 40), kGreen);

    // Turned twice before the queue runs: only the newest page is drawn, and an older picture never comes back.
    capturer->pages->send(redPage);
    platform::DispatchQueue::drainMain();
    (void)canvas.frame();
    capturer->pages->send(greenPage);
    platform::DispatchQueue::drainMain();
    (void)canvas.frame();
    clock.settle();
    EXPECT_EQ(layer->shownPage(), greenPage);
    EXPECT_EQ(pixel(*canvas.frame(), 30, 40), kGreen);
}

// Paged to a page whose form objects nest without end, on the real page queue: drawing the layer on the main thread
// returns at once and shows the last picture, also once that drawing was given up (it runs on); a later page within
// the limit still appears. In a child process, which the drawing that never ends goes down with; a watchdog ends it
// should the main thread be held (exit 9).
TEST_F(PDFLayers, APageThatNeverEndsDrawingLeavesTheMainThreadAnswering) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray hostile = pdfWithANestedFormsPage(30);
    ASSERT_LT(hostile.size(), 8 * 1024);
    EXPECT_EXIT(
        {
            std::thread([] {
                std::this_thread::sleep_for(60s);
                std::_Exit(9);
            }).detach();
            const auto document = PDFPage::openDocument(hostile);
            const auto pageAt = [&](int index) { return PDFPage::fromDocument(document, index, hostile); };
            if (!document || !pageAt(2))
                std::_Exit(2);
            auto capturer = std::make_shared<StillCapturer>();
            capturer->pages->send(pageAt(0));
            auto layer = PDFDisplayLayer::create(capturer);
            Canvas canvas(layer, {612, 792}, {61, 79});
            const auto shows = [&](const std::shared_ptr<PDFPage>& page) {
                // Hand-offs, not a measure: the watchdog ends a wait that never ends.
                while (layer->shownPage() != page) {
                    (void)canvas.frame();
                    platform::DispatchQueue::drainMain();
                    std::this_thread::sleep_for(1ms);
                }
                return pixel(*canvas.frame(), 30, 40);
            };
            if (shows(capturer->pages->value()) != kPDFDisplayLayerRed)
                std::_Exit(3);

            // Given up soon: the limit each drawing waits for is read as it starts.
            setMediaReadLimits({60s, 100ms});
            const auto endless = pageAt(1);
            capturer->pages->send(endless);
            platform::DispatchQueue::drainMain();
            if (layer->currentPage() != endless)
                std::_Exit(4);
            if (pixel(*canvas.frame(), 30, 40) != kPDFDisplayLayerRed) // drawn on this thread, it would never end
                std::_Exit(5);
            while (!PDFPage::overran(endless->source())) {
                platform::DispatchQueue::drainMain();
                std::this_thread::sleep_for(1ms);
            }
            setMediaReadLimits({60s, 60s});
            if (!mediaReadsGivenUpStillRun() || pixel(*canvas.frame(), 30, 40) != kPDFDisplayLayerRed)
                std::_Exit(7);

            const auto green = pageAt(2);
            capturer->pages->send(green);
            if (shows(green) != kGreen)
                std::_Exit(6);
            // The page made again, as paging back does, is known as the one that never ends; its neighbours not.
            if (!PDFPage::overran(pageAt(1)->source()) || PDFPage::overran(pageAt(0)->source()))
                std::_Exit(8);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Drawn apart, a page gives the picture the shared document gives; a source without the file's bytes, or naming a
// page the bytes do not hold, gives none.
TEST_F(PDFLayers, APageDrawnApartIsThePageDrawnWithItsDocument) {
    const QSize size(61, 79);
    const QImage shared = greenPage->render(size);
    ASSERT_FALSE(shared.isNull());
    EXPECT_EQ(PDFPage::renderAlone(greenPage->source(), size), shared);

    PDFPage::Source withoutBytes = greenPage->source();
    withoutBytes.contents.clear();
    PDFPage::Source beyond = greenPage->source();
    beyond.index = 2;
    for (const auto& [name, source] : {std::pair{"no bytes", withoutBytes}, {"no such page", beyond}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(PDFPage::renderAlone(source, size).isNull());
    }
}

// A pooled layer given to another input does not show the pictures of the one before while it draws the new one.
TEST_F(PDFLayers, ALayerGivenToAnotherInputShowsNoneOfTheLastInputsPictures) {
    auto first = std::make_shared<StillCapturer>();
    first->pages->send(redPage);
    auto layer = PDFDisplayLayer::create(first, pageQueue);
    Canvas canvas(layer, {612, 792}, {61, 79});
    (void)canvas.frame();
    clock.settle();
    ASSERT_EQ(pixel(*canvas.frame(), 30, 40), kPDFDisplayLayerRed);

    layer->layerPutIntoPool();
    auto second = std::make_shared<StillCapturer>();
    second->pages->send(greenPage);
    layer->layerReused(second, nullptr);
    EXPECT_EQ(pixel(*canvas.frame(), 30, 40), kWhite);
    clock.settle();
    EXPECT_EQ(pixel(*canvas.frame(), 30, 40), kGreen);

    // Given back to the same input, its picture stays up.
    layer->layerReused(second, nullptr);
    EXPECT_EQ(pixel(*canvas.frame(), 30, 40), kGreen);
}
