// Still-image streams: pictures and documents, their size, page stepping and the shared page state.
#include "KindsTestSupport.h"
#include "PdfMaker.h"

#include "MBWVideo2/Model/Serialization/Transforms.h"
#include "MBWVideo2/Model/Streams/StaticImageStream.h"
#include "MBWVideo2/Model/Streams/StreamSerializationFactory.h"
#include "MBWVideo2/Utils/MediaFiles.h"
#include "MBWVideo2/Utils/tests/StillPictureSamples.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mbw;
using kinds_testing::TemporaryFiles;

class StaticImageStreamTest : public ::testing::Test {
protected:
    // A PNG picture of that size.
    QUrl picture(const QString& name, QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        files.write(name, bytes);
        return files.url(name);
    }

    // A PDF document of three pages of different sizes, in points.
    QUrl slides(const QString& name) {
        files.write(name, testpdfs::pdfWithPages({QSizeF(200, 100), QSizeF(300, 400), QSizeF(612, 792)}));
        return files.url(name);
    }

    std::shared_ptr<StaticImageStream> read(const Json& payload) {
        return std::dynamic_pointer_cast<StaticImageStream>(
            StreamSerializationFactory::createStream(QStringLiteral("StaticImageStream"), payload));
    }

    kinds_testing::CapturedLogs logs;
    TemporaryFiles files;
};

TEST_F(StaticImageStreamTest, APictureIsNamedAfterItsFileAndSizedByIt) {
    const StaticImageStream stream(picture(QStringLiteral("Photo.png"), QSize(320, 200)));
    EXPECT_EQ(stream.name(), "Photo.png");
    EXPECT_EQ(stream.size(), QSizeF(320, 200));
    EXPECT_TRUE(stream.transportParts().empty());
    EXPECT_EQ(stream.positionLabel(), "1/1");
}

// A document may name a pipe (or a device) as its picture: reading its size would wait for a writer forever.
TEST_F(StaticImageStreamTest, APipeNamedAsThePictureOrDocumentNeverBlocks) {
    for (const QString& name : {QStringLiteral("pipe.png"), QStringLiteral("pipe.pdf")}) {
        const QString pipe = files.url(name).toLocalFile();
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        auto making = std::async(std::launch::async, [&] { return StaticImageStream(files.url(name)).size(); });
        const bool finished = making.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!finished) { // free the blocked reader so the test ends
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_EQ(making.get(), BaseVisibleImpl::kDefaultSize) << name.toStdString();
        EXPECT_TRUE(finished) << name.toStdString() << ": reading blocked on the pipe";
    }
}

TEST_F(StaticImageStreamTest, AMissingFileKeepsNameURLAndTheDefaultSize) {
    const QUrl missing = files.url(QStringLiteral("Photo.png"));
    const StaticImageStream stream(missing);
    EXPECT_EQ(stream.name(), "Photo.png");
    EXPECT_EQ(stream.url(), missing);
    EXPECT_EQ(stream.size(), BaseVisibleImpl::kDefaultSize);
    EXPECT_TRUE(stream.transportParts().empty());
}

// A page side written with more digits than a double holds reads as infinite: the stream keeps a size it can lay
// out (placing it scales by the size, and an infinite one leaves no number in its offset).
TEST_F(StaticImageStreamTest, ADocumentWhosePageIsBeyondAnyNumberKeepsAFiniteSize) {
    const QByteArray endless(400, '9');
    for (const QByteArray& sides :
         {endless + " 100", "100 " + endless, endless + " " + endless, "-" + endless + " 100"}) {
        SCOPED_TRACE(sides.left(12).toStdString());
        files.write(QStringLiteral("Far.pdf"), testpdfs::pdfWithPageSides({sides, "300 400"}));
        StaticImageStream stream(files.url(QStringLiteral("Far.pdf")));
        EXPECT_EQ(stream.observableState()->numberOfPages.get(), 2) << "the document was read";
        EXPECT_TRUE(std::isfinite(stream.size().width()) && std::isfinite(stream.size().height()))
            << stream.size().width() << " x " << stream.size().height();
        stream.resetScaleAndPositionUsing(ResizeParams::defaultResizeAndReposition(QSizeF(1920, 1080)));
        EXPECT_TRUE(std::isfinite(stream.offset().width()) && std::isfinite(stream.offset().height()))
            << stream.offset().width() << " x " << stream.offset().height();
    }
}

