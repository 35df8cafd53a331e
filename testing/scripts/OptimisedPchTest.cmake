# An optimised build takes the precompiled header sets: Qt's packages define QT_NO_DEBUG there, and a header set made
# without it is rejected (an error under -Werror), which once broke every Release build while the Debug-built tests
# passed. Configures the tree as Release, narrowed to one small library, and builds that library.
# usage: cmake -D SOURCE_ROOT=<tree> -D CXX=<compiler> -D SCRATCH=<empty folder> -P OptimisedPchTest.cmake
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_ROOT}" -B "${SCRATCH}" -G Ninja "-DCMAKE_CXX_COMPILER=${CXX}"
          -DCMAKE_BUILD_TYPE=Release -DMBW_PCH=ON -DMBW_BUILD_TESTS=OFF -DMBW_BUILD_BENCH=OFF -DMBW_ONLY=Platform/Dispatch
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring a Release build failed:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}" --target PlatformDispatch
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a Release build with precompiled headers failed:\n${output}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
