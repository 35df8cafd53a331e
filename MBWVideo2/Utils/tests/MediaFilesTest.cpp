#include "MBWVideo2/Utils/MediaFiles.h"

#include "MBWVideo2/Utils/tests/StillPictureSamples.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QColor>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace mbw;
using namespace std::chrono_literals;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct FileCase {
    const char* name;
    std::function<QString(const QTemporaryDir&)> make; // the path to read
    std::int64_t maxBytes;
    std::optional<QByteArray> read;
};

void PrintTo(const FileCase& row, std::ostream* out) { *out << row.name; }

const QByteArray kBytes("picture bytes\0with a nul", 24);

class ReadRegularFile : public ::testing::TestWithParam<FileCase> {};

// Whatever the name turns out to be, the read ends (a waiting read is reported, and let go by a writer).
TEST_P(ReadRegularFile, GivesTheBytesOfARegularFileOnly) {
    const FileCase& row = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = row.make(folder);
    auto done = std::make_shared<std::promise<std::optional<QByteArray>>>();
    auto future = done->get_future();
    std::thread reader([done, path, max = row.maxBytes] { done->set_value(readRegularFile(path, max)); });
    const bool finished = future.wait_for(5s) == std::future_status::ready;
    if (!finished)
        write(path, {}); // a writer that comes and goes lets a waiting open go on
    reader.join();
    ASSERT_TRUE(finished) << "the read waited";
    EXPECT_EQ(future.get(), row.read);
}

QString regular(const QTemporaryDir& folder) {
    const QString path = folder.filePath("picture.png");
    write(path, kBytes);
    return path;
}

// The kernel's file of this process's arguments: regular, and said to be empty, yet it has bytes to read.
const QString kOwnCommandLine = QStringLiteral("/proc/self/cmdline");

QByteArray ownCommandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadRegularFile,
    ::testing::Values(
        FileCase{"RegularFile", regular, kMaxMediaFileBytes, kBytes},
        FileCase{"ExactlyAsLargeAsAllowed", regular, kBytes.size(), kBytes},
        FileCase{"LargerThanAllowed", regular, kBytes.size() - 1, std::nullopt},
        FileCase{"EmptyFile",
                 [](const QTemporaryDir& folder) {
                     write(folder.filePath("empty.png"), {});
                     return folder.filePath("empty.png");
                 },
                 kMaxMediaFileBytes, QByteArray()},
        FileCase{"LinkToARegularFile",
                 [](const QTemporaryDir& folder) {
                     const QString link = folder.filePath("link.png");
                     EXPECT_TRUE(QFile::link(regular(folder), link));
                     return link;
                 },
                 kMaxMediaFileBytes, kBytes},
        FileCase{"Pipe",
                 [](const QTemporaryDir& folder) {
                     const QString pipe = folder.filePath("pipe.png");
                     EXPECT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
                     return pipe;
                 },
                 kMaxMediaFileBytes, std::nullopt},
        FileCase{"Folder", [](const QTemporaryDir& folder) { return folder.path(); }, kMaxMediaFileBytes,
                 std::nullopt},
        FileCase{"Device", [](const QTemporaryDir&) { return QStringLiteral("/dev/zero"); }, kMaxMediaFileBytes,
                 std::nullopt},
        FileCase{"Missing", [](const QTemporaryDir& folder) { return folder.filePath("gone.png"); },
                 kMaxMediaFileBytes, std::nullopt},
        FileCase{"NoName", [](const QTemporaryDir&) { return QString(); }, kMaxMediaFileBytes, std::nullopt},
        FileCase{"LargerThanItsSizeSays", [](const QTemporaryDir&) { return kOwnCommandLine; }, kMaxMediaFileBytes,
                 ownCommandLine()},
        FileCase{"LargerThanItsSizeSaysAndThanAllowed", [](const QTemporaryDir&) { return kOwnCommandLine; }, 1,
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LargestPicture, SizesBeyondA4KFrameKeepTheirShape) {
    struct Case {
        QSize asked;
        QSize fitted;
    };
    for (const Case c : {Case{{1920, 1080}, {1920, 1080}}, Case{{3840, 2160}, {3840, 2160}},
                         Case{{14400, 14400}, {2160, 2160}}, Case{{14400, 9000}, {3456, 2160}},
                         Case{{7680, 4320}, {3840, 2160}}, Case{{100000, 1}, {3840, 1}}, Case{{1, 100000}, {1, 2160}}})
        EXPECT_EQ(fittedToLargestPicture(c.asked), c.fitted) << c.asked.width() << "x" << c.asked.height();
}

// ---- Still pictures

namespace samples = mbw::still_samples;

// Each format offered is read by its bytes, whatever the file is called, with its size before any pixel.
TEST(StillPictures, EachOfferedFormatIsToldFromItsBytesAndDecoded) {
    const QList<QByteArray> offered = offeredStillPictureFormats();
    for (const QByteArray format : {"png", "jpeg", "bmp", "ico", "xpm", "ppm", "pgm", "pbm"}) {
        SCOPED_TRACE(format.toStdString());
        if (!offered.contains(format) || !QImageWriter::supportedImageFormats().contains(format))
            continue;
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, format.constData()));
        EXPECT_EQ(stillPictureFormat(bytes), format);
        EXPECT_EQ(stillPictureSize(bytes), QSize(6, 4));
        QString error;
        EXPECT_EQ(decodeStillPicture(bytes, &error).size(), QSize(6, 4)) << error.toStdString();
    }
    EXPECT_TRUE(offered.contains("png"));
    EXPECT_TRUE(offered.contains("jpeg"));
}

