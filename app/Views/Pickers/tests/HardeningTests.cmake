# The pickers against hostile outside input (window titles, search patterns, dropped addresses) and against
# observers that end them from inside their own signals: offscreen widgets and the in-memory window server on a
# virtual clock, applications from desktop entries in a private XDG tree.
# In no test group: the private XDG tree is the whole process's, made before any test runs (cmake/GTestSuites.cmake).
mbw_add_gtest(NAME PickerHardeningTests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PickerHardeningTest.cpp ${PROJECT_SOURCE_DIR}/testing/X11ThreadSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformWindowCapture PlatformWindowServer PlatformWorkspace PlatformDispatchTesting
        Qt6::Test spdlog::spdlog
  MAIN gui
  LABELS gui)
