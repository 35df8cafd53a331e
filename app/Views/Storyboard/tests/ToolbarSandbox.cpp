// The test process's private XDG tree with one application, made and looked up before any test runs: GLib fixes the
// XDG folders at its first look, and the store fixture points XDG_DATA_HOME elsewhere for each test.
#include "app/Views/Storyboard/tests/ToolbarSandbox.h"

#include "Platform/Workspace/Workspace.h"
#include "Platform/Workspace/tests/XdgSandbox.h"

namespace toolbar_tests {
namespace {

using testing_support::XdgSandbox;

const XdgSandbox& sandbox() {
    return XdgSandbox::instance([](const XdgSandbox& s) {
        XdgSandbox::write(s.applications() + QLatin1Char('/') + kViewerID,
                          "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\n");
    });
}

[[maybe_unused]] const bool registered = [] {
    testing_support::registerBeforeAnyTest([] { sandbox(); }, [] {
        EXPECT_TRUE(platform::Workspace::pathForApplication(kViewerID)) << "GIO does not see the sandbox's entry";
    });
    return true;
}();

} // namespace

} // namespace toolbar_tests
