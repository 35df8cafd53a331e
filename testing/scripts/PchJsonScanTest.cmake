# Which sources cmake/Pch.cmake finds taking nlohmann/json, and which the store's header (a header of ours, found
# by its path under whatever name a source includes it): a made-up tree of sources and headers, asked in an order
# that once left a header of a cycle answered no for good, and with a quoted name that exists both beside the source
# and at the top of the tree (the compiler takes the one beside it). Both questions are asked of the same files: one
# answer must not stand for the other.
# usage: cmake -D SOURCE_ROOT=<tree> -D SCRATCH=<empty folder> -P PchJsonScanTest.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(PROJECT_SOURCE_DIR "${SCRATCH}")
include("${SOURCE_ROOT}/cmake/Pch.cmake")

# name|contents, with \n for line ends.
set(files
  "Direct.cpp|#include <nlohmann/json.hpp>\\n"
  "Reader.h|#pragma once\\n#include <string>\\n#include <nlohmann/json.hpp>\\n"
  "Through.cpp|#include \"Reader.h\"\\n"
  "Forward.cpp|#include <nlohmann/json_fwd.hpp>\\n"
  "Plain.cpp|#include <vector>\\n#include \"Near.h\"\\n"
  "A.h|#pragma once\\n#include \"B.h\"\\n#include <nlohmann/json.hpp>\\n"
  "B.h|#pragma once\\n#include \"A.h\"\\n"
  "CycleFromA.cpp|#include \"A.h\"\\n"
  "CycleFromB.cpp|#include \"B.h\"\\n"
  "Near.h|#pragma once\\n"
  "sub/Near.h|#pragma once\\n#include \"../Reader.h\"\\n"
  "sub/Beside.cpp|#include \"Near.h\"\\n"
  "sub/FromTop.cpp|#include <Near.h>\\n"
  "Store.h|#pragma once\\n#include \"Reader.h\"\\n"
  "StoreUser.h|#pragma once\\n#include <Store.h>\\n"
  "UsesStore.cpp|#include \"Store.h\"\\n"
  "ThroughStoreUser.cpp|#include \"StoreUser.h\"\\n"
  "sub/UpToStore.cpp|#include \"../Store.h\"\\n")
foreach(entry IN LISTS files)
  string(REGEX MATCH "^([^|]+)\\|(.*)$" _ "${entry}")
  string(REPLACE "\\n" "\n" text "${CMAKE_MATCH_2}")
  file(WRITE "${SCRATCH}/${CMAKE_MATCH_1}" "${text}")
endforeach()

# In this order: the cycle's far end is read while A.h is still being read. json: nlohmann/json.hpp; store: Store.h.
set(expected
  json:Direct.cpp=TRUE json:Through.cpp=TRUE json:Forward.cpp=FALSE json:Plain.cpp=FALSE json:CycleFromA.cpp=TRUE
  json:CycleFromB.cpp=TRUE json:sub/Beside.cpp=TRUE json:sub/FromTop.cpp=FALSE
  store:Through.cpp=FALSE store:UsesStore.cpp=TRUE store:ThroughStoreUser.cpp=TRUE store:sub/UpToStore.cpp=TRUE
  store:Direct.cpp=FALSE json:UsesStore.cpp=TRUE json:ThroughStoreUser.cpp=TRUE)
get_filename_component(store "${SCRATCH}/Store.h" REALPATH)
set(failures 0)
foreach(pair IN LISTS expected)
  string(REGEX MATCH "^([a-z]+):(.+)=(.+)$" _ "${pair}")
  set(question "${CMAKE_MATCH_1}")
  set(source "${CMAKE_MATCH_2}")
  set(want "${CMAKE_MATCH_3}")
  if(question STREQUAL "json")
    mbw_takes_json("${SCRATCH}/${source}" takes)
  else()
    mbw_takes_header("${SCRATCH}/${source}" "" "${store}" takes)
  endif()
  if(NOT "${takes}" STREQUAL "${want}")
    message(SEND_ERROR "${question} ${source}: expected ${want}, got '${takes}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
list(LENGTH expected count)
message(STATUS "${count} cases passed")
