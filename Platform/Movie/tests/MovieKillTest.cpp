// Recordings cut off by SIGKILL at several moments, in a process of their own (MovieKillChild), by a disk that fills
// and by a power cut: what is left must play up to shortly before the end, with sound and picture together, and the
// next recovery must make it an ordinary movie.
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Movie/MovieFinishing.h"
#include "Platform/Movie/MovieWriter.h"

#include "Platform/Movie/testing/FileSizeLimit.h"
#include "Platform/Movie/testing/MovieProbe.h"
#include "Platform/Movie/testing/SmallDisk.h"
#include "Platform/Movie/testing/SyntheticMedia.h"
#include "testing/OtherLocalUser.h"
#include "testing/SpawnedProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <functional>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// The files this process asked to have on the disk, by device and inode.
std::mutex syncedGuard;
std::vector<std::pair<dev_t, ino_t>> syncedFiles;
} // namespace

// When set, run once by the first lstat of this path, after its answer: what another program might do at that
// moment.
std::mutex lstatHookGuard;
std::string lstatHookPath;
std::function<void()> lstatHook;

// While above zero, that many of the next calls of fsync and ftruncate fail with EINTR, as a signal cuts them short
// on some file systems (network, FUSE).
std::atomic<int> interruptedCalls{0};
bool interruptsThisCall() {
    for (int left = interruptedCalls.load(); left > 0;) {
        if (interruptedCalls.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

extern "C" int ftruncate(int fd, off_t length) noexcept {
    static const auto real = reinterpret_cast<int (*)(int, off_t)>(::dlsym(RTLD_NEXT, "ftruncate"));
    if (interruptsThisCall()) {
        errno = EINTR;
        return -1;
    }
    return real(fd, length);
}

// Notes each file made durable, then does it.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    if (interruptsThisCall()) {
        errno = EINTR;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        std::lock_guard lock(syncedGuard);
        syncedFiles.emplace_back(info.st_dev, info.st_ino);
    }
    return real(fd);
}

extern "C" int lstat(const char* path, struct stat* info) noexcept {
    static const auto real = reinterpret_cast<int (*)(const char*, struct stat*)>(::dlsym(RTLD_NEXT, "lstat"));
    const int result = real(path, info);
    std::function<void()> hook;
    {
        std::lock_guard lock(lstatHookGuard);
        if (lstatHook && lstatHookPath == path)
            hook = std::exchange(lstatHook, nullptr);
    }
    if (hook)
        hook();
    return result;
}

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr double kFrame = 1.0 / 30;
// Far above the few seconds a child takes on a quiet machine.
constexpr auto kPatience = 120s;
// The sound of a movie still in fragments lags its picture by the AAC priming.
constexpr double kPriming = 1024.0 / 44100;

// One recording child, ended by the test (or by itself) and always reaped.
class Child {
public:
    Child(const QString& movie, std::vector<std::string> arguments, bool killAtRename = false) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args = {MOVIE_KILL_CHILD, QFile::encodeName(movie).toStdString()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            environment.emplace_back(*e);
        if (killAtRename)
            environment.emplace_back("MOVIE_KILL_AT_RENAME=1");
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (error != 0)
            throw std::runtime_error("cannot start the recording child");
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(input_);
        ::close(output_);
    }

    // The next line the child says; empty when it said nothing more within the patience.
    std::string readLine() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd entry{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, int(left.count())) <= 0)
                return {};
            char c;
            if (::read(output_, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    void kill() { ::kill(pid_, SIGKILL); }

    // How the child ended: the signal that ended it, 0 for an exit, -1 when it did not end within the patience.
    int waitForEnd() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            // Reaping has no event to wait on here; the child ends within a moment of its kill.
            ::poll(nullptr, 0, 5);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

struct Played {
    double videoEnd = 0;
    double soundEnd = 0;
    std::optional<double> flash;
    std::optional<double> onset;
};

Played play(const QString& path) {
    const testing::MovieInfo info = testing::probeMovie(path);
    EXPECT_EQ(info.tracks.size(), 2u);
    Played played;
    if (info.tracks.size() != 2)
        return played;
    EXPECT_EQ(info.tracks[0].mediaType, "video");
    EXPECT_EQ(info.tracks[1].mediaType, "audio");
    const auto pictures = testing::decodePictures(path);
    if (!pictures.empty())
        played.videoEnd = pictures.back().time + kFrame;
    const testing::SoundSamples sound = testing::decodeSound(path, 0);
    played.soundEnd = sound.start + double(sound.firstChannel.size()) / std::max(1, sound.sampleRate);
    played.flash = testing::firstPictureBrighterThan(pictures, 128);
    played.onset = testing::firstSoundLouderThan(sound, 0.1f);
    return played;
}

// Whether the file now at `path` was put on the disk by an fsync of this process.
bool wasSynced(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    std::lock_guard lock(syncedGuard);
    return std::find(syncedFiles.begin(), syncedFiles.end(), std::pair(info.st_dev, info.st_ino)) != syncedFiles.end();
}

// Runs `hook` right after the next lstat of `path`.
void afterNextLstat(const QString& path, std::function<void()> hook) {
    std::lock_guard lock(lstatHookGuard);
    lstatHookPath = QFile::encodeName(path).toStdString();
    lstatHook = std::move(hook);
}

class MovieKillTest : public ::testing::Test {
protected:
    QString moviePath() const { return folder_.filePath("Recording.mov"); }
    QTemporaryDir folder_;
};

// Killed after the movie was started and before any frame: the movie names its tracks and holds nothing; the
// recovery leaves it as it is, saying why.
TEST_F(MovieKillTest, BeforeTheFirstFrame) {
    Child child(moviePath(), {"started"});
    ASSERT_EQ(child.readLine(), "started") << "the child did not start its movie";
    child.kill();
    ASSERT_EQ(child.waitForEnd(), SIGKILL) << "the child did not end";
    EXPECT_TRUE(isUnfinishedMovie(moviePath()));
    const testing::MovieInfo info = testing::probeMovie(moviePath());
    ASSERT_EQ(info.tracks.size(), 2u);
    EXPECT_EQ(info.tracks[0].packetCount, 0);

    const auto recovered = recoverUnfinishedMovies(folder_.path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_FALSE(recovered[0].madeOrdinary);
    EXPECT_FALSE(recovered[0].error.empty());
    EXPECT_TRUE(QFile::exists(moviePath()));
}

// Killed part way: the movie plays up to at most a second before the kill, sound with picture; the recovery makes it
// an ordinary movie that plays the same, with the sound's priming back in place.
TEST_F(MovieKillTest, MidWay) {
    Child child(moviePath(), {"wrote", "3.5"});
    const std::string said = child.readLine();
    ASSERT_EQ(said.rfind("wrote ", 0), 0u) << "the child did not record: " << said;
    const double killedAt = std::stod(said.substr(6));
    // Still recording, so still locked: the recovery leaves it alone.
    EXPECT_TRUE(recoverUnfinishedMovies(folder_.path()).empty());
    child.kill();
    ASSERT_EQ(child.waitForEnd(), SIGKILL) << "the child did not end";

    ASSERT_TRUE(isUnfinishedMovie(moviePath()));
    const Played cut = play(moviePath());
    EXPECT_LE(cut.videoEnd, killedAt + 1e-3);
    EXPECT_GE(cut.videoEnd, killedAt - 1.0);
    EXPECT_NEAR(cut.soundEnd, cut.videoEnd, 0.5 + kPriming);
    ASSERT_TRUE(cut.flash && cut.onset);
    EXPECT_NEAR(*cut.flash, 1.0, kFrame / 2);
    EXPECT_NEAR(*cut.onset, *cut.flash + kPriming, kFrame);

    const auto recovered = recoverUnfinishedMovies(folder_.path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
    EXPECT_FALSE(isUnfinishedMovie(moviePath()));
    EXPECT_FALSE(QFile::exists(movieFinishingPath(moviePath())));
    // The ordinary movie and its name are on the disk: a power cut now leaves the movie, not an empty name.
    EXPECT_TRUE(wasSynced(moviePath()));
    EXPECT_TRUE(wasSynced(folder_.path()));
    const Played whole = play(moviePath());
    EXPECT_NEAR(whole.videoEnd, cut.videoEnd, 1e-3);
    ASSERT_TRUE(whole.flash && whole.onset);
    EXPECT_NEAR(*whole.flash, 1.0, kFrame / 2);
    EXPECT_NEAR(*whole.onset, *whole.flash, kFrame);
    // Made ordinary once: nothing is left for the next start.
    EXPECT_TRUE(recoverUnfinishedMovies(folder_.path()).empty());
}

// Killed a second in, with its sound handed over ahead of the picture (a microphone ahead of the clock): the
// fragments hold more sound than picture, and the recovery ends the sound with the picture, as a stop does. Each
// track's length as the container states it and as it decodes.
TEST_F(MovieKillTest, TheRecoveryEndsTheSoundWithThePicture) {
    Child child(moviePath(), {"wrote", "1", "1.2"});
    const std::string said = child.readLine();
    ASSERT_EQ(said.rfind("wrote ", 0), 0u) << "the child did not record: " << said;
    child.kill();
    ASSERT_EQ(child.waitForEnd(), SIGKILL) << "the child did not end";
    ASSERT_TRUE(isUnfinishedMovie(moviePath()));
    const Played cut = play(moviePath());
    ASSERT_GT(cut.videoEnd, 0.0) << "no picture reached the file";
    ASSERT_GT(cut.soundEnd, cut.videoEnd + 0.5) << "the fragments hold no sound ahead of the picture";

    const auto recovered = recoverUnfinishedMovies(folder_.path());
    ASSERT_EQ(recovered.size(), 1u);
    ASSERT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
    const Played whole = play(moviePath());
    EXPECT_NEAR(whole.videoEnd, cut.videoEnd, 1e-3);
    // To within half an AAC packet either way, as at a stop.
    constexpr double kHalfPacket = 512.0 / 44100;
    EXPECT_NEAR(whole.soundEnd, whole.videoEnd, kHalfPacket + 1e-3);
    const testing::MovieInfo info = testing::probeMovie(moviePath());
    ASSERT_EQ(info.tracks.size(), 2u);
    EXPECT_NEAR(info.tracks[1].duration, info.tracks[0].duration, kHalfPacket + 1e-3);
    EXPECT_NEAR(info.duration, whole.videoEnd, kHalfPacket + 1e-3);
}

// Killed while it was being finished, the ordinary copy complete and about to take the movie's place: the
// fragmented movie holds all of it; the recovery removes the copy and finishes the movie.
TEST_F(MovieKillTest, DuringTheStop) {
    // The child's umask lets anyone read what it makes: its movie and the copy are private all the same.
    std::optional<testing_support::ScopedUmask> umask(std::in_place, 0);
    Child child(moviePath(), {"finish", "2"}, true);
    umask.reset();
    ASSERT_EQ(child.readLine(), "finishing") << "the child did not record";
    ASSERT_EQ(child.waitForEnd(), SIGKILL) << "the child did not kill itself while finishing";

    ASSERT_TRUE(isUnfinishedMovie(moviePath()));
    ASSERT_TRUE(QFile::exists(movieFinishingPath(moviePath())));
    EXPECT_EQ(testing_support::accessBitsOf(moviePath()), 0600);
    EXPECT_EQ(testing_support::accessBitsOf(movieFinishingPath(moviePath())), 0600);
    const Played cut = play(moviePath());
    EXPECT_NEAR(cut.videoEnd, 2.0, 1e-3);

    const auto recovered = recoverUnfinishedMovies(folder_.path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
    EXPECT_FALSE(QFile::exists(movieFinishingPath(moviePath())));
    EXPECT_FALSE(isUnfinishedMovie(moviePath()));
    const Played whole = play(moviePath());
    EXPECT_NEAR(whole.videoEnd, 2.0, 1e-3);
    EXPECT_NEAR(whole.soundEnd, 2.0, 1024.0 / 44100);
    ASSERT_TRUE(whole.flash && whole.onset);
    EXPECT_NEAR(*whole.onset, *whole.flash, kFrame);
}

// A movie left in fragments in this process: `frames` frames reach the file, then the writer is let go unfinished.
void leaveUnfinishedMovie(const QString& path, int frames) {
    MovieWriterSettings settings;
    settings.path = path;
    settings.video.size = QSize(64, 64);
    settings.videoQueueCapacity = std::size_t(frames) + 1;
    settings.queue = DispatchQueue::makeSerial("unfinished movie");
    auto writer = MovieWriter::create(settings);
    const MediaTime start = MediaTime::make(5000, 1000);
    writer->startSession(start);
    for (int i = 0; i < frames; ++i)
        writer->appendVideo(testing::solidFrame(64, 64, testing::Bgra{200, 100, 50}, testing::hostTimeAfter(start, i, 30)));
    settings.queue->sync([] {});
    writer.reset();
    settings.queue->sync([] {});
}

// The finished movie keeps who may read it: a recording its owner made private stays private once made ordinary.
TEST_F(MovieKillTest, TheFinishedMovieKeepsTheMoviesAccess) {
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
        SCOPED_TRACE(mode);
        QFile::remove(moviePath());
        leaveUnfinishedMovie(moviePath(), 40);
        ASSERT_TRUE(isUnfinishedMovie(moviePath()));
        ASSERT_EQ(::chmod(QFile::encodeName(moviePath()).constData(), mode), 0);
        const auto recovered = recoverUnfinishedMovies(folder_.path());
        ASSERT_EQ(recovered.size(), 1u);
        ASSERT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(moviePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode);
    }
}

// A recording shows whatever was on the screen: only its owner may read it, whatever the umask allows, from its first
// fragment to the ordinary movie its stop or a recovery makes of it.
TEST_F(MovieKillTest, AMovieIsItsOwnersAloneWhileWrittenStoppedAndRecovered) {
    using testing_support::accessBitsOf;
    const testing_support::ScopedUmask umask(0);
    leaveUnfinishedMovie(moviePath(), 40);
    ASSERT_TRUE(isUnfinishedMovie(moviePath()));
    EXPECT_EQ(accessBitsOf(moviePath()), 0600);
    const auto recovered = recoverUnfinishedMovies(folder_.path());
    ASSERT_EQ(recovered.size(), 1u);
    ASSERT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
    EXPECT_EQ(accessBitsOf(moviePath()), 0600);

    ASSERT_TRUE(QFile::remove(moviePath()));
    MovieWriterSettings settings;
    settings.path = moviePath();
    settings.video.size = QSize(64, 64);
    settings.videoQueueCapacity = 11;
    settings.queue = DispatchQueue::makeSerial("stopped movie");
    const auto writer = MovieWriter::create(settings);
    const MediaTime start = MediaTime::make(5000, 1000);
    writer->startSession(start);
    for (int i = 0; i < 10; ++i) {
        writer->appendVideo(
            testing::solidFrame(64, 64, testing::Bgra{200, 100, 50}, testing::hostTimeAfter(start, i, 30)));
    }
    EXPECT_EQ(accessBitsOf(moviePath()), 0600);
    const auto done = std::make_shared<std::promise<void>>();
    writer->finish([done] { done->set_value(); });
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(writer->status(), MovieWriterStatus::Completed);
    EXPECT_TRUE(writer->finishingError().empty()) << writer->finishingError();
    EXPECT_FALSE(isUnfinishedMovie(moviePath()));
    EXPECT_EQ(accessBitsOf(moviePath()), 0600);
}

// A folder shared with another user of the machine (a folder of the group's recordings): what is theirs is never
// touched, neither an unfinished movie anyone may read (made ordinary, it would become this user's) nor the copy of a
// stop of theirs under way (which only its writer's lock tells from a stale one, and a movie of theirs that cannot
// be read here shows none).
TEST_F(MovieKillTest, AnotherUsersMoviesInTheFolderAreLeftAlone) {
    const testing_support::OtherLocalUser other;
    if (!other.made())
        GTEST_SKIP() << other.why();
    const passwd* user = ::getpwnam(other.name().c_str());
    ASSERT_NE(user, nullptr);
    const uid_t theirs = user->pw_uid;
    const auto chownTo = [](const QString& path, uid_t owner, gid_t group) {
        return ::lchown(QFile::encodeName(path).constData(), owner, group) == 0;
    };
    leaveUnfinishedMovie(moviePath(), 40);
    ASSERT_EQ(::chmod(QFile::encodeName(moviePath()).constData(), 0644), 0);
    ASSERT_TRUE(chownTo(moviePath(), theirs, user->pw_gid));
    const QString stopping = folder_.filePath("Stopping.mov");
    leaveUnfinishedMovie(stopping, 10);
    ASSERT_TRUE(chownTo(stopping, theirs, user->pw_gid));
    const QString copy = movieFinishingPath(stopping);
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("their copy, being written"), 25);
    }
    ASSERT_TRUE(chownTo(copy, theirs, user->pw_gid));
    QFile movie(moviePath());
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    const QByteArray bytes = movie.readAll();
    movie.close();

    EXPECT_TRUE(recoverUnfinishedMovies(folder_.path()).empty());
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    EXPECT_EQ(movie.readAll(), bytes) << "their movie was rewritten";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(moviePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, theirs);
    EXPECT_TRUE(QFile::exists(copy)) << "their stop's copy was removed";
    EXPECT_TRUE(isUnfinishedMovie(stopping));
}

// A movie replaced by another file at the last moment, just before the finished movie takes its place: that file
// stays where it was put, and the finished copy goes.
TEST_F(MovieKillTest, AFilePutInTheMoviesPlaceAtTheLastMomentIsNeverReplaced) {
    leaveUnfinishedMovie(moviePath(), 40);
    const QString movedTo = folder_.filePath("Moved.mov");
    const QByteArray intruder("another program's file");
    afterNextLstat(movieFinishingPath(moviePath()), [&] {
        ::rename(QFile::encodeName(moviePath()).constData(), QFile::encodeName(movedTo).constData());
        QFile file(moviePath());
        if (file.open(QIODevice::WriteOnly))
            file.write(intruder);
    });
    const auto recovered = recoverUnfinishedMovies(folder_.path());
    afterNextLstat({}, {});
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_FALSE(recovered[0].madeOrdinary);
    EXPECT_NE(recovered[0].error.find("moved away"), std::string::npos) << recovered[0].error;
    QFile file(moviePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), intruder);
    EXPECT_FALSE(QFile::exists(movieFinishingPath(moviePath())));
    EXPECT_TRUE(isUnfinishedMovie(movedTo)) << "the movie moved away is left as it was";
}

// Only recordings are finished: a fragmented file of another kind put in the folder (an MPEG-4 file of another
// program, a streaming segment) is left byte for byte as it is.
TEST_F(MovieKillTest, FragmentedFilesOfOtherKindsAreLeftAlone) {
    leaveUnfinishedMovie(moviePath(), 40);
    QFile movie(moviePath());
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    QByteArray bytes = movie.readAll();
    movie.close();
    ASSERT_EQ(bytes.mid(4, 8), QByteArray("ftypqt  "));
    for (const char* brand : {"isom", "iso5", "dash", "mp42"}) {
        SCOPED_TRACE(brand);
        bytes.replace(8, 4, brand);
        const QString other = folder_.filePath(QStringLiteral("clip-%1.mp4").arg(QLatin1String(brand)));
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        EXPECT_FALSE(isUnfinishedMovie(other));
    }
    ASSERT_TRUE(QFile::remove(moviePath()));
    EXPECT_TRUE(recoverUnfinishedMovies(folder_.path()).empty());
    for (const QString& name : QDir(folder_.path()).entryList(QDir::Files)) {
        QFile file(folder_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().mid(12), bytes.mid(12)) << name.toStdString();
    }
}

// Not killed: the stop leaves one ordinary movie and no copy.
TEST_F(MovieKillTest, AStopNotCutOffLeavesAnOrdinaryMovie) {
    Child child(moviePath(), {"finish", "1.5"});
    ASSERT_EQ(child.readLine(), "finishing");
    ASSERT_EQ(child.readLine(), "completed");
    ASSERT_EQ(child.waitForEnd(), 0);
    EXPECT_FALSE(isUnfinishedMovie(moviePath()));
    EXPECT_FALSE(QFile::exists(movieFinishingPath(moviePath())));
    EXPECT_NEAR(play(moviePath()).videoEnd, 1.5, 1e-3);
}

} // namespace
} // namespace platform

