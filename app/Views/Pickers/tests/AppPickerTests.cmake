# The icon picker and the window finders: offscreen widgets and the in-memory window server on a virtual clock.
# Each program reaches Qt's thread pool (fonts, icons) and GIO: testing/X11ThreadSuppressions.cpp.
mbw_add_gtest(NAME AppPickerCoreTests GROUP PickerJoinedTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IconPickerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowFindersTest.cpp
          ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWindowServer PlatformDispatchTesting Qt6::Test
  MAIN gui
  LABELS gui)

# The application picker and its window offscreen: applications from desktop entries in a private XDG tree, windows
# from the in-memory window server on a virtual clock, launches recorded, a file manager on the private session bus.
# In no test group: the private XDG tree is the whole process's, made before any test runs (cmake/GTestSuites.cmake).
mbw_add_gtest(NAME AppPickerTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppPickerTest.cpp ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWindowServer PlatformWorkspace PlatformDispatchTesting
        Qt6::Test Qt6::DBus spdlog::spdlog
  MAIN gui
  LABELS gui dbus)

# The application picker in its own window on the test X server: "Open with" starts a test editor (a program of its
# own, from a desktop entry in a private XDG tree) and the preview shows that editor's window.
# In no test group, for its private XDG tree as above.
mbw_add_gtest(NAME AppPickerScreenTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AppPickerOnScreenTest.cpp ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWorkspace PlatformDispatchTesting Qt6::Test spdlog::spdlog
  MAIN gui
  LABELS x11)
if(TARGET AppPickerScreenTests)
  add_executable(AppPickerTestEditor ${CMAKE_CURRENT_LIST_DIR}/TestEditor.cpp
    ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp)
  mbw_target_defaults(AppPickerTestEditor)
  target_link_libraries(AppPickerTestEditor PRIVATE Qt6::Widgets)
  add_dependencies(AppPickerScreenTests AppPickerTestEditor)
  target_compile_definitions(AppPickerScreenTests PRIVATE
    APP_PICKER_TEST_EDITOR="$<TARGET_FILE:AppPickerTestEditor>")
endif()
