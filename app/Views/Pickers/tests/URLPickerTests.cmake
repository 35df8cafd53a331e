# The web-page picker. Its browsers are desktop entries in a private XDG tree (URLPickerSandbox.cpp); one of them
# runs a stand-in browser, a small X11 program that titles its window with the address it opens.
if(MBW_BUILD_TESTS)
  pkg_check_modules(URL_PICKER_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(URLPickerTestBrowser TestBrowser.cpp)
  mbw_target_defaults(URLPickerTestBrowser)
  target_link_libraries(URLPickerTestBrowser PRIVATE PkgConfig::URL_PICKER_XCB)
  set_target_properties(URLPickerTestBrowser PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

# Addresses, the clipboard, browsers, the window grid and the results, offscreen on a virtual clock, over a window
# server held in memory, with the recording launcher.
mbw_add_gtest(NAME URLPickerTests
  SOURCES URLPickerTest.cpp URLPickerSandbox.cpp $<TARGET_OBJECTS:PlatformWorkspaceTestSupport>
  LINKS ${OVELTA_SHELL_PARTS} PlatformWorkspace PlatformWindowCapture PlatformDispatchTesting spdlog::spdlog Qt6::Test
  MAIN gui
  LABELS gui)

# The picker on the test X server: "Load in Browser" starts the stand-in browser, whose window the grid shows.
mbw_add_gtest(NAME URLPickerScreenTests
  SOURCES URLPickerScreenTest.cpp URLPickerSandbox.cpp ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWorkspace PlatformWindowCapture PlatformDispatchTesting spdlog::spdlog Qt6::Test
        PkgConfig::URL_PICKER_XCB
  MAIN gui
  LABELS x11)

# Opened in front of another window, under an openbox of its own that gives new windows no focus (URLPickerFocusTest.cpp):
# the picker takes the keyboard only because it asks to.
mbw_add_gtest(NAME URLPickerFocusTests
  SOURCES URLPickerFocusTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformDispatchTesting spdlog::spdlog Qt6::Test
  MAIN own
  LABELS x11)

foreach(test URLPickerTests URLPickerScreenTests)
  if(TARGET ${test})
    target_compile_definitions(${test} PRIVATE TEST_BROWSER_PROGRAM="$<TARGET_FILE:URLPickerTestBrowser>")
    add_dependencies(${test} URLPickerTestBrowser)
  endif()
endforeach()

# The picker where no web browser is installed: a private XDG tree without any desktop entry.
mbw_add_gtest(NAME URLPickerNoBrowserTests
  SOURCES URLPickerNoBrowserTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWorkspace PlatformDispatchTesting Qt6::Test
  MAIN gui
  LABELS gui)
