// The one-copy guard in this process: its lock and socket are the user's alone, the lock goes with its holder and is
// not handed to the programs the holder starts, a holder that answers comes forward once per request, one that does
// not is told apart, and a runtime folder others may enter is not trusted.
#include "app/Delegate/SingleInstance.h"

#include "testing/SpawnedProgram.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include <sys/stat.h>

namespace {

using mbw::SingleInstance;
using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    }
    SingleInstance::Place place() const { return {folder.path(), QStringLiteral("guard")}; }

    static mode_t modeOf(const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
    }

    QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, TheHolderKeepsOthersOutUntilItEnds) {
    auto holder = std::make_unique<SingleInstance>(place());
    ASSERT_EQ(holder->claim(), SingleInstance::Claim::thisCopy) << holder->problem().toStdString();
    EXPECT_TRUE(holder->problem().isEmpty());
    EXPECT_EQ(modeOf(holder->lockPath()) & 07777, 0600u);
    EXPECT_TRUE(S_ISSOCK(modeOf(holder->socketPath())));
    EXPECT_EQ(modeOf(holder->socketPath()) & 077, 0u) << "others may reach the socket";

    // The holder's thread never turns its event loop here, so nothing answers.
    SingleInstance later(place(), 300ms);
    EXPECT_EQ(later.claim(), SingleInstance::Claim::otherDidNotAnswer);

    holder.reset();
    SingleInstance next(place(), 300ms);
    EXPECT_EQ(next.claim(), SingleInstance::Claim::thisCopy) << next.problem().toStdString();
}

// A program the holder started (an application input's viewer, say) outlives it: the lock must not live on in it.
TEST_F(SingleInstanceTest, TheLockIsNotHandedToProgramsTheHolderStarts) {
    auto holder = std::make_unique<SingleInstance>(place());
    ASSERT_EQ(holder->claim(), SingleInstance::Claim::thisCopy);
    testing_support::Spawned child;
    ASSERT_TRUE(child.start("sleep", {"600"}));

    holder.reset();
    SingleInstance next(place(), 300ms);
    EXPECT_EQ(next.claim(), SingleInstance::Claim::thisCopy) << "the started program kept the lock";
}

// A holder whose event loop runs (on a thread of its own here, as another process would): each later start is
// answered after it came forward, once per start.
TEST_F(SingleInstanceTest, AnAnsweringHolderComesForwardOncePerLaterStart) {
    std::atomic<int> cameForward{0};
    std::promise<std::pair<SingleInstance::Claim, QEventLoop*>> claimed;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SingleInstance holder(place());
        holder.onAnotherStart = [&] {
            ++cameForward;
            return true;
        };
        const SingleInstance::Claim claim = holder.claim();
        QEventLoop loop;
        claimed.set_value({claim, &loop});
        loop.exec();
    }));
    thread->start();
    const auto [claim, loop] = claimed.get_future().get();
    ASSERT_EQ(claim, SingleInstance::Claim::thisCopy);

    for (int start = 1; start <= 2; ++start) {
        SingleInstance later(place(), 60s);
        EXPECT_EQ(later.claim(), SingleInstance::Claim::otherCameForward) << start;
        EXPECT_EQ(cameForward.load(), start);
    }
    QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
    ASSERT_TRUE(thread->wait(60000));
}

// A holder that is ending (a quit waiting for its movie) does not come forward: told it did, the later start would
// end too and leave nothing running. It is left waiting, and runs as the one copy once the holder has ended.
TEST_F(SingleInstanceTest, ALaterStartWhileTheHolderEndsRunsOnceItHasEnded) {
    std::promise<bool> listening;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SingleInstance holder(place());
        QEventLoop loop;
        // Asked, it ends: only after the request came.
        holder.onAnotherStart = [&] {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            return false;
        };
        const bool claimed = holder.claim() == SingleInstance::Claim::thisCopy;
        listening.set_value(claimed);
        if (claimed)
            loop.exec();
    }));
    thread->start();
    ASSERT_TRUE(listening.get_future().get());

    SingleInstance later(place(), 60s);
    EXPECT_EQ(later.claim(), SingleInstance::Claim::thisCopy) << "told an ending copy came forward";
    ASSERT_TRUE(thread->wait(60000));
}

// A holder that cannot answer (stopped, or its main thread stuck) accepts no one, and the requests of the starts that
// gave up on it stay queued at its socket: once the queue is full, the next start must still end, not wait to be
// let in for as long as the holder stays stuck (a user starts the program again and again when it seems hung).
TEST_F(SingleInstanceTest, StartsAfterTheHoldersQueueFilledUpStillEnd) {
    auto holder = std::make_unique<SingleInstance>(place());
    ASSERT_EQ(holder->claim(), SingleInstance::Claim::thisCopy);
    // Well beyond any queue length the holder asks for.
    for (int start = 1; start <= 40; ++start) {
        auto later = std::async(std::launch::async, [this] { return SingleInstance(place(), 50ms).claim(); });
        if (later.wait_for(60s) != std::future_status::ready) {
            // Closing the socket lets the stuck start go, so the test can end.
            holder.reset();
            later.wait();
            FAIL() << "start " << start << " waited for the stuck holder to let it in";
        }
        ASSERT_EQ(later.get(), SingleInstance::Claim::otherDidNotAnswer) << start;
    }
}

TEST_F(SingleInstanceTest, ARuntimeFolderOthersMayEnterIsNotTrusted) {
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    SingleInstance instance(place());
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::unguarded);
    EXPECT_TRUE(instance.problem().contains(folder.path())) << instance.problem().toStdString();
    EXPECT_FALSE(QFile::exists(instance.lockPath()));
}

// The place names the display and the workspace folder: the same pair always, another display or folder not.
TEST(SingleInstancePlace, NamesTheDisplayAndTheWorkspaceFolder) {
    const auto place = [](const char* display, const char* folder) {
        return SingleInstance::defaultPlace(QStringLiteral("Ovelta Vidmixer"), QString::fromLatin1(display),
                                            QString::fromLatin1(folder))
            .name;
    };
    EXPECT_EQ(place("x11 :0", "/home/a/.local/share/Ovelta Vidmixer"),
              place("x11 :0", "/home/a/.local/share/Ovelta Vidmixer"));
    EXPECT_NE(place("x11 :0", "/home/a/.local/share/Ovelta Vidmixer"),
              place("x11 :1", "/home/a/.local/share/Ovelta Vidmixer"));
    EXPECT_NE(place("x11 :0", "/home/a/.local/share/Ovelta Vidmixer"), place("x11 :0", "/tmp/other/Ovelta Vidmixer"));
    EXPECT_TRUE(place("x11 :0", "/x").startsWith(QStringLiteral("ovelta-vidmixer-")));
}

} // namespace
