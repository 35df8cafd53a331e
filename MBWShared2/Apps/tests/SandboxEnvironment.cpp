// Makes the test process's XDG tree before any test runs: GLib fixes the XDG folders at its first look.
#include "MBWShared2/Apps/tests/AppsSandbox.h"

namespace {

class SandboxEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // No log file: the lines go to the console and to the tests' collectors.
        mbw::Logging::setShared(std::make_shared<mbw::Logging>(std::nullopt));
        testing_support::appsSandbox();
    }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

} // namespace
