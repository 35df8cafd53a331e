# The window picker: its grid, cells and search field, offscreen.
mbw_add_gtest(NAME WindowPickerTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PickerGridTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformDispatchTesting Qt6::Test spdlog::spdlog
  MAIN gui
  LABELS gui)
