#include "MBWShared2/Utils/Paths.h"

#include "MBWShared2/Utils/MBWError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <pwd.h>
#include <unistd.h>
#include <sys/resource.h>

namespace mbw {
namespace {

using testing_support::ScopedEnvironment;

struct NumberCase {
    const char* filename;
    QStringList content;
    std::optional<qint64> expected;
};

TEST(NextHighestNumberFor, FollowsTheHighestNumberInUse) {
    const std::vector<NumberCase> cases = {
        {"Recording.mov", {}, std::nullopt},
        {"Recording.mov", {"notes.txt", "Other.mov"}, std::nullopt},
        {"Recording.mov", {"Recording.mov"}, 2},
        {"Recording.mov", {"Recording.mov", "Recording 2.mov"}, 3},
        {"Recording.mov", {"Recording 4.mov"}, 5},
        {"Recording.mov", {"Recording 2.mov", "Recording 7.mov"}, 8},  // gaps are not filled
        {"Recording.mov", {"recording.mov"}, 2},                       // any case
        {"Recording.mov", {"recording 3.MOV"}, 4},
        {"Recording.mov", {"Old Recording 5.mov"}, 6},                 // anywhere in the name
        {"Recording.mov", {"Recording\t 9.mov"}, 10},                  // any white space before the number
        {"Recording.mov", {"Recording 02.mov"}, 3},
        {"Recording.mov", {"Recording 0.mov"}, std::nullopt},          // number 0 is no number in use
        {"Recording.mov", {"Recording 3.mov Recording 9.mov"}, 4},     // the first match only
        {"Recording.mov", {"Recording 99999999999999999999.mov", "Recording 2.mov"}, 3},  // too large to read
        // The full stop before the extension is a full stop, not any character.
        {"Recording.mov", {"Recording  9xmov"}, std::nullopt},
        // Characters special to patterns are plain characters of the name.
        {"Take (1.mov", {"Take (1.mov"}, 2},
        {"Take (1.mov", {"Take (1 4.mov"}, 5},
        {"a+b.mov", {"aab.mov", "aaab.mov"}, std::nullopt},
        {"a+b.mov", {"a+b 3.mov"}, 4},
        {"[x].mov", {"x.mov"}, std::nullopt},
        {"Recording", {"Recording 3.txt"}, 4},                         // no extension: a full stop follows
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string(c.filename) + " in [" + c.content.join(" | ").toStdString() + "]");
        EXPECT_EQ(nextHighestNumberFor(QString::fromUtf8(c.filename), c.content), c.expected);
    }
}

TEST(ExpandingTildeInPath, ExpandsOnlyALeadingTilde) {
    const QString home = QDir::homePath();
    const std::vector<std::pair<QString, QString>> cases = {
        {"~", home},
        {"~/", home + "/"},
        {"~/Movies/Ovelta Vidmixer", home + "/Movies/Ovelta Vidmixer"},
        {"a~b", "a~b"},
        {"/tmp/~/x", "/tmp/~/x"},
        {"~user/x", "~user/x"},
        {"~~", "~~"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(expandingTildeInPath(path), expected);
    }
}

// An unset, empty or relative HOME is no home folder: the password database's home is used, never a path
// relative to the working folder (nor "/" for want of one).
TEST(ExpandingTildeInPath, AnUnusableHomeVariableFallsBackToThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/') << "this user has no home in the password database";
    const QString databaseHome = QDir::cleanPath(QFile::decodeName(entry->pw_dir));
    struct Row {
        const char* home;
        QString expected;
    };
    const Row rows[] = {
        {"/tmp/some home", QStringLiteral("/tmp/some home/Movies")},
        {nullptr, databaseHome + "/Movies"},
        {"", databaseHome + "/Movies"},
        {"relative/home", databaseHome + "/Movies"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.home ? row.home : "(unset)");
        ScopedEnvironment home("HOME", row.home);
        EXPECT_EQ(expandingTildeInPath("~/Movies"), row.expected);
    }
}

class UniquelyNumberedTest : public ::testing::Test {
protected:
    QString folder() const { return dir_.path(); }
    void touch(const QString& name) const {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dir_;
};

TEST_F(UniquelyNumberedTest, GivesTheNextFreeNameInTheFolder) {
    struct Case {
        QStringList present;
        QString name;
        QString expected;
    };
    const std::vector<Case> cases = {
        {{}, "Recording.mov", "Recording.mov"},
        {{"Recording.mov"}, "Recording.mov", "Recording 2.mov"},
        {{"Recording.mov", "Recording 2.mov"}, "Recording.mov", "Recording 3.mov"},
        {{"Recording 4.mov"}, "Recording.mov", "Recording 5.mov"},
        {{"recording.mov"}, "Recording.mov", "Recording 2.mov"},
        {{"Recording 2.mov", "Recording 7.mov"}, "Recording.mov", "Recording 8.mov"},
        // A name holding "(" is numbered like any other.
        {{"Take (1.mov"}, "Take (1.mov", "Take (1 2.mov"},
        // Without an extension: the base, a space, the number and a final full stop.
        {{"Notes 1.txt"}, "Notes", "Notes 2."},
        // The name itself is in use, yet does not match its own pattern: count on rather than hand it out.
        {{"Notes"}, "Notes", "Notes 2."},
        // The pattern uses the untrimmed base, the result the trimmed one, so the number found can be in use.
        {{" Recording.mov", "Recording 2.mov"}, " Recording.mov", "Recording 3.mov"},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        for (const QString& name : c.present) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        SCOPED_TRACE(c.name.toStdString() + " with [" + c.present.join(" | ").toStdString() + "]");
        const QString path = uniquelyNumbered(folder.path(), c.name);
        EXPECT_EQ(path, folder.path() + "/" + c.expected);
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST_F(UniquelyNumberedTest, AMissingFolderOrAFileGivesThePlainNameAndCreatesNothing) {
    const QString missing = folder() + "/Movies/Ovelta Vidmixer";
    EXPECT_EQ(uniquelyNumbered(missing, "Recording.mov"), missing + "/Recording.mov");
    EXPECT_FALSE(QFileInfo::exists(missing));

    touch("plain");
    EXPECT_EQ(uniquelyNumbered(folder() + "/plain", "Recording.mov"), folder() + "/plain/Recording.mov");
}

TEST_F(UniquelyNumberedTest, AFolderUnderTheHomeFolderIsListedThroughTheExpandedPathAndKeepsItsTilde) {
    ScopedEnvironment home("HOME", folder().toUtf8());
    ASSERT_TRUE(QDir().mkpath(folder() + "/Movies/Ovelta Vidmixer"));
    QFile file(folder() + "/Movies/Ovelta Vidmixer/Recording.mov");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    EXPECT_EQ(uniquelyNumbered("~/Movies/Ovelta Vidmixer", "Recording.mov"),
              "~/Movies/Ovelta Vidmixer/Recording 2.mov");
}

TEST_F(UniquelyNumberedTest, AFolderThatCannotBeListedIsAnError) {
    touch("Recording.mov");
    // UBSan checks the object of a virtual call the first time it meets its type by reading it through a pipe: with no
    // descriptors left that read fails and it reports a bad object. The error categories' calls are checked here once.
    EXPECT_FALSE(std::error_code(EMFILE, std::generic_category()).message().empty());
    EXPECT_FALSE(std::error_code(EMFILE, std::system_category()).message().empty());
    // With no file descriptors left the listing fails, whoever runs the test (permissions do not stop root).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    std::exception_ptr failure;
    try {
        uniquelyNumbered(folder(), "Recording.mov");
    } catch (...) {
        failure = std::current_exception();
    }
    // Looked at only once descriptors are back: checking tools may need one to inspect the exception.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    std::optional<MBWError> error;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const FileSystemError& thrown) {
        error = thrown.error();
    }

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), "POSIX");
    EXPECT_EQ(error->code(), EMFILE);
    EXPECT_TRUE(error->localizedDescription().contains(folder()));
}

} // namespace
} // namespace mbw