namespace platform {
namespace {

using testing::SmallDisk;

VideoFrame noiseFrame(int index) {
    constexpr int kSide = 320;
    auto buffer = PixelBuffer::make(kSide, kSide);
    std::uint32_t seed = 777u + std::uint32_t(index);
    for (int y = 0; y < kSide; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(buffer->scanLine(y));
        for (int x = 0; x < kSide; ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = seed | 0xff000000u;
        }
    }
    return VideoFrame(std::move(buffer), testing::hostTimeAfter(MediaTime::make(1000, 1000), index, 30),
                      MediaTime::make(1, 30));
}

// A disk that fills part way: the writer fails at the first fragment that does not fit, says "No space left on
// device" to its failure handler at once, leaves the file ending at its last whole fragment (it plays as it is, every
// frame of it), and a next movie works once there is room.
TEST(MovieFullDiskTest, AFullDiskFailsAtOnceAndKeepsWhatWasWritten) {
    QTemporaryDir folder;
    // A few fragments of noise.
    const SmallDisk disk(folder.path(), 2048);
    if (!disk.ok())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString path = folder.filePath("Recording.mov");
    MovieWriterSettings settings;
    settings.path = path;
    settings.video.size = QSize(320, 320);
    settings.videoQueueCapacity = 1000;
    auto writer = MovieWriter::create(settings);
    std::atomic<int> told{0};
    std::string reason;
    std::promise<void> failed;
    writer->setFailureHandler([&](const std::string& text) {
        reason = text;
        if (told.fetch_add(1) == 0)
            failed.set_value();
    });
    writer->startSession(MediaTime::make(1000, 1000));
    auto failure = failed.get_future();
    // Noise does not compress: a few hundred kilobytes fill the disk within a few seconds of movie.
    for (int i = 0; i < 300 && failure.wait_for(0s) != std::future_status::ready; ++i) {
        try {
            writer->appendVideo(noiseFrame(i));
        } catch (const MovieError& error) {
            EXPECT_EQ(error.status(), MovieWriterStatus::Failed);
            break;
        }
    }
    ASSERT_EQ(failure.wait_for(kPatience), std::future_status::ready) << "the writer did not fail on a full disk";
    EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    std::promise<void> done;
    writer->finish([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(told.load(), 1);
    const testing::MovieBoxes boxes = testing::topLevelBoxes(path);
    EXPECT_TRUE(boxes.whole) << "the last fragment is cut off";
    ASSERT_FALSE(boxes.types.empty());
    EXPECT_EQ(boxes.types.back(), "mdat");
    const testing::MovieInfo kept = testing::probeMovie(path);
    ASSERT_EQ(kept.tracks.size(), 1u);
    EXPECT_GT(kept.tracks[0].packetCount, 0);
    EXPECT_EQ(std::size_t(kept.tracks[0].packetCount), testing::decodePictures(path).size());

    // Room again: the next movie is written and finished.
    ASSERT_TRUE(QFile::remove(path));
    settings.path = folder.filePath("Recording 2.mov");
    auto next = MovieWriter::create(settings);
    next->startSession(MediaTime::make(1000, 1000));
    for (int i = 0; i < 5; ++i) {
        next->appendVideo(testing::solidFrame(320, 320, testing::Bgra{40, 90, 200},
                                              testing::hostTimeAfter(MediaTime::make(1000, 1000), i, 30)));
    }
    std::promise<void> nextDone;
    next->finish([&] { nextDone.set_value(); });
    ASSERT_EQ(nextDone.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(next->status(), MovieWriterStatus::Completed) << next->errorText();
    EXPECT_EQ(next->finishingError(), "");
    EXPECT_FALSE(isUnfinishedMovie(settings.path));
    EXPECT_EQ(testing::probeMovie(settings.path).tracks[0].packetCount, 5);
}

// A disk with room for the movie but not for its ordinary copy: the stop keeps the movie in fragments (it plays
// whole), puts all of it on the disk, leaves no partial copy taking the room, and says why; once there is room, the
// recovery finishes it.
TEST(MovieFullDiskTest, ADiskTooFullForTheStopsCopyKeepsTheMovieWhole) {
    QTemporaryDir folder;
    const SmallDisk disk(folder.path(), 320);
    if (!disk.ok())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    MovieWriterSettings settings;
    settings.path = folder.filePath("Recording.mov");
    settings.video.size = QSize(320, 320);
    settings.videoQueueCapacity = 1000;
    // The size of the file at each sync; the seam's own, should a sync outlive a test that gave up on it.
    struct Synced {
        std::mutex guard;
        std::vector<long long> sizes;
    };
    const auto synced = std::make_shared<Synced>();
    settings.syncFile = [synced](int fd) {
        struct stat info {};
        ::fstat(fd, &info);
        {
            std::lock_guard lock(synced->guard);
            synced->sizes.push_back((long long)info.st_size);
        }
        return ::fdatasync(fd) == 0 ? 0 : errno;
    };
    auto writer = MovieWriter::create(settings);
    writer->startSession(MediaTime::make(1000, 1000));
    // About 210 KB of noise: it fits once, not twice.
    constexpr int kFrames = 3;
    for (int i = 0; i < kFrames; ++i)
        writer->appendVideo(noiseFrame(i));
    std::promise<void> done;
    writer->finish([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready) << "the movie was not finished";
    ASSERT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
    EXPECT_EQ(writer->finishingError(), "cannot write the movie: No space left on device");
    EXPECT_TRUE(isUnfinishedMovie(settings.path));
    EXPECT_FALSE(QFile::exists(movieFinishingPath(settings.path)));
    EXPECT_EQ(testing::probeMovie(settings.path).tracks[0].packetCount, kFrames);
    {
        std::lock_guard lock(synced->guard);
        ASSERT_FALSE(synced->sizes.empty());
        EXPECT_EQ(synced->sizes.back(), QFileInfo(settings.path).size())
            << "the movie left in fragments is not all on the disk";
    }

    // Still no room: the recovery leaves it as it is, saying why.
    auto recovered = recoverUnfinishedMovies(folder.path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_FALSE(recovered[0].madeOrdinary);
    EXPECT_NE(recovered[0].error.find("No space left on device"), std::string::npos) << recovered[0].error;
    EXPECT_TRUE(isUnfinishedMovie(settings.path));
    EXPECT_FALSE(QFile::exists(movieFinishingPath(settings.path)));

    // Room again: the recovery finishes it.
    ASSERT_TRUE(disk.grow(4096));
    recovered = recoverUnfinishedMovies(folder.path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_TRUE(recovered[0].madeOrdinary) << recovered[0].error;
    EXPECT_FALSE(isUnfinishedMovie(settings.path));
    EXPECT_EQ(testing::probeMovie(settings.path).tracks[0].packetCount, kFrames);
}

// Runs a program with arguments, its output dropped; whether it ran and exited with a status of at most `worst`.
bool runProgram(const std::vector<std::string>& arguments, int worst = 0) {
    const int status = testing_support::runQuietly(arguments);
    return status >= 0 && status <= worst;
}

// An ext4 file system of the test's own in an image file, mounted through a loop device while the object lives:
// what the kernel has not written to it yet is not in the image, so a copy of the image is the disk after a power
// cut. Mounting needs root and loop devices; ok() is false where they are missing.
class PowerCutDisk {
public:
    PowerCutDisk() {
        image_ = base_.filePath("disk.img");
        mountPoint_ = base_.filePath("mounted");
        QFile image(image_);
        mounted_ = QDir(base_.path()).mkdir("mounted") && image.open(QIODevice::WriteOnly) &&
                   image.resize(64 * 1024 * 1024);
        image.close();
        mounted_ = mounted_ && runProgram({"mkfs.ext4", "-q", "-F", path(image_)}) &&
                   runProgram({"mount", "-o", "loop", path(image_), path(mountPoint_)});
    }
    ~PowerCutDisk() {
        if (mounted_)
            ::umount2(path(mountPoint_).c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    QString folder() const { return mountPoint_; }

    // The disk as a power cut now would leave it, replayed as the next mount would: the file `name` at its top, as
    // it is there, copied to `to` (neither with a space: the reader of the image splits its request at them).
    // Whether it is there.
    bool cutPowerAndRead(const QString& name, const QString& to) const {
        const QString copy = base_.filePath("after-the-cut.img");
        QFile::remove(copy);
        QFile::remove(to);
        // e2fsck: 0, or 1 with what it repaired (the journal replayed).
        return QFile::copy(image_, copy) && runProgram({"e2fsck", "-fy", path(copy)}, 1) &&
               runProgram({"debugfs", "-R", "dump /" + path(name) + " " + path(to), path(copy)}) && QFile::exists(to);
    }

private:
    static std::string path(const QString& path) { return QFile::encodeName(path).toStdString(); }

    QTemporaryDir base_;
    QString image_;
    QString mountPoint_;
    bool mounted_ = false;
};

// A power cut while recording: what a sync put on the disk is there after it, every byte, and plays. The disk is cut
// right after a sync that began once the fragments of the first two seconds were in the file.
TEST(MoviePowerCutTest, WhatWasSyncedSurvivesAPowerCut) {
    // The seam's own, disk and all, should a sync outlive a test that gave up on it.
    struct PowerCut {
        PowerCutDisk disk;
        QTemporaryDir elsewhere;
        QString afterCut = elsewhere.filePath("after-the-cut.mov");
        std::atomic<bool> armed{false};
        std::atomic<bool> taken{false};
        std::promise<long long> cut; // the size of the file the sync covered
        bool survived = false;
    };
    const auto power = std::make_shared<PowerCut>();
    if (!power->disk.ok())
        GTEST_SKIP() << "mounting a loop file system is not permitted here";
    const QString path = QDir(power->disk.folder()).filePath("Recording.mov");
    MovieWriterSettings settings;
    settings.path = path;
    settings.video.size = QSize(320, 180);
    settings.audioTracks = {MovieAudioTrackSettings{1}};
    settings.videoQueueCapacity = 1000;
    settings.audioQueueCapacity = 1000;
    const QString afterCut = power->afterCut;
    settings.syncFile = [power](int fd) {
        // Only a sync that begins once armed: one already under way covers the file as it was before.
        const bool armed = power->armed.load();
        struct stat info {};
        ::fstat(fd, &info);
        const int result = ::fdatasync(fd) == 0 ? 0 : errno;
        if (armed && !power->taken.exchange(true)) {
            power->survived = power->disk.cutPowerAndRead(QStringLiteral("Recording.mov"), power->afterCut);
            power->cut.set_value((long long)info.st_size);
        }
        return result;
    };
    auto writer = MovieWriter::create(settings);
    const MediaTime start = MediaTime::make(1000, 1000);
    writer->startSession(start);
    const auto feed = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            writer->appendVideo(testing::solidFrame(320, 180, testing::Bgra{90, 140, 200},
                                                    testing::hostTimeAfter(start, i, 30)));
            writer->appendAudio(0, testing::toneBuffer(48000, 1, AudioSampleFormat::Float32Interleaved, i * 1600,
                                                       1600, 440, 0.5, testing::hostTimeAfter(start, i * 1600, 48000)));
        }
    };
    feed(0, 90);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (writer->statistics().encodedVideoFrames < 90 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(writer->statistics().encodedVideoFrames, 90);
    // Encoded is not yet written: the fragments follow as the worker muxes them, and where each ends depends on
    // how the tracks' packets interleave. The cut waits for a file that plays two seconds (three were fed; the
    // fragment still being made holds back half a second at most, the track waited for a quarter).
    const QString early = power->elsewhere.filePath("before-the-cut.mov");
    const auto playsNow = [&] {
        QFile::remove(early);
        if (!QFile::copy(path, early))
            return 0.0;
        const auto pictures = testing::decodePictures(early);
        return pictures.empty() ? 0.0 : pictures.back().time + kFrame;
    };
    double playedBefore = playsNow();
    while (playedBefore < 2.0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        playedBefore = playsNow();
    }
    ASSERT_GE(playedBefore, 2.0) << "the fragments of the first two seconds were not written";
    power->armed.store(true);
    // More fragments, so that a sync follows.
    feed(90, 120);
    auto covered = power->cut.get_future();
    ASSERT_EQ(covered.wait_for(kPatience), std::future_status::ready) << "no sync came";
    const long long synced = covered.get();
    ASSERT_TRUE(power->survived) << "the movie is not on the disk after the power cut";

    // What the sync covered, as the file held it then.
    QFile live(path);
    ASSERT_TRUE(live.open(QIODevice::ReadOnly));
    const QByteArray written = live.read(synced);
    live.close();
    QFile kept(afterCut);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray survivedBytes = kept.readAll();
    kept.close();
    ASSERT_GE(survivedBytes.size(), written.size());
    EXPECT_TRUE(survivedBytes.left(written.size()) == written) << "the bytes on the disk differ from those written";
    // It plays, at least as far as the file played before the sync began.
    QFile::resize(afterCut, synced);
    const auto pictures = testing::decodePictures(afterCut);
    ASSERT_FALSE(pictures.empty());
    EXPECT_GE(pictures.back().time + kFrame, playedBefore);
    EXPECT_EQ(testing::probeMovie(afterCut).tracks.size(), 2u);

    std::promise<void> done;
    writer->finish([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
}

// The stop's ordinary movie replaces the fragments only once its bytes are on the disk, and the rename is made to
// last: a power cut just after the stop must leave a movie, not a name holding nothing.
TEST(MovieStopTest, TheOrdinaryMovieIsOnTheDiskBeforeItTakesTheMoviesPlace) {
    QTemporaryDir folder;
    MovieWriterSettings settings;
    settings.path = folder.filePath("Recording.mov");
    settings.video.size = QSize(64, 64);
    auto writer = MovieWriter::create(settings);
    writer->startSession(MediaTime::make(1000, 1000));
    for (int i = 0; i < 3; ++i) {
        writer->appendVideo(testing::solidFrame(64, 64, testing::Bgra{200, 40, 40},
                                                testing::hostTimeAfter(MediaTime::make(1000, 1000), i, 30)));
    }
    std::promise<void> done;
    writer->finish([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready) << "the movie was not finished";
    ASSERT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
    ASSERT_EQ(writer->finishingError(), "");
    ASSERT_FALSE(isUnfinishedMovie(settings.path));
    EXPECT_TRUE(wasSynced(settings.path));
    EXPECT_TRUE(wasSynced(folder.path()));
}

// A sync or a cut that a signal interrupts is made again, not taken for the disk's refusal: the stop still makes the
// movie ordinary, all of it on the disk, and a write the disk refuses still leaves the file at its last whole fragment
// at once.
TEST(MovieInterruptTest, AnInterruptedSyncOrCutIsMadeAgain) {
    {
        SCOPED_TRACE("the ordinary copy's sync");
        QTemporaryDir folder;
        MovieWriterSettings settings;
        settings.path = folder.filePath("Recording.mov");
        settings.video.size = QSize(64, 64);
        auto writer = MovieWriter::create(settings);
        writer->startSession(MediaTime::make(1000, 1000));
        for (int i = 0; i < 3; ++i) {
            writer->appendVideo(testing::solidFrame(64, 64, testing::Bgra{200, 40, 40},
                                                    testing::hostTimeAfter(MediaTime::make(1000, 1000), i, 30)));
        }
        interruptedCalls.store(1);
        std::promise<void> done;
        writer->finish([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready) << "the movie was not finished";
        EXPECT_EQ(interruptedCalls.exchange(0), 0) << "no sync was interrupted";
        ASSERT_EQ(writer->status(), MovieWriterStatus::Completed) << writer->errorText();
        EXPECT_EQ(writer->finishingError(), "");
        EXPECT_FALSE(isUnfinishedMovie(settings.path));
        EXPECT_TRUE(wasSynced(settings.path));
    }
    {
        SCOPED_TRACE("the cut back to the last whole fragment");
        QTemporaryDir folder;
        auto worker = std::make_shared<ManualQueue>("interrupted cut");
        MovieWriterSettings settings;
        settings.path = folder.filePath("Recording.mov");
        settings.video.size = QSize(320, 320);
        settings.queue = worker;
        auto writer = MovieWriter::create(settings);
        writer->startSession(MediaTime::make(1000, 1000));
        int frames = 0;
        // A fragment (half a second) reaches the file.
        for (; frames < 20; ++frames) {
            writer->appendVideo(noiseFrame(frames));
            worker->drain();
        }
        const long long whole = QFileInfo(settings.path).size();
        {
            // A kilobyte more: the next fragment is hundreds of them.
            testing::FileSizeLimit limit(rlim_t(whole + 1024));
            ASSERT_TRUE(limit.ok());
            interruptedCalls.store(1);
            for (; writer->status() == MovieWriterStatus::Writing && frames < 60; ++frames) {
                writer->appendVideo(noiseFrame(frames));
                worker->drain();
            }
            EXPECT_EQ(interruptedCalls.exchange(0), 0) << "no cut was interrupted";
        }
        ASSERT_EQ(writer->status(), MovieWriterStatus::Failed);
        // As a kill now would leave it.
        EXPECT_EQ(QFileInfo(settings.path).size(), whole);
        EXPECT_TRUE(testing::topLevelBoxes(settings.path).whole);
        writer->finish({});
        worker->drain();
    }
}

} // namespace
} // namespace platform