struct RefusedCase {
    const char* name;
    const char* reason; // a part of the reason given
    std::function<QByteArray()> contents;
};

void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.name; }

class RefusedPicture : public ::testing::TestWithParam<RefusedCase> {};

// Refused before anything is decoded: no size, no picture, and a reason.
TEST_P(RefusedPicture, HasNoSizeAndNoPicture) {
    const QByteArray contents = GetParam().contents();
    QString sizeError;
    EXPECT_EQ(stillPictureSize(contents, &sizeError), std::nullopt);
    EXPECT_TRUE(sizeError.contains(QLatin1String(GetParam().reason))) << sizeError.toStdString();
    QString error;
    EXPECT_TRUE(decodeStillPicture(contents, &error).isNull());
    EXPECT_EQ(error, sizeError);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, RefusedPicture,
    ::testing::Values(
        RefusedCase{"Empty", "format", [] { return QByteArray(); }},
        RefusedCase{"Text", "format", [] { return QByteArray("just some words\n"); }},
        // Readable by the SVG reader, which would unpack it, but not checkable before it is read.
        RefusedCase{"CompressedSVG", "format", [] { return samples::gzip(samples::svg()); }},
        RefusedCase{"MarkupThatIsNotSVG", "not an SVG document",
                    [] { return QByteArray("<html><body>hello</body></html>"); }},
        RefusedCase{"MalformedSVG", "well-formed",
                    [] { return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect>"); }},
        RefusedCase{"PNGClaiming100000By100000", "100000 x 100000 pixels",
                    [] { return samples::pngClaiming(QSize(100000, 100000)); }},
        RefusedCase{"PNGClaimingASideTooLong", "40000 x 1 pixels",
                    [] { return samples::pngClaiming(QSize(40000, 1)); }},
        RefusedCase{"TruncatedPNG", "no size", [] { return samples::png(QSize(4, 4)).left(20); }},
        RefusedCase{"SVGImageOfAFile", "refers to other files",
                    [] { return samples::svgShowing(QStringLiteral("/etc/hostname")); }},
        // The SVG reader would open "#r" as a file in the working folder.
        RefusedCase{"SVGImageRelative", "refers to other files",
                    [] { return samples::svgShowing(QStringLiteral("#r")); }},
        // The SVG reader would decode it in whatever format it guesses, SVG among them.
        RefusedCase{"SVGImageOfInlineData", "refers to other files",
                    [] {
                        return samples::svgShowing("data:image/png;base64," +
                                                   samples::png(QSize(2, 2)).toBase64());
                    }},
        RefusedCase{"SVGUseOfAnotherFile", "refers to other files",
                    [] { return samples::svg("<use xlink:href=\"other.svg#r\"/>\n"); }},
        RefusedCase{"SVGFillFromAnotherFile", "refers to other files",
                    [] { return samples::svg("<rect width=\"4\" height=\"4\" style=\"fill:url( 'x.svg#g')\"/>\n"); }},
        RefusedCase{"SVGStyleSheetImport", "refers to other files",
                    [] { return samples::svg("<style>@import \"x.css\";</style>\n"); }},
        // Each level draws the one below ten times: a few hundred bytes, a billion rectangles.
        RefusedCase{"SVGUsesNestedTenfold", "using others",
                    [] {
                        QByteArray levels = "<defs><g id=\"l0\"><rect width=\"1\" height=\"1\"/></g>\n";
                        for (int level = 1; level <= 9; ++level) {
                            levels += "<g id=\"l" + QByteArray::number(level) + "\">";
                            for (int copy = 0; copy < 10; ++copy)
                                levels += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\"/>";
                            levels += "</g>\n";
                        }
                        return samples::svg(levels + "</defs><use xlink:href=\"#l9\"/>\n");
                    }},
        RefusedCase{"SVGUseOfItsOwnAncestor", "using others",
                    [] { return samples::svg("<g id=\"loop\"><use xlink:href=\"#loop\"/></g>\n"); }},
        // The reader names an element by its xml:id too, where its id is missing or empty.
        RefusedCase{"SVGUsesNestedTenfoldByXmlId", "using others",
                    [] {
                        QByteArray levels = "<defs><g xml:id=\"l0\"><rect width=\"1\" height=\"1\"/></g>\n";
                        for (int level = 1; level <= 9; ++level) {
                            levels += "<g id=\"\" xml:id=\"l" + QByteArray::number(level) + "\">";
                            for (int copy = 0; copy < 10; ++copy)
                                levels += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\"/>";
                            levels += "</g>\n";
                        }
                        return samples::svg(levels + "</defs><use xlink:href=\"#l9\"/>\n");
                    }},
        RefusedCase{"SVGUseOfItsOwnAncestorByXmlId", "using others",
                    [] { return samples::svg("<g xml:id=\"loop\"><use xlink:href=\"#loop\"/></g>\n"); }},
        // Given both, the reader takes the id; the xml:id is counted as well.
        RefusedCase{"SVGUseOfItsOwnAncestorByXmlIdBesideAnId", "using others",
                    [] { return samples::svg("<g id=\"a\" xml:id=\"loop\"><use xlink:href=\"#loop\"/></g>\n"); }},
        // The reader drops the space, not the "#": this use names the element whose id is "#loop".
        RefusedCase{"SVGUseOfItsOwnAncestorAfterASpace", "using others",
                    [] { return samples::svg("<g id=\"#loop\"><use xlink:href=\" #loop\"/></g>\n"); }},
        // Well-formed and naming nothing outside, but its reader would hold some fifteen times its size while it
        // reads it, and a 256 MB file four gigabytes.
        RefusedCase{"SVGLargerThanTheMost", "larger than",
                    [] {
                        const QByteArray shape = "<rect width=\"1\" height=\"1\"/>\n";
                        return samples::svg(shape.repeated(kMaxSVGDocumentBytes / shape.size() + 1));
                    }},
        RefusedCase{"SVGStyleSheetInstruction", "processing instructions",
                    [] { return "<?xml-stylesheet href=\"x.css\"?>\n" + samples::svg(); }},
        RefusedCase{"SVGWithEntities", "document type",
                    [] {
                        return "<!DOCTYPE svg [<!ENTITY where \"/etc/hostname\">]>\n" +
                               samples::svg("<image width=\"4\" height=\"4\" href=\"&where;\"/>\n");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses on one level only, but many: each draws its element again, and a few kilobytes would draw for hours. Refused
// from the document alone (asserted first: a decode of either would take minutes), while a shape used many times, or
// a group used a few times, is drawn.
TEST(StillPictures, AnSVGDocumentWhoseUsesDrawFarMoreThanItHoldsIsRefused) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    const QByteArray use = "<use xlink:href=\"#t\"/>";
    struct Case {
        const char* name;
        QByteArray document;
        bool drawn;
    };
    const Case cases[] = {
        // 46 kB that draw four million letters.
        {"text used 2000 times",
         samples::svg("<defs><text id=\"t\" y=\"20\" font-size=\"20\">" + QByteArray(2000, 'W') + "</text></defs>\n" +
                      use.repeated(2000) + "\n"),
         false},
        // The group used before it comes.
        {"group of 400 used 400 times",
         samples::svg(use.repeated(400) + "\n<g id=\"t\">" +
                      QByteArray("<rect width=\"40\" height=\"30\"/>").repeated(400) + "</g>\n"),
         false},
        // A long path is one element with a long attribute: 250 kB that draw forty million lines.
        {"path of 20000 lines used 2000 times",
         samples::svg("<defs><path id=\"t\" stroke=\"black\" d=\"M0 0" + QByteArray(" L40 30 L0 0").repeated(10000) +
                      "\"/></defs>\n" + use.repeated(2000)),
         false},
        // The same, its text named by xml:id (12 kB drew for seconds, 2 MB for an hour), or by an id written
        // after a space.
        {"text named by xml:id used 2000 times",
         samples::svg("<defs><text xml:id=\"t\" y=\"20\" font-size=\"20\">" + QByteArray(2000, 'W') +
                      "</text></defs>\n" + use.repeated(2000) + "\n"),
         false},
        {"text named by xml:id beside an empty id used 2000 times",
         samples::svg("<defs><text id=\"\" xml:id=\"t\" y=\"20\" font-size=\"20\">" + QByteArray(2000, 'W') +
                      "</text></defs>\n" + use.repeated(2000) + "\n"),
         false},
        {"text named #t used after a space 2000 times",
         samples::svg("<defs><text id=\"#t\" y=\"20\" font-size=\"20\">" + QByteArray(2000, 'W') +
                      "</text></defs>\n" + QByteArray("<use xlink:href=\" #t\"/>").repeated(2000) + "\n"),
         false},
        {"shape used 2000 times", samples::svg("<defs><circle id=\"t\" r=\"2\"/></defs>\n" + use.repeated(2000)), true},
        {"shape named by xml:id used 2000 times",
         samples::svg("<defs><circle xml:id=\"t\" r=\"2\"/></defs>\n" + use.repeated(2000)), true},
        {"group of 50 used 50 times",
         samples::svg("<defs><g id=\"t\">" + QByteArray("<rect width=\"4\" height=\"3\"/>").repeated(50) +
                      "</g></defs>\n" + use.repeated(50)),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        if (!c.drawn) {
            ASSERT_EQ(stillPictureSize(c.document, &error), std::nullopt);
            EXPECT_TRUE(error.contains(QLatin1String("uses draw more"))) << error.toStdString();
            EXPECT_TRUE(decodeStillPicture(c.document).isNull());
        } else {
            EXPECT_EQ(stillPictureSize(c.document, &error), QSize(40, 30)) << error.toStdString();
            EXPECT_EQ(decodeStillPicture(c.document, &error).size(), QSize(40, 30)) << error.toStdString();
        }
    }
}

// An SVG document that names nothing outside itself is drawn: references to its own elements are its own.
TEST(StillPictures, ASelfContainedSVGDocumentIsDrawn) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    const QByteArray document = samples::svg("<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"blue\"/>"
                                             "</linearGradient></defs>\n<use xlink:href=\"#r\"/>\n"
                                             "<rect width=\"1\" height=\"1\" fill=\"url(#g)\"/>\n");
    EXPECT_EQ(stillPictureFormat(document), "svg");
    EXPECT_EQ(stillPictureSize(document), QSize(40, 30));
    QString error;
    const QImage picture = decodeStillPicture(document, &error);
    ASSERT_EQ(picture.size(), QSize(40, 30)) << error.toStdString();
    EXPECT_EQ(picture.pixelColor(20, 15), QColor(Qt::blue));
}

// The SVG reader takes an element's xml:id for its name (where its id is missing or empty), which is why the checks
// count it.
TEST(StillPictures, AnElementNamedByXmlIdIsWhatAUseDraws) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    for (const QByteArray& names : {QByteArray("xml:id=\"r\""), QByteArray("id=\"\" xml:id=\"r\"")}) {
        SCOPED_TRACE(names.toStdString());
        const QByteArray document = samples::svg("<defs><rect " + names +
                                                 " width=\"40\" height=\"30\" fill=\"blue\"/></defs>\n"
                                                 "<use xlink:href=\"#r\"/>\n");
        QString error;
        const QImage picture = decodeStillPicture(document, &error);
        ASSERT_EQ(picture.size(), QSize(40, 30)) << error.toStdString();
        EXPECT_EQ(picture.pixelColor(20, 15), QColor(Qt::blue));
    }
}

// The SVG reader opens what an image element names, by name: a pipe would hold it until a writer comes. The
// document is refused without the pipe being opened (its write end is never opened here: a read that waited for it
// would wait for good, and the deadline tells).
TEST(StillPictures, AnSVGDocumentShowingAPipeIsRefusedWithoutOpeningIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pipe = folder.filePath("held");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QByteArray document = samples::svgShowing(pipe);
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    std::thread([done, document] {
        const bool refused = !stillPictureSize(document) && decodeStillPicture(document).isNull();
        done->set_value(refused);
    }).detach();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "the read waited for the pipe";
    EXPECT_TRUE(future.get());
}

// Whatever a decode does, the formats are the ones its bytes are in: a picture named or handed as another kind is
// read as what it is (its name plays no part here), and a format the program does not offer is not read.
TEST(StillPictures, TheBytesAloneDecideTheFormat) {
    const QByteArray picture = samples::png(QSize(3, 2));
    EXPECT_EQ(stillPictureFormat(picture), "png");
    const QByteArray svg = offeredStillPictureFormats().contains("svg") ? "svg" : "";
    EXPECT_EQ(stillPictureFormat("\xEF\xBB\xBF  " + samples::svg()), svg) << "after a byte-order mark and spaces";
    EXPECT_EQ(stillPictureFormat(samples::gzip(samples::svg())), QByteArray());
    EXPECT_EQ(stillPictureFormat("P6x"), QByteArray()) << "a portable map's digit is followed by whitespace";
    EXPECT_FALSE(offeredStillPictureFormats().contains("svgz"));
}

// A check given up may still run when the process exits (exit does not wait for it): what it reads of its own (the
// patterns it looks for, the formats known) outlives static teardown. The child waits, after teardown, for the check
// to end or to find its pattern gone (Qt says so), and ends cleanly only in the first case.
TEST(StillPicturesDeathTest, ACheckStillRunningWhileTheProcessExitsFindsItsPatterns) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> patternGone{false};
            static std::atomic<bool> checked{false};
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
                if (message.contains(QLatin1String("invalid QRegularExpression")))
                    patternGone = true;
            });
            // Registered before the check makes its patterns: runs after they are torn down.
            std::atexit([] {
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                while (!checked && !patternGone && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                if (patternGone)
                    std::_Exit(2);
            });
            // The patterns are made now, after the handler: they are torn down before it runs.
            if (!stillPictureSize(samples::svg()))
                std::_Exit(3);
            setMediaReadLimits({1ms, 1ms});
            // Long to check, and refused at its end: nothing of the image reader's is reached after teardown.
            const QByteArray document = samples::svg(QByteArray("<rect width=\"1\" height=\"1\"/>\n").repeated(400000) +
                                                     "<image width=\"1\" height=\"1\" href=\"x.png\"/>\n");
            (void)readWithinLimit<bool>([document] {
                const bool drawable = stillPictureSize(document).has_value();
                checked = true;
                return drawable;
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- The decoder process

// A stand-in for the decoder program: a shell script in a folder of its own.
class PictureDecoderStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = mediaReadLimits();
        ASSERT_TRUE(folder_.isValid());
    }
    void TearDown() override {
        setPictureDecoderProgram({});
        setPictureDecoderObserver(nullptr);
        setMediaReadLimits(saved_);
    }
    // Installs a decoder that runs `script` (after "#!/bin/sh").
    void useDecoder(const QByteArray& script) {
        const QString path = folder_.filePath(QStringLiteral("decoder"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\n" + script + "\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        setPictureDecoderProgram(path);
    }
    // Records a process descriptor for each decoder started.
    void watchDecoders() {
        setPictureDecoderObserver([this](pid_t decoder) {
            std::lock_guard lock(mutex_);
            decoders_.push_back(int(::syscall(SYS_pidfd_open, decoder, 0u)));
        });
    }
    std::vector<int> decoders() {
        std::lock_guard lock(mutex_);
        return decoders_;
    }
    // Whether the process behind the descriptor has ended within a minute (an event, not a guess at a time).
    static bool ends(int pidfd) {
        pollfd ended{pidfd, POLLIN, 0};
        return pidfd >= 0 && ::poll(&ended, 1, 60000) == 1;
    }

    QTemporaryDir folder_;
    MediaReadLimits saved_;
    std::mutex mutex_;
    std::vector<int> decoders_;
};

// A decode that overruns its bound is not left running: the decoder is killed, and the read given up holds no
// thread once it is.
TEST_F(PictureDecoderStandIn, ADecodeGivenUpIsKilledAndHoldsNothing) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    useDecoder("exec sleep 1000");
    watchDecoders();
    setMediaReadLimits({200ms, 200ms});
    const QByteArray picture = samples::png(QSize(4, 4));
    EXPECT_EQ(readWithinLimit<QImage>([picture] { return decodeStillPicture(picture); }), std::nullopt);
    // Straight from a caller that gives nothing up: the calling thread's limit is the bound.
    QString error;
    EXPECT_EQ(stillPictureSize(samples::svg(), &error), std::nullopt);
    EXPECT_TRUE(error.contains(QLatin1String("too long"))) << error.toStdString();
    const std::vector<int> started = decoders();
    ASSERT_EQ(started.size(), 2u);
    for (const int decoder : started) {
        EXPECT_TRUE(ends(decoder)) << "a decoder still runs after its read was given up";
        ::close(decoder);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (mediaReadsGivenUpStillRun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(mediaReadsGivenUpStillRun()) << "the read given up still holds its thread";
}

// What the decoder hands back is checked as outside data: a decoder that crashes, says nothing, lies about the size
// or gives too few pixels gives no picture, and the caller a reason.
TEST_F(PictureDecoderStandIn, WhatTheDecoderGivesIsChecked) {
    // The header: "MBWD", then given, width, height, format, bytes per line and reason length, each 32 bits; the
    // rows start a page in.
    const auto header = [](const char* fields) {
        return QByteArray("printf 'MBWD") + fields + "'; head -c 4068 /dev/zero";
    };
    const QByteArray one = "\\001\\000\\000\\000";
    const QByteArray four = "\\004\\000\\000\\000";
    const QByteArray zero = "\\000\\000\\000\\000";
    const QByteArray argb32 = "\\005\\000\\000\\000";
    const QByteArray huge = "\\240\\206\\001\\000"; // 100000
    struct Case {
        const char* what;
        QByteArray script;
        bool picture;
    };
    const std::vector<Case> cases = {
        {"crashes", "kill -SEGV $$", false},
        {"ends saying nothing", "exit 0", false},
        {"gives one blue pixel, then fails",
         header((one + one + one + argb32 + four + zero).constData()) + "; printf '\\377\\000\\000\\377'; exit 1",
         false},
        {"writes other bytes", "echo hello", false},
        {"claims 100000 x 100000 pixels",
         header((one + huge + huge + argb32 + "\\200\\032\\006\\000" + zero).constData()), false},
        {"gives a pixel of the sixteen it claims",
         header((one + four + four + argb32 + "\\020\\000\\000\\000" + zero).constData()) +
             "; printf '\\377\\000\\000\\377'",
         false},
        {"gives an unknown pixel format",
         header((one + one + one + "\\377\\000\\000\\000" + four + zero).constData()) +
             "; printf '\\377\\000\\000\\377'",
         false},
        {"gives one blue pixel, whatever it is handed",
         header((one + one + one + argb32 + four + zero).constData()) + "; printf '\\377\\000\\000\\377'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useDecoder("cat > /dev/null; " + c.script);
        QString error;
        const QImage picture = decodeStillPicture(samples::png(QSize(1, 1)), &error);
        if (c.picture) {
            ASSERT_EQ(picture.size(), QSize(1, 1)) << error.toStdString();
            EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::blue));
        } else {
            EXPECT_TRUE(picture.isNull());
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

// A decoder another user could have put in place or changed is never run: a folder above it or the file itself
// writable by others (a sticky folder, as /tmp, excepted), or the file another user's.
TEST_F(PictureDecoderStandIn, ADecoderOthersCouldHavePlacedIsNotRun) {
    const QString ran = folder_.filePath(QStringLiteral("ran"));
    const QString decoders = folder_.filePath(QStringLiteral("decoders"));
    ASSERT_TRUE(QDir().mkpath(decoders));
    const QString decoder = decoders + QStringLiteral("/decoder");
    {
        QFile file(decoder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ntouch '" + QFile::encodeName(ran) + "'\nexit 1\n");
    }
    struct Case {
        const char* what;
        mode_t folderMode;
        mode_t fileMode;
        bool otherOwner;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"a folder others may write", 0777, 0700, false, false},
        {"a file others may write", 0700, 0777, false, false},
        {"a file its group may write", 0700, 0770, false, false},
        {"another user's file", 0700, 0755, true, false},
        {"a sticky folder others may write, the file this user's", 01777, 0700, false, true},
    };
    setPictureDecoderProgram(decoder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::getuid() != 0) {
            std::printf("skipped: %s (only root can give a file away)\n", c.what);
            continue;
        }
        QFile::remove(ran);
        ASSERT_EQ(::chmod(QFile::encodeName(decoders).constData(), c.folderMode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(decoder).constData(), c.fileMode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(decoder).constData(), c.otherOwner ? 65534 : ::getuid(), gid_t(-1)), 0);
        QString error;
        EXPECT_TRUE(decodeStillPicture(samples::png(QSize(1, 1)), &error).isNull());
        EXPECT_EQ(QFileInfo::exists(ran), c.runs);
        if (!c.runs) {
            EXPECT_TRUE(error.contains(QLatin1String("not installed"))) << error.toStdString();
        }
    }
    ASSERT_EQ(::chmod(QFile::encodeName(decoders).constData(), 0700), 0);
}

// The one blue pixel the decoder's header and rows describe: "MBWD", given, width, height, ARGB32, 4 bytes a line, no
// reason, the rows a page in.
constexpr const char* kOneBluePixel =
    "printf 'MBWD\\001\\000\\000\\000\\001\\000\\000\\000\\001\\000\\000\\000\\005\\000\\000\\000"
    "\\004\\000\\000\\000\\000\\000\\000\\000'; head -c 4068 /dev/zero; printf '\\377\\000\\000\\377'";

// A decoder that leaves a process behind, holding the file it wrote, cannot cut that file under the picture once
// it is handed over: the program would fault reading the picture's rows.
TEST_F(PictureDecoderStandIn, WhatALeftoverProcessOfTheDecoderDoesChangesNoPictureGiven) {
    const QString go = folder_.filePath(QStringLiteral("go"));
    const QString done = folder_.filePath(QStringLiteral("done"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(go).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(done).constData(), 0600), 0);
    useDecoder("cat > /dev/null; " + QByteArray(kOneBluePixel) + "; ( read x < '" + QFile::encodeName(go) +
               "'; truncate -s 0 /proc/self/fd/1 2>/dev/null; echo > '" + QFile::encodeName(done) +
               "' ) & exit 0");
    QString error;
    const QImage picture = decodeStillPicture(samples::png(QSize(1, 1)), &error);
    // The process left behind cuts the file, and says when it has.
    {
        QFile start(go);
        ASSERT_TRUE(start.open(QIODevice::WriteOnly));
        start.write("\n");
    }
    {
        QFile finished(done);
        ASSERT_TRUE(finished.open(QIODevice::ReadOnly));
        (void)finished.readAll();
    }
    ASSERT_EQ(picture.size(), QSize(1, 1)) << error.toStdString();
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::blue));
}

// The decoder gets its input, its output and nothing else of the program's: no descriptor that is not closed on
// exec, as another part of the program may leave one. Nor does a decode, however it ends, leave one open here.
TEST_F(PictureDecoderStandIn, TheDecoderGetsNoDescriptorOfTheProgramAndLeavesNoneBehind) {
    int held[2] = {-1, -1};
    ASSERT_EQ(::pipe(held), 0); // without close-on-exec
    useDecoder("cat > /dev/null; for fd in " + QByteArray::number(held[0]) + " " + QByteArray::number(held[1]) +
               "; do [ -e /proc/$$/fd/$fd ] && exit 1; done; " + kOneBluePixel);
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = descriptors();
    QString error;
    const QImage picture = decodeStillPicture(samples::png(QSize(1, 1)), &error);
    EXPECT_EQ(picture.size(), QSize(1, 1)) << "the decoder was handed the program's descriptors: "
                                           << error.toStdString();
    for (const QByteArray& script : {QByteArray("exit 3"), QByteArray("kill -KILL $$"), QByteArray(kOneBluePixel)}) {
        useDecoder("cat > /dev/null; " + script);
        (void)decodeStillPicture(samples::png(QSize(1, 1)));
        (void)stillPictureSize(samples::svg());
    }
    EXPECT_EQ(descriptors(), before);
    ::close(held[0]);
    ::close(held[1]);
}

// The program finds its own decoder: pictures decode without a stand-in, in a process of their own, and so are SVG
// documents sized.
TEST_F(PictureDecoderStandIn, PicturesDecodeInADecoderOfTheirOwn) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    watchDecoders();
    QString error;
    EXPECT_EQ(decodeStillPicture(samples::png(QSize(3, 2)), &error).size(), QSize(3, 2)) << error.toStdString();
    EXPECT_EQ(stillPictureSize(samples::svg(), &error), QSize(40, 30)) << error.toStdString();
    // A raster header is read without one.
    EXPECT_EQ(stillPictureSize(samples::png(QSize(3, 2)), &error), QSize(3, 2)) << error.toStdString();
    const std::vector<int> started = decoders();
    EXPECT_EQ(started.size(), 2u);
    for (const int decoder : started) {
        EXPECT_TRUE(ends(decoder));
        ::close(decoder);
    }
}

// Reads given up at any point of their decoders' lives (before one starts, while it starts, runs or ends), from many
// threads at once: once every read has ended, no decoder is left running or unreaped, and no descriptor is left open.
TEST_F(PictureDecoderStandIn, ManyReadsGivenUpAnywhereLeaveNoProcessNorDescriptor) {
    if (!offeredStillPictureFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    watchDecoders();
    const auto before = descriptors();
    std::vector<std::thread> readers;
    for (int thread = 0; thread < 8; ++thread) {
        readers.emplace_back([thread] {
            for (int round = 0; round < 6; ++round) {
                // Limits from none at all to ample, so that reads are given up at every stage.
                setMediaReadLimits({std::chrono::milliseconds((thread * 6 + round) % 12),
                                    std::chrono::milliseconds((thread * 6 + round) % 12)});
                (void)readWithinLimit<QImage>([] { return decodeStillPicture(samples::png(QSize(3, 2))); });
                (void)readWithinLimit<std::optional<QSize>>([] { return stillPictureSize(samples::svg()); });
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (mediaReadsGivenUpStillRun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(mediaReadsGivenUpStillRun());
    for (const int decoder : decoders()) {
        EXPECT_TRUE(ends(decoder));
        ::close(decoder);
    }
    // No child of this process is left, ended or not.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(descriptors(), before);
}

// ---- Reading within a limit

class ReadWithinLimit : public ::testing::Test {
protected:
    void SetUp() override { saved_ = mediaReadLimits(); }
    void TearDown() override { setMediaReadLimits(saved_); }
    MediaReadLimits saved_;
};

TEST_F(ReadWithinLimit, GivesWhatAReadInTimeGives) {
    EXPECT_EQ(readWithinLimit<int>([] { return 7; }), 7);
    EXPECT_EQ(readWithinLimit<int>([]() -> int { throw std::runtime_error("no"); }), std::nullopt);
}

// A read that does not end is given up at the limit, and the caller goes on while it still runs; what it gives
// later goes nowhere.
TEST_F(ReadWithinLimit, GivesUpAReadThatOverrunsWithoutWaitingForIt) {
    setMediaReadLimits({50ms, 50ms});
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> ended{false};
    };
    const auto gate = std::make_shared<Gate>();
    const std::optional<int> read = readWithinLimit<int>([gate] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        gate->ended = true;
        return 1;
    });
    EXPECT_EQ(read, std::nullopt);
    EXPECT_FALSE(gate->ended) << "the caller waited for the read";
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!gate->ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(gate->ended) << "the read given up never ran to its end";
}

// A read given up counts as running until what it holds and what it gave are gone as well: they are the caller's
// pictures and documents, whose ends reach into the libraries that the exit would take away once nothing counts.
TEST_F(ReadWithinLimit, AReadGivenUpCountsUntilWhatItHoldsAndGaveIsGone) {
    // Tells, as it goes, whether reads still counted as running.
    struct Probe {
        std::promise<bool> counted;
        ~Probe() { counted.set_value(mediaReadsStillRun()); }
    };
    struct Case {
        const char* name;
        bool given; // the probe is what the read gives, rather than what it holds
    };
    for (const Case& c : {Case{"what it holds", false}, Case{"what it gave", true}}) {
        SCOPED_TRACE(c.name);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (mediaReadsStillRun() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(mediaReadsStillRun()) << "reads of earlier tests never ended";
        // Given up at once: the read is held until the caller has gone on.
        setMediaReadLimits({0ms, 0ms});
        auto probe = std::make_shared<Probe>();
        std::future<bool> counted = probe->counted.get_future();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::optional<std::shared_ptr<Probe>> read;
        if (c.given) {
            read = readWithinLimit<std::shared_ptr<Probe>>([given = std::move(probe), released]() mutable {
                released.wait();
                return std::move(given);
            });
        } else {
            read = readWithinLimit<std::shared_ptr<Probe>>([held = std::move(probe), released] {
                released.wait();
                return std::shared_ptr<Probe>();
            });
        }
        EXPECT_EQ(read, std::nullopt);
        EXPECT_TRUE(mediaReadsStillRun());
        release.set_value();
        // A hang guard, not a measure.
        ASSERT_EQ(counted.wait_for(30s), std::future_status::ready) << "the read never let go of the probe";
        EXPECT_TRUE(counted.get()) << "the exit could have gone on while the probe was still being destroyed";
    }
}

// A read still waited for counts as running too (the exit must not take the libraries away under it), and neither
// count stays up once it ended.
TEST_F(ReadWithinLimit, AReadStillWaitedForCountsAsRunning) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (mediaReadsStillRun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(mediaReadsStillRun()) << "reads of earlier tests never ended";
    setMediaReadLimits({30s, 30s});
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread caller([&] {
        EXPECT_EQ(readWithinLimit<int>([&started, released] {
                      started.set_value();
                      released.wait();
                      return 1;
                  }),
                  1);
    });
    started.get_future().wait();
    EXPECT_TRUE(mediaReadsStillRun());
    EXPECT_FALSE(mediaReadsGivenUpStillRun());
    release.set_value();
    caller.join();
    EXPECT_FALSE(mediaReadsStillRun());
}

// Reads given up that still run are few at most: beyond them a read is refused at once, its work never run, so that
// a picture slow to decode, read again at every scene switch, piles up no threads. Once they end, reads run again.
TEST_F(ReadWithinLimit, RefusesReadsWhileTheMostGivenUpStillRun) {
    // Reads an earlier test gave up count too: they end first.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (mediaReadsGivenUpStillRun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(mediaReadsGivenUpStillRun());
    setMediaReadLimits({20ms, 20ms});
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> ended{0};
    };
    const auto gate = std::make_shared<Gate>();
    for (int read = 0; read < kMaxGivenUpMediaReads; ++read)
        ASSERT_EQ(readWithinLimit<int>([gate] {
                      std::unique_lock lock(gate->mutex);
                      gate->opened.wait(lock, [&] { return gate->open; });
                      ++gate->ended;
                      return 1;
                  }),
                  std::nullopt);
    std::atomic<bool> ran{false};
    setMediaReadLimits({30s, 30s});
    EXPECT_EQ(readWithinLimit<int>([&ran] {
                  ran = true;
                  return 2;
              }),
              std::nullopt);
    EXPECT_FALSE(ran) << "a read ran beside all the reads given up";
    EXPECT_TRUE(mediaReadsGivenUpStillRun());
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    std::optional<int> later;
    while (!later && std::chrono::steady_clock::now() < deadline) {
        later = readWithinLimit<int>([] { return 3; });
        if (!later)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(later, 3) << "reads stayed refused after those given up ended";
    // Reads run again once fewer than the most still run: the rest may still be ending.
    while (mediaReadsGivenUpStillRun() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(mediaReadsGivenUpStillRun()) << "reads given up are told as running once they ended";
    EXPECT_EQ(gate->ended, kMaxGivenUpMediaReads);
}

} // namespace
