// The test process's private XDG tree with one application, made before any test runs: GLib fixes the XDG folders
// at its first look.
#include "app/Views/Storyboard/tests/ToolbarSandbox.h"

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

class SandboxEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { sandbox(); }
};
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

} // namespace

QString sandboxDataHome() { return sandbox().dataHome(); }

} // namespace toolbar_tests
