# A program of a test group may be the only one of its group that a build wants (MBW_TESTS_ONLY): what its sources
# need from the build reaches the group's executable then too. The shell's pictures folder (SHELL_SCREENSHOTS) was
# given to the group only when the end-to-end program, the first of the group, was wanted, and a build of the other
# two alone did not compile. Configures the tree with those two programs only and reads the compile commands.
# usage: cmake -D SOURCE_ROOT=<tree> -D CXX=<compiler> -D SCRATCH=<empty folder> -P GroupMemberAloneTest.cmake
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_ROOT}" -B "${SCRATCH}" -G Ninja "-DCMAKE_CXX_COMPILER=${CXX}"
          -DCMAKE_BUILD_TYPE=Debug -DMBW_BUILD_BENCH=OFF "-DMBW_TESTS_ONLY=ShellInUseTests;ShellPlacementTests"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with two of the shell's grouped programs failed:\n${output}")
endif()
file(READ "${SCRATCH}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
set(compiles 0)
set(index 0)
while(index LESS count)
  string(JSON command GET "${commands}" ${index} command)
  string(JSON output ERROR_VARIABLE noOutput GET "${commands}" ${index} output)
  if(noOutput)
    set(output "${command}")
  endif()
  if(output MATCHES "/ShellJoinedTests\\.dir/")
    math(EXPR compiles "${compiles} + 1")
    if(NOT command MATCHES "-DSHELL_SCREENSHOTS=")
      string(JSON file GET "${commands}" ${index} file)
      message(FATAL_ERROR "${file} of ShellJoinedTests compiles without SHELL_SCREENSHOTS:\n${command}")
    endif()
  endif()
  math(EXPR index "${index} + 1")
endwhile()
if(compiles EQUAL 0)
  message(FATAL_ERROR "no compile of ShellJoinedTests in ${SCRATCH}/compile_commands.json")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
