# Launch, quit and the main menu against the real store and document, in a temporary home.
mbw_add_gtest(NAME LaunchTests GROUP DelegateJoinedTests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/NamingTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/LaunchTest.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformMovieTesting Qt6::Test
  LABELS gui MAIN gui)
