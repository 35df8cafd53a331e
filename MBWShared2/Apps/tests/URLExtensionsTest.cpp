/*
 * Checks what can be learned from a URL: which applications open it, its canonical path, its type
 * and display name, and its place in a bundle. The fixture creates files in a temporary folder,
 * and tests that depend on the application registry or the MIME database first make sure that the
 * sandbox exists. Handlers come back through an output list together with a bool, so both are
 * checked. The other calls return optionals, where nullopt stands for a URL that gives no answer.
 */
#include "MBWShared2/Apps/URLExtensions.h"

#include "MBWShared2/Apps/tests/AppsSandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using mbw::PossibleApp;
using mbw::URLExtensions;
using testing_support::XdgSandbox;

namespace {

std::vector<QString> namesOf(const std::vector<PossibleApp>& apps) {
    std::vector<QString> names;
    for (const PossibleApp& app : apps)
        names.push_back(app.name.value_or(QStringLiteral("<none>")));
    return names;
}

class Files : public ::testing::Test {
protected:
    // The default content is plain text, which suits tests that care only about the path; tests of
    // type detection pass their own. Intermediate folders may be part of the relative name.
    QString file(const QString& relative, const QByteArray& content = "some text\n") {
        const QString path = folder.filePath(relative);
        XdgSandbox::write(path, content);
        return path;
    }
    QUrl fileURL(const QString& relative, const QByteArray& content = "some text\n") {
        return QUrl::fromLocalFile(file(relative, content));
    }
    QTemporaryDir folder;
};

} // namespace

