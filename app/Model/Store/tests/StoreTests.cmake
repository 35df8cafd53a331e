# The store, its middleware, slices, bindings, default scene sets and preview data.
# StateTestSupport.cpp puts the scripted audio hardware under every test (a new state names the default-output
# proxy; no audio server and no client thread). The remove buttons' image needs a GUI application (offscreen).
mbw_add_gtest(NAME OveltaVidmixStoreTests
  SOURCES OveltaVidmixStoreTest.cpp SlicesTest.cpp LayoutMiddlewareTest.cpp StoreBindingsTest.cpp AnalyticsTest.cpp
          DocumentAutosaveTest.cpp DocumentSourceValuesStoreTest.cpp
          ${stateTestSupport}
  LINKS ovelta-vidmixer_Store ovelta-vidmixer_Logging MBWVideo2 MBWShared2 PlatformAudioHardware
        PlatformDispatchTesting PlatformMovieTesting spdlog::spdlog
  MAIN gui
  LABELS gui)
if(TARGET OveltaVidmixStoreTests)
  # The document's handling in a process of its own that the kill tests end.
  add_executable(DocumentKillChild DocumentKillChild.cpp)
  mbw_target_defaults(DocumentKillChild)
  target_link_libraries(DocumentKillChild PRIVATE ovelta-vidmixer_Store ovelta-vidmixer_Logging MBWVideo2 MBWShared2
                        MBWStash PlatformAudioHardware PlatformDispatchTesting Qt6::Core ${CMAKE_DL_LIBS})
  add_dependencies(OveltaVidmixStoreTests DocumentKillChild)
  target_compile_definitions(OveltaVidmixStoreTests PRIVATE DOCUMENT_KILL_CHILD="$<TARGET_FILE:DocumentKillChild>")
endif()
