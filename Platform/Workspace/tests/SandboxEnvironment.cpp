// Makes the test process's XDG tree before any test runs: GLib fixes the XDG folders at its first look, and even
// reading a desktop entry looks.
#include "Platform/Workspace/tests/WorkspaceSandbox.h"

namespace {

class SandboxEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { testing_support::workspaceSandbox(); }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

} // namespace
