# The icon picker and the window finders: offscreen widgets and the in-memory window server on a virtual clock.
mbw_add_gtest(NAME AppPickerCoreTests
  SOURCES IconPickerTest.cpp WindowFindersTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWindowServer PlatformDispatchTesting Qt6::Test
  MAIN gui
  LABELS gui)

# The application picker and its window offscreen: applications from desktop entries in a private XDG tree, windows
# from the in-memory window server on a virtual clock, launches recorded.
mbw_add_gtest(NAME AppPickerTests
  SOURCES AppPickerTest.cpp $<TARGET_OBJECTS:PlatformWorkspaceTestSupport>
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWindowServer PlatformWorkspace PlatformDispatchTesting
        Qt6::Test spdlog::spdlog
  MAIN gui
  LABELS gui)
