// Finding windows by a descriptor (texts taken literally) and by a pattern the user types.
#include "WindowListFixture.h"

#include "MBWVideo2/Logging/V2Logging.h"
#include "testing/ChannelLogCapture.h"

#include <chrono>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using finder_test::idsOf;
using finder_test::window;
using mbw::WindowDescriptor;
using mbw::WindowMatchMode;
using namespace std::chrono_literals;

namespace {

constexpr auto kPartial = WindowMatchMode::byAppNamePartialAndWindowTitlePartial;
constexpr auto kExact = WindowMatchMode::byAppNameExactAndWindowTitlePartial;

class WindowMatching : public finder_test::WindowListFixture {
protected:
    void SetUp() override {
        WindowListFixture::SetUp();
        // Titles of equal-length owners differ in length, so the list order is the id order.
        grabber->add(window(1, "Viewer Pro", "Draft"));
        grabber->add(window(2, "Editor+ (beta)", "untitled"));
        grabber->add(window(3, "Viewer", "Weekly REPORT"));
        grabber->add(window(4, "VIEWER", "Notes"));
        grabber->add(window(5, "Mail", "Weekly Report"));
        grabber->add(window(6, "Editor", "plain"));
        grabber->add(window(7, std::nullopt, "Report without owner"));
        grabber->add(window(8, "Zürich Café", std::nullopt));
        finder()->updateWindowsList();
    }

