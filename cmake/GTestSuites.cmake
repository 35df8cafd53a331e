# Writes the CTest file of one GoogleTest program: one CTest test per test suite, which runs that suite's tests in
# one process. Run after each link of the program (see mbw_add_gtest).
#   cmake -D EXE=... -D PREFIX=... -D CTEST_FILE=... -D LABELS=... -D ENV=... -D TIMEOUT=... -D LOCK=... -P this
# A test program links most of the media and web stack, and loading it costs far more than most of its tests: one
# process per suite keeps CTest's parallelism and its report per suite while paying that load a few hundred times
# instead of thousands. A failing suite's output names the failing tests.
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

set(script "")
set(cases "")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  # Each test keeps its own allowance; a hang still ends within half an hour.
  math(EXPR timeout "${TIMEOUT} * ${count_${suite}}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  set(name "${PREFIX}${suite}")
  string(APPEND cases "${name} ${count_${suite}}\n")
  string(APPEND script "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(REPLACE "," ";" labels "${LABELS}")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] "
                       "ENVIRONMENT [==[${ENV}]==] TIMEOUT ${timeout}")
  if(LOCK)
    string(REPLACE "," ";" locks "${LOCK}")
    string(APPEND script " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
# How many cases each suite holds, for the count scripts/test reports.
file(WRITE "${CTEST_FILE}.cases" "${cases}")