TEST_F(StaticImageStreamTest, TheExtensionAloneDecidesWhetherItIsADocument) {
    struct Case {
        const char* url;
        bool pdf;
    };
    const Case cases[] = {
        {"file:///tmp/Scan.pdf", true},           {"file:///tmp/Scan.PDF", true},
        {"https://example.com/a.pdf?x=1#p", true}, {"file:///tmp/Photo.png", false},
        {"file:///tmp/Scan", false},               {"file:///tmp/pdf", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StaticImageStream::representsAPDF(QUrl(QString::fromLatin1(c.url))), c.pdf) << c.url;

    // A PDF document saved under a picture's extension is a picture.
    files.write(QStringLiteral("doc.png"), "%PDF-1.4\n");
    EXPECT_TRUE(StaticImageStream(files.url(QStringLiteral("doc.png"))).transportParts().empty());
    const StaticImageStream document(files.url(QStringLiteral("Scan.pdf")));
    EXPECT_EQ(document.transportParts(), (std::vector{TransportAction::previous, TransportAction::next}));
}

TEST_F(StaticImageStreamTest, TheTransportFollowsANewURLOnlyAtTheNextJSONPass) {
    StaticImageStream stream(picture(QStringLiteral("a.png"), QSize(10, 10)));
    stream.setURL(files.url(QStringLiteral("b.pdf")));
    EXPECT_TRUE(stream.transportParts().empty());
    (void)stream.toJSON();
    EXPECT_EQ(stream.transportParts().size(), 2u);
}

// next on the last page stays there, and the label counts pages the way the capturer does.
TEST_F(StaticImageStreamTest, PagesStepWithinTheDocumentAndEveryPressIsAnnounced) {
    StaticImageStream stream(files.url(QStringLiteral("Scan.pdf")));
    const auto pages = stream.observableState();
    pages->numberOfPages.set(3); // the capturer read a three-page document
    int writes = 0;
    auto watch = pages->currentPageNumber.publisher().sink([&](std::int64_t) { ++writes; });
    writes = 0;

    struct Step {
        TransportAction action;
        std::int64_t page;
        const char* label;
    };
    const Step steps[] = {
        {TransportAction::previous, 0, "1/3"}, {TransportAction::next, 1, "2/3"}, {TransportAction::next, 2, "3/3"},
        {TransportAction::next, 2, "3/3"},     {TransportAction::play, 2, "3/3"}, {TransportAction::previous, 1, "2/3"},
    };
    int presses = 0;
    for (const Step& step : steps) {
        stream.handleAction(step.action);
        ++presses;
        EXPECT_EQ(pages->currentPageNumber.get(), step.page);
        EXPECT_EQ(stream.positionLabel(), QString::fromLatin1(step.label));
    }
    EXPECT_EQ(writes, presses);
}

TEST_F(StaticImageStreamTest, ADeepCopySharesThePageStateAndEqualsTheOriginal) {
    auto stream = std::make_shared<StaticImageStream>(picture(QStringLiteral("p.png"), QSize(64, 32)));
    stream->setOffset(QSizeF(0.1, 0.2));
    auto copy = std::dynamic_pointer_cast<StaticImageStream>(stream->deepCopy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), stream.get());
    EXPECT_TRUE(*copy == *stream);
    EXPECT_EQ(copy->observableState(), stream->observableState());
    copy->handleAction(TransportAction::next);
    EXPECT_EQ(stream->observableState()->currentPageNumber.get(), copy->observableState()->currentPageNumber.get());
}

TEST_F(StaticImageStreamTest, OneFileIsOneSourceButStreamsStayDistinct) {
    const QUrl url = picture(QStringLiteral("same.png"), QSize(8, 8));
    const StaticImageStream a(url);
    const StaticImageStream b(url);
    EXPECT_EQ(a.semanticIdentity(), b.semanticIdentity());
    EXPECT_FALSE(a == b);
    EXPECT_EQ(StaticImageStream(QStringLiteral("x")).semanticIdentity(),
              StaticImageStream(QStringLiteral("y")).semanticIdentity());
}

TEST_F(StaticImageStreamTest, ReadingTakesTheSizeFromTheFileAndKeepsTheSavedOneWithoutIt) {
    const QUrl url = picture(QStringLiteral("r.png"), QSize(40, 30));
    Json payload = {{"name", "r"}, {"size", "[100,100]"}, {"url", *MBWCodableTransform<QUrl>::toJSON(url)}};
    auto withFile = read(payload);
    ASSERT_TRUE(withFile);
    EXPECT_EQ(withFile->size(), QSizeF(40, 30));
    EXPECT_EQ(withFile->url(), url);

    payload.erase("url");
    auto withoutURL = read(payload);
    ASSERT_TRUE(withoutURL);
    EXPECT_EQ(withoutURL->size(), QSizeF(100, 100));
    EXPECT_FALSE(withoutURL->url());

    auto document = read(Json{{"name", "d"}, {"url", *MBWCodableTransform<QUrl>::toJSON(files.url("x.pdf"))}});
    ASSERT_TRUE(document);
    EXPECT_EQ(document->transportParts().size(), 2u);
    // No "wantedFps" or "autoPlay": a still picture is no video.
    const Json written = document->toJSON();
    EXPECT_FALSE(written.contains("wantedFps"));
    EXPECT_FALSE(written.contains("autoPlay"));
}

