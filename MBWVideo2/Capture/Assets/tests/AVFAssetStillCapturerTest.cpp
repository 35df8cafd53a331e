#include "MBWVideo2/Capture/Assets/AVFAssetStillCapturer.h"

#include "MBWVideo2/Capture/Assets/tests/CapturerTestState.h"
#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

namespace mbw {
namespace {

using namespace std::chrono_literals;
using testing::TestStore;
using Capturer = AVFAssetStillCapturer<testing::TestState>;

// Page i of the test document is (200 + 100 i) x 100 points, so a page says which one it is.
constexpr int kPages = 3;
QSizeF pageSize(int index) { return QSizeF(200 + 100 * index, 100); }

void writeDocument(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(pageSize(0), QPageSize::Point, QString(), QPageSize::ExactMatch));
    QPainter painter(&writer);
    for (int index = 0; index < pages; ++index) {
        if (index > 0) {
            writer.setPageSize(QPageSize(pageSize(index), QPageSize::Point, QString(), QPageSize::ExactMatch));
            writer.newPage();
        }
        painter.fillRect(QRectF(10, 10, 50 + 20 * index, 50), Qt::blue);
    }
}

// 4 x 2, transparent on the left, half-opaque red on the right.
void writePicture(const QString& path) {
    QImage picture(4, 2, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x)
            picture.setPixelColor(x, y, QColor(255, 0, 0, 128));
    ASSERT_TRUE(picture.save(path, "PNG"));
}

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// What a page subject sends: each page's index, -1 for none.
class PageRecorder {
public:
    explicit PageRecorder(const std::shared_ptr<PDFPageSubject>& pages)
        : token_(pages->sink([this](const std::shared_ptr<PDFPage>& page) {
              indices.push_back(page ? page->index() : -1);
              last = page;
          })) {}

    std::vector<int> indices;
    std::shared_ptr<PDFPage> last;

private:
    platform::AnyCancellable token_;
};

class StillCapturerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    QString documentPath() {
        const QString path = folder_.filePath(QStringLiteral("pages.pdf"));
        if (!QFile::exists(path))
            writeDocument(path, kPages);
        return path;
    }
    QString picturePath() {
        const QString path = folder_.filePath(QStringLiteral("picture.png"));
        if (!QFile::exists(path))
            writePicture(path);
        return path;
    }

    static std::shared_ptr<StaticImageStream> streamOn(const QString& path) {
        return std::make_shared<StaticImageStream>(QUrl::fromLocalFile(path));
    }

    std::shared_ptr<Capturer> make(const std::shared_ptr<StaticImageStream>& stream) {
        auto capturer = Capturer::make(store_.stateAndActions(), stream);
        platform::DispatchQueue::drainMain();
        return capturer;
    }

    QTemporaryDir folder_;
    TestStore store_;
};

// ---- Documents

TEST_F(StillCapturerTest, DocumentSendsThePageAskedForAndWritesTheCount) {
    const auto stream = streamOn(documentPath());
    const auto pages = stream->observableState();
    pages->numberOfPages.set(0); // as a stream whose file has not been read yet
    pages->currentPageNumber.set(1);
    const auto capturer = make(stream);

    EXPECT_TRUE(capturer->usePagePublisher());
    EXPECT_EQ(pages->numberOfPages.get(), kPages);
    const auto page = capturer->pagePublisher()->value();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->index(), 1);
    EXPECT_EQ(page->mediaBoxSize().toSize(), pageSize(1).toSize());
    // The picture of a document is its first page.
    EXPECT_EQ(capturer->image().size(), pageSize(0).toSize());
    EXPECT_EQ(capturer->subscriptionCount(), 2u) << "the page number and the store";
}

// Page numbers from the page state: in range they are sent; outside they are held to the document and written
// back, and the page already shown is not sent again.
struct PageMove {
    const char* name;
    std::int64_t from;
    std::int64_t to;
    std::vector<int> sent; // after the page of `from`
    std::int64_t heldAt;
};

void PrintTo(const PageMove& row, std::ostream* out) { *out << row.name; }

class StillCapturerPageTest : public StillCapturerTest, public ::testing::WithParamInterface<PageMove> {};

