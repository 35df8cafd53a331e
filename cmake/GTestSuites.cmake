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

# ThreadSanitizer ends a program that starts a thread in a child forked after threads have started, which some
# suites do only when others ran before them in the same process: under it, each suite runs in a process of its own.
if(PER_SUITE)
  set(script "")
  set(cases "")
  foreach(suite IN LISTS suites)
    if(count_${suite} EQUAL 0)
      continue()
    endif()
    math(EXPR timeout "${TIMEOUT} * ${count_${suite}}")
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    set(name "${NAME}.${suite}")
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
  file(WRITE "${CTEST_FILE}.cases" "${cases}")
  return()
endif()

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
