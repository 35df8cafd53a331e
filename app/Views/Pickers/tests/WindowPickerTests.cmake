# The window picker: its grid, cells and search field, and the picker over the in-memory window server, offscreen.
mbw_add_gtest(NAME WindowPickerTests GROUP PickerJoinedTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PickerGridTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowPickerTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWindowServer PlatformDispatchTesting Qt6::Test
        spdlog::spdlog
  MAIN gui
  LABELS gui)

# The picker in its own window on the test X server, over windows of a connection of the test's own; the
# storyboard's toolbar opens it over a real store on a virtual clock.
pkg_check_modules(PICKER_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
mbw_add_gtest(NAME WindowPickerScreenTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowPickerOnScreenTest.cpp ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformCapture PlatformWindowCapture PlatformDispatchTesting PkgConfig::PICKER_TEST_XCB
        Qt6::Test spdlog::spdlog
  MAIN gui
  LABELS x11)
