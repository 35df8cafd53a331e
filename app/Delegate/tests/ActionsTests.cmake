# The delegate's menu actions over a real store, real renderers writing real movies, and the real windows; the
# update check against a feed on the loopback interface.
mbw_add_gtest(NAME OveltaActionsTests MAIN gui GROUP DelegateJoinedTests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/RecordingActionsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/RecordingNoticeTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/RecordingControlsTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/SceneActionsTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/StoryboardLayoutTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/StreamMenuTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/WindowActionsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/MenuValidationTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/UpdateCommandTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformMovieTesting PlatformDispatchTesting MbwTestHttp spdlog::spdlog
  LABELS gui
  TIMEOUT 300)
