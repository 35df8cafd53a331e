# The CTest entries that cmake/GTestSuites.cmake writes for a program of a test group: a stand-in program lists made-up
# cases with the files that define them, as GoogleTest's JSON listing gives them, and each program must take the cases
# of its own files only, whole suites as one pattern, and stop the build on a case of a file no program of the group
# holds or several of them take.
# usage: cmake -D SOURCE_ROOT=<tree> -D SCRATCH=<empty folder> -P GTestSuitesTest.cmake
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE "${SCRATCH}")
set(dir "${SCRATCH}/group with space")
set(a "${dir}/ATest.cpp")
set(b "${dir}/BTest.cpp")
set(helper "${dir}/Helper.cpp")
set(stray "${dir}/Stray.cpp")
# listing(NAME CASES...): a stand-in program whose cases are SUITE.TEST@FILE.
function(listing name)
  set(json "{\n  \"testsuites\": [")
  set(suites "")
  foreach(entry ${ARGN})
    string(REGEX MATCH "^([^.]+)\\.([^@]+)@(.*)$" _ "${entry}")
    if(NOT CMAKE_MATCH_1 IN_LIST suites)
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
    list(APPEND cases_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}@${CMAKE_MATCH_3}")
  endforeach()
  set(suiteSeparator "")
  foreach(suite ${suites})
    string(APPEND json "${suiteSeparator}\n    {\"name\": \"${suite}\", \"testsuite\": [")
    set(caseSeparator "")
    foreach(case ${cases_${suite}})
      string(REGEX MATCH "^([^@]+)@(.*)$" _ "${case}")
      # GoogleTest escapes the slashes.
      string(REPLACE "/" "\\/" file "${CMAKE_MATCH_2}")
      string(APPEND json "${caseSeparator}{\"name\": \"${CMAKE_MATCH_1}\", \"file\": \"${file}\", \"line\": 1}")
      set(caseSeparator ", ")
    endforeach()
    string(APPEND json "]}")
    set(suiteSeparator ",")
  endforeach()
  string(APPEND json "\n  ]\n}\n")
  file(WRITE "${dir}/${name}.json" "${json}")
  file(WRITE "${dir}/${name}"
       "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --gtest_output=json:*) cp \"${dir}/${name}.json\" \"\${a#--gtest_output=json:}\";; esac; done\n")
  file(CHMOD "${dir}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

set(failures 0)
# run(NAME PROGRAM PER_SUITE FILES EXPECTED...): EXPECTED is "FAILS", or the add_test lines' test names and filters
# ("name=filter"), in order.
function(run name program perSuite files)
  string(REPLACE ";" "," files "${files}")
  if(NOT listTimeout)
    set(listTimeout 10)
  endif()
  if(NOT ctestDir)
    set(ctestDir "${dir}")
  endif()
  set(ctest "${ctestDir}/${name}_suites.cmake")
  file(REMOVE "${ctest}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "EXE=${dir}/${program}" -D "NAME=${name}" -D "CTEST_FILE=${ctest}"
                          -D "LABELS=unit" -D "ENV=" -D "TIMEOUT=10" -D "LOCK=" -D "PER_SUITE=${perSuite}"
                          -D "FILES=${files}" -D "GROUP_FILES=${dir}/group.files" -D "LIST_TIMEOUT=${listTimeout}"
                          -P "${SOURCE_ROOT}/cmake/GTestSuites.cmake"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(got "")
  if(NOT status EQUAL 0)
    set(got FAILS)
    if(EXISTS "${ctest}")
      set(got "FAILS but left ${ctest}")
    endif()
  else()
    file(STRINGS "${ctest}" lines REGEX "^add_test")
    foreach(line ${lines})
      string(REGEX MATCH "^add_test\\(\\[==\\[([^]]*)\\]==\\] \\[==\\[[^]]*\\]==\\] \\[==\\[--gtest_filter=([^]]*)\\]==\\]\\)$"
             matched "${line}")
      if(matched)
        list(APPEND got "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
      else()
        list(APPEND got "unexpected line: ${line}")
      endif()
    endforeach()
  endif()
  if(NOT got STREQUAL "${ARGN}")
    message(SEND_ERROR "${name}: expected '${ARGN}', got '${got}'\n${err}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# Each program's files once: Helper.cpp and Support.cpp belong to both programs; only Helper.cpp defines cases.
set(support "${dir}/Support.cpp")
file(WRITE "${dir}/group.files" "${a}\n${helper}\n${support}\n${b}\n${helper}\n${support}\n")
# Suite Shared has a case in each program's file.
listing(joined Own.One@${a} Own.Two@${a} Shared.FromA@${a} Shared.FromB@${b} Other.Only@${b})
listing(stray Own.One@${a} Lost.Case@${stray})
listing(twice Own.One@${a} Other.Only@${b} Helped.Case@${helper})

run(WholeSuitesAsPatternsAndASharedSuiteByName joined 0 "${a};${helper};${support}" "WholeSuitesAsPatternsAndASharedSuiteByName=Own.*:Shared.FromA")
run(TheOtherProgramTakesTheRest joined 0 "${b};${helper};${support}" "TheOtherProgramTakesTheRest=Shared.FromB:Other.*")
run(PerSuiteEntriesUnderThreadSanitizer joined 1 "${a};${helper};${support}"
    "PerSuiteEntriesUnderThreadSanitizer.Own=Own.*" "PerSuiteEntriesUnderThreadSanitizer.Shared=Shared.FromA")
run(ACaseOfNoProgramOfTheGroupStopsTheBuild stray 0 "${a}" FAILS)
# A case in a file both programs take would run in each.
run(ACaseOfAFileTwoProgramsTakeStopsTheBuild twice 0 "${a};${helper};${support}" FAILS)
run(ACaseOfAFileTwoProgramsTakeStopsTheOthersBuildToo twice 0 "${b};${helper};${support}" FAILS)

# A process-wide setup (a global test environment) in a file of one program only stops the others' builds; one
# that every program of the group takes is theirs alike.
set(sandboxed "${dir}/SandboxedTest.cpp")
file(WRITE "${a}" "TEST(Own, One) {}\n")
file(WRITE "${b}" "TEST(Other, Only) {}\n")
file(WRITE "${sandboxed}" "const bool registered = [] {\n    registerPickerSandbox();\n    return true;\n}();\n")
file(WRITE "${support}" "auto* const env = ::testing::AddGlobalTestEnvironment(new Scripted);\n")
file(WRITE "${dir}/group.files" "${a}\n${support}\n${b}\n${support}\n${sandboxed}\n${support}\n")
listing(setup Own.One@${a} Other.Only@${b} Boxed.Case@${sandboxed})
run(ASetupOfAnotherProgramStopsTheBuild setup 0 "${a};${support}" FAILS)
run(ASetupOfAnotherProgramStopsTheOthersBuildToo setup 0 "${b};${support}" FAILS)
run(TheProgramWhoseSetupItIsTakesItsOwn setup 0 "${sandboxed};${support}" "TheProgramWhoseSetupItIsTakesItsOwn=Boxed.*")
file(WRITE "${dir}/group.files" "${a}\n${support}\n${b}\n${support}\n")
listing(setupShared Own.One@${a} Other.Only@${b})
run(ASetupInAFileEveryProgramTakes setupShared 0 "${a};${support}" "ASetupInAFileEveryProgramTakes=Own.*")

# A listing that does not end is tried once more: one that ends the second time gives the program's cases, one that
# never ends stops the build.
file(WRITE "${a}" "TEST(Own, One) {}\n")
file(WRITE "${dir}/group.files" "${a}\n")
listing(slowOnce Own.One@${a})
file(RENAME "${dir}/slowOnce" "${dir}/slowOnceListing")
file(WRITE "${dir}/slowOnce"
     "#!/bin/sh\nif [ ! -e \"${dir}/slowOnce.tried\" ]; then : > \"${dir}/slowOnce.tried\"; exec sleep 30; fi\n"
     "exec \"${dir}/slowOnceListing\" \"$@\"\n")
file(WRITE "${dir}/neverEnds" "#!/bin/sh\nexec sleep 30\n")
file(CHMOD "${dir}/slowOnce" "${dir}/neverEnds" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(listTimeout 1)
run(AListingThatHangsOnceIsTriedAgain slowOnce 0 "${a}" "AListingThatHangsOnceIsTriedAgain=Own.*")
run(AListingThatNeverEndsStopsTheBuild neverEnds 0 "${a}" FAILS)
set(listTimeout "")

# A build folder whose path holds a semicolon (CMake's list separator): the listing is written where it was asked
# for, not to a file cut off at the semicolon.
set(ctestDir "${SCRATCH}/build;folder")
file(MAKE_DIRECTORY "${ctestDir}")
set(before ${failures})
run(ABuildFolderWithASemicolonInItsPath slowOnceListing 0 "${a}" "ABuildFolderWithASemicolonInItsPath=Own.*")
if(EXISTS "${SCRATCH}/build")
  message(SEND_ERROR "ABuildFolderWithASemicolonInItsPath: the listing went to ${SCRATCH}/build")
  if(failures EQUAL before)
    math(EXPR failures "${failures} + 1")
  endif()
endif()
set(ctestDir "")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
# Its lists of cases would otherwise sit in the build folder among the real programs' (scripts/test counts those).
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "13 cases passed")
