// The applications for a type on a desktop without desktop-file-utils: no applications folder holds a
// mimeinfo.cache, so only the entries' own MimeType lines say what each opens. The users' mimeapps.list files still
// give defaults, add associations and remove them.
//
// The tree, made before GLib first looks:
//   user folder:   reader.desktop (application/pdf, text/plain), vendor/pdfview.desktop (an alias of PDF),
//                  shadow.desktop (declares nothing; hides the system entry of that id), hex.desktop
//                  (application/octet-stream), web.desktop (x-scheme-handler/http, https), gone.desktop (Hidden),
//                  missing.desktop (its program is missing), added.desktop (declares nothing; added for PDF),
//                  spurned.desktop (PDF; removed by the user's list), local.desktop (PDF; removed only by the system
//                  folder's list, which speaks for its own folder), junk.desktop (a huge MimeType line, bytes that
//                  are no UTF-8), garbage.desktop (no key file)
//   system folder: shadow.desktop (PDF: hidden by the user's entry), late.desktop (PDF; removed by the system
//                  folder's list), surf.desktop (x-scheme-handler/https), zed.desktop (PDF, the user's default)
#include "Platform/Workspace/Workspace.h"

#include "Platform/Workspace/tests/XdgSandbox.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

using platform::Workspace;
using testing_support::XdgSandbox;

namespace {

QByteArray entry(const QByteArray& name, const QByteArray& mimeTypes, const QByteArray& more = {}) {
    QByteArray text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true %U\n" + more;
    if (!mimeTypes.isEmpty())
        text += "MimeType=" + mimeTypes + "\n";
    return text;
}

const XdgSandbox& sandbox() {
    return XdgSandbox::instance([](const XdgSandbox& s) {
        const QString user = s.applications() + QLatin1Char('/');
        const QString system = s.systemApplications() + QLatin1Char('/');
        XdgSandbox::write(user + "reader.desktop", entry("Reader", "application/pdf;text/plain;"));
        XdgSandbox::write(user + "vendor/pdfview.desktop", entry("PDF View", "application/x-pdf"));
        XdgSandbox::write(user + "shadow.desktop", entry("Shadow", {}));
        XdgSandbox::write(user + "hex.desktop", entry("Hex", "application/octet-stream;"));
        XdgSandbox::write(user + "web.desktop", entry("Web", "x-scheme-handler/http;x-scheme-handler/https;"));
        XdgSandbox::write(user + "gone.desktop", entry("Gone", "application/pdf;", "Hidden=true\n"));
        XdgSandbox::write(user + "missing.desktop",
                          "[Desktop Entry]\nType=Application\nName=Missing\nExec=/nonexistent/viewer %f\n"
                          "MimeType=application/pdf;\n");
        XdgSandbox::write(user + "added.desktop", entry("Added", {}));
        XdgSandbox::write(user + "spurned.desktop", entry("Spurned", "application/pdf;"));
        XdgSandbox::write(user + "local.desktop", entry("Local", "application/pdf;"));
        // Entries as found on disks: a MimeType line of 20,000 types with bytes that are no UTF-8, and a file
        // that is no key file at all; neither opens anything asked for below.
        QByteArray junk;
        for (int i = 0; i < 20000; ++i)
            junk += "x-junk/type-" + QByteArray::number(i) + ";";
        XdgSandbox::write(user + "junk.desktop", entry("Junk", junk + "\xff\xfe/\xc3;"));
        static const char garbage[] = "\x00\x01 not [a key file\n=;;\n";
        XdgSandbox::write(user + "garbage.desktop", QByteArray(garbage, sizeof garbage - 1));
        XdgSandbox::write(system + "shadow.desktop", entry("Shadowed", "application/pdf;"));
        XdgSandbox::write(system + "late.desktop", entry("Late", "application/pdf;"));
        XdgSandbox::write(system + "surf.desktop", entry("Surf", "x-scheme-handler/https;"));
        XdgSandbox::write(system + "zed.desktop", entry("Zed", "application/pdf;"));
        XdgSandbox::write(s.configHome() + QStringLiteral("/mimeapps.list"),
                          "[Default Applications]\napplication/pdf=zed.desktop\n"
                          "[Added Associations]\napplication/pdf=added.desktop;\n"
                          "[Removed Associations]\napplication/pdf=spurned.desktop;\n");
        XdgSandbox::write(system + "mimeapps.list",
                          "[Removed Associations]\napplication/pdf=late.desktop;local.desktop;\n");
    });
}

[[maybe_unused]] const bool registered = [] {
    testing_support::registerBeforeAnyTest([] { sandbox(); }, [] {
        EXPECT_TRUE(Workspace::pathForApplication(QStringLiteral("reader.desktop"))) << "GIO does not see the tree";
    });
    return true;
}();

class WithoutMimeCache : public ::testing::Test {
protected:
    const XdgSandbox& tree = sandbox();
};

TEST_F(WithoutMimeCache, TheTreeHoldsNoMimeCache) {
    QDirIterator files(tree.root(), {QStringLiteral("mimeinfo.cache")}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
}

TEST_F(WithoutMimeCache, ApplicationsForContentTypeTable) {
    struct Case {
        const char* what;
        QString type;
        std::optional<QStringList> expected;
    };
    const std::vector<Case> cases = {
        {"the default first, the added one, then the entries in folder order, each id once; hidden, missing, "
         "shadowed, removed and octet-stream handlers left out",
         QStringLiteral("application/pdf"),
         QStringList{"zed.desktop", "added.desktop", "local.desktop", "reader.desktop", "vendor-pdfview.desktop"}},
        {"an alias finds the same handlers", QStringLiteral("application/x-pdf"),
         QStringList{"zed.desktop", "added.desktop", "local.desktop", "reader.desktop", "vendor-pdfview.desktop"}},
        {"a sub-type finds the handlers of its parent", QStringLiteral("text/x-csrc"), QStringList{"reader.desktop"}},
        {"octet-stream itself", QStringLiteral("application/octet-stream"), QStringList{"hex.desktop"}},
        {"a type nobody declares", QStringLiteral("image/x-no-such-type"), std::nullopt},
        {"an empty type", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Workspace::applicationIdsForContentType(c.type), c.expected);
    }
}

TEST_F(WithoutMimeCache, ApplicationsForURLSchemeTable) {
    const QString web = tree.applications() + QStringLiteral("/web.desktop");
    const QString surf = tree.systemApplications() + QStringLiteral("/surf.desktop");
    struct Case {
        QString scheme;
        std::optional<QStringList> expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("http"), QStringList{web}},
        {QStringLiteral("HTTPS"), QStringList{web, surf}},
        {QStringLiteral("gopher"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme.toStdString());
        EXPECT_EQ(Workspace::applicationPathsForURLScheme(c.scheme), c.expected);
    }
}

TEST_F(WithoutMimeCache, AnEntryRewrittenInPlaceIsReadAgain) {
    const QString path = tree.applications() + QStringLiteral("/web.desktop");
    const auto before = Workspace::applicationPathsForURLScheme(QStringLiteral("ftp"));
    EXPECT_FALSE(before.has_value());
    // Longer: the size tells the change even where the clock's step hides it.
    XdgSandbox::write(path, entry("Web", "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/ftp;"));
    EXPECT_EQ(Workspace::applicationPathsForURLScheme(QStringLiteral("ftp")), QStringList{path});
    XdgSandbox::write(path, entry("Web", "x-scheme-handler/http;x-scheme-handler/https;"));
    EXPECT_FALSE(Workspace::applicationPathsForURLScheme(QStringLiteral("ftp")).has_value());
}

} // namespace
