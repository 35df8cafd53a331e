# The icon picker and the window finders: offscreen widgets and the in-memory window server on a virtual clock.
mbw_add_gtest(NAME AppPickerCoreTests
  SOURCES IconPickerTest.cpp WindowFindersTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWindowServer PlatformDispatchTesting Qt6::Test
  MAIN gui
  LABELS gui)
