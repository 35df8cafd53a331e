// The camera rule against device folders made here: which names count as video nodes, and which of them open.
#include "Platform/Permissions/LinuxPermissionAuthority.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::CaptureAuthorization::authorized;
using platform::CaptureAuthorization::denied;
using platform::CaptureAuthorization::notDetermined;
using platform::CaptureMediaType;
using platform::LinuxPermissionAuthority;

namespace {

// What a node in the device folder is made of.
enum class Node {
    openable,      // a regular file: open() succeeds, as on a camera the user may use
    fifo,          // a named pipe: opens too, without blocking
    socket,        // open() refuses a socket with ENXIO, as it does a device file whose driver is gone (root too)
    noPermissions, // mode 000: the user lacks access, as outside the "video" group (root ignores this)
    folder,        // a folder under a video node's name: open() for writing refuses it
};

bool make(const QString& path, Node node) {
    const QByteArray name = QFile::encodeName(path);
    switch (node) {
    case Node::openable: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    case Node::fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case Node::socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || std::size_t(name.size()) >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd); // the socket file stays
        return bound;
    }
    case Node::noPermissions: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && ::chmod(name.constData(), 0) == 0;
    }
    case Node::folder:
        return QDir().mkpath(path);
    }
    return false;
}

struct Entry {
    const char* name;
    Node node;
};

} // namespace

TEST(CameraRule, StatusFollowsWhetherAnyVideoNodeOpens) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        int expected;
        bool meaningfulForRoot = true;
    };
    const std::vector<Case> cases = {
        {"empty device folder: no camera", {}, notDetermined},
        {"only other device kinds", {{"vbi0", Node::openable}, {"media0", Node::openable},
                                     {"v4l-subdev0", Node::openable}, {"radio0", Node::openable}},
         notDetermined},
        {"names that only start like a video node", {{"video", Node::openable}, {"videox", Node::openable},
                                                    {"video0a", Node::openable}, {"video-0", Node::openable}},
         notDetermined},
        {"one node that opens", {{"video0", Node::openable}}, authorized},
        {"a named pipe opens without blocking", {{"video3", Node::fifo}}, authorized},
        {"a node whose device is gone", {{"video0", Node::socket}}, denied},
        {"a folder under a node's name", {{"video0", Node::folder}}, denied},
        {"a node without access rights", {{"video0", Node::noPermissions}}, denied, false},
        {"none of several opens", {{"video0", Node::socket}, {"video1", Node::folder}}, denied},
        {"one of several opens", {{"video0", Node::socket}, {"video11", Node::openable}, {"video2", Node::folder}},
         authorized},
        {"an unopenable node beside other device kinds that open", {{"video0", Node::socket},
                                                                     {"media0", Node::openable}},
         denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.meaningfulForRoot && ::geteuid() == 0)
            continue; // root opens files whatever their mode
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const Entry& entry : c.entries)
            ASSERT_TRUE(make(folder.filePath(QString::fromLatin1(entry.name)), entry.node)) << entry.name;
        EXPECT_EQ(LinuxPermissionAuthority::cameraStatus(folder.path()), c.expected);
        LinuxPermissionAuthority authority({.deviceFolder = folder.path()});
        EXPECT_EQ(authority.captureAuthorizationStatus(CaptureMediaType::video), c.expected);
    }
}

TEST(CameraRule, AMissingDeviceFolderHasNoCamera) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(LinuxPermissionAuthority::cameraStatus(folder.filePath(QStringLiteral("absent"))), notDetermined);
}

TEST(CameraRule, ARequestProbesAgainAndAnswersLaterOnAnotherThread) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto authority = std::make_shared<LinuxPermissionAuthority>(
        LinuxPermissionAuthority::Options{.deviceFolder = folder.path()});
    ASSERT_EQ(authority->captureAuthorizationStatus(CaptureMediaType::video), notDetermined);

    struct Answer {
        bool granted;
        std::thread::id thread;
    };
    const auto request = [&] {
        auto promise = std::make_shared<std::promise<Answer>>();
        authority->requestCaptureAccess(CaptureMediaType::video, [promise](bool granted) {
            promise->set_value({granted, std::this_thread::get_id()});
        });
        return promise->get_future();
    };

    // No camera at all: nothing this process could open, so the request is refused.
    auto refused = request();
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Answer first = refused.get();
    EXPECT_FALSE(first.granted);
    EXPECT_NE(first.thread, std::this_thread::get_id()) << "answered on a queue, not inline";

    // A camera plugged in since the status was read is granted by the next request; the authority itself may be
    // gone by the time the answer comes.
    ASSERT_TRUE(make(folder.filePath(QStringLiteral("video0")), Node::openable));
    auto granted = request();
    authority.reset();
    ASSERT_EQ(granted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(granted.get().granted);
}
