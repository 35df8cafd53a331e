# Writes the CTest file of one GoogleTest program: one CTest test that runs the whole program in one process. Run
# after each link of the program (see mbw_add_gtest).
#   cmake -D EXE=... -D NAME=... -D CTEST_FILE=... -D LABELS=... -D ENV=... -D TIMEOUT=... -D LOCK=... -P this
# A test program links most of the media and web stack, and loading it (its libraries' relocations, and the
# sanitizers' set-up) costs 0.3 to 2 CPU-seconds, more than most of its tests: a process per suite paid that about
# 1,070 times a full run, a process per program pays it about 280 times. The programs are many enough to keep the
# cores busy, and a failing program's output names the failing tests.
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

set(total 0)
foreach(suite IN LISTS suites)
  math(EXPR total "${total} + ${count_${suite}}")
endforeach()
set(script "")
set(cases "")
if(total GREATER 0)
  # Each test keeps its own allowance; a hang still ends within half an hour.
  math(EXPR timeout "${TIMEOUT} * ${total}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  string(APPEND cases "${NAME} ${total}\n")
  string(APPEND script "add_test([==[${NAME}]==] [==[${EXE}]==])\n")
  string(REPLACE "," ";" labels "${LABELS}")
  string(APPEND script "set_tests_properties([==[${NAME}]==] PROPERTIES LABELS [==[${labels}]==] "
                       "ENVIRONMENT [==[${ENV}]==] TIMEOUT ${timeout}")
  if(LOCK)
    string(REPLACE "," ";" locks "${LOCK}")
    string(APPEND script " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  string(APPEND script ")\n")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
# How many cases the program holds, for the count scripts/test reports.
file(WRITE "${CTEST_FILE}.cases" "${cases}")
