# Writes the CTest file of one GoogleTest program: one CTest test that runs the whole program in one process. Run
# after each link of the program (see mbw_add_gtest).
#   cmake -D EXE=... -D NAME=... -D CTEST_FILE=... -D LABELS=... -D ENV=... -D TIMEOUT=... -D LOCK=... [-D PER_SUITE=1]
#         [-D FILES=... -D GROUP_FILES=...] [-D LIST_TIMEOUT=seconds]
#         -P this
# A test program links most of the media and web stack, and loading it (its libraries' relocations, and the
# sanitizers' set-up) costs 0.3 to 2 CPU-seconds, more than most of its tests: a process per suite paid that about
# 1,070 times a full run, a process per program (one per suite under ThreadSanitizer, below) about 450 times. The
# programs are many enough to keep the cores busy, and a failing program's output names the failing tests.
# FILES (comma-joined) names the program's own sources when it is one of a group's (see mbw_add_gtest): the group's
# executable holds every program's cases, and each program takes those its own files define, listed with GoogleTest's
# JSON output, which gives each case's file. GROUP_FILES lists the sources of all the group's programs, each program's
# once: a case defined elsewhere would run in none of them, and one defined in a file that two of them take in both;
# either stops the build. So does a file of another program of the group that sets the whole process up before main
# (a global test environment, such as a sandbox made before any test): it would apply to this program's cases too.
cmake_policy(SET CMP0057 NEW)   # if(IN_LIST): a script starts with no policies set

# Runs the program to list its cases. Listing takes a fraction of a second, but once, in a cold run on two cores under
# the full build, a ThreadSanitizer program sat past the minute (hundreds of reruns never did it again), and that one
# stop failed the whole run: a listing that outlasts its minute is tried once more, and the build's log says so.
if(NOT LIST_TIMEOUT)
  set(LIST_TIMEOUT 60)
endif()
macro(list_cases)
  foreach(attempt 1 2)
    # The JSON file's path stays one argument whatever it holds (a list would split it at a semicolon).
    if(NOT json_file STREQUAL "")
      execute_process(COMMAND "${EXE}" --gtest_list_tests "--gtest_output=json:${json_file}"
                      OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT ${LIST_TIMEOUT})
    else()
      execute_process(COMMAND "${EXE}" --gtest_list_tests
                      OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT ${LIST_TIMEOUT})
    endif()
    if(NOT status MATCHES "timeout" OR attempt EQUAL 2)
      break()
    endif()
    message(WARNING "Listing the tests of ${EXE} did not end (${status}); trying again")
  endforeach()
endmacro()
set(suites "")
if(FILES)
  set(json_file "${CTEST_FILE}.list.json")
  file(REMOVE "${json_file}")
  list_cases()
  if(NOT status EQUAL 0 OR NOT EXISTS "${json_file}")
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "Listing the tests of ${EXE} failed (${status}):\n${listing}\n${errors}")
  endif()
  file(READ "${json_file}" json)
  file(REMOVE "${json_file}")
  string(REPLACE "," ";" own "${FILES}")
  set(known ${own})
  # GROUP_FILES holds each program's files once: a file of ours listed more than once is one that several programs
  # take, and a case defined there would run in each of them.
  set(shared "")
  if(GROUP_FILES AND EXISTS "${GROUP_FILES}")
    file(STRINGS "${GROUP_FILES}" group_files)
    list(APPEND known ${group_files})
    set(seen "")
    foreach(listed IN LISTS group_files)
      if(listed IN_LIST seen AND listed IN_LIST own)
        list(APPEND shared "${listed}")
      endif()
      if(NOT listed IN_LIST own AND NOT listed IN_LIST seen AND EXISTS "${listed}")
        file(STRINGS "${listed}" setups
             REGEX "AddGlobalTestEnvironment|registerBeforeAnyTest|register[A-Za-z]*Sandbox[ ]*\\(")
        if(setups)
          file(REMOVE "${CTEST_FILE}")
          message(FATAL_ERROR "'${listed}', of another program of ${NAME}'s group, sets up the whole process before "
                              "its tests, and ${NAME} does not take it: it would apply to ${NAME}'s cases too")
        endif()
      endif()
      list(APPEND seen "${listed}")
    endforeach()
  endif()
  string(JSON suite_count LENGTH "${json}" testsuites)
  set(suite_index 0)
  while(suite_index LESS suite_count)
    string(JSON suite GET "${json}" testsuites ${suite_index} name)
    string(JSON test_count LENGTH "${json}" testsuites ${suite_index} testsuite)
    set(mine "")
    set(test_index 0)
    while(test_index LESS test_count)
      string(JSON test GET "${json}" testsuites ${suite_index} testsuite ${test_index} name)
      string(JSON file ERROR_VARIABLE no_file GET "${json}" testsuites ${suite_index} testsuite ${test_index} file)
      if(file IN_LIST shared)
        file(REMOVE "${CTEST_FILE}")
        message(FATAL_ERROR "${suite}.${test} of ${EXE} is defined in '${file}', which several programs of its group "
                            "take: it would run in each of them")
      elseif(file IN_LIST own)
        list(APPEND mine "${suite}.${test}")
      elseif(NOT file IN_LIST known)
        file(REMOVE "${CTEST_FILE}")
        message(FATAL_ERROR "${suite}.${test} of ${EXE} is defined in '${file}', a file of none of its programs")
      endif()
      math(EXPR test_index "${test_index} + 1")
    endwhile()
    list(LENGTH mine mine_count)
    if(mine_count GREATER 0)
      list(APPEND suites "${suite}")
      set(count_${suite} ${mine_count})
      if(mine_count EQUAL test_count)
        set(filter_${suite} "${suite}.*")
      else()
        list(JOIN mine ":" filter_${suite})
      endif()
    endif()
    math(EXPR suite_index "${suite_index} + 1")
  endwhile()
else()
  set(json_file "")
  list_cases()
  if(NOT status EQUAL 0)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "Listing the tests of ${EXE} failed (${status}):\n${listing}\n${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ..." starts a suite; an indented line is one of its tests.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
      set(filter_${suite} "${suite}.*")
    elseif(suite AND line MATCHES "^  [^ ]")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
endif()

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
set(filters "")
foreach(suite IN LISTS suites)
  if(count_${suite} GREATER 0)
    if(PER_SUITE)
      add_ctest("${NAME}.${suite}" "${filter_${suite}}" ${count_${suite}})
    endif()
    list(APPEND filters "${filter_${suite}}")
  endif()
  math(EXPR total "${total} + ${count_${suite}}")
endforeach()
if(total GREATER 0 AND NOT PER_SUITE)
  if(FILES)
    list(JOIN filters ":" filter)
    add_ctest("${NAME}" "${filter}" ${total})
  else()
    add_ctest("${NAME}" "" ${total})
  endif()
endif()
file(WRITE "${CTEST_FILE}" "${script}")
# How many cases each CTest test holds, for the count scripts/test reports.
file(WRITE "${CTEST_FILE}.cases" "${cases}")
