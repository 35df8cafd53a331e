# Application audio against the scripted switcher, level monitor and sheets, with real recordings read back; the
# move offer in temporary folders with a scripted administrator.
mbw_add_gtest(NAME DelegateAudioTests
  SOURCES AppAudioTest.cpp AppMoverTest.cpp AudioTestWorkspace.cpp
  LINKS ${OVELTA_SHELL_PARTS} MBWAudioCaptureAPITesting PlatformAudioHardware PlatformMovieTesting
        PlatformDispatchTesting spdlog::spdlog
  LABELS gui
  MAIN gui)
