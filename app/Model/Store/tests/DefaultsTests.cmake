# The ready-made scene sets, the preview data and the general interface state.
mbw_add_gtest(NAME AppStoreDefaultsTests MAIN gui
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StoreDefaultsTest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/GeneralUIStateTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/PreviewDataTest.cpp
  LINKS ovelta-vidmixer_Store ovelta-vidmixer_Logging MBWVideo2 MBWStash PlatformAudioHardware PlatformCapture PlatformWindowServer PlatformFoundation PlatformDispatchTesting
        Qt6::Gui
  LABELS gui)
