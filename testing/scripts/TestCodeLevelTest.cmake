# The test-code level check (TestCodeLevel.cmake) over made-up compile commands of a checkout that lies in a folder
# named tests/: a product file at the tests' level is still found, a test's own file and the test header set's own
# unit (written at the top of the build folder) still pass.
# usage: cmake -D SOURCE_ROOT=<tree> -D SCRATCH=<empty folder> -P TestCodeLevelTest.cmake
set(tree "${SCRATCH}/tests/checkout")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${tree}/build")
# run(NAME EXPECTED_EXIT_ZERO SOURCE...): each source compiled at -O0 beside one library file at -O1.
function(run name passes)
  set(json "[\n{\n  \"command\": \"/usr/bin/c++ -O1 -c ${tree}/Lib/Lib.cpp\",\n  \"file\": \"x\"\n}")
  foreach(source IN LISTS ARGN)
    string(APPEND json ",\n{\n  \"command\": \"/usr/bin/c++ -O1 -O0 -c ${tree}/${source}\",\n  \"file\": \"x\"\n}")
  endforeach()
  file(WRITE "${tree}/build/compile_commands.json" "${json}\n]\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "COMMANDS=${tree}/build/compile_commands.json" -D LEVEL=-O0
                          -D "SOURCE_ROOT=${tree}" -D "BUILD_ROOT=${tree}/build"
                          -P "${SOURCE_ROOT}/testing/scripts/TestCodeLevel.cmake"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(passes AND NOT result EQUAL 0)
    message(SEND_ERROR "${name}: refused test code")
  elseif(NOT passes AND result EQUAL 0)
    message(SEND_ERROR "${name}: passed code under test at the tests' level")
  endif()
endfunction()
run(ProductFileAtTheTestsLevel FALSE Lib/Player.cpp)
run(TestFileAtTheTestsLevel TRUE Lib/tests/PlayerTest.cpp)
run(TestHeaderSetAtTheBuildRoot TRUE build/MbwPch_test.cpp)
run(ProductFileNamedLikeTheHeaderSet FALSE Lib/NotMbwPch_test.cpp)
