# Shared build rules: warnings, sanitizers, test registration.

# Our own code builds warning-free.
set(MBW_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# Clang before 17 ends a temporary made before a consteval call (our loggers' format strings) at the end of the
# block instead of the statement, and a later `case` label then destroys one never made (its bug 60709): such a
# build crashes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  message(FATAL_ERROR "Clang ${CMAKE_CXX_COMPILER_VERSION} miscompiles this tree's logging calls: use Clang 17 or "
                      "later, or GCC")
endif()
# Clang takes `typeid(*pointer)` of a smart pointer for an expression with side effects (operator* is a call): the
# way we ask for a stream's or layer's exact class.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND MBW_WARNINGS -Wno-potentially-evaluated-expression)
  # Clang rejects a precompiled header made without the -pthread its user compiles with (Qt's targets bring it):
  # every unit of ours compiles with it, header sets included.
  add_compile_options(-pthread)
  # libstdc++ before 13 calls its own deprecated std::get_temporary_buffer from std::stable_sort without hiding the
  # warning from Clang. GCC builds still report deprecated calls of ours.
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <version>\n#if defined(__GLIBCXX__) && _GLIBCXX_RELEASE < 13\n#error\n#endif\nint main() {}"
                            MBW_LIBSTDCXX_HIDES_OWN_DEPRECATIONS)
  if(NOT MBW_LIBSTDCXX_HIDES_OWN_DEPRECATIONS)
    list(APPEND MBW_WARNINGS -Wno-deprecated-declarations)
  endif()
endif()
# GCC 12 reports -Wrestrict inside std::string's own copies (char_traits::copy inlined into replace/operator+) once
# it optimises at -O2 and above: a known false report of that compiler (its bug 105329, still there in 12.3), which
# with -Werror breaks every optimised build. Only that warning, only for GCC 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND MBW_WARNINGS -Wno-restrict)
endif()