TEST_P(StillCapturerPageTest, SendsThePageHeldWithinTheDocument) {
    const PageMove& row = GetParam();
    const auto stream = streamOn(documentPath());
    const auto pages = stream->observableState();
    pages->currentPageNumber.set(row.from);
    const auto capturer = make(stream);
    PageRecorder recorder(capturer->pagePublisher());
    recorder.indices.clear();

    pages->currentPageNumber.set(row.to);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(recorder.indices, row.sent);
    EXPECT_EQ(pages->currentPageNumber.get(), row.heldAt);
    EXPECT_EQ(capturer->currentPage(), row.heldAt);
    ASSERT_NE(recorder.last, nullptr);
    EXPECT_EQ(recorder.last->index(), row.heldAt);
    EXPECT_EQ(pages->pageLabel(), QStringLiteral("%1/3").arg(row.heldAt + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, StillCapturerPageTest,
    ::testing::Values(PageMove{"Next", 0, 1, {1}, 1}, PageMove{"ToTheLast", 0, 2, {2}, 2},
                      PageMove{"Back", 2, 1, {1}, 1}, PageMove{"SamePageAgain", 1, 1, {}, 1},
                      PageMove{"OnePastTheLast", 2, 3, {}, 2}, PageMove{"FarPastTheLast", 0, 99, {2}, 2},
                      PageMove{"Negative", 1, -1, {0}, 0}, PageMove{"NegativeFromTheFirst", 0, -5, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StillCapturerTest, AStartingPagePastTheEndIsHeldAndWrittenBack) {
    const auto stream = streamOn(documentPath());
    const auto pages = stream->observableState();
    pages->currentPageNumber.set(7);
    const auto capturer = make(stream);
    EXPECT_EQ(pages->currentPageNumber.get(), 2);
    ASSERT_NE(capturer->pagePublisher()->value(), nullptr);
    EXPECT_EQ(capturer->pagePublisher()->value()->index(), 2);
}

TEST_F(StillCapturerTest, StepsThroughTheDocumentWithTheInputsActions) {
    const auto stream = streamOn(documentPath());
    const auto capturer = make(stream);
    PageRecorder recorder(capturer->pagePublisher());
    for (int press = 0; press < 4; ++press)
        stream->handleAction(TransportAction::next);
    stream->handleAction(TransportAction::previous);
    EXPECT_EQ(recorder.indices, (std::vector<int>{0, 1, 2, 1}));
    EXPECT_EQ(stream->positionLabel(), QStringLiteral("2/3"));
}

TEST_F(StillCapturerTest, PagePublisherHandsALateSubscriberThePageSentLast) {
    const auto capturer = make(streamOn(documentPath()));
    const auto subject = capturer->pagePublisher();
    EXPECT_EQ(capturer->pagePublisher(), subject) << "one subject for every caller";
    capturer->stream()->observableState()->currentPageNumber.set(2);

    PageRecorder late(subject);
    EXPECT_EQ(late.indices, (std::vector<int>{2}));
    PageRecorder picture(make(streamOn(picturePath()))->pagePublisher());
    EXPECT_EQ(picture.indices, (std::vector<int>{-1})) << "no page before the first";
}

// Inputs are replaced by changed copies; the copies share the page state, so their page changes reach the
// capturer.
TEST_F(StillCapturerTest, FollowsTheNewerValueOfItsDocumentFromTheStore) {
    const auto stream = streamOn(documentPath());
    const auto capturer = make(stream);
    const auto newer = std::dynamic_pointer_cast<StaticImageStream>(stream->deepCopy());
    ASSERT_NE(newer, nullptr);
    newer->setName(QStringLiteral("renamed"));

    store_.publish({streamOn(picturePath()), newer});
    EXPECT_EQ(capturer->stream(), newer);
    store_.publish({}); // gone: kept
    EXPECT_EQ(capturer->stream(), newer);

    PageRecorder recorder(capturer->pagePublisher());
    newer->handleAction(TransportAction::next);
    EXPECT_EQ(recorder.indices, (std::vector<int>{0, 1}));
}

TEST_F(StillCapturerTest, DestroyedClosesTheDocumentButKeepsTheLastPage) {
    const auto stream = streamOn(documentPath());
    const auto capturer = make(stream);
    const auto pages = stream->observableState();
    pages->currentPageNumber.set(1);
    PageRecorder recorder(capturer->pagePublisher());

    capturer->capturerBeingDestroyed();
    EXPECT_FALSE(capturer->usePagePublisher());
    EXPECT_EQ(capturer->currentPage(), 0);
    EXPECT_EQ(capturer->subscriptionCount(), 0u);
    EXPECT_FALSE(capturer->image().isNull());

    pages->currentPageNumber.set(2);
    store_.publish({stream->deepCopy()});
    EXPECT_EQ(recorder.indices, (std::vector<int>{1}));
    EXPECT_EQ(capturer->stream(), stream);
    PageRecorder late(capturer->pagePublisher());
    EXPECT_EQ(late.indices, (std::vector<int>{1})) << "the subject was finished";

    capturer->capturerBeingDestroyed(); // again: nothing left to stop
    EXPECT_FALSE(capturer->usePagePublisher());
}

TEST_F(StillCapturerTest, ReleasedCapturerIsNotKeptAliveNorCalled) {
    const auto stream = streamOn(documentPath());
    auto capturer = make(stream);
    const auto subject = capturer->pagePublisher(); // as a PDF layer holds it
    PageRecorder recorder(subject);
    std::weak_ptr<Capturer> weak = capturer;
    capturer.reset();
    EXPECT_TRUE(weak.expired()) << "a subscription keeps the capturer alive";
    stream->observableState()->currentPageNumber.set(2);
    store_.publish({stream->deepCopy()});
    EXPECT_EQ(recorder.indices, (std::vector<int>{0}));
}

// ---- Pictures and files that give nothing

TEST_F(StillCapturerTest, PictureKeepsItsAlphaAndSendsNoPages) {
    const auto stream = streamOn(picturePath());
    const auto capturer = make(stream);
    EXPECT_FALSE(capturer->usePagePublisher());
    const QImage image = capturer->image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(4, 2));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(3, 1), QColor(255, 0, 0, 128));

    PageRecorder recorder(capturer->pagePublisher());
    stream->observableState()->currentPageNumber.set(1);
    EXPECT_EQ(recorder.indices, (std::vector<int>{-1}));
    EXPECT_EQ(capturer->subscriptionCount(), 1u) << "a picture does not follow the store";
    const auto newer = stream->deepCopy();
    store_.publish({newer});
    EXPECT_EQ(capturer->stream(), stream);
}

TEST_F(StillCapturerTest, ContentsDecideWhatAFileIs) {
    const QString disguised = folder_.filePath(QStringLiteral("pages.png"));
    ASSERT_TRUE(QFile::copy(documentPath(), disguised));
    const auto document = make(streamOn(disguised));
    EXPECT_TRUE(document->usePagePublisher());
    ASSERT_NE(document->pagePublisher()->value(), nullptr);

    const QString named = folder_.filePath(QStringLiteral("picture.pdf"));
    ASSERT_TRUE(QFile::copy(picturePath(), named));
    const auto picture = make(streamOn(named));
    EXPECT_FALSE(picture->usePagePublisher());
    EXPECT_EQ(picture->image().size(), QSize(4, 2));
}

struct NothingCase {
    const char* name;
    const char* file;
    QByteArray contents; // empty: no file
    std::int64_t pagesWritten; // -1: the page count is left alone
};

void PrintTo(const NothingCase& row, std::ostream* out) { *out << row.name; }

class StillCapturerNothingTest : public StillCapturerTest, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(StillCapturerNothingTest, GivesNoImageAndNoPages) {
    const NothingCase& row = GetParam();
    const QString path = folder_.filePath(QString::fromLatin1(row.file));
    if (!row.contents.isEmpty())
        writeText(path, row.contents);
    const auto stream = streamOn(path);
    const auto pages = stream->observableState();
    pages->numberOfPages.set(5);
    const auto capturer = make(stream);
    EXPECT_TRUE(capturer->image().isNull());
    EXPECT_FALSE(capturer->usePagePublisher());
    EXPECT_EQ(capturer->pagePublisher()->value(), nullptr);
    EXPECT_EQ(pages->numberOfPages.get(), row.pagesWritten < 0 ? 5 : row.pagesWritten);
    EXPECT_EQ(capturer->subscriptionCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StillCapturerNothingTest,
    ::testing::Values(NothingCase{"Missing", "gone.png", {}, -1},
                      NothingCase{"TextNamedAsAPicture", "text.png", "just some words\n", -1},
                      NothingCase{"BrokenDocument", "broken.pdf", "%PDF-1.4\nnot a document at all\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StillCapturerTest, APipeIsNotReadAndNeverBlocks) {
    const QString fifo = folder_.filePath(QStringLiteral("pipe.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto made = std::make_shared<std::promise<std::shared_ptr<Capturer>>>();
    auto future = made->get_future();
    // Reading a pipe would wait for a writer: on a thread of its own, so that the suite does not hang. The thread
    // is joined when it finished, so its copies of the input are gone before the test goes on.
    std::thread worker([made, store = store_.stateAndActions(), stream = streamOn(fifo)] {
        made->set_value(Capturer::make(store, stream));
    });
    const bool finished = future.wait_for(5s) == std::future_status::ready;
    if (finished)
        worker.join();
    else
        worker.detach();
    ASSERT_TRUE(finished) << "reading the pipe blocked";
    const auto capturer = future.get();
    EXPECT_TRUE(capturer->image().isNull());
    EXPECT_FALSE(capturer->usePagePublisher());
}

} // namespace
} // namespace mbw