// A document: the page count from the file, the size of the page shown, stepping held within the pages and each
// step taking its page's size; the label counts the pages as they are.
TEST_F(StaticImageStreamTest, ADocumentCountsItsPagesAndTakesTheShownPagesSize) {
    StaticImageStream stream(slides(QStringLiteral("Slides.pdf")));
    const auto pages = stream.observableState();
    EXPECT_EQ(pages->numberOfPages.get(), 3);
    EXPECT_EQ(stream.size(), QSizeF(200, 100));
    EXPECT_EQ(stream.positionLabel(), "1/3");

    struct Step {
        TransportAction action;
        std::int64_t page;
        const char* label;
        QSizeF size;
    };
    const Step steps[] = {
        {TransportAction::previous, 0, "1/3", QSizeF(200, 100)}, {TransportAction::next, 1, "2/3", QSizeF(300, 400)},
        {TransportAction::next, 2, "3/3", QSizeF(612, 792)},     {TransportAction::next, 2, "3/3", QSizeF(612, 792)},
        {TransportAction::pause, 2, "3/3", QSizeF(612, 792)},    {TransportAction::previous, 1, "2/3", QSizeF(300, 400)},
    };
    for (const Step& step : steps) {
        stream.handleAction(step.action);
        EXPECT_EQ(pages->currentPageNumber.get(), step.page) << step.label;
        EXPECT_EQ(stream.positionLabel(), QString::fromLatin1(step.label));
        EXPECT_EQ(stream.size(), step.size) << step.label;
    }
    // A copy made on a later page reads that page: it equals the stream and shares its page state.
    const auto copy = std::dynamic_pointer_cast<StaticImageStream>(stream.deepCopy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == stream);
    EXPECT_EQ(copy->observableState(), pages);
    EXPECT_EQ(copy->size(), QSizeF(300, 400));
}

// Read from JSON: the saved size gives way to the page's and the count is set; a file named .pdf that is no PDF
// document, or is missing, changes nothing.
TEST_F(StaticImageStreamTest, ReadingADocumentTakesItsPageCountAndPageSize) {
    struct Case {
        const char* what;
        QByteArray content; // empty: no file
        QSizeF size;
        std::int64_t pages;
        const char* label;
    };
    const Case cases[] = {
        {"three pages", testpdfs::pdfWithPages({QSizeF(200, 100), QSizeF(300, 400), QSizeF(612, 792)}),
         QSizeF(200, 100), 3, "1/3"},
        {"one page", testpdfs::pdfWithPages({QSizeF(595, 842)}), QSizeF(595, 842), 1, "1/1"},
        {"not a PDF document", "%PDF-1.4 and then nothing", QSizeF(50, 50), 0, "1/1"},
        {"no file", {}, QSizeF(50, 50), 0, "1/1"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("doc%1.pdf").arg(index++);
        if (!c.content.isEmpty())
            files.write(name, c.content);
        auto stream = read(Json{{"name", "d"}, {"size", "[50,50]"}, {"url", *MBWCodableTransform<QUrl>::toJSON(files.url(name))}});
        ASSERT_TRUE(stream) << c.what;
        EXPECT_EQ(stream->transportParts().size(), 2u) << c.what;
        EXPECT_EQ(stream->observableState()->numberOfPages.get(), c.pages) << c.what;
        EXPECT_EQ(stream->positionLabel(), QString::fromLatin1(c.label)) << c.what;
        EXPECT_EQ(stream->size(), c.size) << c.what;
        EXPECT_EQ(stream->toJSON()["size"], MBWCodableTransform<QSizeF>::toJSON(c.size).value()) << c.what;
    }
}

// The files opened by the model while a test runs, with the thread that opened each.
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

// Reading a document opens no picture, nor does writing it again: the file is read at the first use of a value it
// gives, as it is then, and once; a copy of the stream then takes the values with it and reads nothing. A size set
// before any use wins over the file's.
TEST_F(StaticImageStreamTest, ReadingOpensThePictureOnlyAtTheFirstUseOfItsValues) {
    MediaOpenings openings;
    const QUrl url = files.url(QStringLiteral("late.png"));
    const Json payload{{"name", "late"}, {"size", "[100,100]"}, {"url", *MBWCodableTransform<QUrl>::toJSON(url)}};
    auto stream = read(payload);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->hasDeferredSourceValues());
    EXPECT_EQ(picture(QStringLiteral("late.png"), QSize(40, 30)), url);
    // The JSON form (the document written back, a copy) holds the values as read.
    EXPECT_EQ(stream->toJSON()["size"], "[100,100]");
    EXPECT_TRUE(stream->hasDeferredSourceValues());
    EXPECT_TRUE(openings.take().empty());

    EXPECT_EQ(stream->size(), QSizeF(40, 30));
    EXPECT_FALSE(stream->hasDeferredSourceValues());
    EXPECT_EQ(openings.take().size(), 1u);
    picture(QStringLiteral("late.png"), QSize(8, 8));
    EXPECT_EQ(stream->size(), QSizeF(40, 30));
    const auto copy = deepCopyOf(*stream);
    EXPECT_EQ(copy->size(), QSizeF(40, 30));
    EXPECT_EQ(copy->toJSON()["size"], "[40,30]");
    EXPECT_TRUE(openings.take().empty()) << "a copy read the file again";

    auto setFirst = read(payload);
    ASSERT_TRUE(setFirst);
    setFirst->setSize(QSizeF(5, 6));
    EXPECT_EQ(setFirst->size(), QSizeF(5, 6));
}

