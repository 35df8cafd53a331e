# Precompiled headers: the standard library, Qt, fmt, spdlog and nlohmann/json (and GoogleTest for tests) parsed
# once per build, not once per translation unit. Two header sets: `lib` for libraries, parts and other programs,
# `test` for test programs. System and third-party headers go in, and of ours only those that most units read anyway
# (the queues, the reactive subjects, logging, and in the store's sets the store, below): a change to any other
# header of ours must not rebuild the world.
#
# A compiler takes a precompiled header only where the translation unit's macros and code model agree with it: every
# target that takes one therefore gets the definitions the header set was made with (harmless where unused), and
# position-independent code as the libraries are built (executables: -fPIC after CMake's -fPIE). GCC rejects a
# header set that does not fit with -Winvalid-pch, an error with -Werror: a mismatch shows at once.
option(MBW_PCH "Precompiled headers for our targets" ON)
# GCC 12 gives false -Warray-bounds and -Wstringop-overflow reports inside std::string's own copies (operator+ chains
# of literals and strings) at -O1 once std::string comes from a precompiled header: siblings of its -Wrestrict fault
# (cmake/Project.cmake).
if(MBW_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND MBW_WARNINGS -Wno-array-bounds -Wno-stringop-overflow)
endif()

set(MBW_PCH_HEADERS_lib
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <deque> <functional>
  <future> <limits> <map> <memory> <mutex> <optional> <set> <shared_mutex> <source_location> <string>
  <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <QByteArray> <QColor> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QImage> <QObject> <QPointer>
  <QRectF> <QSettings> <QSizeF> <QString> <QStringList> <QTimer> <QUrl> <QUuid> <QVariantMap>
  <QGuiApplication> <QPainter> <QScreen>
  <QAction> <QApplication> <QHBoxLayout> <QLabel> <QMenu> <QPushButton> <QVBoxLayout> <QWidget>
  <fmt/format.h> <spdlog/spdlog.h>
  # Ours that three units in four read, itself or through others: the queues, the reactive subjects and logging.
  "${PROJECT_SOURCE_DIR}/Platform/Reactive/Published.h" "${PROJECT_SOURCE_DIR}/Platform/Reactive/PassthroughSubject.h"
  "${PROJECT_SOURCE_DIR}/MBWShared2/Logging/Logging.h")
