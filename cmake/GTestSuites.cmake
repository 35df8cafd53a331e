# Writes the CTest file of one GoogleTest program: one CTest test that runs the whole program in one process. Run
# after each link of the program (see mbw_add_gtest).
#   cmake -D EXE=... -D NAME=... -D CTEST_FILE=... -D LABELS=... -D ENV=... -D TIMEOUT=... -D LOCK=... [-D PER_SUITE=1]
#         -P this
# A test program links most of the media and web stack, and loading it (its libraries' relocations, and the
# sanitizers' set-up) costs 0.3 to 2 CPU-seconds, more than most of its tests: a process per suite paid that about
# 1,070 times a full run, a process per program (one per suite under ThreadSanitizer, below) about 450 times. The
# programs are many enough to keep the cores busy, and a failing program's output names the failing tests.
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${status}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite/0.  # TypeParam = ..." starts a suite; an indented line is one of its tests.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  [^ ]")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

# Adds one CTest test to `script` and its case count to `cases`: NAME runs `filter` (empty: the whole program).
# Each test keeps its own allowance per case; a hang still ends within half an hour.
set(script "")
set(cases "")
function(add_ctest name filter count)
  math(EXPR timeout "${TIMEOUT} * ${count}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  string(APPEND cases "${name} ${count}\n")
  if(filter)
    string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  else()
    string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==])\n")
  endif()
  string(REPLACE "," ";" labels "${LABELS}")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] "
                       "ENVIRONMENT [==[${ENV}]==] TIMEOUT ${timeout}")
  if(LOCK)
    string(REPLACE "," ";" locks "${LOCK}")
    string(APPEND script " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  string(APPEND script ")\n")
  set(script "${script}" PARENT_SCOPE)
  set(cases "${cases}" PARENT_SCOPE)
endfunction()

# ThreadSanitizer ends a program that starts a thread in a child forked after threads have started, which some
# suites do only when others ran before them in the same process: under it, each suite runs in a process of its own.
set(total 0)
foreach(suite IN LISTS suites)
  if(count_${suite} GREATER 0 AND PER_SUITE)
    add_ctest("${NAME}.${suite}" "${suite}.*" ${count_${suite}})
  endif()
  math(EXPR total "${total} + ${count_${suite}}")
endforeach()
if(total GREATER 0 AND NOT PER_SUITE)
  add_ctest("${NAME}" "" ${total})
endif()
file(WRITE "${CTEST_FILE}" "${script}")
# How many cases each CTest test holds, for the count scripts/test reports.
file(WRITE "${CTEST_FILE}.cases" "${cases}")
