#include "MBWShared2/Utils/Folders.h"

#include "MBWShared2/Utils/MBWError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "testing/OtherLocalUser.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace mbw {
namespace {

class FoldersTest : public ::testing::Test {
protected:
    void writeFile(const QString& path) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir_;
    testing_support::ScopedEnvironment dataHome_{"XDG_DATA_HOME", dir_.filePath("data").toUtf8()};
    testing_support::ScopedEnvironment cacheHome_{"XDG_CACHE_HOME", dir_.filePath("cache").toUtf8()};
};

TEST_F(FoldersTest, AppFoldersAreMadeOnlyWhenAsked) {
    const QString support = dir_.filePath("data/Ovelta Vidmixer");
    EXPECT_EQ(appSupportFolder("Ovelta Vidmixer", false), support);
    EXPECT_FALSE(QFileInfo::exists(support));
    // The parents are missing too.
    EXPECT_EQ(appSupportFolder("Ovelta Vidmixer", true), support);
    EXPECT_TRUE(QFileInfo(support).isDir());

    const QString caches = dir_.filePath("cache/Ovelta Vidmixer");
    EXPECT_EQ(appCachesFolder("Ovelta Vidmixer", false), caches);
    EXPECT_FALSE(QFileInfo::exists(caches));
    EXPECT_EQ(appCachesFolder("Ovelta Vidmixer", true), caches);
    EXPECT_TRUE(QFileInfo(caches).isDir());
}

TEST_F(FoldersTest, AnAppFolderThatCannotBeMadeThrowsTheFileSystemError) {
    // A file where the caches folder should be.
    writeFile(dir_.filePath("cache"));
    try {
        appCachesFolder("Ovelta Vidmixer", true);
        FAIL() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.error().domain(), "POSIX");
        EXPECT_EQ(error.error().code(), ENOTDIR);
        EXPECT_TRUE(error.error().localizedDescription().contains("Ovelta Vidmixer"));
    }
    // Without creation the path is all that is asked for.
    EXPECT_EQ(appCachesFolder("Ovelta Vidmixer", false), dir_.filePath("cache/Ovelta Vidmixer"));
}

// An application's name names one folder inside the support or caches folder, or it is refused: "../../x" must
// not make a folder outside it, "" or "." must not hand out the XDG folder itself.
TEST_F(FoldersTest, AnAppNameThatIsNotOnePathComponentIsRefusedAndMakesNothing) {
    // Two levels down, so that "../../x" would land where the test can see it.
    testing_support::ScopedEnvironment dataHome("XDG_DATA_HOME", dir_.filePath("xdg/data").toUtf8());
    testing_support::ScopedEnvironment cacheHome("XDG_CACHE_HOME", dir_.filePath("xdg/cache").toUtf8());
    const QString names[] = {QStringLiteral(".."), QStringLiteral("../../x"), QString(), QStringLiteral("."),
                             QStringLiteral("a/b"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")};
    for (const QString& name : names) {
        SCOPED_TRACE(QString(name).replace(QChar(u'\0'), QStringLiteral("<NUL>")).toStdString());
        for (auto folder : {&appSupportFolder, &appCachesFolder}) {
            for (const bool create : {false, true}) {
                try {
                    const QString made = folder(name, create);
                    ADD_FAILURE() << "not refused: " << made.toStdString();
                } catch (const FileSystemError& refused) {
                    EXPECT_EQ(refused.error().domain(), "MBW");
                    EXPECT_TRUE(refused.error().localizedDescription().contains("application name"))
                        << refused.error().localizedDescription().toStdString();
                }
            }
        }
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(FoldersTest, EnsureFolderExistsMakesMissingFoldersAndLeavesAnythingThereAlone) {
    const QString nested = dir_.filePath("a/b/c");
    MBWError error = MBWError::errorWithMessage("untouched");
    EXPECT_TRUE(ensureFolderExists(nested, &error));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_TRUE(ensureFolderExists(nested, &error));

    // A file already there is left as it is, and counts as success.
    const QString file = dir_.filePath("file");
    writeFile(file);
    EXPECT_TRUE(ensureFolderExists(file, &error));
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(error, MBWError::errorWithMessage("untouched"));
}

TEST_F(FoldersTest, EnsureFolderExistsReportsAFolderThatCannotBeMade) {
    const QString file = dir_.filePath("file");
    writeFile(file);
    MBWError error = MBWError::errorWithMessage("untouched");
    EXPECT_FALSE(ensureFolderExists(file + "/sub", &error));
    EXPECT_EQ(error.domain(), "POSIX");
    EXPECT_EQ(error.code(), ENOTDIR);
    // The caller may not want the error.
    EXPECT_FALSE(ensureFolderExists(file + "/sub", nullptr));

    // A link to nowhere is not a folder either.
    const QString link = dir_.filePath("dangling");
    ASSERT_TRUE(QFile::link(dir_.filePath("gone"), link));
    EXPECT_FALSE(ensureFolderExists(link, &error));
    EXPECT_EQ(error.code(), EEXIST);
}

// What the folders hold (recordings, pictures of the screen) is the user's alone: every folder made on the way is
// 0700 whatever the umask allows, and a folder already there, the user's own, keeps its mode.
TEST_F(FoldersTest, FoldersMadeAreTheUsersAloneAndFoldersThereKeepTheirMode) {
    using testing_support::accessBitsOf;
    const testing_support::ScopedUmask umask(022);
    struct Writer {
        const char* name;
        QString top;    // the first folder it makes, under dir_
        QString target; // the folder it is asked for
        std::function<void(const QString&)> make; // makes `target`
    };
    const auto ensure = [](const QString& path) {
        MBWError error = MBWError::errorWithMessage("untouched");
        EXPECT_TRUE(ensureFolderExists(path, &error)) << error.localizedDescription().toStdString();
    };
    const std::vector<Writer> writers{
        {"appSupportFolder", dir_.filePath("data"), dir_.filePath("data/Ovelta Vidmixer"),
         [](const QString&) { appSupportFolder("Ovelta Vidmixer", true); }},
        {"appCachesFolder", dir_.filePath("cache"), dir_.filePath("cache/Ovelta Vidmixer"),
         [](const QString&) { appCachesFolder("Ovelta Vidmixer", true); }},
        {"ensureFolderExists", dir_.filePath("Videos"), dir_.filePath("Videos/Ovelta Vidmixer"), ensure},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        writer.make(writer.target);
        EXPECT_EQ(accessBitsOf(writer.top), 0700);
        EXPECT_EQ(accessBitsOf(writer.target), 0700);

        // The user made the parent, or the folder itself, and chose who may look in.
        ASSERT_TRUE(QDir(writer.top).removeRecursively());
        ASSERT_TRUE(QDir().mkdir(writer.top));
        ASSERT_EQ(::chmod(QFile::encodeName(writer.top).constData(), 0751), 0);
        writer.make(writer.target);
        EXPECT_EQ(accessBitsOf(writer.top), 0751);
        EXPECT_EQ(accessBitsOf(writer.target), 0700);
        ASSERT_EQ(::chmod(QFile::encodeName(writer.target).constData(), 0755), 0);
        writer.make(writer.target);
        EXPECT_EQ(accessBitsOf(writer.target), 0755);
    }
    // A relative path is made where the working folder is, private too.
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    ensure(QStringLiteral("relative/folder"));
    QDir::setCurrent(working);
    EXPECT_EQ(accessBitsOf(dir_.filePath("relative")), 0700);
    EXPECT_EQ(accessBitsOf(dir_.filePath("relative/folder")), 0700);
}

} // namespace
} // namespace mbw
