# Application audio against the scripted switcher, level monitor and sheets, with real recordings read back; the
# move offer in temporary folders with a scripted administrator.
# AudioTestStandIns.cpp stands in for the delegate's constructor and the workspace controller until their code is
# in this tree (the headers are run through moc here for the same reason).
mbw_add_gtest(NAME DelegateAudioTests
  SOURCES AppAudioTest.cpp AppMoverTest.cpp AudioTestStandIns.cpp
          ${PROJECT_SOURCE_DIR}/app/Delegate/AppDelegate.h
          ${PROJECT_SOURCE_DIR}/app/Views/Workspace/GeneralWindowController.h
          ${PROJECT_SOURCE_DIR}/app/Views/Workspace/WorkspaceController.h
  LINKS ${OVELTA_SHELL_PARTS} MBWAudioCaptureAPITesting PlatformAudioHardware PlatformMovieTesting
        PlatformDispatchTesting spdlog::spdlog
  LABELS gui
  MAIN gui)
if(TARGET DelegateAudioTests)
  set_target_properties(DelegateAudioTests PROPERTIES AUTOMOC ON AUTOMOC_COMPILER_PREDEFINES OFF)
endif()
