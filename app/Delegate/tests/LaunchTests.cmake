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