// An owner that awaits the read gets the stored values from every use, and no file is opened; it reads on its own
// thread and applies what it read to a copy of its choice. The streams that awaited (the one read, the copies made
// meanwhile) keep their stored values, a value set meanwhile stays, and none reads the file again; the page count
// lives in the page state they share.
TEST_F(StaticImageStreamTest, AnAwaitedReadOpensNothingAndItsOwnerAppliesItToACopy) {
    MediaOpenings openings;
    const QUrl picturePath = picture(QStringLiteral("picture.png"), QSize(40, 30));
    const QUrl documentPath = slides(QStringLiteral("slides.pdf"));
    const auto payload = [](const QUrl& url) {
        return Json{{"name", "n"}, {"size", "[100,100]"}, {"url", *MBWCodableTransform<QUrl>::toJSON(url)}};
    };
    auto still = read(payload(picturePath));
    auto document = read(payload(documentPath));
    ASSERT_TRUE(still && document);
    const auto stillRead = still->awaitSourceValues();
    const auto documentRead = document->awaitSourceValues();
    ASSERT_TRUE(stillRead && documentRead);
    EXPECT_FALSE(still->awaitSourceValues()) << "a read is awaited once";

    const auto copy = deepCopyOf(*still);
    const auto setMeanwhile = deepCopyOf(*still);
    setMeanwhile->setSize(QSizeF(5, 6));
    EXPECT_EQ(still->size(), QSizeF(100, 100));
    EXPECT_EQ(copy->size(), QSizeF(100, 100));
    EXPECT_EQ(document->observableState()->numberOfPages.get(), 0);
    EXPECT_TRUE(still->equalToStream(*copy));
    EXPECT_TRUE(openings.take().empty());

    std::thread reader([&] {
        stillRead->probe();
        documentRead->probe();
    });
    reader.join();
    EXPECT_EQ(still->size(), QSizeF(100, 100)) << "read, not applied";

    const auto changedStill = deepCopyOf(*still);
    const auto changedDocument = deepCopyOf(*document);
    stillRead->applyTo(*changedStill);
    documentRead->applyTo(*changedDocument);
    EXPECT_EQ(changedStill->size(), QSizeF(40, 30));
    EXPECT_EQ(changedDocument->size(), QSizeF(200, 100));
    EXPECT_EQ(document->observableState()->numberOfPages.get(), 3);
    EXPECT_FALSE(still->equalToStream(*changedStill));

    picture(QStringLiteral("picture.png"), QSize(8, 8));
    EXPECT_EQ(still->size(), QSizeF(100, 100));
    EXPECT_EQ(copy->size(), QSizeF(100, 100));
    EXPECT_EQ(setMeanwhile->size(), QSizeF(5, 6));
    EXPECT_EQ(document->size(), QSizeF(100, 100));
    for (const auto* stream : {still.get(), copy.get(), setMeanwhile.get(), changedStill.get(), document.get()})
        EXPECT_FALSE(stream->hasDeferredSourceValues());
    const auto opened = openings.take();
    ASSERT_EQ(opened.size(), 2u);
    // Read for the owner's reader, on a thread of the read's own.
    for (const auto& opening : opened)
        EXPECT_NE(opening.thread, std::this_thread::get_id()) << opening.path.toStdString();
}

