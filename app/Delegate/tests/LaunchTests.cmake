# Launch, quit and the main menu against the real store and document, in a temporary home.
mbw_add_gtest(NAME LaunchTests GROUP DelegateJoinedTests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/NamingTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/LaunchTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformMovieTesting Qt6::Test
  LABELS gui MAIN gui)

# The launch with no audio server running, the real microphone rule and the real registry, and a private server of
# each kind started afterwards.
mbw_test_source(launchPulseServer FILE ${PROJECT_SOURCE_DIR}/Platform/AudioHardware/tests/PrivatePulseServer.cpp
  LINKS Qt6::Core PlatformFoundation)
mbw_add_gtest(NAME LaunchWithoutAudioServerTests GROUP DelegateAudioJoinedTests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LaunchWithoutAudioServerTest.cpp ${launchPulseServer}
          ${PROJECT_SOURCE_DIR}/Platform/Capture/tests/PulseTsanSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformCapture PlatformPermissions PlatformFoundation PlatformMovieTesting Qt6::Test
  LABELS gui audio MAIN gui)

# The one-copy guard in this process.
mbw_add_gtest(NAME LaunchSingleInstanceTests GROUP DelegateJoinedTests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LaunchSingleInstanceTest.cpp
  LINKS ${OVELTA_SHELL_PARTS}
  LABELS gui MAIN gui)

# The program itself started again while it runs, on the test services' X server and window manager.
pkg_check_modules(LAUNCH_ONE_COPY_XCB REQUIRED IMPORTED_TARGET xcb)
mbw_add_gtest(NAME LaunchOneCopyTests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LaunchOneCopyTest.cpp
  LINKS PkgConfig::LAUNCH_ONE_COPY_XCB PlatformMedia Qt6::Test
  LABELS x11 MAIN gui TIMEOUT 300)
if(TARGET LaunchOneCopyTests)
  # The program is made after this folder is read; the names resolve when the build is generated.
  add_dependencies(LaunchOneCopyTests ovelta-vidmixer)
  target_compile_definitions(LaunchOneCopyTests PRIVATE OVELTA_PROGRAM="$<TARGET_FILE:ovelta-vidmixer>")
endif()
