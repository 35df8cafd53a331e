# The store, its middleware, slices, bindings, default scene sets and preview data.
# The remove buttons' image needs a GUI application (offscreen).
mbw_add_gtest(NAME OveltaVidmixStoreTests
  SOURCES OveltaVidmixStoreTest.cpp SlicesTest.cpp LayoutMiddlewareTest.cpp StoreBindingsTest.cpp AnalyticsTest.cpp
  LINKS ovelta-vidmixer_Store ovelta-vidmixer_Logging MBWVideo2 MBWShared2 PlatformDispatchTesting spdlog::spdlog
  MAIN gui
  LABELS gui)
