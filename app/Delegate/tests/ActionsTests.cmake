# The delegate's menu actions over a real store, real renderers writing real movies, and the window classes.
# Until their owners' code is in the tree, minimal stand-ins keep the contract of the shared headers.
set(actions_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/ActionsFixture.h
  ${CMAKE_CURRENT_SOURCE_DIR}/RecordingActionsTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SceneActionsTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StoryboardLayoutTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StreamMenuTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/WindowActionsTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MenuValidationTest.cpp)
set(actions_moc_headers)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/app/Delegate/AppDelegate.cpp)
  list(APPEND actions_sources ${CMAKE_CURRENT_SOURCE_DIR}/standins/DelegateStandIn.cpp)
  list(APPEND actions_moc_headers ${PROJECT_SOURCE_DIR}/app/Delegate/AppDelegate.h)
endif()
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/app/Delegate/AppDelegateAppAudio.cpp)
  list(APPEND actions_sources ${CMAKE_CURRENT_SOURCE_DIR}/standins/AudioStandIn.cpp)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/MBWAudioCaptureAPI/Device/Placeholder.cpp)
  list(APPEND actions_sources ${CMAKE_CURRENT_SOURCE_DIR}/standins/AudioPartsStandIn.cpp)
endif()
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/app/Views/Workspace/WorkspaceController.cpp)
  list(APPEND actions_sources ${CMAKE_CURRENT_SOURCE_DIR}/standins/WindowsStandIn.cpp)
  list(APPEND actions_moc_headers ${PROJECT_SOURCE_DIR}/app/Views/Workspace/GeneralWindowController.h
       ${PROJECT_SOURCE_DIR}/app/Views/Workspace/PresentationWindowController.h
       ${PROJECT_SOURCE_DIR}/app/Views/Workspace/WorkspaceController.h)
endif()
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/app/Views/Helpers/WorldDataView.cpp)
  list(APPEND actions_sources ${CMAKE_CURRENT_SOURCE_DIR}/standins/WorldDataViewStandIn.cpp)
  list(APPEND actions_moc_headers ${PROJECT_SOURCE_DIR}/app/Views/Helpers/WorldDataView.h)
endif()
# moc sees only the project and Qt: the compiler's own headers, which AUTOMOC would hand it, are C++20 it cannot
# read, and it needs none of them.
set(actions_mocs)
if(actions_moc_headers)
  qt_wrap_cpp(actions_mocs ${actions_moc_headers} OPTIONS -DQT_NO_KEYWORDS)
endif()
mbw_add_gtest(NAME OveltaActionsTests MAIN gui
  SOURCES ${actions_sources} ${actions_mocs}
  LINKS ${OVELTA_SHELL_PARTS} PlatformMovieTesting PlatformDispatchTesting spdlog::spdlog
  LABELS gui
  TIMEOUT 300)
