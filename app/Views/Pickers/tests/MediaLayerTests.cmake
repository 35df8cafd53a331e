# The media layer on its own, with what it needs of the shell, so that it also runs under the sanitizers without
# the whole shell compiled there: movies made at run time, played on a virtual clock while the decode thread works.
mbw_test_source(mediaLayer FILE ${PROJECT_SOURCE_DIR}/app/Views/Pickers/MediaLayer.cpp
  LINKS ${OVELTA_SHELL_LINKS} PlatformLayers PlatformMovie spdlog::spdlog)
mbw_add_gtest(NAME MediaLayerTests
  SOURCES MediaLayerTest.cpp ${mediaLayer} ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS ${OVELTA_SHELL_LINKS} PlatformLayers PlatformMovie PlatformMovieTesting PlatformDispatchTesting Qt6::Test
        spdlog::spdlog
  MAIN gui
  LABELS gui)

# The first-mouse overlay in windows on the test X server, clicked through the server.
pkg_check_modules(FIRST_MOUSE_TEST_XCB REQUIRED IMPORTED_TARGET xcb xcb-xtest)
mbw_test_source(firstMouseView FILE ${PROJECT_SOURCE_DIR}/app/Views/Pickers/FirstMouseView.cpp LINKS Qt6::Widgets)
mbw_add_gtest(NAME FirstMouseViewTests
  SOURCES FirstMouseViewTest.cpp ${firstMouseView} ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS Qt6::Widgets Qt6::Test MbwTestHttp PkgConfig::FIRST_MOUSE_TEST_XCB
  MAIN gui
  LABELS x11)
