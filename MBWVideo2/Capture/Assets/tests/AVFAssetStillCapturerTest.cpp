#include "MBWVideo2/Capture/Assets/AVFAssetStillCapturer.h"

#include "MBWVideo2/Capture/Assets/tests/CapturerTestState.h"
#include "MBWVideo2/Composition/Layers/Preview/PDFPage.h"
#include "MBWVideo2/Utils/MediaFiles.h"
#include "MBWVideo2/Utils/tests/StillPictureSamples.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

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

// A one-page document of `points`, its left half blue, written by hand: a few hundred bytes whatever the size.
QByteArray pageWithBlueLeftHalf(QSize points) {
    const QByteArray width = QByteArray::number(points.width());
    const QByteArray height = QByteArray::number(points.height());
    const QByteArray contents = "0 0 1 rg 0 0 " + QByteArray::number(points.width() / 2) + " " + height + " re f\n";
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    const auto object = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height + "] /Contents 4 0 R >>");
    object("<< /Length " + QByteArray::number(contents.size()) + " >>\nstream\n" + contents + "endstream");
    const qsizetype xref = out.size();
    out += "xref\n0 5\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

void writeBlueLeftHalfPicture(const QString& path, QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter(&picture).fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::blue);
    ASSERT_TRUE(picture.save(path, "PNG"));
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

    // A capturer that has taken up what its file gives (read on the global queue).
    std::shared_ptr<Capturer> make(const std::shared_ptr<StaticImageStream>& stream) {
        auto capturer = Capturer::make(store_.stateAndActions(), stream);
        EXPECT_TRUE(settleUntil([&] { return capturer->loaded(); })) << "the file was never taken up";
        return capturer;
    }

    // Runs the main queue until `done` holds, giving the reader time in between; false after a bound never
    // reached when things work.
    static bool settleUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            platform::DispatchQueue::drainMain();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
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
    // It carries the file's bytes: the page layer draws it apart from the capturer's document.
    EXPECT_FALSE(PDFPage::renderAlone(page->source(), QSize(20, 20)).isNull());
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
    EXPECT_FALSE(PDFPage::renderAlone(recorder.last->source(), QSize(20, 20)).isNull());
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

