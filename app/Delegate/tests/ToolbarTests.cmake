# The workspace toolbar against the real store and the delegate's menu actions, on the offscreen platform.
mbw_add_gtest(NAME ToolbarTests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ToolbarTest.cpp
          ${PROJECT_SOURCE_DIR}/app/Model/Store/tests/StateTestSupport.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformAudioHardware PlatformDispatchTesting spdlog::spdlog Qt6::Test
  LABELS gui MAIN gui)
