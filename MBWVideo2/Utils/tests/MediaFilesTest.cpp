#include "MBWVideo2/Utils/MediaFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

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
        FileCase{"NoName", [](const QTemporaryDir&) { return QString(); }, kMaxMediaFileBytes, std::nullopt}),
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

} // namespace
