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
