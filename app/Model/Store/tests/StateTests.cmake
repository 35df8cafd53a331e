# The world state, actions, reducers and the workspace document.
set(stateTestLinks ovelta-vidmixer_Store ovelta-vidmixer_Logging MBWVideo2 PlatformAudioHardware
    PlatformDispatchTesting spdlog::spdlog)
# The scripted audio hardware and state helpers, compiled once for the three programs that take them.
mbw_test_source(stateTestSupport FILE StateTestSupport.cpp LINKS ${stateTestLinks})

mbw_add_gtest(NAME AppStateTests
  SOURCES ActionCasePropertiesTest.cpp ReducersTest.cpp WorldStateTest.cpp RenderAndInterfaceStateTest.cpp
          ${stateTestSupport}
  LINKS ${stateTestLinks}
  LABELS unit GROUP AppStateJoinedTests)

# Real files in a temporary data folder, and the round-trip program run on one; movies, pictures and PDF documents
# the inputs name, made by the tests.
mbw_add_gtest(NAME AppDocumentTests
  SOURCES WorldDocumentTest.cpp WorldDocumentLoadTest.cpp DocumentSourceValuesTest.cpp ${stateTestSupport}
  LINKS ${stateTestLinks} Qt6::Core PlatformMovieTesting
  LABELS unit GROUP AppStateJoinedTests)

if(TARGET AppDocumentTests)
  # Reads a "settings.json" and prints what the writer writes back.
  add_executable(SettingsRoundTrip SettingsRoundTrip.cpp)
  mbw_target_defaults(SettingsRoundTrip)
  target_link_libraries(SettingsRoundTrip PRIVATE ovelta-vidmixer_Store ovelta-vidmixer_Logging MBWVideo2 Qt6::Core)
  add_dependencies(AppStateJoinedTests SettingsRoundTrip)
  target_compile_definitions(AppStateJoinedTests PRIVATE SETTINGS_ROUND_TRIP="$<TARGET_FILE:SettingsRoundTrip>")
endif()