// Newer values of a document's input may come on the store's thread, and the factory may drop the capturer on any
// thread, while the main thread turns pages. Run under ThreadSanitizer, many times.
TEST_F(StillCapturerTest, NewerValuesAndDestructionFromAnotherThread) {
    const auto stream = streamOn(documentPath());
    const auto pages = stream->observableState();
    const auto capturer = make(stream);
    std::vector<std::shared_ptr<BaseStreamImpl>> newer;
    for (int i = 0; i < 40; ++i)
        newer.push_back(stream->deepCopy());

    std::atomic<bool> done{false};
    std::thread other([&] {
        for (const auto& value : newer) {
            store_.publish({value});
            std::this_thread::yield();
        }
        capturer->capturerBeingDestroyed();
        done = true;
    });
    for (int turn = 0; !done || turn < 20; ++turn) {
        pages->currentPageNumber.set(turn % kPages);
        EXPECT_EQ(capturer->stream()->id(), stream->id());
        platform::DispatchQueue::drainMain();
    }
    other.join();
    platform::DispatchQueue::drainMain();

    EXPECT_EQ(capturer->stream(), newer.back());
    EXPECT_FALSE(capturer->usePagePublisher());
    EXPECT_EQ(capturer->subscriptionCount(), 0u);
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

// The read of a pipe would wait for a writer on the worker: it must end, with nothing. Should it wait, a writer
// opened from here after a while lets it go, so the suite ends either way and the wait is reported.
TEST_F(StillCapturerTest, APipeIsNotReadAndNeverBlocks) {
    const QString fifo = folder_.filePath(QStringLiteral("pipe.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto capturer = Capturer::make(store_.stateAndActions(), streamOn(fifo));
    const bool loaded = settleUntil([&] { return capturer->loaded(); });
    if (!loaded) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        settleUntil([&] { return capturer->loaded(); });
    }
    ASSERT_TRUE(loaded) << "reading the pipe blocked";
    EXPECT_TRUE(capturer->image().isNull());
    EXPECT_FALSE(capturer->usePagePublisher());
    EXPECT_TRUE(capturer->picturePublisher()->value().isNull());
}

// ---- Pictures that must not hold the reader

namespace samples = still_samples;

// A stream on `path` that has read nothing of it: made on a missing file, then pointed at it, so that making it reads
// nothing on the test's main thread whatever the file does.
std::shared_ptr<StaticImageStream> unreadStreamOn(const QString& path) {
    auto stream = std::make_shared<StaticImageStream>(QUrl::fromLocalFile(path + QStringLiteral(".missing")));
    stream->setURL(QUrl::fromLocalFile(path));
    return stream;
}

// Another user's SVG document named talk.png shows a pipe they hold: the SVG reader would open the pipe by name and
// wait for a writer for good (the pipe's write end is never opened here). The picture is refused, the main thread
// turns meanwhile, and the input shows nothing.
TEST_F(StillCapturerTest, AnSVGPictureShowingAPipeIsRefusedWithoutOpeningIt) {
    const QString pipe = folder_.filePath(QStringLiteral("held"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString path = folder_.filePath(QStringLiteral("talk.png"));
    writeText(path, samples::svgShowing(pipe));
    const auto capturer = Capturer::make(store_.stateAndActions(), unreadStreamOn(path));
    ASSERT_TRUE(settleUntil([&] { return capturer->loaded(); })) << "the read waited for the pipe";
    EXPECT_TRUE(capturer->image().isNull());
    EXPECT_TRUE(capturer->picturePublisher()->value().isNull());
}

// What is offered is read by its bytes: an SVG picture that names nothing outside itself is drawn, whatever its
// name; a compressed one, which cannot be checked before the reader unpacks it, is not.
TEST_F(StillCapturerTest, SVGPicturesAreDrawnOnlyWhenSelfContained) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    const QString drawn = folder_.filePath(QStringLiteral("drawn.png"));
    writeText(drawn, samples::svg());
    const auto picture = make(unreadStreamOn(drawn));
    ASSERT_EQ(picture->image().size(), QSize(40, 30));
    EXPECT_EQ(picture->image().pixelColor(20, 15), QColor(Qt::blue));

    const QString compressed = folder_.filePath(QStringLiteral("compressed.png"));
    writeText(compressed, samples::gzip(samples::svg()));
    EXPECT_TRUE(make(unreadStreamOn(compressed))->image().isNull());
}

// A read that takes long (a slow disk, a slow decode) is given up at the limit: the capturer takes up nothing while
// the read is still held, and what the read gives once let go is dropped.
TEST_F(StillCapturerTest, AReadThatOverrunsIsGivenUpAndShowsNothing) {
    const QString path = picturePath();
    samples::HeldOpening held(path, 200ms);
    const auto capturer = Capturer::make(store_.stateAndActions(), unreadStreamOn(path));
    ASSERT_TRUE(settleUntil([&] { return capturer->loaded(); })) << "the capturer waited for the read";
    EXPECT_EQ(held.ended(), 0) << "taken up only once the read ended";
    EXPECT_TRUE(capturer->image().isNull());
    held.release();
    ASSERT_TRUE(settleUntil([&] { return held.ended() == 1; }));
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(capturer->image().isNull());
    EXPECT_TRUE(capturer->picturePublisher()->value().isNull());
}

// ---- The read, off the thread that makes the capturer

// Before its file is read a capturer goes by the name; once read, by the contents.
struct ReadCase {
    const char* name;
    const char* file;
    bool document;     // what the contents are
    bool namedAsDocument;
};

void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

class StillCapturerReadTest : public StillCapturerTest, public ::testing::WithParamInterface<ReadCase> {};

// Made on the main thread, the capturer reads nothing there; the reader's thread opens the file, and the main queue
// takes up the picture (sent on the picture subject), the pages and the page count.
TEST_P(StillCapturerReadTest, ReadsNothingOnTheMakingThreadAndSendsThePictureOnceRead) {
    const ReadCase& row = GetParam();
    const QString path = folder_.filePath(QString::fromLatin1(row.file));
    ASSERT_TRUE(QFile::copy(row.document ? documentPath() : picturePath(), path));
    const auto stream = streamOn(path);
    const auto pages = stream->observableState();
    pages->numberOfPages.set(5);
    std::mutex mutex;
    std::vector<bool> openedOnMain;
    setMediaFileOpenObserver([&](const QString& opened) {
        std::lock_guard lock(mutex);
        if (opened == path)
            openedOnMain.push_back(platform::DispatchQueue::isMainThread());
    });
    const auto reader = std::make_shared<platform::ManualQueue>();
    const auto capturer = Capturer::make(store_.stateAndActions(), stream, reader);
    std::vector<QSize> sent;
    auto token = capturer->picturePublisher()->sink([&](const QImage& picture) { sent.push_back(picture.size()); });
    platform::DispatchQueue::drainMain();

    EXPECT_TRUE(openedOnMain.empty());
    EXPECT_FALSE(capturer->loaded());
    EXPECT_TRUE(capturer->image().isNull());
    EXPECT_EQ(capturer->usePagePublisher(), row.namedAsDocument);
    EXPECT_EQ(capturer->pagePublisher()->value(), nullptr);
    EXPECT_EQ(pages->numberOfPages.get(), 5) << "written before the document was read";

    std::thread([&] { reader->drain(); }).join();
    EXPECT_EQ(openedOnMain, std::vector<bool>{false});
    EXPECT_FALSE(capturer->loaded()) << "taken up off the main queue";
    platform::DispatchQueue::drainMain();
    setMediaFileOpenObserver(nullptr);

    EXPECT_TRUE(capturer->loaded());
    EXPECT_EQ(capturer->usePagePublisher(), row.document);
    const QSize size = row.document ? pageSize(0).toSize() : QSize(4, 2);
    EXPECT_EQ(capturer->image().size(), size);
    EXPECT_EQ(sent, (std::vector<QSize>{QSize(0, 0), size})) << "a null picture, then the one read";
    EXPECT_EQ(capturer->picturePublisher()->value().size(), size);
    EXPECT_EQ(pages->numberOfPages.get(), row.document ? kPages : 5);
    EXPECT_EQ(capturer->pagePublisher()->value() != nullptr, row.document);
    EXPECT_EQ(capturer->subscriptionCount(), row.document ? 2u : 1u) << "a document follows the store";
}

INSTANTIATE_TEST_SUITE_P(Files, StillCapturerReadTest,
                         ::testing::Values(ReadCase{"Picture", "shown.png", false, false},
                                           ReadCase{"Document", "shown.pdf", true, true},
                                           ReadCase{"DocumentNamedAsAPicture", "document.png", true, false},
                                           ReadCase{"PictureNamedAsADocument", "picture.pdf", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A capturer the factory drops, or lets go, before its file is read takes nothing up when the read ends.
TEST_F(StillCapturerTest, DroppedBeforeItsFileIsReadTakesNothingUp) {
    const auto reader = std::make_shared<platform::ManualQueue>();
    const auto stream = streamOn(documentPath());
    const auto pages = stream->observableState();
    pages->numberOfPages.set(5);
    const auto destroyed = Capturer::make(store_.stateAndActions(), stream, reader);
    PageRecorder recorder(destroyed->pagePublisher());
    destroyed->capturerBeingDestroyed();
    auto released = Capturer::make(store_.stateAndActions(), streamOn(picturePath()), reader);
    const std::weak_ptr<Capturer> weak = released;
    released.reset();
    EXPECT_TRUE(weak.expired()) << "the read holds the capturer";

    EXPECT_EQ(reader->drain(), 2u);
    platform::DispatchQueue::drainMain();
    EXPECT_FALSE(destroyed->loaded());
    EXPECT_TRUE(destroyed->image().isNull());
    EXPECT_FALSE(destroyed->usePagePublisher());
    EXPECT_EQ(recorder.indices, (std::vector<int>{-1}));
    EXPECT_EQ(pages->numberOfPages.get(), 5);
    EXPECT_EQ(destroyed->subscriptionCount(), 0u);
}

// ---- Files that change under the reader, and files that cost more than they show

// A pipe renamed into the picture's place and back, over and over, while the picture loads: each load gives the
// picture or nothing, and none waits for a writer. Should one wait, a writer opened from here after a while lets it
// go on, so the suite ends either way and the wait is reported.
TEST_F(StillCapturerTest, APipeSwappedInWhileLoadingNeverBlocks) {
    constexpr int kLoads = 1000;
    constexpr auto kStuck = 5s; // no load for this long: one is waiting for a writer
    const QByteArray picture = QFile::encodeName(picturePath());
    const QByteArray pipe = QFile::encodeName(folder_.filePath(QStringLiteral("swap")));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);

    std::atomic<bool> loading{true};
    std::atomic<int> loads{0};
    std::atomic<int> swaps{0};
    std::atomic<bool> waited{false};
    std::thread swapper([&] {
        while (loading)
            if (::renameat2(AT_FDCWD, picture.constData(), AT_FDCWD, pipe.constData(), RENAME_EXCHANGE) == 0)
                ++swaps;
    });
    std::thread releaser([&] {
        int seen = loads;
        auto lastProgress = std::chrono::steady_clock::now();
        while (loading) {
            std::this_thread::sleep_for(10ms);
            if (loads != seen) {
                seen = loads;
                lastProgress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastProgress > kStuck) {
                waited = true;
            }
            // Once one load waited, the others are let go at once.
            if (!waited)
                continue;
            for (const QByteArray& name : {picture, pipe}) {
                const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
        }
    });

    int shown = 0;
    int wrong = 0;
    for (int i = 0; i < kLoads; ++i) {
        const auto capturer = make(streamOn(picturePath()));
        const QImage image = capturer->image();
        if (!image.isNull())
            (image.size() == QSize(4, 2) ? shown : wrong) += 1;
        ++loads;
    }
    loading = false;
    swapper.join();
    releaser.join();
    platform::DispatchQueue::drainMain();

    EXPECT_FALSE(waited) << "a load waited for a writer on the pipe";
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(swaps.load(), kLoads) << "the files hardly changed places";
    RecordProperty("picturesShown", shown);
}

// What one picture or document costs: made in a child process, whose peak memory is its own.
struct PictureCost {
    QSize size;
    bool leftBlue = false;
    bool rightWhite = false;
    long peakGrowthKiB = -1;
};

PictureCost costOfCapturing(const TestStore& store, const QString& path) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The peak starts again from what the child holds now.
        if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        // The pool's workers did not come along through the fork: the file is read on a queue run here, off the
        // main thread, as the program's reader is (the main thread waits for a read a shorter while).
        const auto reader = std::make_shared<platform::ManualQueue>();
        const auto capturer = Capturer::make(
            store.stateAndActions(), std::make_shared<StaticImageStream>(QUrl::fromLocalFile(path)), reader);
        std::thread([&] { reader->drain(); }).join();
        platform::DispatchQueue::drainMain();
        rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        const QImage image = capturer->image();
        PictureCost cost;
        cost.size = image.size();
        if (!image.isNull()) {
            const int y = image.height() / 2;
            cost.leftBlue = image.pixelColor(image.width() / 4, y) == QColor(Qt::blue);
            cost.rightWhite = image.pixelColor(image.width() * 3 / 4, y) == QColor(Qt::white);
        }
        cost.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
        const bool sent = ::write(channel[1], &cost, sizeof cost) == ssize_t(sizeof cost);
        // Nothing torn down: another thread of the parent may have held a lock at the fork.
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    PictureCost cost;
    pollfd ready{channel[0], POLLIN, 0};
    if (child < 0 || ::poll(&ready, 1, 120'000) != 1 || ::read(channel[0], &cost, sizeof cost) != ssize_t(sizeof cost))
        cost = {};
    ::close(channel[0]);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return cost;
}

struct LargeFileCase {
    const char* name;
    const char* file;
    std::function<void(const QString&)> write;
    QSize shown; // the largest picture of its shape within 3840 x 2160
};

void PrintTo(const LargeFileCase& row, std::ostream* out) { *out << row.name; }

class StillCapturerLargeFileTest : public StillCapturerTest, public ::testing::WithParamInterface<LargeFileCase> {};

// A tiny document may declare a page 200 inches wide, and a picture may be larger than any output: both are made
// no larger than a 4K frame, whole and with their shape, at a bounded cost.
TEST_P(StillCapturerLargeFileTest, IsShownWithinA4KFrameAtABoundedCost) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "measures a forked child, which starts threads: ThreadSanitizer ends such a child";
#endif
    const LargeFileCase& row = GetParam();
    const QString path = folder_.filePath(QString::fromLatin1(row.file));
    row.write(path);
    const PictureCost cost = costOfCapturing(store_, path);
    ASSERT_GE(cost.peakGrowthKiB, 0) << "the child gave no answer";
    EXPECT_EQ(cost.size, row.shown);
    EXPECT_TRUE(cost.leftBlue && cost.rightWhite) << "not the whole picture";
    EXPECT_LT(cost.peakGrowthKiB, 300 * 1024) << "peak memory grew by " << cost.peakGrowthKiB / 1024 << " MiB";
    RecordProperty("peakGrowthMiB", int(cost.peakGrowthKiB / 1024));
}

INSTANTIATE_TEST_SUITE_P(
    Files, StillCapturerLargeFileTest,
    ::testing::Values(LargeFileCase{"PageOf200By125Inches", "page.pdf",
                                    [](const QString& path) {
                                        const QByteArray document = pageWithBlueLeftHalf(QSize(14400, 9000));
                                        ASSERT_LT(document.size(), 1000);
                                        writeText(path, document);
                                    },
                                    QSize(3456, 2160)},
                      LargeFileCase{"PictureWiderThan4K", "wide.png",
                                    [](const QString& path) { writeBlueLeftHalfPicture(path, QSize(4800, 2400)); },
                                    QSize(3840, 1920)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mbw
