# The world state, actions, reducers and the workspace document.
set(stateTestLinks ovelta-vidmixer_Store ovelta-vidmixer_Logging MBWVideo2 PlatformAudioHardware
    PlatformDispatchTesting spdlog::spdlog)

mbw_add_gtest(NAME AppStateTests
  SOURCES ActionCasePropertiesTest.cpp ReducersTest.cpp WorldStateTest.cpp RenderAndInterfaceStateTest.cpp
          StateTestSupport.cpp
  LINKS ${stateTestLinks}
  LABELS unit)