set(MBW_PCH_HEADERS_test ${MBW_PCH_HEADERS_lib} <QTemporaryDir> <gtest/gtest.h> <gmock/gmock.h>)
# nlohmann/json only in the sets of targets whose sources include it (mbw_takes_json): its header defines inline
# literal operators that make every unit that sees it instantiate the whole parser at its end, about 0.75 s a unit
# at either level, and three units in five never read JSON.
set(MBW_PCH_HEADERS_libjson ${MBW_PCH_HEADERS_lib} <nlohmann/json.hpp>)
set(MBW_PCH_HEADERS_testjson ${MBW_PCH_HEADERS_test} <nlohmann/json.hpp>)
# The one header of ours in a set: the application's store (its actions, state and reducers), in the sets of targets
# whose sources include the store's actions. It is about three seconds of every such unit's compile at either level
# (the actions' nested variants and the model they name, a few hundred headers of ours), and a target that takes
# it is one of the store's own or of its views and tests, whose units are compiled again at a change to it anyway.
set(MBW_PCH_STORE_HEADER "${PROJECT_SOURCE_DIR}/app/Model/Store/WorldActions.h")
set(MBW_PCH_HEADERS_libstore ${MBW_PCH_HEADERS_libjson} "${PROJECT_SOURCE_DIR}/app/Model/Store/OveltaVidmixStore.h")
set(MBW_PCH_HEADERS_teststore ${MBW_PCH_HEADERS_testjson} "${PROJECT_SOURCE_DIR}/app/Model/Store/OveltaVidmixStore.h")
# What fmt's and spdlog's packages define for their users, and GoogleTest's for its; _REENTRANT, which the system
# headers read, as the threaded packages' pkg-config flags define it. QT_NO_VERSION_TAGGING: Qt's headers otherwise
# make every object refer to a symbol of Qt's library, and a few small programs that link no Qt take the header set.
# QT_NO_DEBUG as Qt's packages define it outside Debug builds: without it the optimised builds reject the header set.
set(MBW_PCH_DEFINITIONS_lib FMT_SHARED SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL SPDLOG_SHARED_LIB QT_NO_KEYWORDS
    QT_NO_VERSION_TAGGING _REENTRANT $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
set(MBW_PCH_DEFINITIONS_test ${MBW_PCH_DEFINITIONS_lib} GTEST_HAS_PTHREAD=1)
set(MBW_PCH_DEFINITIONS_libjson ${MBW_PCH_DEFINITIONS_lib})
set(MBW_PCH_DEFINITIONS_testjson ${MBW_PCH_DEFINITIONS_test})
set(MBW_PCH_DEFINITIONS_libstore ${MBW_PCH_DEFINITIONS_lib})
set(MBW_PCH_DEFINITIONS_teststore ${MBW_PCH_DEFINITIONS_test})

if(MBW_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  # ccache caches a compile that takes a precompiled header only when told that the header's macros and time stamps
  # are covered by hashing the header itself.
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" "${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()

# Gives `target` the include folders of the packages in header set `kind`, and only those: their definitions
# (QT_GUI_LIB and so on) differ between our targets.
function(mbw_pch_include_directories target kind)
  set(packages Qt6::Core Qt6::Gui Qt6::Widgets fmt::fmt spdlog::spdlog nlohmann_json::nlohmann_json)
  if(kind MATCHES "^test")
    list(APPEND packages GTest::gtest GTest::gmock)
  endif()
  foreach(package ${packages})
    target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${package},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# The target that builds header set `kind`, made on first use (after the packages are found).
function(mbw_pch_target kind out)
  set(target MbwPch_${kind})
  set(${out} ${target} PARENT_SCOPE)
  if(TARGET ${target})
    return()
  endif()
  if(NOT TARGET nlohmann_json::nlohmann_json)
    find_package(nlohmann_json 3.11 REQUIRED GLOBAL)
  endif()
  set(source "${PROJECT_BINARY_DIR}/${target}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// The precompiled header set's own translation unit.\n")
  endif()
  add_library(${target} OBJECT "${source}")
  mbw_pch_include_directories(${target} ${kind})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE ${MBW_WARNINGS} -fPIC)
  # Clang records its headers' time stamps in a header set and refuses the set once one no longer matches: ccache,
  # which hands back sets made before, needs them left out.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  if(kind MATCHES "^test")
    target_compile_options(${target} PRIVATE ${MBW_TEST_CODE_FLAGS})
  endif()
  target_compile_definitions(${target} PRIVATE ${MBW_PCH_DEFINITIONS_${kind}})
  target_precompile_headers(${target} PRIVATE ${MBW_PCH_HEADERS_${kind}})
  if(MBW_TESTS_ONLY)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# Sets `out` to whether `file` includes nlohmann/json.hpp, itself or through headers of ours. Remembered per file.
function(mbw_takes_json file out)
  mbw_takes_header("${file}" "nlohmann/json.hpp" "" takes)
  set(${out} ${takes} PARENT_SCOPE)
endfunction()

# Sets `out` to whether `file` includes the header included as `name`, or the file at `path` (absolute; "" for none)
# under whatever name, itself or through headers of ours. Remembered per file and header.
function(mbw_takes_header file name path out)
  string(MD5 wanted "${name}|${path}")
  mbw_takes_header_walk("${file}" "${name}" "${path}" ${wanted} takes open)
  set(${out} ${takes} PARENT_SCOPE)
endfunction()

# mbw_takes_header's walk: also sets `open` to the files still being read that this one's answer leaned on (a header
# cycle). An answer of no that leaned on one is not remembered: the file being read may yet turn out to take it.
function(mbw_takes_header_walk file name path wanted out openOut)
  string(MD5 key "${file}")
  set(property MBW_TAKES_${wanted}_${key})
  get_property(known GLOBAL PROPERTY ${property})
  if("${known}" STREQUAL "READING")
    set(${out} FALSE PARENT_SCOPE)
    set(${openOut} ${key} PARENT_SCOPE)
    return()
  elseif(NOT "${known}" STREQUAL "")
    set(${out} ${known} PARENT_SCOPE)
    set(${openOut} "" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY ${property} READING)
  set(takes FALSE)
  set(open "")
  if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(dir "${file}" DIRECTORY)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(header "${CMAKE_MATCH_2}")
      if(header STREQUAL "${name}")
        set(takes TRUE)
        break()
      endif()
      # As the compiler looks: a quoted name beside the including file first.
      set(candidates "${PROJECT_SOURCE_DIR}/${header}")
      if(CMAKE_MATCH_1 STREQUAL "\"")
        list(PREPEND candidates "${dir}/${header}")
      endif()
      foreach(candidate IN LISTS candidates)
        if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
          get_filename_component(candidate "${candidate}" REALPATH)
          if(path AND candidate STREQUAL path)
            set(takes TRUE)
            break()
          endif()
          mbw_takes_header_walk("${candidate}" "${name}" "${path}" ${wanted} nested nestedOpen)
          list(APPEND open ${nestedOpen})
          if(nested)
            set(takes TRUE)
          endif()
          break()
        endif()
      endforeach()
      if(takes)
        break()
      endif()
    endforeach()
  endif()
  list(REMOVE_ITEM open ${key})
  list(REMOVE_DUPLICATES open)
  if(takes OR NOT open)
    set_property(GLOBAL PROPERTY ${property} ${takes})
  else()
    set_property(GLOBAL PROPERTY ${property} "")
  endif()
  set(${out} ${takes} PARENT_SCOPE)
  set(${openOut} ${open} PARENT_SCOPE)
endfunction()

# Gives `target` header set `kind` (lib or test; with nlohmann/json when one of its sources includes it, and with the
# application's store too when one includes the store's actions) when MBW_PCH is on.
function(mbw_use_pch target kind)
  if(NOT MBW_PCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(sourceDir ${target} SOURCE_DIR)
  set(json FALSE)
  set(store FALSE)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
    if(NOT json)
      mbw_takes_json("${source}" json)
    endif()
    if(NOT store)
      mbw_takes_header("${source}" "" "${MBW_PCH_STORE_HEADER}" store)
    endif()
  endforeach()
  # The store's actions include the JSON mappings.
  if(store)
    set(kind ${kind}store)
  elseif(json)
    set(kind ${kind}json)
  endif()
  mbw_pch_target(${kind} pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  target_compile_definitions(${target} PRIVATE ${MBW_PCH_DEFINITIONS_${kind}})
  # ccache runs the preprocessor on a unit it has not seen, and Clang's, unlike GCC's, reads the header set's headers
  # again rather than its precompiled form: a unit of a target without Qt's widgets could not find <QWidget>, and
  # ccache never kept it (about three units in ten).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    mbw_pch_include_directories(${target} ${kind})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
endfunction()