// A file missing or damaged when the owner reads: the copy it applies the read to keeps the stored values, and the
// stream settles.
TEST_F(StaticImageStreamTest, AnAwaitedReadOfAMissingOrDamagedFileKeepsTheStoredValues) {
    files.write(QStringLiteral("damaged.png"), "\x89PNG and then nothing");
    files.write(QStringLiteral("damaged.pdf"), "%PDF-1.4 and then nothing");
    for (const QString& name : {QStringLiteral("missing.png"), QStringLiteral("damaged.png"), QStringLiteral("damaged.pdf")}) {
        auto stream = read(Json{{"name", "n"}, {"size", "[100,100]"}, {"url", *MBWCodableTransform<QUrl>::toJSON(files.url(name))}});
        ASSERT_TRUE(stream);
        const auto pending = stream->awaitSourceValues();
        ASSERT_TRUE(pending);
        pending->probe();
        const auto changed = deepCopyOf(*stream);
        pending->applyTo(*changed);
        EXPECT_EQ(changed->size(), QSizeF(100, 100)) << name.toStdString();
        EXPECT_EQ(stream->size(), QSizeF(100, 100)) << name.toStdString();
        EXPECT_FALSE(stream->hasDeferredSourceValues()) << name.toStdString();
    }
}

// ---- Pictures that must not hold the stream's maker

struct RefusedPictureCase {
    const char* name;
    // The contents of "talk.png", given the path of a pipe made for the case.
    std::function<QByteArray(const QString& pipe)> contents;
};

void PrintTo(const RefusedPictureCase& row, std::ostream* out) { *out << row.name; }

class StaticImageStreamRefusedTest : public StaticImageStreamTest,
                                     public ::testing::WithParamInterface<RefusedPictureCase> {};

// A picture file in a folder another user shares is theirs to change: made from it (an input added, or its page
// turned), the stream takes no size from what it cannot read safely, and returns. Made on a thread of the test's own,
// so that a maker held for good is reported rather than holding the suite (the pipe's write end is never opened).
TEST_P(StaticImageStreamRefusedTest, KeepsTheDefaultSizeAndReturns) {
    const QString pipe = files.path(QStringLiteral("held"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QUrl url = QUrl::fromLocalFile(files.write(QStringLiteral("talk.png"), GetParam().contents(pipe)));
    auto made = std::make_shared<std::promise<QSizeF>>();
    auto size = made->get_future();
    std::thread([made, url] { made->set_value(StaticImageStream(url).size()); }).detach();
    ASSERT_EQ(size.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the maker was held";
    EXPECT_EQ(size.get(), BaseVisibleImpl::kDefaultSize);
}

namespace samples = mbw::still_samples;

INSTANTIATE_TEST_SUITE_P(
    Pictures, StaticImageStreamRefusedTest,
    ::testing::Values(
        RefusedPictureCase{"SVGShowingAPipe", [](const QString& pipe) { return samples::svgShowing(pipe); }},
        RefusedPictureCase{"CompressedSVG", [](const QString&) { return samples::gzip(samples::svg()); }},
        RefusedPictureCase{"PNGClaiming100000By100000",
                           [](const QString&) { return samples::pngClaiming(QSize(100000, 100000)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An SVG picture that names nothing outside itself still gives its size, whatever its name.
TEST_F(StaticImageStreamTest, ASelfContainedSVGPictureGivesItsSize) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    const StaticImageStream stream(QUrl::fromLocalFile(files.write(QStringLiteral("talk.png"), samples::svg())));
    EXPECT_EQ(stream.size(), QSizeF(40, 30));
}

// A read that takes long (a slow disk, a slow decode) is given up at the limit: the stream is made, on the main
// thread, while the read is still held, and keeps the default size; the read let go later changes nothing.
TEST_F(StaticImageStreamTest, AReadThatOverrunsDoesNotHoldTheMaker) {
    const QUrl url = picture(QStringLiteral("slow.png"), QSize(40, 30));
    samples::HeldOpening held(url.toLocalFile(), std::chrono::milliseconds(200));
    const StaticImageStream stream(url);
    EXPECT_EQ(held.ended(), 0) << "made only once the read ended";
    EXPECT_EQ(stream.size(), BaseVisibleImpl::kDefaultSize);
    held.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held.ended() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(stream.size(), BaseVisibleImpl::kDefaultSize);
}

} // namespace