TEST_F(Files, HandlersForURLTable) {
    testing_support::appsSandbox();
    // A real PNG is written here because the table needs a file that exists and has a type, but
    // one that no entry in the sandbox opens.
    QImage png(2, 2, QImage::Format_ARGB32);
    png.fill(Qt::green);
    ASSERT_TRUE(png.save(folder.filePath(QStringLiteral("picture.png")), "PNG"));
    // Placed in the list before every call. If it is still there afterwards the call left the list
    // alone; if it is gone the list was replaced and not appended to.
    const PossibleApp sentinel{QStringLiteral("kept.desktop"), QStringLiteral("Kept"), std::nullopt, std::nullopt};
    struct Case {
        const char* what;
        QUrl url;
        // False means that no handlers could be looked up, and then the list must be unchanged.
        // True can go with an empty list: a PDF has a handler, but since that cannot be described
        // the list ends up empty.
        bool obtained;
        std::vector<QString> names; // of the list afterwards
    };
    const std::vector<Case> cases = {
        {"web address: its scheme's applications; one without a name left out",
         QUrl(QStringLiteral("https://example.com/page")), true, {QStringLiteral("Browser")}},
        {"web address with its scheme in capitals takes the web path",
         QUrl(QStringLiteral("HTTPS://EXAMPLE.COM/page")), true, {QStringLiteral("Browser")}},
        {"http", QUrl(QStringLiteral("http://example.com/")), true, {QStringLiteral("Browser")}},
        {"a file: the applications for its type, in registry order", fileURL(QStringLiteral("notes.txt")), true,
         {QStringLiteral("Full App"), QStringLiteral("Generic Only")}},
        {"a sub-type of a registered type", fileURL(QStringLiteral("main.c"), "int main(void) { return 0; }\n"),
         true, {QStringLiteral("Full App"), QStringLiteral("Generic Only")}},
        {"only handler cannot be described: an empty list, still obtained",
         fileURL(QStringLiteral("doc.pdf"), "%PDF-1.4\n%%EOF\n"), true, {}},
        {"a type nothing opens: false, the list kept",
         QUrl::fromLocalFile(folder.filePath(QStringLiteral("picture.png"))), false, {QStringLiteral("Kept")}},
        {"a file that is not there: false, the list kept",
         QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.txt"))), false, {QStringLiteral("Kept")}},
        {"another scheme has no type: false, the list kept", QUrl(QStringLiteral("ftp://example.com/notes.txt")),
         false, {QStringLiteral("Kept")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list for each row, so the result of one row cannot be taken for the kept entry of
        // the next.
        std::vector<PossibleApp> apps{sentinel};
        EXPECT_EQ(URLExtensions::handlersForURL(c.url, apps), c.obtained);
        EXPECT_EQ(namesOf(apps), c.names);
    }
}

// The table above compares names only; here the id and location are checked as well. The last
// comparison shows that a handler found through its scheme equals the same application looked up
// by id, icon included.
TEST_F(Files, WebHandlersAreDescribedFromTheirEntries) {
    const XdgSandbox& sandbox = testing_support::appsSandbox();
    std::vector<PossibleApp> apps;
    ASSERT_TRUE(URLExtensions::handlersForURL(QUrl(QStringLiteral("https://example.com/")), apps));
    // Guards the apps[0] accesses below, which would be out of bounds on an empty list.
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bundleID, QStringLiteral("browser.desktop"));
    EXPECT_EQ(apps[0].urlToApp, QUrl::fromLocalFile(sandbox.applications() + QStringLiteral("/browser.desktop")));
    EXPECT_EQ(apps[0], PossibleApp::fromBundleID(QStringLiteral("browser.desktop")));
}

TEST_F(Files, CanonicalPathTable) {
    // The temporary folder may itself be reached through a link. Resolving it first means that the
    // expected paths differ from the inputs only by the links and dots that the rows introduce.
    const QString real = QFileInfo(folder.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/real/inner")));
    // The folder linked leads to real, so /linked/inner and /real/inner are the same place reached
    // by two paths.
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/real"), real + QStringLiteral("/linked")));
    file(QStringLiteral("real/inner/target.txt"));
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/real/inner/target.txt"), real + QStringLiteral("/real/inner/alias.txt")));
    struct Case {
        const char* what;
        QUrl url;
        std::optional<QUrl> expected;
    };
    const auto local = [](const QString& path) { return QUrl::fromLocalFile(path); };
    // Only the parent is resolved, and the last component is then put back as written. For
    // /linked/inner/alias.txt the parent becomes /real/inner and alias.txt is appended, although
    // it is a link to target.txt. This is also why new.txt need not exist while a missing parent
    // gives nullopt. A trailing slash is dropped first, so inner counts as the last component.
    const std::vector<Case> cases = {
        {"parent reached through a link: the parent resolved", local(real + QStringLiteral("/linked/inner/target.txt")),
         local(real + QStringLiteral("/real/inner/target.txt"))},
        {"a link in the last component stays", local(real + QStringLiteral("/linked/inner/alias.txt")),
         local(real + QStringLiteral("/real/inner/alias.txt"))},
        {"dots in the parent resolved", local(real + QStringLiteral("/real/inner/../inner/./target.txt")),
         local(real + QStringLiteral("/real/inner/target.txt"))},
        {"the file itself need not exist", local(real + QStringLiteral("/linked/new.txt")),
         local(real + QStringLiteral("/real/new.txt"))},
        {"a trailing slash", local(real + QStringLiteral("/linked/inner/")), local(real + QStringLiteral("/real/inner"))},
        {"directly under the root", local(QStringLiteral("/tmp")), local(QStringLiteral("/tmp"))},
        {"parent missing", local(real + QStringLiteral("/nowhere/target.txt")), std::nullopt},
        {"the root has no components", local(QStringLiteral("/")), std::nullopt},
        {"not a file URL", QUrl(QStringLiteral("https://example.com/a/b")), std::nullopt},
        {"empty URL", QUrl(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(URLExtensions::canonicalPathMBW(c.url), c.expected);
    }
}

TEST_F(Files, TypeIdentifierAndLocalizedNameTable) {
    testing_support::appsSandbox(); // the MIME database is linked into the private tree
    // Made before the table is filled, because type and name are read from what is on the disk: a
    // path that does not exist has neither.
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("folder"))));
    struct Case {
        const char* what;
        QUrl url;
        std::optional<QString> type;
        std::optional<QString> name;
    };
    // The name decides the type when it has a known extension; noext has none, so its leading %PDF
    // decides. The web address ends in .txt and still gives nothing, which shows that the answer
    // is not taken from the URL's text alone. The root has no file name, so its path "/" stands
    // in.
    const std::vector<Case> cases = {
        {"text file", fileURL(QStringLiteral("read me.txt")), QStringLiteral("text/plain"),
         QStringLiteral("read me.txt")},
        {"type from the content when the name says nothing", fileURL(QStringLiteral("noext"), "%PDF-1.4\n%%EOF\n"),
         QStringLiteral("application/pdf"), QStringLiteral("noext")},
        {"folder", QUrl::fromLocalFile(folder.filePath(QStringLiteral("folder"))), QStringLiteral("inode/directory"),
         QStringLiteral("folder")},
        {"root", QUrl::fromLocalFile(QStringLiteral("/")), QStringLiteral("inode/directory"), QStringLiteral("/")},
        {"missing file", QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.txt"))), std::nullopt, std::nullopt},
        {"web address", QUrl(QStringLiteral("https://example.com/a.txt")), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(URLExtensions::typeIdentifier(c.url), c.type);
        EXPECT_EQ(URLExtensions::localizedName(c.url), c.name);
    }
}

// A name must match a file in the resources folder exactly. Unlike the image lookup, which finds
// stream.png for "stream", asking for "icon" does not find icon.png.
TEST_F(Files, UrlFromFileInBundleTable) {
    const QString resources = folder.filePath(QStringLiteral("resources"));
    file(QStringLiteral("resources/background"));
    file(QStringLiteral("resources/icon.png"));
    // Exists just above the resources folder, so the two rows that point at it are turned down for
    // leaving the folder and not because the file is missing.
    file(QStringLiteral("outside.txt"));
    const platform::Bundle bundle(QStringLiteral("Test"), QStringLiteral("test.bundle"), QStringLiteral("1"), resources);
    struct Case {
        const char* what;
        QString name;
        std::optional<QUrl> expected;
    };
    const std::vector<Case> cases = {
        {"name without extension", QStringLiteral("background"),
         QUrl::fromLocalFile(resources + QStringLiteral("/background"))},
        {"name with its extension", QStringLiteral("icon.png"), QUrl::fromLocalFile(resources + QStringLiteral("/icon.png"))},
        {"no extension is added", QStringLiteral("icon"), std::nullopt},
        {"missing", QStringLiteral("nothing"), std::nullopt},
        {"climbing out", QStringLiteral("../outside.txt"), std::nullopt},
        {"absolute", folder.filePath(QStringLiteral("outside.txt")), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the full URL, so a file of the same name found in another folder would not
        // pass.
        EXPECT_EQ(URLExtensions::urlFromFileInBundle(c.name, bundle), c.expected);
    }
}