    std::vector<std::uint32_t> sortedIds(const mbw::WindowFinder::Records& records) {
        auto ids = idsOf(records);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    testing_support::ChannelLogCapture logs{{{&mbw::V2Logging::windowDiscovery, &mbw::V2Logging::setWindowDiscovery}}};
};

TEST_F(WindowMatching, DescriptorsFindTheirWindows) {
    struct Case {
        const char* name;
        WindowMatchMode mode;
        std::optional<QString> app;
        std::optional<QString> title;
        std::vector<std::uint32_t> found;
    };
    const std::vector<Case> cases = {
        {"partial application text anywhere in the owner, any case", kPartial, "view", std::nullopt, {1, 3, 4}},
        {"exact application text: the whole owner, any case", kExact, "viewer", std::nullopt, {3, 4}},
        {"partial: the owner, or else the title", kPartial, "Viewer", "report", {1, 3, 4, 5, 7}},
        {"exact: the owner and the title", kExact, "Viewer", "report", {3}},
        {"exact without an application text finds nothing", kExact, std::nullopt, "report", {}},
        {"partial with only a title", kPartial, std::nullopt, "REPORT", {3, 5, 7}},
        {"special characters are taken literally", kPartial, "Editor+ (beta)", std::nullopt, {2}},
        {"literal in exact mode too", kExact, "editor+ (BETA)", std::nullopt, {2}},
        {"a dot is a dot", kPartial, "V.ewer", std::nullopt, {}},
        {"exact with an empty application text finds nothing", kExact, "", "without", {}},
        {"letters beyond ASCII, any case", kExact, "zürich café", std::nullopt, {8}},
        {"a pattern-looking text finds nothing unless literally there", kPartial, ".*", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sortedIds(finder()->matchingDescriptor(WindowDescriptor(c.app, c.title, c.mode))), c.found);
    }
}

// Titles are other programs' text: a NUL inside, half a surrogate pair, a backslash sequence, megabytes. A
// descriptor made from such a title finds that window and no other; none of it is read as a pattern.
TEST_F(WindowMatching, OddTitlesAreMatchedLiterally) {
    const QChar nul(u'\0');
    const QChar highHalf(char16_t(0xD800));
    const QChar lowHalf(char16_t(0xDC00));
    const QString huge = QString(4 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("tail");
    grabber->add(window(20, "Odd", QStringLiteral("before") + nul + QStringLiteral("after")));
    grabber->add(window(21, "Odd", QStringLiteral("beforeafter")));
    grabber->add(window(22, "Odd", QStringLiteral("half") + highHalf + QStringLiteral("pair")));
    grabber->add(window(23, "Odd", QStringLiteral("hal") + QStringLiteral("pair")));
    grabber->add(window(24, "Odd", QStringLiteral("low") + lowHalf));
    grabber->add(window(25, "Odd", QStringLiteral("lo?")));
    grabber->add(window(26, "Odd", QStringLiteral("\\Q.*\\E(")));
    grabber->add(window(27, "Odd", huge));
    grabber->add(window(28, "Odd", QStringLiteral("low\uFFFD")));
    grabber->add(window(29, "Odd", QStringLiteral("smile \U0001F600")));
    finder()->updateWindowsList();
    struct Case {
        const char* name;
        QString title;
        std::vector<std::uint32_t> found;
    };
    const std::vector<Case> cases = {
        {"a NUL inside", QStringLiteral("e") + nul + QStringLiteral("a"), {20}},
        {"a lone high surrogate", QStringLiteral("half") + highHalf, {22}},
        {"a lone low surrogate at the end", QStringLiteral("low") + lowHalf, {24}},
        {"a whole surrogate pair", QStringLiteral("\U0001F600"), {29}},
        {"quoting sequences", QStringLiteral("\\Q.*\\E("), {26}},
        {"the end of a title of megabytes", QStringLiteral("xxtail"), {27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sortedIds(finder()->matchingDescriptor(WindowDescriptor(std::nullopt, c.title, kPartial))), c.found);
    }
}

TEST_F(WindowMatching, ADescriptorWithNeitherTextSelectsEveryWindowAndSaysSo) {
    for (const auto& [app, title] : std::vector<std::pair<std::optional<QString>, std::optional<QString>>>{
             {std::nullopt, std::nullopt}, {QString(""), QString("")}}) {
        for (const auto mode : {kPartial, kExact}) {
            EXPECT_EQ(finder()->matchingDescriptor(WindowDescriptor(app, title, mode)).size(), 8u);
        }
    }
    EXPECT_EQ(logs.count("Neither appName nor title specified; returning all"), 4);
}

TEST_F(WindowMatching, TheFirstMatchIsTheFirstInListOrder) {
    grabber->addInFront(window(20, "Viewer", "A much longer title", 3));
    finder()->updateWindowsList();
    const auto first =
        finder()->findFirstWindowMatchingDescriptor(WindowDescriptor("Viewer", std::nullopt, kExact), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowID(), 3u) << "the layer-0 window comes before the layer-3 one in front of it";
    EXPECT_FALSE(
        finder()->findFirstWindowMatchingDescriptor(WindowDescriptor("Nothing", std::nullopt, kExact), false));
    EXPECT_FALSE(mbw::WindowCapturerNotifications::shared()->latestForDescriptor(
        WindowDescriptor("Nothing", std::nullopt, kExact)));
}

// Two windows of one application told apart by their titles: the one matching both texts is the one picked, ahead
// of a longer title or an earlier place in the list that matches only the application.
TEST_F(WindowMatching, AWindowMatchingBothTextsLeadsThoseMatchingOne) {
    grabber->add(window(30, "Terminal", "TestTerm: a much longer title than the other"));
    grabber->add(window(31, "Terminal", "Marker"));
    grabber->add(window(32, "Other", "Marker notes"));
    finder()->updateWindowsList();
    const auto found = finder()->matchingDescriptor(WindowDescriptor("Terminal", "Marker", kPartial));
    EXPECT_EQ(idsOf(found), (std::vector<std::uint32_t>{31, 30, 32}));
    const auto first =
        finder()->findFirstWindowMatchingDescriptor(WindowDescriptor("Terminal", "Marker", kPartial), false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowID(), 31u);
    // One text alone keeps the list order.
    EXPECT_EQ(idsOf(finder()->matchingDescriptor(WindowDescriptor("Terminal", std::nullopt, kPartial))),
              (std::vector<std::uint32_t>{30, 31}));
}

// What a live picture may show: the window shown before while it lives (its title may change), else one matching
// every text the descriptor gives; never a window that matches only one of two texts, nor any window for a
// descriptor with no text to match.
TEST_F(WindowMatching, APickedWindowIsTheOneShownOrOneMatchingBothTexts) {
    const auto terminal = [](std::uint32_t id, const char* title, std::optional<qint64> pid) {
        platform::WindowInfo info = window(id, "Terminal", title);
        info.processID = pid;
        return info;
    };
    grabber->removeAll();
    grabber->add(terminal(30, "TestTerm: a much longer title than the other", 300));
    grabber->add(terminal(31, "Marker", 301));
    grabber->add(window(32, "Other", "Marker notes"));
    grabber->add(terminal(33, "vim notes.txt", 301)); // Marker's process, another window
    grabber->add(terminal(34, "no process said", std::nullopt));
    // Listed ahead of the picked "Marker": a longer title of the same owner length sorts first.
    grabber->add(terminal(35, "Marker - ssh bank", 302));
    finder()->updateWindowsList();
    grabber->resetCounters();
    const auto record = [&](std::uint32_t id, std::optional<QString> title, std::optional<qint64> pid) {
        return std::make_shared<mbw::WindowFromUserSession>(QStringLiteral("Terminal"), std::move(title), true, 0, id,
                                                            QRectF(0, 0, 80, 60), pid);
    };
    struct Case {
        const char* name;
        WindowDescriptor descriptor;
        mbw::WindowFinder::Record following;
        std::optional<std::uint32_t> found;
    };
    const std::vector<Case> cases = {
        {"both texts: the window matching both, not a longer title of the application",
         WindowDescriptor("Terminal", "Marker", kPartial), nullptr, 31},
        {"both texts: the window with that very title, not one whose title holds it",
         WindowDescriptor("terminal", "marker", kPartial), nullptr, 31},
        {"a title held in a longer one only: that one", WindowDescriptor("Terminal", "ssh", kPartial), nullptr, 35},
        {"exact: the window with that very title", WindowDescriptor("Terminal", "Marker", kExact), nullptr, 31},
        {"both texts, the picked title gone: none", WindowDescriptor("Terminal", "Gone", kPartial), nullptr, {}},
        {"the title in another application's window is not enough",
         WindowDescriptor("Terminal", "Marker notes", kPartial), nullptr, {}},
        {"both texts of another application", WindowDescriptor("Other", "Marker", kPartial), nullptr, 32},
        {"only an application text: its first window", WindowDescriptor("Terminal", std::nullopt, kPartial), nullptr,
         30},
        {"only a title text: the first window so titled", WindowDescriptor(std::nullopt, "marker", kPartial), nullptr,
         31},
        {"exact: the whole owner and the title", WindowDescriptor("terminal", "vim", kExact), nullptr, 33},
        {"exact without an application text: none", WindowDescriptor(std::nullopt, "Marker", kExact), nullptr, {}},
        {"empty texts, which select every window elsewhere: none", WindowDescriptor(QString(""), QString(""), kPartial),
         nullptr, {}},
        {"the window shown, retitled since, is kept", WindowDescriptor("Terminal", "Marker", kPartial),
         record(33, "Marker", 301), 33},
        {"the window shown is kept ahead of an earlier match", WindowDescriptor("Terminal", std::nullopt, kPartial),
         record(31, "Marker", 301), 31},
        {"its number, made by another process, is another window",
         WindowDescriptor("Terminal", "Marker", kPartial), record(33, "Marker", 999), 31},
        {"a number whose process is unknown proves nothing", WindowDescriptor("Terminal", "Gone", kPartial),
         record(34, "Gone", std::nullopt), {}},
        {"the window shown must still be the application's", WindowDescriptor("Other", "Gone", kPartial),
         record(33, "Gone", 301), {}},
        {"the window shown but no text to match: none", WindowDescriptor(QString(""), QString(""), kPartial),
         record(31, "Marker", 301), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = finder()->findPickedWindow(c.descriptor, c.following);
        EXPECT_EQ(found ? std::optional<std::uint32_t>(found->windowID()) : std::nullopt, c.found);
    }
    EXPECT_EQ(grabber->listReads(), 0) << "matched against the list as it is";
}

TEST_F(WindowMatching, OnlyImmediateOrContinuousSearchesTouchTheServer) {
    struct Case {
        const char* name;
        bool immediate;
        bool continuously;
        int readsAtOnce;
        int readsAfterThrottle;
    };
    const std::vector<Case> cases = {
        {"neither: the list as it is", false, false, 0, 0},
        {"immediate: refreshed before the search", true, false, 1, 1},
        {"continuous: one throttled refresh requested, on the main queue", false, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        advance(2s); // let any earlier throttle interval end
        grabber->resetCounters();
        WindowDescriptor descriptor("Viewer", std::nullopt, kPartial);
        descriptor.updateContinuously = c.continuously;
        grabber->add(window(30, "Viewer New", "x"));
        const auto found = finder()->findWindowsMatchingDescriptor(descriptor, c.immediate);
        EXPECT_EQ(grabber->listReads(), c.readsAtOnce);
        // The new window is in this search only when it was refreshed first.
        const auto ids = idsOf(found);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 30u), c.immediate ? 1 : 0);
        clock.settle();
        EXPECT_EQ(grabber->listReads(), c.readsAfterThrottle);
        grabber->remove(30);
        finder()->updateWindowsList();
    }
}

TEST_F(WindowMatching, FreeTextSearchUsesThePatternAsTyped) {
    struct Case {
        const char* name;
        QString pattern;
        std::vector<std::uint32_t> found;
        int severeLines;
    };
    const std::vector<Case> cases = {
        {"a dot matches any letter", "v.ewer", {1, 3, 4}, 0},
        {"titles count too", "weekly", {3, 5}, 0},
        {"alternation", "^mail$|^editor$", {5, 6}, 0},
        {"empty: every window", "", {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"an unbalanced parenthesis: every window, logged", "(viewer", {1, 2, 3, 4, 5, 6, 7, 8}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = logs.count("Invalid regular expression: ", true);
        EXPECT_EQ(sortedIds(finder()->matchingAny(c.pattern)), c.found);
        EXPECT_EQ(logs.count("Invalid regular expression: ", true) - before, c.severeLines);
    }
}

// Titles are set by other programs: one built to make a backtracking pattern explode must not stall the picker.
// The search gives up within its bound and the picker shows every window, as for an invalid pattern.
TEST_F(WindowMatching, ACatastrophicPatternOverLongTitlesIsBounded) {
    grabber->add(window(40, "Hostile", QString(5000, QLatin1Char('a')) + QLatin1Char('!')));
    finder()->updateWindowsList();
    const auto started = std::chrono::steady_clock::now();
    const auto found = finder()->matchingAny(QStringLiteral("(a+)+$"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(found.size(), 9u);
    EXPECT_EQ(logs.count("Regular expression needs too much work: ", true), 1);
    // Not a speed goal: without the bound this search would not end within the test's lifetime.
    EXPECT_LT(took, 30s);
}

// What one search of `pattern` over `subject` answers and how far it raised the peak memory, measured in a child
// process so that the parent's own peak does not hide it. Absent when the child gave no answer.
struct SearchCost {
    mbw::RegularExpression::Found found{};
    long peakGrowthKiB = 0;
};

std::optional<SearchCost> searchInChild(const QString& pattern, const QString& subject) {
    const mbw::RegularExpression regex(pattern); // compiled here: only the search is measured
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        SearchCost cost;
        cost.found = regex.search(subject);
        ::getrusage(RUSAGE_SELF, &after);
        cost.peakGrowthKiB = after.ru_maxrss - before.ru_maxrss;
        const bool sent = ::write(channel[1], &cost, sizeof cost) == ssize_t(sizeof cost);
        // Nothing torn down: another thread of the parent may have held a lock at the fork.
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::optional<SearchCost> answer;
    SearchCost cost;
    pollfd ready{channel[0], POLLIN, 0};
    if (child > 0 && ::poll(&ready, 1, 120'000) == 1 && ::read(channel[0], &cost, sizeof cost) == ssize_t(sizeof cost))
        answer = cost;
    ::close(channel[0]);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return answer;
}

// Each backtracking point of a search keeps a frame with room for every capture group, so a pattern of thousands
// of groups can ask for gigabytes well inside the step and depth bounds. The search gives up at a bounded heap.
TEST(RegularExpressionBounds, APatternOfThousandsOfGroupsGivesUpWithinABoundedHeap) {
    QString pattern = QStringLiteral("(?:");
    for (int group = 0; group < 5000; ++group)
        pattern += QStringLiteral("(a?)");
    pattern += QStringLiteral(")*[bc]");
    const auto cost = searchInChild(pattern, QString(2000, QLatin1Char('a')));
    ASSERT_TRUE(cost.has_value());
    EXPECT_EQ(cost->found, mbw::RegularExpression::Found::gaveUp);
    // Unbounded, this search grows the heap by about 1.2 GB before the depth bound stops it.
    EXPECT_LT(cost->peakGrowthKiB, 256 * 1024);
}

// Thousands of windows: the pattern is tried on each; one title at the very end that needs too much work still
// turns the whole answer into every window, not the matches found before it.
TEST_F(WindowMatching, APatternOverThousandsOfWindows) {
    for (std::uint32_t id = 100; id < 3100; ++id)
        grabber->add(window(id, QStringLiteral("App %1").arg(id), QStringLiteral("title %1").arg(id)));
    finder()->updateWindowsList();
    EXPECT_EQ(idsOf(finder()->matchingAny(QStringLiteral("^title 3099$"))), std::vector<std::uint32_t>{3099});
    EXPECT_EQ(finder()->matchingAny(QStringLiteral("^app \\d+$")).size(), 3000u);

    grabber->add(window(5000, "Zz", QString(5000, QLatin1Char('a')) + QLatin1Char('!'), 3)); // last in list order
    finder()->updateWindowsList();
    ASSERT_EQ(finder()->descriptions().back()->windowID(), 5000u);
    EXPECT_EQ(finder()->matchingAny(QStringLiteral("^title 3099$|(a+)+$")).size(), 3009u);
    EXPECT_EQ(logs.count("Regular expression needs too much work: ", true), 1);
}

TEST_F(WindowMatching, RecordsAreMatchedOnTheirOwnFieldsOnly) {
    const auto records = finder()->descriptions();
    const auto record = *std::find_if(records.begin(), records.end(), [](const auto& r) { return r->windowID() == 3; });
    const mbw::RegularExpression viewer(QStringLiteral("viewer"));
    EXPECT_TRUE(record->isMatchOn(&mbw::WindowFromUserSession::ownerName, viewer));
    EXPECT_FALSE(record->isMatchOn(&mbw::WindowFromUserSession::windowName, viewer));
    EXPECT_THROW(mbw::RegularExpression(QStringLiteral("[unclosed")), mbw::RegularExpressionError);
}

} // namespace