# The many test programs each link large parts of the libraries with their debug information: lld links them in
# about half the time of the default linker, with the same result.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" MBW_HAVE_LLD)
if(MBW_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Our shared libraries call the functions they define themselves directly, not through their procedure linkage table:
# a program that loads them would otherwise take those calls over with its own copies of the inline functions they
# share (the standard library's, Qt's, nlohmann/json's), and a test program's copies are at -O0 (MBW_TEST_CODE_FLAGS):
# a document test spent three quarters of its time in them. Functions only: an inline function's static data stays
# one object in the whole process. Qt's own libraries link the same way, and so do modules loaded into a program.
add_link_options("$<$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>:-Wl,-Bsymbolic-functions>")

# GCC collects its own garbage from a heap of 128 MB on: our larger translation units cross that many times, and a
# compile spends about a tenth less CPU when the first collection waits for 1 GB. That costs up to about 0.8 GB more
# a compiler run, so only where each job of the build has 2.5 GB of memory (every one may take that much at once):
# the memory of a container or CI job with a limit of its own, not the machine's, and the jobs the build runs, not
# the machine's cores: a build held to two cores of a large machine runs two (cmake/BuildMemory.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/BuildMemory.cmake)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  mbw_build_memory_mb(mbw_memory_mb)
  mbw_build_jobs(mbw_jobs)
  math(EXPR mbw_memory_needed_mb "2560 * ${mbw_jobs}")
  if(mbw_memory_mb GREATER_EQUAL mbw_memory_needed_mb)
    add_compile_options(--param=ggc-min-heapsize=1048576)
  endif()
endif()

# GCC names the sanitizer a build runs under with __SANITIZE_THREAD__ or __SANITIZE_ADDRESS__, and our code and
# tests ask for those (Clang answers only __has_feature): under Clang the build names them the same way.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(MBW_SANITIZE STREQUAL "thread")
    add_compile_definitions(__SANITIZE_THREAD__=1)
  elseif(MBW_SANITIZE STREQUAL "address")
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
endif()

if(MBW_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Clang's runtime stops on the clone Qt starts processes with: every program gets a clone of ours in front of it
  # (testing/ThreadSanitizerClone.cpp; mbw_link_into_programs, once all targets are made). An object library: a
  # program links its object whatever it references.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_library(MbwThreadSanitizerClone OBJECT "${CMAKE_CURRENT_LIST_DIR}/../testing/ThreadSanitizerClone.cpp")
    target_compile_options(MbwThreadSanitizerClone PRIVATE ${MBW_WARNINGS})
  endif()
elseif(MBW_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(MBW_SANITIZE STREQUAL "undefined")
  add_compile_options(-fsanitize=undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=undefined)
elseif(MBW_SANITIZE)
  message(FATAL_ERROR "MBW_SANITIZE: no sanitizer '${MBW_SANITIZE}' (address, thread or undefined)")
endif()

# Unity builds: each target compiles its sources in batches, one compiler run a batch. A translation unit of ours
# spends most of its time reading the same Qt, GoogleTest and standard headers and emitting the same inline code;
# a batch pays that once. Sources of one target therefore share one namespace scope: helpers private to a file
# need names of their own. At 32 nearly every target is one batch (a cold build compiles its shared headers and
# templates once per target); MBW_UNITY_BATCH=0 compiles file by file (as an editor's compile database wants).
set(MBW_UNITY_BATCH 32 CACHE STRING "Sources per unity batch; 0 compiles each source on its own")
if(MBW_UNITY_BATCH GREATER 0)
  # A batch includes its sources from one file, and GCC takes a type from an unnamed namespace used by a type of an
  # included file for a fault of a header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND MBW_WARNINGS -Wno-subobject-linkage)
  endif()
endif()

# Compile options for the test programs' own sources, after the build type's: the builds for tests compile them
# at -O0 (scripts/build). A test's own code runs little, and under a sanitizer optimising it costs the build more
# than anything else; the libraries under test keep the build type's level.
set(MBW_TEST_CODE_FLAGS "" CACHE STRING "Compile options for test programs' own sources")

include(${CMAKE_CURRENT_LIST_DIR}/Pch.cmake)

# Applies the project's compile rules to one of our own targets. PCH: the precompiled header set it takes (lib or
# test; none by default).
function(mbw_target_defaults target)
  cmake_parse_arguments(ARG "" "PCH" "" ${ARGN})
  if(MBW_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MBW_UNITY_BATCH})
  endif()
  target_compile_options(${target} PRIVATE ${MBW_WARNINGS})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
  if(NOT ARG_PCH)
    set(ARG_PCH lib)
  endif()
  if(ARG_PCH STREQUAL "test")
    target_compile_options(${target} PRIVATE ${MBW_TEST_CODE_FLAGS})
  endif()
  mbw_use_pch(${target} ${ARG_PCH})
endfunction()

# A library of ours. mbw_library(NAME [SHARED|STATIC] SOURCES ... LINKS ...)
function(mbw_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC" "" "SOURCES;LINKS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  mbw_target_defaults(${name})
  mbw_only_when_needed(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# A GoogleTest binary, registered with CTest one test suite at a time.
#   mbw_add_gtest(NAME name SOURCES ... LINKS ... LABELS unit|gui|x11|audio|dbus [MAIN core|gui|own]
#                 [TIMEOUT seconds] [GROUP group])
# Labels say what a test needs; scripts/test-services starts it. `gui` runs Qt on its offscreen platform.
# MAIN picks the test's main(): `core` (default) makes a QCoreApplication, `gui` a QApplication (on the offscreen
# platform, or on the DISPLAY for an `x11` test), `own` none (the sources bring their own main).
# GROUP: the programs of a group compile and link as one executable (named after the group), and each still runs as
# its own CTest test, with its labels, locks and allowance, over the cases of its own sources only. Each of the
# application's test units compiles the store's and the views' templates again; joined, a folder's programs compile
# them once. Only programs with the same MAIN whose sources set nothing up for the whole process (a global test
# environment, a sandbox made before main) may share a group, and no two of them may take the same product file
# once alone and once within its part. `name` stays a target that builds the group.
function(mbw_add_gtest)
  if(NOT MBW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT;MAIN;GROUP" "SOURCES;LINKS;LABELS" ${ARGN})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/tests$" "" folder "${folder}")
  mbw_test_wanted("${folder}" ${ARG_NAME} wanted)
  if(NOT wanted)
    return()
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN core)
  endif()
  set(testMain "")
  if(ARG_MAIN STREQUAL "core")
    set(testMain MbwTestMainCore)
  elseif(ARG_MAIN STREQUAL "gui" AND "x11" IN_LIST ARG_LABELS)
    set(testMain MbwTestMainX11)
  elseif(ARG_MAIN STREQUAL "gui")
    set(testMain MbwTestMainGui)
  endif()
  if(ARG_GROUP)
    set(target ${ARG_GROUP})
    # The group's cases are told apart by the file that defines them.
    set(sources "")
    set(files "")
    foreach(source ${ARG_SOURCES})
      if(source MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
        get_target_property(objectSources ${CMAKE_MATCH_1} SOURCES)
        get_target_property(objectDir ${CMAKE_MATCH_1} SOURCE_DIR)
        foreach(objectSource ${objectSources})
          get_filename_component(objectSource "${objectSource}" ABSOLUTE BASE_DIR "${objectDir}")
          list(APPEND files "${objectSource}")
        endforeach()
      elseif(NOT source MATCHES "^\\$<")
        get_filename_component(source "${source}" ABSOLUTE)
        list(APPEND files "${source}")
      endif()
      list(APPEND sources "${source}")
    endforeach()
    if(NOT TARGET ${target})
      add_executable(${target} ${sources})
      target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock ${testMain})
      set_target_properties(${target} PROPERTIES MBW_GROUP_MAIN "${testMain}")
      # Its compile rules once all its programs' sources are in: they pick the precompiled header set.
      # (A deferred call reads its arguments when it runs: the name goes in now.)
      cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL mbw_finish_test_group [[${target}]])")
    else()
      get_target_property(groupMain ${target} MBW_GROUP_MAIN)
      if(NOT groupMain STREQUAL testMain)
        message(FATAL_ERROR "${ARG_NAME} takes another main() than the other programs of group ${target}")
      endif()
      get_target_property(present ${target} SOURCES)
      foreach(source ${sources})
        if(NOT source IN_LIST present)
          target_sources(${target} PRIVATE "${source}")
        endif()
      endforeach()
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_LINKS})
    list(REMOVE_DUPLICATES files)
    set_property(GLOBAL APPEND PROPERTY MBW_GROUP_FILES_${target} ${files})
    add_custom_target(${ARG_NAME} DEPENDS ${target})
    string(REPLACE ";" "," files "${files}")
    set(groupFiles "${CMAKE_BINARY_DIR}/MbwTestGroups/${target}.files")
  else()
    set(target ${ARG_NAME})
    add_executable(${target} ${ARG_SOURCES})
    mbw_target_defaults(${target} PCH test)
    target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock ${testMain})
    set(files "")
    set(groupFiles "")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Audio tests share one audio server and change its defaults and modules: they take turns. X11 tests share one
  # screen, and several read its pixels where another test's window could lie: they take turns too.
  set(lock "")
  if("audio" IN_LIST ARG_LABELS)
    list(APPEND lock audio_server)
  endif()
  if("x11" IN_LIST ARG_LABELS)
    list(APPEND lock x11_screen)
  endif()
  string(REPLACE ";" "," lock "${lock}")
  # One CTest test per program, its cases listed after every link (cmake/GTestSuites.cmake). Lists travel comma-joined: the
  # command line would split them.
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  set(per_suite 0)
  if(MBW_SANITIZE STREQUAL "thread")
    set(per_suite 1)
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_suites.cmake")
  if(MBW_SYNTAX_ONLY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXE=$<TARGET_FILE:${target}>" -D "NAME=${ARG_NAME}" -D "CTEST_FILE=${ctest_file}"
            -D "LABELS=${labels}" -D "ENV=VIDMIXER_RUNNING_IN_TEST=1" -D "TIMEOUT=${ARG_TIMEOUT}" -D "LOCK=${lock}"
            -D "PER_SUITE=${per_suite}" -D "FILES=${files}" -D "GROUP_FILES=${groupFiles}"
            -P "${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)
  # A program that was not built shows as one failing test.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${ctest_file}]==])\n  include([==[${ctest_file}]==])\n"
    "else()\n  add_test(${ARG_NAME}_NOT_BUILT ${ARG_NAME}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Gives test group `group` its compile rules, and writes the source files of its programs, each program's once, for
# the check that each of its cases belongs to exactly one of them (cmake/GTestSuites.cmake; rewritten only when it
# changes).
function(mbw_finish_test_group group)
  mbw_target_defaults(${group} PCH test)
  get_property(files GLOBAL PROPERTY MBW_GROUP_FILES_${group})
  string(REPLACE ";" "\n" files "${files}")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/MbwTestGroups/${group}.files" CONTENT "${files}\n" @ONLY)
endfunction()

# One source file that several test programs compile (a test helper, or one product file a test takes on its own):
# compiled once, into an object library named after the file, whose objects the tests list among their SOURCES.
# A product file goes this way rather than into a test's own SOURCES: it then keeps the level of the code under test
# (MBW_TEST_CODE_FLAGS apply to the test programs' own sources).
#   mbw_test_source(var FILE path LINKS ... [MOC])   sets var to those objects. LINKS: what the file's headers need.
#   MOC: the header beside the file declares a QObject.
function(mbw_test_source out)
  cmake_parse_arguments(ARG "MOC" "FILE" "LINKS" ${ARGN})
  set(${out} "" PARENT_SCOPE)
  if(NOT MBW_BUILD_TESTS)
    return()
  endif()
  get_filename_component(file "${ARG_FILE}" ABSOLUTE)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
  string(MAKE_C_IDENTIFIER "${relative}" id)
  set(target MbwTestSource_${id})
  if(NOT TARGET ${target})
    add_library(${target} OBJECT "${file}")
    mbw_target_defaults(${target})
    target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest)
    if(ARG_MOC)
      set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOMOC_COMPILER_PREDEFINES OFF)
    endif()
    # Built only for a test program that lists its objects.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set(${out} "$<TARGET_OBJECTS:${target}>" PARENT_SCOPE)
