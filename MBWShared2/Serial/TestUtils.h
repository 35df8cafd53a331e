#pragma once
// Whether the process runs under our test runner. Any thread.

namespace mbw {

class TestUtils {
public:
    // The test runner sets this variable for every test it starts.
    static constexpr const char* kRunningInTestVariable = "VIDMIXER_RUNNING_IN_TEST";

    // True when the environment has the variable, whatever its value (the empty text included).
    static bool runningInTest();
};

} // namespace mbw
