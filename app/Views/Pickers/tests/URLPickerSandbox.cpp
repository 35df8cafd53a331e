// The test process's private XDG tree with the two browsers, made and looked up before any test runs: GLib fixes the
// XDG folders at its first look.
#include "app/Views/Pickers/tests/URLPickerSandbox.h"

#include "Platform/Workspace/Workspace.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

namespace url_picker_tests {
namespace {

using testing_support::XdgSandbox;

const XdgSandbox& sandbox() {
    return XdgSandbox::instance([](const XdgSandbox& s) {
        XdgSandbox::write(s.applications() + QLatin1Char('/') + kTestBrowserID,
                          "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" TEST_BROWSER_PROGRAM " %u\n"
                          "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nStartupWMClass=TestBrowser\n");
        const QByteArray zed = "[Desktop Entry]\nType=Application\nName=Zed Browser\nExec=/bin/true %u\n"
                               "MimeType=x-scheme-handler/https;\n";
        XdgSandbox::write(s.applications() + QLatin1Char('/') + kZedBrowserID, zed);
        XdgSandbox::write(s.systemApplications() + QLatin1Char('/') + kZedBrowserID, zed);
        // No folder holds a mimeinfo.cache, as on a desktop without desktop-file-utils: the entries' own MimeType
        // lines name the browsers, and the user's default still comes first.
        XdgSandbox::write(s.configHome() + QStringLiteral("/mimeapps.list"),
                          "[Default Applications]\nx-scheme-handler/https=zed.desktop\n");
    });
}

[[maybe_unused]] const bool registered = [] {
    testing_support::registerBeforeAnyTest([] { sandbox(); }, [] {
        EXPECT_TRUE(platform::Workspace::pathForApplication(kTestBrowserID)) << "GIO does not see the sandbox's entry";
    });
    return true;
}();

} // namespace
} // namespace url_picker_tests