endfunction()

# A deliverable is assembled from parts: one OBJECT library per sub-folder, so that each folder builds and tests
# on its own.   mbw_part(DELIVERABLE MBWShared2 NAME Geometry SOURCES ... LINKS ...)  makes MBWShared2_Geometry.
# A test links the parts it needs (and their LINKS) directly.
function(mbw_part)
  cmake_parse_arguments(ARG "" "DELIVERABLE;NAME" "SOURCES;LINKS" ${ARGN})
  set(target ${ARG_DELIVERABLE}_${ARG_NAME})
  add_library(${target} OBJECT ${ARG_SOURCES})
  mbw_target_defaults(${target})
  mbw_only_when_needed(${target})
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  set_property(GLOBAL APPEND PROPERTY MBW_PARTS_${ARG_DELIVERABLE} ${target})
endfunction()

# Sets `out` to whether `folder` (relative to the source root) matches the folder list `list`: it is, or lies
# inside, or contains one of the listed folders. An empty list matches everything.
function(mbw_folder_in_list folder list out)
  if(NOT list)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(only ${list})
    string(FIND "${folder}/" "${only}/" inside)
    string(FIND "${only}/" "${folder}/" contains)
    if(inside EQUAL 0 OR contains EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Sets `out` to whether the test program `name` of `folder` is built under MBW_TESTS_ONLY: the list names the
# program, or its folder, or a folder it lies inside. A folder's parent does not bring in the parent's own tests, so
# that a sanitizer build can take one sub-folder of a large folder.
function(mbw_test_wanted folder name out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT MBW_TESTS_ONLY OR name IN_LIST MBW_TESTS_ONLY)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(only ${MBW_TESTS_ONLY})
    string(FIND "${folder}/" "${only}/" inside)
    if(inside EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Sets `out` to whether `folder` is to be added under MBW_ONLY.
function(mbw_folder_wanted folder out)
  mbw_folder_in_list("${folder}" "${MBW_ONLY}" wanted)
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

# Under MBW_TESTS_ONLY only the tests of the listed folders are built, with just the code they link: libraries and
# parts are left out of the default target, so nothing else compiles.
function(mbw_only_when_needed target)
  if(MBW_TESTS_ONLY)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt (parts first, then their tests/).
function(mbw_add_part_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${child}")
    mbw_folder_wanted("${relative}" wanted)
    if(wanted AND IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}"
       AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Which deliverables each deliverable may link, after the system's deliverables table. The build stops when a
# deliverable (or one of its parts) links another outside its row.
set(MBW_DELIVERABLES MBWShared2 MBWStash MBWVideo2 MBWAudioCaptureAPI HelperCommon MBWAudioHelperTool MBWAudioDaemon
                     ovelta-vidmixer)
set(MBW_MAY_LINK_MBWShared2 "")
set(MBW_MAY_LINK_MBWStash MBWShared2)
set(MBW_MAY_LINK_MBWVideo2 MBWShared2 MBWStash)
set(MBW_MAY_LINK_MBWAudioCaptureAPI MBWShared2 MBWStash HelperCommon)
set(MBW_MAY_LINK_HelperCommon "")
set(MBW_MAY_LINK_MBWAudioHelperTool HelperCommon)
set(MBW_MAY_LINK_MBWAudioDaemon MBWStash MBWShared2)
set(MBW_MAY_LINK_ovelta-vidmixer MBWShared2 MBWStash MBWVideo2 MBWAudioCaptureAPI)

function(mbw_check_links deliverable)
  foreach(item ${ARGN})
    foreach(other ${MBW_DELIVERABLES})
      if(item STREQUAL other OR item MATCHES "^${other}_")
        if(NOT other STREQUAL deliverable AND NOT other IN_LIST MBW_MAY_LINK_${deliverable})
          message(FATAL_ERROR "${deliverable} may not link ${other} (through ${item})")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# The deliverable itself: every part's objects in one library or program. A deliverable with no parts yet is an
# empty library, so that what links it is already in place.
#   mbw_deliverable(NAME MBWShared2 SHARED|STATIC|EXECUTABLE [OUTPUT_NAME name] [SOURCES ...] [LINKS ...])
function(mbw_deliverable)
  cmake_parse_arguments(ARG "SHARED;STATIC;EXECUTABLE" "NAME;OUTPUT_NAME" "SOURCES;LINKS" ${ARGN})
  get_property(parts GLOBAL PROPERTY MBW_PARTS_${ARG_NAME})
  set(objects)
  # A build of a few folders (MBW_ONLY) leaves out the other deliverables; their parts it holds do not need them.
  set(links)
  foreach(link ${ARG_LINKS})
    if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${link}")
      mbw_folder_wanted(${link} wanted)
      if(NOT wanted)
        continue()
      endif()
    endif()
    list(APPEND links ${link})
  endforeach()
  set(wantedLinks ${links})
  foreach(part ${parts})
    list(APPEND objects $<TARGET_OBJECTS:${part}>)
    get_target_property(partLinks ${part} INTERFACE_LINK_LIBRARIES)
    if(partLinks)
      list(APPEND links ${partLinks})
    endif()
  endforeach()
  mbw_check_links(${ARG_NAME} ${links})
  if(NOT ARG_SOURCES AND NOT objects)
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_nothing_yet.cpp")
    file(WRITE "${placeholder}" "// ${ARG_NAME} has no code yet.\n")
    set(ARG_SOURCES "${placeholder}")
  endif()
  if(ARG_EXECUTABLE)
    add_executable(${ARG_NAME} ${ARG_SOURCES} ${objects})
  elseif(ARG_STATIC)
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES} ${objects})
  else()
    add_library(${ARG_NAME} SHARED ${ARG_SOURCES} ${objects})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${ARG_NAME} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  mbw_target_defaults(${ARG_NAME})
  mbw_only_when_needed(${ARG_NAME})
  foreach(part ${parts})
    # Usage requirements (include folders, the libraries the part links) pass on; the objects are above.
    target_link_libraries(${ARG_NAME} PUBLIC $<TARGET_PROPERTY:${part},INTERFACE_LINK_LIBRARIES>)
  endforeach()
  target_link_libraries(${ARG_NAME} PUBLIC ${wantedLinks})
endfunction()

# Links `library` into every program made in `dir` and the folders below it.
function(mbw_link_into_programs library dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE ${library})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    mbw_link_into_programs(${library} "${subdir}")
  endforeach()
endfunction()

# JSON values convert to other types only when asked (`get<T>()`): the implicit conversion operator is a candidate in
# every overload resolution a JSON value takes part in, and weighing it instantiates a deep set of traits per type and
# per unit.
add_compile_definitions(JSON_USE_IMPLICIT_CONVERSIONS=0)
