# Application audio against the scripted switcher, level monitor and sheets, with real recordings read back; the
# move offer in temporary folders with a scripted administrator.
mbw_add_gtest(NAME DelegateAudioTests
  SOURCES AppAudioTest.cpp AppMoverTest.cpp AudioTestWorkspace.cpp
  LINKS ${OVELTA_SHELL_PARTS} MBWAudioCaptureAPITesting PlatformAudioHardware PlatformMovieTesting
        PlatformDispatchTesting spdlog::spdlog
  LABELS gui
  MAIN gui GROUP DelegateAudioJoinedTests)

# The same with the real switcher and level monitor on a private audio server.
mbw_test_source(delegatePulseServer FILE ${PROJECT_SOURCE_DIR}/Platform/AudioHardware/tests/PrivatePulseServer.cpp
  LINKS Qt6::Core PlatformFoundation)
mbw_add_gtest(NAME DelegateAppAudioServerTests
  SOURCES AppAudioOnServerTest.cpp ${delegatePulseServer}
    ${PROJECT_SOURCE_DIR}/Platform/Capture/tests/PulseTsanSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} HelperCommon_CaptureSink PlatformAudioHardware PlatformFoundation spdlog::spdlog
  LABELS gui audio
  MAIN gui GROUP DelegateAudioJoinedTests)

# End to end on a private server of each kind: another program's tone, the delegate's real switcher, a real
# recording read back (testing/AppAudioLevelRig.h, shared with bench/AppAudioLevelBench).
mbw_test_source(delegateLevelServer FILE ${PROJECT_SOURCE_DIR}/Platform/AudioHardware/tests/PrivatePulseServer.cpp
  LINKS Qt6::Core PlatformFoundation)
mbw_add_gtest(NAME DelegateAppAudioLevelTests
  SOURCES AppAudioLevelTest.cpp ${delegateLevelServer}
    ${PROJECT_SOURCE_DIR}/Platform/Capture/tests/PulseTsanSuppressions.cpp
  LINKS ${OVELTA_SHELL_PARTS} PlatformAudioHardware PlatformFoundation PlatformMovieTesting spdlog::spdlog
  LABELS gui audio
  MAIN gui GROUP DelegateAudioJoinedTests)
if(TARGET DelegateAppAudioLevelTests)
  add_dependencies(DelegateAudioJoinedTests MbwCaptureSinkSnippets)
  target_compile_definitions(DelegateAudioJoinedTests PRIVATE
    MBW_SNIPPET_BUILD_FOLDER="${PROJECT_BINARY_DIR}/MBWAudioHelperTool/audio-server")
endif()
# The mover's tests run the install script as shipped.
if(TARGET DelegateAudioTests)
  # Its scratch folders under the build folder: the script refuses an install folder below one others can write.
  target_compile_definitions(DelegateAudioJoinedTests PRIVATE MBW_INSTALL_BUNDLE_SCRIPT="${MBW_INSTALL_BUNDLE_SCRIPT}"
    MBW_MOVER_SCRATCH_FOLDER="${CMAKE_CURRENT_BINARY_DIR}")
endif()
